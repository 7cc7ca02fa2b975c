// Runs each measurement several times and prints medians and ratios:
//   ReadLn over 100 MB of 76-byte lines   vs  a blocking recv loop on the same bytes
//   SendStream of 100 MB                  vs  a blocking send loop
//   the longest gap of a 10 ms timer while 100 MB is read by ReadLn
//   CPU used while a ReadLn waits on a quiet server
// Usage: bench_sockclient [runs] [megabytes] [parts: any of read,send,idle]
#include "transport/socket/SockClient.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Buffer size of the plain socket loops, for receiving and sending alike.
constexpr std::size_t kPlainChunk = 16384;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Works on a copy, so the order of the runs is kept for the caller. 5, 1, 3 gives 3; with an even
// count the two middle values are averaged.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The second field of statm is the resident set in pages. With 4096-byte pages, 1000 pages come to
// 1000 * 4 = 4000 kB.
long ResidentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One connection on an ephemeral loopback port, served by body on its own thread.
class OneShotServer {
public:
    // Listening starts here, on the caller's thread, so a client may connect as soon as the
    // constructor returns: the kernel queues the connection until the thread accepts it.
    explicit OneShotServer(std::function<void(int)> body)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which makes the kernel choose a free one; getsockname then writes the
        // chosen port back into this structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        // The body runs on this thread and often holds references to the caller's objects. Those
        // must be declared before the server, so that they are still there until the destructor
        // has joined.
        thread_ = std::thread([this, body = std::move(body)] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            body(connection);
            ::close(connection);
        });
    }
    // Blocks until a connection was accepted and the body has returned. Most bodies here wait for
    // the peer to close, so the caller closes its own end before the server goes out of scope.
    ~OneShotServer()
    {
        thread_.join();
        ::close(listener_);
    }
    uint16_t Port() const { return port_; }

private:
    int listener_;
    uint16_t port_;
    std::thread thread_;
};

// Returns a blocking socket that the caller must close.
int PlainConnect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("plain connect failed");
    return fd;
}

// send may take fewer bytes than offered, so the loop moves on by what was taken. With a chunk of
// 16384, 40000 bytes go in pieces of at most 16384, 16384 and 7232. MSG_NOSIGNAL turns a closed
// peer into an error, and so an exception, where SIGPIPE would end the process.
void SendAll(int fd, const char* data, std::size_t size, std::size_t chunk)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, std::min(size, chunk), MSG_NOSIGNAL);
        if (sent <= 0)
            throw std::runtime_error("send failed");
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// Ends when recv gives 0, the peer's orderly close, or an error; both count as the end of the
// data.
std::size_t DrainAll(int fd)
{
    std::vector<char> buffer(kPlainChunk);
    std::size_t total = 0;
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
        total += static_cast<std::size_t>(n);
    return total;
}

// 1 MiB of 76-byte lines (74 characters and CR LF), sent repeatedly.
std::string LineBlock()
{
    std::string block;
    // Only whole lines go in: 13797 lines make 1048572 bytes, 4 short of 1 MiB. Totals are
    // therefore taken from block.size() and not from the megabyte count.
    for (int i = 0; block.size() + 76 <= (1u << 20); ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(74, 'x');
        block += line + "\r\n";
    }
    return block;
}

// The chunk is the whole block, so each send offers as much as the kernel will take.
void ServeLines(int fd, const std::string& block, int repeats)
{
    for (int i = 0; i < repeats; ++i)
        SendAll(fd, block.data(), block.size(), block.size());
    ::shutdown(fd, SHUT_WR);
    // Only the sending direction was shut down, so recv can still wait here. The server thus keeps
    // its socket open until the reader is done with it.
    char ignored;
    ::recv(fd, &ignored, 1, 0); // until the client closes
}

// Sets up the caller's own object and returns a reference to it, not a copy.
TSockClient& ConnectedClient(TSockClient& client, uint16_t port)
{
    client.Host = "127.0.0.1";
    client.Port = port;
    client.TimeOut = 5000;
    client.Connect();
    return client;
}

// The growth is the highest sampled resident size less the size before reading; the gap is in
// milliseconds.
struct ReadResult {
    double seconds;
    long rssGrowthKb;
    double longestTimerGapMs;
};

