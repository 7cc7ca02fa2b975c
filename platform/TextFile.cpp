/*
 * Reads and writes whole files through POSIX descriptors and converts between bytes and lines.
 * Names pass through Resolve() before opening, and a failed system call becomes an Exception
 * quoting the name and the errno text. ReplaceFileKeepingBackup() writes the new content to a side
 * file first, then moves the old file to the backup name and the side file into place.
 */
#include "platform/TextFile.h"

#include "platform/Exception.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// Called, if set, once the side file is complete and before the old file is touched.
void (*replaceInterruption)() = nullptr;

[[noreturn]] void RaiseIoError(const std::string& what, const std::string& name)
{
    throw Exception(what + " \"" + name + "\": " + std::strerror(errno));
}

// Owns one descriptor, so an exception from WriteAll() still closes it. Copying is deleted because
// two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closing can report a delayed write error, so a writer checks it.
    bool close()
    {
        // Cleared before the call so that the destructor does not close the number again, even
        // after a failure; by then it could belong to another file.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

void WriteAll(int fd, std::string_view bytes, const std::string& name)
{
    // write() may accept only part of the data, so the loop drops what was taken: 4096 of 10000
    // bytes leaves 5904 to go. EINTR means nothing was written, and the call is repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseIoError("Cannot write", name);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void WriteDurably(const std::string& path, std::string_view bytes, const std::string& name)
{
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0)
        RaiseIoError("Cannot create", name);
    WriteAll(file.get(), bytes, name);
    // The data must reach the disk before the caller renames the file over the target; otherwise a
    // crash could leave the final name on incomplete content.
    if (::fsync(file.get()) != 0 || !file.close())
        RaiseIoError("Cannot write", name);
}

} // namespace

std::vector<std::string> SplitLines(std::string_view data)
{
    std::vector<std::string> lines;
    while (!data.empty()) {
        const size_t lf = data.find('\n');
        std::string_view line = data.substr(0, lf);
        // Only a CR right before an LF is dropped: "a\r\nb\r" gives "a" and "b\r". A final LF adds
        // no empty line.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos)
            break;
        data.remove_prefix(lf + 1);
    }
    return lines;
}

// The last line gets its CR LF too, so SplitLines() gives the same lines back as long as none
// contains an LF.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string ReadFileBytes(const std::string& name)
{
    FileDescriptor file(::open(Resolve(name).c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        RaiseIoError("Cannot open", name);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseIoError("Cannot read", name);
        // Zero bytes means end of file; a short read merely goes round again.
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

std::vector<std::string> ReadTextLines(const std::string& name)
{
    return SplitLines(ReadFileBytes(name));
}

void WriteFileBytes(const std::string& name, std::string_view bytes)
{
    // Overwrites in place without a sync or a backup, unlike ReplaceFileKeepingBackup().
    FileDescriptor file(::open(Resolve(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0)
        RaiseIoError("Cannot create", name);
    WriteAll(file.get(), bytes, name);
    if (!file.close())
        RaiseIoError("Cannot write", name);
}

void ReplaceFileKeepingBackup(const std::string& name, const std::string& backupName,
                              std::string_view content, BackupRule rule)
{
    // Resolved once, while the old file still exists; after it is moved away, its spelling on disk
    // could no longer be found.
    const std::string target = Resolve(name).string();
    // The side file sits in the target's own folder because rename() cannot cross file systems.
    const std::string fresh = target + ".new";
    WriteDurably(fresh, content, name);
    try {
        if (replaceInterruption)
            replaceInterruption();
        DeleteFile(backupName);
        // A missing original is no error, as a first save has nothing to back up. Unless the rule
        // is Required, a failed backup is accepted and the next rename replaces the old file
        // directly.
        if (!RenameFile(name, backupName) && rule == BackupRule::Required && FileExists(name))
            RaiseIoError("Cannot rename", name);
        if (std::rename(fresh.c_str(), target.c_str()) != 0)
            RaiseIoError("Cannot replace", name);
    } catch (...) {
        ::unlink(fresh.c_str());
        throw;
    }
}

void SetReplaceInterruptionForTesting(void (*hook)())
{
    replaceInterruption = hook;
}

} // namespace platform
