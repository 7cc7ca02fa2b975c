#pragma once
// Byte streams the codec reads and writes: bytes in memory, and files.
#include <cstdint>
#include <cstdio>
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

} // namespace transport