// reuseLine picks the ReadLn overload: one fills the same string again and again, the other
// returns a new one per line. The loop runs no event loop of its own, so the ticker can fire only
// while ReadLn itself processes events. A long gap thus means that ReadLn kept a window from
// reacting.
ReadResult ReadLinesWithClient(const std::string& block, int repeats, bool reuseLine)
{
    OneShotServer server([&](int fd) { ServeLines(fd, block, repeats); });
    TSockClient client;
    ConnectedClient(client, server.Port());

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    auto lastTick = Clock::now();
    Clock::duration longestGap{};
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    const std::size_t total = block.size() * static_cast<std::size_t>(repeats);
    const long rssBefore = ResidentKilobytes();
    long rssPeak = rssBefore;
    std::size_t received = 0;
    std::size_t lines = 0;
    const auto start = Clock::now();
    // Starts the first gap together with the measurement, so that connecting does not count as a
    // stall.
    lastTick = start;
    ticker.start(10);
    std::string line;
    // The sizes add up to total only if ReadLn keeps the CR LF: 76 bytes a line. With 74 the loop
    // would ask for more lines than the server sends.
    while (received < total) {
        if (reuseLine) {
            client.ReadLn(line);
            received += line.size();
        } else {
            received += client.ReadLn().size();
        }
        // Samples about every 5 MB (65536 * 76 bytes), so reading /proc barely weighs on the time.
        // At 100 repeats, 1379700 lines give 21 samples.
        if (++lines % 65536 == 0)
            rssPeak = std::max(rssPeak, ResidentKilobytes());
    }
    const auto elapsed = Clock::now() - start;
    ticker.stop();
    // Counts the stretch after the last tick too; without it, a read during which the timer never
    // fired would show a gap of 0.
    longestGap = std::max(longestGap, Clock::now() - lastTick);
    client.Disconnect();
    // The line count catches lines that were split or joined, which the byte count alone would
    // miss.
    if (received != total || lines != total / 76)
        throw std::runtime_error("ReadLn lost bytes");
    return {Seconds(elapsed), rssPeak - rssBefore, std::chrono::duration<double, std::milli>(longestGap).count()};
}

// The baseline only counts bytes and does not look for line ends. As with the client, the clock
// starts after the connection is made.
double ReadLinesPlain(const std::string& block, int repeats)
{
    OneShotServer server([&](int fd) { ServeLines(fd, block, repeats); });
    const int fd = PlainConnect(server.Port());
    const std::size_t total = block.size() * static_cast<std::size_t>(repeats);
    std::vector<char> buffer(kPlainChunk);
    std::size_t received = 0;
    const auto start = Clock::now();
    while (received < total) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            throw std::runtime_error("plain recv failed");
        received += static_cast<std::size_t>(n);
    }
    const auto elapsed = Clock::now() - start;
    ::close(fd);
    return Seconds(elapsed);
}

// Both sides count the time until the server has every byte.
// The receiving end of a send run: counts bytes until all have come, notes when the
// last one arrived, then drains whatever else the sender writes.
struct Sink {
    explicit Sink(std::size_t bytes) : expected(bytes) {}

    std::size_t expected;
    std::atomic<std::size_t> received{0};
    // Set last, after end and received. As end is not atomic, other threads may read it only once
    // they have seen done as true.
    std::atomic<bool> done{false};
    Clock::time_point end;

