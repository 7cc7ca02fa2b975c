/*
 * Implements byte streams over a string and over a C stdio file. The memory stream works through
 * one pointer, to its own string or to the caller's, so the same code serves both. The file stream
 * remembers whether it last read or wrote, and Read and Write go through Turn, which repositions
 * the file when the direction changes. Its failures end in exceptions that name the path. After
 * Close the file handle is null, so only another Close or destruction may follow.
 */
#include "transport/mime/Streams.h"

#include "platform/Exception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transport {

// ---- TMemoryStream -------------------------------------------------------------------

TMemoryStream::TMemoryStream() : data_(&own_) {}

TMemoryStream::TMemoryStream(std::string bytes) : own_(std::move(bytes)), data_(&own_) {}

// The position starts at 0 even if the string already has content; to append, seek to Size()
// first.
TMemoryStream::TMemoryStream(std::string* store) : data_(store) {}

std::uint64_t TMemoryStream::Size() const
{
    return data_->size();
}

std::uint64_t TMemoryStream::Position() const
{
    return position_;
}

// A position past the end is accepted: Read then returns 0, and Write fills the gap.
void TMemoryStream::Seek(std::uint64_t position)
{
    position_ = static_cast<std::size_t>(position);
}

std::size_t TMemoryStream::Read(char* buffer, std::size_t count)
{
    if (position_ >= data_->size())
        return 0;
    const std::size_t n = std::min(count, data_->size() - position_);
    std::memcpy(buffer, data_->data() + position_, n);
    position_ += n;
    return n;
}

void TMemoryStream::Write(std::string_view bytes)
{
    std::string& data = *data_;
    if (position_ == data.size()) {
        data.append(bytes);
    } else {
        if (position_ > data.size())
            data.resize(position_); // a write past the end fills the gap with zeros
        // Five bytes written at position 8 of 10 replace 2 and extend the string to 13.
        const std::size_t overlap = std::min(bytes.size(), data.size() - position_);
        data.replace(position_, overlap, bytes);
    }
    position_ += bytes.size();
}

const std::string& TMemoryStream::Bytes() const
{
    return *data_;
}

std::string TMemoryStream::TakeBytes()
{
    std::string bytes = std::move(*data_);
    // A moved-from string has no specified content, so it is emptied explicitly.
    data_->clear();
    position_ = 0;
    return bytes;
}

// ---- TFileStream ---------------------------------------------------------------------

TFileStream::TFileStream(const std::string& path, Mode mode)
    : path_(path), file_(mode == fmCreate ? std::fopen(path.c_str(), "w+b") : OpenRegularFile())
{
    if (!file_)
        Fail(mode == fmCreate ? "Cannot create" : "Cannot open");
}

// Opening a FIFO for reading would block until a writer comes, and a device may never
// end: only a regular file is read, and the open itself never waits.
std::FILE* TFileStream::OpenRegularFile() const
{
    // Can use the path during construction because path_ is declared before file_ and so is set
    // first.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    // Asks about the open descriptor and not the path, so the file checked is the one that will be
    // read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw platform::Exception("Cannot open \"" + path_ + "\": not a regular file");
    }
    // On success the FILE owns the descriptor and fclose closes it; on failure it still has to be
    // closed here.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

TFileStream::~TFileStream()
{
    if (file_)
        std::fclose(file_);
}

void TFileStream::Fail(const char* what) const
{
    // Saved first, since building the message could change errno.
    const int error = errno;
    throw platform::Exception(std::string(what) + " \"" + path_ + "\": "
                              + (error ? std::strerror(error) : "I/O error"));
}

// From the file itself: seeking to the end to ask would fill the stream's buffer with
// bytes that a later read takes as they were then, not as the file is now.
std::uint64_t TFileStream::Size() const
{
    // Bytes still in the stdio buffer are not yet part of the size that fstat reports.
    if (direction_ == Direction::Writing && std::fflush(file_) != 0)
        Fail("Cannot write");
    struct stat status {};
    if (::fstat(::fileno(file_), &status) != 0)
        Fail("Cannot seek in");
    return static_cast<std::uint64_t>(status.st_size);
}

std::uint64_t TFileStream::Position() const
{
    const long position = std::ftell(file_);
    if (position < 0)
        Fail("Cannot seek in");
    return static_cast<std::uint64_t>(position);
}

void TFileStream::Seek(std::uint64_t position)
{
    if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0)
        Fail("Cannot seek in");
    // The seek itself is the positioning call, so a read or a write may come next.
    direction_ = Direction::None;
}

void TFileStream::Turn(Direction direction)
{
    // Moves by zero, just to satisfy stdio; the first transfer, or another in the same direction,
    // needs no such call.
    if (direction_ != direction && direction_ != Direction::None && std::fseek(file_, 0, SEEK_CUR) != 0)
        Fail("Cannot seek in");
    direction_ = direction;
}

std::size_t TFileStream::Read(char* buffer, std::size_t count)
{
    Turn(Direction::Reading);
    const std::size_t n = std::fread(buffer, 1, count, file_);
    // A short count alone may just be the end of the file.
    if (n < count && std::ferror(file_))
        Fail("Cannot read");
    return n;
}

void TFileStream::Write(std::string_view bytes)
{
    Turn(Direction::Writing);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        Fail("Cannot write");
}

void TFileStream::Close()
{
    std::FILE* file = file_;
    // Cleared before closing, because fclose gives up the stream even when it fails, and the
    // destructor must not close it again.
    file_ = nullptr;
    if (file && std::fclose(file) != 0)
        Fail("Cannot write");
}

} // namespace transport
