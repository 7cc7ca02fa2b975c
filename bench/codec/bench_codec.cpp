// Times base64 encoding and decoding of the same 100 MB, file to file, through
// TUUProcessor and through coreutils base64 in the same run; prints medians and ratios.
// Usage: bench_codec [megabytes] [runs]
#include "transport/mime/UUCodec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures wall-clock time, so for Run the start of the child process and the wait for its end
// count too. The steady clock does not jump when the system time is set.
double TimeMs(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. An even count averages the two middle values:
// 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program with its standard output sent to a file; exits on failure.
void Run(std::vector<std::string> arguments, const fs::path& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child as its standard output, so this process's own output stays
    // as it is. O_TRUNC lets every run write the same file afresh.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which is this function's own copy. That
    // vector must not change or go before the spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // posix_spawnp returns an error number, 0 for success, and looks the program up in PATH. The
    // tests run left to right, so waitpid is reached only when there is a child to wait for.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0
        || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Both files are opened and closed in here, so that cost is part of the time, as it is for the
// coreutils process.
void Codec(transport::UUMethods method, bool encode, const fs::path& from, const fs::path& to)
{
    transport::TFileStream input(from.string(), transport::TFileStream::fmOpenRead);
    transport::TFileStream output(to.string(), transport::TFileStream::fmCreate);
    transport::TUUProcessor codec;
    codec.Method = method;
    codec.InputStream = &input;
    codec.OutputStream = &output;
    encode ? codec.Encode() : codec.Decode();
    output.Close();
}

std::string Slurp(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The encoded text is compared with that of coreutils, which ends its lines with LF alone.
std::string WithoutCr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// Times are in milliseconds: 100 MB in 50 ms prints as 100 / 50 * 1000 = 2000 MB/s. The last
// figure divides times, not speeds, so smaller is better for ours.
void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs, double megabytes)
{
    const double o = Median(ours), t = Median(theirs);
    std::printf("%-28s ours %8.1f ms (%6.0f MB/s)   coreutils %8.1f ms (%6.0f MB/s)   ours/coreutils %.2f\n",
                what, o, megabytes / o * 1000, t, megabytes / t * 1000, o / t);
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/bench_codec.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path dir = pattern;
    const fs::path data = dir / "data.bin", ours64 = dir / "ours.b64", theirs64 = dir / "coreutils.b64";
    const fs::path oursBack = dir / "ours.bin", theirsBack = dir / "coreutils.bin";
    {
        std::string bytes(megabytes << 20, '\0');
        // The fixed seed gives the same bytes in every invocation, which keeps results comparable.
        std::mt19937_64 random(1);
        // The size is a multiple of 1 MiB, so steps of 8 bytes fill it to the end with no zero
        // tail.
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t v = random();
            std::copy_n(reinterpret_cast<const char*>(&v), 8, bytes.data() + i);
        }
        // The temporary stream ends with this statement, which flushes and closes the file before
        // the first run reads it.
        std::ofstream(data, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<double> encodeOurs, encodeTheirs, decodeOurs, decodeTheirs, memEncode, memDecode;
    // The order within a pass matters: each decoder reads the file its own side has just encoded.
    // Taking turns also spreads a change in machine load over both sides.
    for (int run = 0; run < runs; ++run) {
        encodeOurs.push_back(TimeMs([&] { Codec(transport::uuMime, true, data, ours64); }));
        // A line width of 60 matches the lines of the uuMime output; with another width the
        // comparison of the two texts below would fail.
        encodeTheirs.push_back(TimeMs([&] { Run({"base64", "-w", "60", data.string()}, theirs64); }));
        decodeOurs.push_back(TimeMs([&] { Codec(transport::uuMime, false, ours64, oursBack); }));
        decodeTheirs.push_back(TimeMs([&] { Run({"base64", "-d", theirs64.string()}, theirsBack); }));
    }
    {
        // Checks the files of the last pass, outside the timed calls. Both decoders must give back
        // the original data, and the encoded texts may differ only in CR.
        const std::string bytes = Slurp(data);
        const std::string text = Slurp(ours64);
        if (WithoutCr(text) != Slurp(theirs64) || Slurp(oursBack) != bytes || Slurp(theirsBack) != bytes) {
            std::fprintf(stderr, "outputs differ\n");
            return 1;
        }
        for (int run = 0; run < runs; ++run) {
            memEncode.push_back(TimeMs([&] { (void)transport::EncodeBytes(bytes, transport::uuMime); }));
            memDecode.push_back(TimeMs([&] { (void)transport::DecodeBytes(text, transport::uuMime); }));
        }
    }
    fs::remove_all(dir);

    std::printf("%zu MB, %d runs, medians; ratio below 1 means ours is faster\n", megabytes, runs);
    Report("base64 encode, file to file", encodeOurs, encodeTheirs, static_cast<double>(megabytes));
    Report("base64 decode, file to file", decodeOurs, decodeTheirs, static_cast<double>(megabytes));
    std::printf("%-28s encode %8.1f ms   decode %8.1f ms (both including a copy of the input)\n",
                "in memory", Median(memEncode), Median(memDecode));
    return 0;
}