    void Receive(int fd)
    {
        std::vector<char> buffer(65536);
        std::size_t total = 0;
        // The size is tested before recv, so the loop stops at the last expected byte and does not
        // block for more. An early close ends it as well, with total below expected.
        for (ssize_t n; total < expected && (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            total += static_cast<std::size_t>(n);
        end = Clock::now();
        received = total;
        done = true;
        // Keeps taking what the client may still write while disconnecting, and returns once it
        // has closed.
        DrainAll(fd);
    }
    // Spins, but gives up its time slice on each turn. It also returns after a connection that
    // ended early, so received must be checked to know that all bytes came.
    void WaitDone() const
    {
        while (!done)
            std::this_thread::yield();
    }
};

double SendWithClient(const std::string& payload)
{
    // Declared before the server, whose thread writes to it: destruction runs in reverse, so the
    // thread is joined first.
    Sink sink(payload.size());
    OneShotServer server([&](int fd) { sink.Receive(fd); });
    TSockClient client;
    ConnectedClient(client, server.Port());
    const auto start = Clock::now();
    // SendStream may return while bytes are still in the kernel's buffers. The time therefore runs
    // to the sink's end, and the disconnect comes after WaitDone so that it is not measured.
    client.SendStream(payload);
    sink.WaitDone();
    client.Disconnect();
    if (sink.received != payload.size())
        throw std::runtime_error("SendStream lost bytes");
    return Seconds(sink.end - start);
}

// Measured as in SendWithClient, up to the arrival of the last byte, so that the two times can be
// divided by each other.
double SendPlain(const std::string& payload)
{
    Sink sink(payload.size());
    OneShotServer server([&](int fd) { sink.Receive(fd); });
    const int fd = PlainConnect(server.Port());
    const auto start = Clock::now();
    SendAll(fd, payload.data(), payload.size(), kPlainChunk);
    sink.WaitDone();
    ::close(fd);
    return Seconds(sink.end - start);
}

// User and system time of the whole process, all threads included, so the server thread's share is
// in it.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Percent of one core used while ReadLn waits on a server that sends nothing.
double IdleWaitCpuPercent(int milliseconds)
{
    // This thread sleeps in recv until the client goes, so it adds next to nothing to the CPU time
    // measured.
    OneShotServer server([](int fd) {
        char ignored;
        ::recv(fd, &ignored, 1, 0);
    });
    TSockClient client;
    ConnectedClient(client, server.Port());
    // Bounds the wait: ReadLn gives up with ESockError, which is the expected end here and not a
    // failure.
    client.ReplyTimeOut = milliseconds;
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    try {
        client.ReadLn();
    } catch (const ESockError&) {
        // the reply time-out ends the idle wait
    }
    const double wall = Seconds(Clock::now() - start);
    // Divides by the time really spent, not by the time-out asked for: 0.03 s of CPU over 3 s is 1
    // %.
    return 100 * (CpuSeconds() - cpuBefore) / wall;
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the first QTimer starts, as Qt's timers and events need the application
    // object.
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so such an argument, 0 or a negative one becomes 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    // Turns MiB into units of 1000000 bytes for the speeds: 100 MiB is 104.8576 MB.
    const double totalMb = megabytes * 1.048576;
    const std::string parts = argc > 3 ? argv[3] : "read,send,idle";
    // Looks for the name anywhere in the argument, so the separator does not matter: "read,idle"
    // and "read+idle" pick the same parts.
    auto wanted = [&](const char* part) { return parts.find(part) != std::string::npos; };
    std::vector<double> readReturned, readReused, readPlain, ratioReturned, ratioReused, gaps, rss;
    std::vector<double> sendClient, sendPlain, sendRatio, idle;

    const std::string block = LineBlock();
    for (int run = 0; wanted("read") && run < runs; ++run) {
        const double plain = ReadLinesPlain(block, megabytes);
        const ReadResult returned = ReadLinesWithClient(block, megabytes, false);
        const ReadResult reused = ReadLinesWithClient(block, megabytes, true);
        readPlain.push_back(totalMb / plain);
        readReturned.push_back(totalMb / returned.seconds);
        readReused.push_back(totalMb / reused.seconds);
        // Seconds of the plain loop over seconds of the client, so higher is better: 0.05 s
        // against 0.10 s gives 0.50, half the speed. Both come from the same pass, which evens out
        // changes in machine load.
        ratioReturned.push_back(plain / returned.seconds);
        ratioReused.push_back(plain / reused.seconds);
        // Keeps the worse of the two overloads, so neither can hide a stall of the other.
        gaps.push_back(std::max(returned.longestTimerGapMs, reused.longestTimerGapMs));
        rss.push_back(static_cast<double>(std::max(returned.rssGrowthKb, reused.rssGrowthKb)));
        std::printf("read  run %d: recv loop %.0f MB/s; ReadLn() %.0f MB/s ratio %.2f; ReadLn(line) %.0f MB/s ratio %.2f;"
                    " timer gap %.1f ms; RSS +%.0f kB\n",
                    run + 1, readPlain.back(), readReturned.back(), ratioReturned.back(), readReused.back(),
                    ratioReused.back(), gaps.back(), rss.back());
    }

    // Stays empty when the send part is not wanted, which saves allocating the whole payload.
    const std::string payload(wanted("send") ? static_cast<std::size_t>(megabytes) << 20 : 0, 'p');
    for (int run = 0; wanted("send") && run < runs; ++run) {
        const double plain = SendPlain(payload);
        const double client = SendWithClient(payload);
        sendClient.push_back(totalMb / client);
        sendPlain.push_back(totalMb / plain);
        sendRatio.push_back(plain / client);
        std::printf("send  run %d: send loop %.0f MB/s; SendStream %.0f MB/s ratio %.2f\n", run + 1, sendPlain.back(),
                    sendClient.back(), sendRatio.back());
    }

    // Each pass waits out a 3 s time-out, so at most three are made, however many runs were asked
    // for.
    for (int run = 0; wanted("idle") && run < std::min(runs, 3); ++run) {
        idle.push_back(IdleWaitCpuPercent(3000));
        std::printf("idle  run %d: %.2f %% of one core over 3 s\n", run + 1, idle.back());
    }

    std::printf("\nmedians over %d runs, %d MiB each:\n", runs, megabytes);
    // A part that was not wanted leaves its vectors empty, and Median needs at least one value.
    if (!readPlain.empty()) {
        std::printf("  recv loop %.0f MB/s; ReadLn() %.0f MB/s, ratio %.2f; ReadLn(line) %.0f MB/s, ratio %.2f"
                    " (goal >= 0.50)\n",
                    Median(readPlain), Median(readReturned), Median(ratioReturned), Median(readReused),
                    Median(ratioReused));
        std::printf("  longest gap of a 10 ms timer while reading: %.1f ms (goal < 50)\n", Median(gaps));
        std::printf("  resident memory growth while reading: %.0f kB\n", Median(rss));
    }
    if (!sendPlain.empty())
        std::printf("  send loop %.0f MB/s; SendStream %.0f MB/s, ratio %.2f (goal >= 0.50)\n", Median(sendPlain),
                    Median(sendClient), Median(sendRatio));
    if (!idle.empty())
        std::printf("  idle ReadLn wait: %.2f %% of one core\n", Median(idle));
    return 0;
}
