#pragma once
// The transfer encodings of mail attachments: base64 (RFC 2045 §6.8) and the classic
// uuencode line format, between two seekable byte streams. Plain C++: the fuzzers
// build this unit without Qt.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace transport {

// A readable, writable, seekable run of bytes: the source or the target of the codec.
class TStream {
public:
    virtual ~TStream() = default;
    virtual std::uint64_t Size() const = 0;
    virtual std::uint64_t Position() const = 0;
    virtual void Seek(std::uint64_t position) = 0;
    // Reads up to count bytes at the position and steps past them; 0 at the end.
    virtual std::size_t Read(char* buffer, std::size_t count) = 0;
    // Writes at the position (overwriting, then extending) and steps past the bytes.
    virtual void Write(std::string_view bytes) = 0;
};

// Bytes in memory: its own string, or a string the caller keeps (which must outlive
// the stream), e.g. a message being built that encoded lines go straight into.
class TMemoryStream final : public TStream {
public:
    TMemoryStream();
    explicit TMemoryStream(std::string bytes);
    explicit TMemoryStream(std::string* store);
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    std::uint64_t Size() const override;
    std::uint64_t Position() const override;
    void Seek(std::uint64_t position) override;
    std::size_t Read(char* buffer, std::size_t count) override;
    void Write(std::string_view bytes) override;

    const std::string& Bytes() const;
    std::string TakeBytes(); // moves the bytes out and leaves the stream empty

private:
    std::string own_;
    std::string* data_;
    std::size_t position_ = 0;
};

// A file opened by its full path; the caller resolves working-folder names first.
// Failures raise platform::Exception ("Cannot open \"path\": reason" and the like).
// fmOpenRead reads regular files only: a FIFO or a device is refused at once.
class TFileStream final : public TStream {
public:
    enum Mode { fmOpenRead, fmCreate }; // fmCreate creates or truncates, then reads and writes
    TFileStream(const std::string& path, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::uint64_t Size() const override;
    std::uint64_t Position() const override;
    void Seek(std::uint64_t position) override;
    std::size_t Read(char* buffer, std::size_t count) override;
    void Write(std::string_view bytes) override;
    // Flushes and closes, reporting a delayed write error; the destructor closes quietly.
    void Close();

private:
    std::FILE* OpenRegularFile() const;
    [[noreturn]] void Fail(const char* what) const;

    // C stdio wants a positioning call between a write and a read on one stream.
    enum class Direction { None, Reading, Writing };
    void Turn(Direction direction);

    std::string path_;
    std::FILE* file_;
    Direction direction_ = Direction::None;
};

enum UUMethods { uuMime = 0, uuCode = 1 };

// Shown when a uuencoded part's zero-count line is followed by something other than "end".
inline constexpr std::string_view kNoEndLineNotice = " No end line.";

class TUUProcessor {
public:
    using TNotifyEvent = std::function<void(TUUProcessor& Sender)>;
    using TNoticeEvent = std::function<void(TUUProcessor& Sender, const std::string& Text)>;

    UUMethods Method = uuMime;
    TStream* InputStream = nullptr;  // not owned; set before each call
    TStream* OutputStream = nullptr; // not owned; set before each call

    TNotifyEvent OnBeginEncode;
    TNotifyEvent OnEndEncode;
    TNotifyEvent OnBeginDecode;
    TNotifyEvent OnEndDecode;
    // The notice for the user that a uuencoded part lacks its "end" line; the owner
    // shows it (the codec has no windows).
    TNoticeEvent OnNotice;

    // Encodes the whole input from its start into lines of 45 input bytes (60 base64
    // characters, or a count and 60 uuencode characters), each ended by CR LF, written
    // at the output's position. The output is rewound to 0 afterwards, also on error.
    void Encode();
    // The same in pieces, for lines that go out while the rest is still being read:
    // BeginEncode rewinds the input and fires OnBeginEncode; each EncodeNext encodes up
    // to `bytes` more input bytes at the output's position and returns how many it took
    // (fewer only at the end of the input); EndEncode writes what closes the encoding
    // and fires OnEndEncode. Pieces of a multiple of 45 bytes (all but the last) join
    // into exactly the lines Encode writes. The output is not rewound.
    void BeginEncode();
    std::uint64_t EncodeNext(std::uint64_t bytes);
    void EndEncode();
    // Decodes text lines from the input's position into bytes at the output's position.
    // Malformed input never raises; only stream errors do.
    void Decode();

private:
    void WriteEncodeEnd();
    void DecodeMime(TStream& input, TStream& output);
    void DecodeUUCode(TStream& input, TStream& output);
};

// The length of Encode's output for that many input bytes, to reserve a target.
std::uint64_t EncodedLength(std::uint64_t byteCount, UUMethods method);

// Conveniences over in-memory bytes.
std::string EncodeBytes(std::string_view bytes, UUMethods method);
std::string DecodeBytes(std::string_view text, UUMethods method);

} // namespace transport
