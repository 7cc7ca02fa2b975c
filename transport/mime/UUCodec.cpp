#include "transport/mime/UUCodec.h"

#include "platform/Exception.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace transport {

// ---- Tables --------------------------------------------------------------------------

namespace {

constexpr std::size_t kLineBytes = 45;        // input bytes per encoded line
constexpr std::size_t kMaxLineChars = 63;     // count character, 60 digits, CR LF
constexpr std::size_t kLinesPerBlock = 1456;  // about 64 KiB of input per read
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr unsigned char kPad = 64;
constexpr unsigned char kNoDigit = 127;

struct Alphabet {
    std::array<char, 64> digit{};
    std::array<std::array<char, 2>, 4096> pair{}; // two digits for each 12-bit value
};

Alphabet MakeAlphabet(UUMethods method)
{
    static constexpr char kMime[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Alphabet a;
    for (std::size_t v = 0; v < 64; ++v)
        a.digit[v] = method == uuMime ? kMime[v] : static_cast<char>(v == 0 ? '`' : 32 + v);
    for (std::size_t v = 0; v < 4096; ++v)
        a.pair[v] = {a.digit[v >> 6], a.digit[v & 63]};
    return a;
}

const Alphabet& AlphabetOf(UUMethods method)
{
    static const Alphabet mime = MakeAlphabet(uuMime);
    static const Alphabet uucode = MakeAlphabet(uuCode);
    return method == uuCode ? uucode : mime;
}

// Base64 reading table over every byte: 0-63 for digits, kPad for "=", kNoDigit else.
const std::array<unsigned char, 256>& MimeValues()
{
    static const std::array<unsigned char, 256> values = [] {
        std::array<unsigned char, 256> t{};
        t.fill(kNoDigit);
        const Alphabet& a = AlphabetOf(uuMime);
        for (unsigned char v = 0; v < 64; ++v)
            t[static_cast<unsigned char>(a.digit[v])] = v;
        t['='] = kPad;
        return t;
    }();
    return values;
}

// A uuencode character stands for its code minus 32, modulo 64: blank and "`" are 0.
unsigned UUValue(char c)
{
    return (static_cast<unsigned char>(c) - 32u) & 63u;
}

TStream& Required(TStream* stream, const char* role)
{
    if (!stream)
        throw platform::Exception(std::string("The codec has no ") + role + " stream");
    return *stream;
}

// Collects output bytes and hands them to the stream in large writes.
class OutputBuffer {
public:
    explicit OutputBuffer(TStream& stream) : stream_(stream), bytes_(kBlockBytes, '\0') {}

    // Room for at least n more bytes; Commit the end of what was written there.
    char* Reserve(std::size_t n)
    {
        if (bytes_.size() - used_ < n) {
            Flush();
            if (bytes_.size() < n)
                bytes_.resize(n);
        }
        return bytes_.data() + used_;
    }
    void Commit(const char* end) { used_ = static_cast<std::size_t>(end - bytes_.data()); }
    void Flush()
    {
        if (used_ > 0)
            stream_.Write(std::string_view(bytes_.data(), used_));
        used_ = 0;
    }

private:
    TStream& stream_;
    std::string bytes_;
    std::size_t used_ = 0;
};

// Hands out the input's text lines from its position, each without its LF and the CR
// before it; a last line without a line end counts too. Lines of any length are whole:
// the buffer grows to hold a line that does not fit.
class LineReader {
public:
    explicit LineReader(TStream& stream)
        : stream_(stream), start_(stream.Position()), bytes_(kBlockBytes, '\0')
    {
    }

    bool Next(std::string_view& line)
    {
        for (;;) {
            const char* base = bytes_.data();
            const void* lf = std::memchr(base + scanned_, '\n', end_ - scanned_);
            if (lf) {
                const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
                line = Take(at, at + 1);
                return true;
            }
            scanned_ = end_;
            if (!Fill()) {
                if (begin_ == end_)
                    return false;
                line = Take(end_, end_);
                return true;
            }
        }
    }

    // Whether every byte of the input has been handed out.
    bool AtEnd() { return begin_ == end_ && !Fill(); }

    // Leaves the stream just past the last line handed out.
    void Release() { stream_.Seek(start_ + dropped_ + begin_); }

private:
    std::string_view Take(std::size_t lineEnd, std::size_t next)
    {
        std::string_view line(bytes_.data() + begin_, lineEnd - begin_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        begin_ = scanned_ = next;
        return line;
    }

    bool Fill()
    {
        if (eof_)
            return false;
        if (begin_ > 0) {
            std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
            dropped_ += begin_;
            end_ -= begin_;
            scanned_ -= begin_;
            begin_ = 0;
        }
        if (end_ == bytes_.size())
            bytes_.resize(bytes_.size() * 2);
        const std::size_t n = stream_.Read(bytes_.data() + end_, bytes_.size() - end_);
        end_ += n;
        eof_ = n == 0;
        return !eof_;
    }

    TStream& stream_;
    std::uint64_t start_;
    std::uint64_t dropped_ = 0;
    std::string bytes_;
    std::size_t begin_ = 0, scanned_ = 0, end_ = 0;
    bool eof_ = false;
};

std::size_t ReadFully(TStream& input, char* buffer, std::size_t count)
{
    std::size_t total = 0;
    while (total < count) {
        const std::size_t n = input.Read(buffer + total, count - total);
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

char* EncodeLine(const unsigned char* in, std::size_t n, char* out, UUMethods method, const Alphabet& a)
{
    if (method == uuCode)
        *out++ = a.digit[n];
    const unsigned char* const groupsEnd = in + n / 3 * 3;
    for (; in != groupsEnd; in += 3, out += 4) {
        const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
        std::memcpy(out, a.pair[v >> 12].data(), 2);
        std::memcpy(out + 2, a.pair[v & 4095].data(), 2);
    }
    if (n % 3 == 1) {
        *out++ = a.digit[in[0] >> 2];
        *out++ = a.digit[(in[0] << 4) & 48];
        if (method == uuMime) {
            *out++ = '=';
            *out++ = '=';
        }
    } else if (n % 3 == 2) {
        *out++ = a.digit[in[0] >> 2];
        *out++ = a.digit[((in[0] << 4) & 48) | (in[1] >> 4)];
        *out++ = a.digit[(in[1] << 2) & 60];
        if (method == uuMime)
            *out++ = '=';
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// Encodes up to `bytes` input bytes from the input's position, a block of whole lines
// at a time, and returns how many it took (fewer only at the end of the input).
std::uint64_t EncodeBlocks(TStream& input, TStream& output, UUMethods method, std::uint64_t bytes)
{
    const Alphabet& alphabet = AlphabetOf(method);
    std::string block(kLineBytes * kLinesPerBlock, '\0');
    OutputBuffer out(output);
    std::uint64_t taken = 0;
    while (taken < bytes) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - taken));
        const std::size_t n = ReadFully(input, block.data(), wanted);
        const auto* in = reinterpret_cast<const unsigned char*>(block.data());
        char* o = out.Reserve(kMaxLineChars * kLinesPerBlock);
        for (std::size_t at = 0; at < n; at += kLineBytes)
            o = EncodeLine(in + at, std::min(kLineBytes, n - at), o, method, alphabet);
        out.Commit(o);
        taken += n;
        if (n < wanted)
            break;
    }
    out.Flush();
    return taken;
}

enum class LineOutcome { Continue, PadSeen, EndOfData };

// One base64 line as RFC 2045 §6.8 writes them, read leniently: characters outside the
// alphabet are skipped, a group cut short by the line end yields the bytes its digits
// hold, and a pad ends the data after this line.
LineOutcome DecodeMimeLine(std::string_view line, OutputBuffer& out)
{
    if (line.size() < 3 || line.starts_with("===="))
        return LineOutcome::Continue;
    const auto& value = MimeValues();
    const auto at = [&](std::size_t i) { return value[static_cast<unsigned char>(line[i])]; };
    const std::size_t size = line.size();
    const std::size_t last = size - 1;

    std::size_t i = 0;
    while (at(i) >= kPad && i != last) {
        if (line[i] == '\r' || line[i] == '\n' || line[i] == '=')
            return LineOutcome::EndOfData;
        ++i;
    }
    if (i == last)
        return LineOutcome::Continue;

    LineOutcome outcome = LineOutcome::Continue;
    char* o = out.Reserve(size); // never more bytes than characters
    while (i < last) {
        if (i + 4 <= size) {
            const unsigned a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
            if ((a | b | c | d) < kPad) {
                *o++ = static_cast<char>((a << 2) | (b >> 4));
                *o++ = static_cast<char>((b << 4) | (c >> 2));
                *o++ = static_cast<char>((c << 6) | d);
                i += 4;
                continue;
            }
        }
        const unsigned a = at(i);
        if (a >= kPad) { // not a digit: neither a stray character nor a pad starts a group
            ++i;
            continue;
        }
        const unsigned b = at(i + 1);
        *o++ = static_cast<char>((a << 2) | (b >> 4));
        if (i + 2 >= size)
            break;
        if (line[i + 2] == '=') {
            outcome = LineOutcome::PadSeen;
            i += 3;
            continue;
        }
        const unsigned c = at(i + 2);
        *o++ = static_cast<char>((b << 4) | (c >> 2));
        if (i + 3 >= size)
            break;
        if (line[i + 3] == '=') {
            outcome = LineOutcome::PadSeen;
            i += 3;
            continue;
        }
        *o++ = static_cast<char>((c << 6) | at(i + 3));
        i += 4;
    }
    out.Commit(o);
    return outcome;
}

// One uuencode data line: exactly its count of bytes; digits missing at the end (blanks
// that a mail relay stripped) read as 0.
void DecodeUUCodeLine(std::string_view line, unsigned count, OutputBuffer& out)
{
    const auto digit = [&](std::size_t i) { return i < line.size() ? UUValue(line[i]) : 0u; };
    char* o = out.Reserve(count + 2);
    for (std::size_t g = 1; count > 0; g += 4) {
        const unsigned p1 = digit(g), p2 = digit(g + 1), p3 = digit(g + 2), p4 = digit(g + 3);
        *o++ = static_cast<char>((p1 << 2) | (p2 >> 4));
        *o++ = static_cast<char>((p2 << 4) | (p3 >> 2));
        *o++ = static_cast<char>((p3 << 6) | p4);
        if (count < 3) {
            o -= 3 - count;
            break;
        }
        count -= 3;
    }
    out.Commit(o);
}

} // namespace

// ---- TUUProcessor --------------------------------------------------------------------

void TUUProcessor::Encode()
{
    TStream& output = Required(OutputStream, "output");
    Required(InputStream, "input");
    try {
        BeginEncode();
        EncodeNext(UINT64_MAX);
        WriteEncodeEnd();
    } catch (...) {
        try {
            output.Seek(0);
        } catch (...) {
            // the first error is the one the caller needs to see
        }
        if (OnEndEncode)
            OnEndEncode(*this);
        throw;
    }
    output.Seek(0);
    if (OnEndEncode)
        OnEndEncode(*this);
}

void TUUProcessor::BeginEncode()
{
    Required(InputStream, "input").Seek(0);
    if (OnBeginEncode)
        OnBeginEncode(*this);
}

std::uint64_t TUUProcessor::EncodeNext(std::uint64_t bytes)
{
    return EncodeBlocks(Required(InputStream, "input"), Required(OutputStream, "output"), Method, bytes);
}

void TUUProcessor::EndEncode()
{
    WriteEncodeEnd();
    if (OnEndEncode)
        OnEndEncode(*this);
}

// uuencode closes with a zero-count line; base64 writes nothing more.
void TUUProcessor::WriteEncodeEnd()
{
    if (Method == uuCode)
        Required(OutputStream, "output").Write("`\r\n");
}

void TUUProcessor::Decode()
{
    TStream& input = Required(InputStream, "input");
    TStream& output = Required(OutputStream, "output");
    if (OnBeginDecode)
        OnBeginDecode(*this);
    if (Method == uuCode)
        DecodeUUCode(input, output);
    else
        DecodeMime(input, output);
    if (OnEndDecode)
        OnEndDecode(*this);
}

void TUUProcessor::DecodeMime(TStream& input, TStream& output)
{
    LineReader lines(input);
    OutputBuffer out(output);
    std::string_view line;
    while (lines.Next(line)) {
        const LineOutcome outcome = DecodeMimeLine(line, out);
        if (outcome != LineOutcome::Continue || lines.AtEnd())
            break;
    }
    out.Flush();
    lines.Release();
}

// The envelope of uuencode: "begin <mode> <name>" is passed over; the data ends at the
// zero-count line or at "end", whichever comes first.
void TUUProcessor::DecodeUUCode(TStream& input, TStream& output)
{
    LineReader lines(input);
    OutputBuffer out(output);
    std::string_view line;
    while (lines.Next(line)) {
        if (line == "end")
            break;
        if (line.empty() || line.starts_with("begin "))
            continue;
        const unsigned count = UUValue(line[0]);
        if (count == 0) {
            std::string_view next;
            if (lines.Next(next) && next != "end" && OnNotice)
                OnNotice(*this, std::string(kNoEndLineNotice));
            break;
        }
        if (line.size() >= 3)
            DecodeUUCodeLine(line, count, out);
    }
    out.Flush();
    lines.Release();
}

// ---- Conveniences --------------------------------------------------------------------

namespace {

std::string Run(std::string_view bytes, std::uint64_t outputLength, UUMethods method,
                void (TUUProcessor::*operation)())
{
    TMemoryStream input{std::string(bytes)};
    std::string store;
    store.reserve(static_cast<std::size_t>(outputLength));
    TMemoryStream output(std::move(store));
    TUUProcessor codec;
    codec.Method = method;
    codec.InputStream = &input;
    codec.OutputStream = &output;
    (codec.*operation)();
    return output.TakeBytes();
}

} // namespace

std::uint64_t EncodedLength(std::uint64_t byteCount, UUMethods method)
{
    const std::uint64_t lines = (byteCount + kLineBytes - 1) / kLineBytes;
    if (method == uuMime)
        return (byteCount + 2) / 3 * 4 + 2 * lines;
    const std::uint64_t partial = byteCount % 3; // written as 2 or 3 digits, no filler
    return byteCount / 3 * 4 + (partial ? partial + 1 : 0) + 3 * lines + 3;
}

std::string EncodeBytes(std::string_view bytes, UUMethods method)
{
    return Run(bytes, EncodedLength(bytes.size(), method), method, &TUUProcessor::Encode);
}

std::string DecodeBytes(std::string_view text, UUMethods method)
{
    // base64 gives at most 3 bytes for 4 characters; uuencode lines give less than
    // that, but a count beyond its line can say more, so the store may still grow.
    return Run(text, text.size() / 4 * 3 + 3, method, &TUUProcessor::Decode);
}

} // namespace transport
