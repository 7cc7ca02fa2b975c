#include "incomingmail/MessageStore.h"

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "transport/mime/Ascii.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace incomingmail {
namespace {

constexpr size_t kSizeTextLength = 10;
constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kAttachSuffix = ".attach";

bool EndsWithDat(std::string_view name)
{
    return name.size() >= 4 && transport::EqualsIgnoringAsciiCase(name.substr(name.size() - 4), ".dat");
}

// The number before the first "." of a message file's name, when it is one.
std::optional<int32_t> FileNumberOf(std::string_view name)
{
    const std::string_view digits = name.substr(0, name.find('.'));
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int32_t number = 0;
    const std::from_chars_result read = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (read.ec != std::errc())
        return std::nullopt;
    return number;
}

[[noreturn]] void RaiseIoError(const std::string& what, const std::string& name)
{
    throw platform::Exception(what + " \"" + name + "\": " + std::strerror(errno));
}

std::string ShownName(const std::string& folder, const std::string& name)
{
    return folder + "\\" + name;
}

// A message file being written: lines gathered into large writes (one write per line
// would cost a library call each), every failure raised with the file's name.
class MessageFileWriter {
public:
    MessageFileWriter(const fs::path& path, std::string shownName)
        : path_(path), shownName_(std::move(shownName)),
          fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
    {
        if (fd_ < 0)
            RaiseIoError("Cannot create", shownName_);
    }
    ~MessageFileWriter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MessageFileWriter(const MessageFileWriter&) = delete;
    MessageFileWriter& operator=(const MessageFileWriter&) = delete;

    void WriteLine(std::string_view line)
    {
        pending_.append(line);
        pending_.append("\r\n");
        if (pending_.size() >= kWriteBytes)
            WritePending();
    }
    void Close()
    {
        WritePending();
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)
            RaiseIoError("Cannot write", shownName_);
    }
    // Closes and deletes what was written.
    void Discard()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
        std::error_code ec;
        fs::remove(path_, ec);
    }

private:
    static constexpr size_t kWriteBytes = 64 * 1024;

    void WritePending()
    {
        for (std::string_view rest = pending_; !rest.empty();) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                errno = EIO;
            if (n <= 0)
                RaiseIoError("Cannot write", shownName_);
            rest.remove_prefix(static_cast<size_t>(n));
        }
        pending_.clear();
    }

    fs::path path_;
    std::string shownName_;
    int fd_;
    std::string pending_;
};

void WriteMessageFile(MessageFileWriter& writer, TDateTime date, const TStoredText& text, const TSummary& summary,
                      const std::string& sizetext, const std::vector<std::string>& body)
{
    writer.WriteLine(DateLine(date) + StoredTextSuffix(text));
    writer.WriteLine(summary.From);
    writer.WriteLine(summary.Subject);
    writer.WriteLine(sizetext);
    for (const std::string& line : body)
        writer.WriteLine(line);
    writer.Close();
}

// The lowered names of the store folder's entries.
std::unordered_set<std::string> LoweredNames(const fs::path& folder)
{
    std::unordered_set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(transport::AsciiLower(it->path().filename().string()));
    return names;
}

// The smallest n from `from` on with no entry "<n>.dat" among the lowered names; from
// becomes n, so that a run of calls walks the numbers only once.
int32_t FreeFileNumber(const std::unordered_set<std::string>& names, int32_t& from)
{
    while (names.count(std::to_string(from) + ".dat"))
        ++from;
    return from;
}

// Up to `count` lines from the start of a file, split as platform::SplitLines does;
// only as much of the file is read as they need. The first lines of a message file
// are short, so the first read is small.
std::vector<std::string> FirstLines(const fs::path& path, size_t count)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string data;
    size_t chunk = 1024;
    size_t scanned = 0;
    size_t found = 0;
    for (;;) {
        while (found < count) {
            const size_t lf = data.find('\n', scanned);
            if (lf == std::string::npos)
                break;
            scanned = lf + 1;
            ++found;
        }
        if (found >= count)
            break;
        const size_t had = data.size();
        data.resize(had + chunk);
        const ssize_t n = ::read(fd, data.data() + had, chunk);
        data.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        chunk = 65536;
    }
    ::close(fd);
    std::vector<std::string> lines =
        platform::SplitLines(std::string_view(data).substr(0, found >= count ? scanned : data.size()));
    lines.resize(std::min(lines.size(), count));
    return lines;
}

mailmessage ReadEntry(const fs::path& path, std::string name, int32_t number)
{
    std::vector<std::string> lines = FirstLines(path, 4);
    lines.resize(4);
    mailmessage entry;
    entry.filenumber = number;
    entry.date = ReadDateLine(lines[0]);
    entry.text = ReadStoredText(lines[0]);
    entry.stamp = StampOf(entry.date);
    entry.from = std::move(lines[1]);
    entry.subject = std::move(lines[2]);
    entry.sizetext = lines[3].substr(0, kSizeTextLength);
    entry.filename = std::move(name);
    return entry;
}

void RemoveFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// fsync of one file or folder, returning 0 or an errno value; a file that is gone
// (deleted from the window meanwhile) needs none when it may be gone.
int SyncPath(const std::string& path, bool mayBeGone)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return mayBeGone && errno == ENOENT ? 0 : errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The flush to disk: the writing of every file starts first, so that the fsyncs that
// follow wait for one round of the disk rather than one per file. Only these files:
// neither the POP3 client's scratch file nor other programs' data is waited for.
int SyncFiles(const std::vector<std::string>& files, const std::string& folder)
{
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); // a folder refuses it: its fsync writes it
            ::close(fd);
        }
    }
    for (const std::string& file : files) {
        if (const int error = SyncPath(file, true); error != 0)
            return error;
    }
    return SyncPath(folder, false);
}

// Runs work on a worker thread, while this thread handles its events until it is done.
int OnWorkerThread(const std::function<int()>& work)
{
    QAbstractEventDispatcher* const events = QAbstractEventDispatcher::instance();
    std::atomic<bool> done = false;
    int result = 0;
    std::jthread worker([&] {
        result = work();
        done = true;
        if (events)
            events->wakeUp(); // a wake-up before the wait below begins still ends it
    });
    while (events && !done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    return result;
}

} // namespace

TMessageStore::TMessageStore(std::string folder) : folder_(std::move(folder)) {}

const mailmessage& TMessageStore::Entry(int i) const
{
    if (i < 1 || i > messagecount())
        throw platform::Exception("List index out of bounds (" + std::to_string(i) + ")");
    return list_[static_cast<size_t>(i - 1)];
}

void TMessageStore::StoreMessage(const TSummary& summary, int index, const TRetrieveMessage& retrieve)
{
    const std::string sizetext = std::to_string(summary.Bytes);
    const bool stored = std::any_of(list_.begin(), list_.end(), [&](const mailmessage& entry) {
        return entry.sizetext == sizetext && entry.subject == summary.Subject && entry.from == summary.From;
    });
    if (stored)
        return;

    // The retrieval handles events, and a handler that deletes a message lists the
    // folder into checkListing_ anew: `listing` stays the one to update.
    std::optional<TFolderListing> ownListing;
    TFolderListing& listing = checkListing_ ? *checkListing_ : ownListing.emplace(ListFolder());
    const fs::path folder = listing.folder;
    const int32_t n = FreeFileNumber(listing.names, listing.firstFree);
    const std::string name = std::to_string(n) + ".dat"; // lower case, as the listing's names
    const std::string attachName = name + kAttachSuffix;
    const fs::path attachFolder = folder / attachName;
    // Left by a check that was killed before this number's file was complete.
    if (listing.names.erase(attachName) > 0)
        RemoveFolder(platform::Resolve(attachFolder.string()));

    const fs::path partial = folder / (name + kPartialSuffix);
    MessageFileWriter writer(partial, ShownName(folder_, name));
    // The attachment folder is made when the first file is saved: making and removing
    // it for every message would cost two more journalled changes of the store folder.
    bool folderMade = false;
    const std::function<void()> makeFolder = [&attachFolder, &folderMade] {
        std::error_code failed; // then saving the file reports it
        if (!std::exchange(folderMade, true))
            fs::create_directory(attachFolder, failed);
    };
    std::error_code ec;
    TDateTime date = 0;
    TStoredText text;
    try {
        const TMailMessage& message = retrieve(index, attachFolder.string() + "/", makeFolder);
        date = ParseHeaderDate(message.Header.Lines());
        text = TextToKeep(message);
        WriteMessageFile(writer, date, text, summary, sizetext, message.Body);
        if (folderMade)
            fs::remove(attachFolder, ec); // only when empty
        if (std::rename(partial.c_str(), (folder / name).c_str()) != 0)
            RaiseIoError("Cannot rename", ShownName(folder_, name));
        for (const std::string& file : message.Attachments)
            unflushed_.push_back((attachFolder / file).string());
        if (!message.Attachments.empty())
            unflushed_.push_back(attachFolder.string());
        unflushed_.push_back((folder / name).string());
    } catch (...) {
        writer.Discard();
        if (folderMade)
            RemoveFolder(attachFolder);
        throw;
    }

    mailmessage entry;
    entry.filenumber = n;
    entry.date = date;
    entry.stamp = StampOf(date);
    entry.from = summary.From;
    entry.subject = summary.Subject;
    entry.sizetext = sizetext.substr(0, kSizeTextLength);
    entry.hasattach = folderMade && fs::exists(attachFolder, ec);
    entry.filename = name;
    entry.text = std::move(text);
    listing.names.insert(name);
    if (entry.hasattach)
        listing.names.insert(attachName);
    list_.push_back(std::move(entry));
}

void TMessageStore::LoadMessageList()
{
    list_.clear();
    const fs::path folder = platform::Resolve(folder_);
    std::vector<std::pair<std::string, int32_t>> files;
    std::unordered_set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        names.insert(transport::AsciiLower(name));
        std::error_code kind;
        if (!EndsWithDat(name) || !it->is_regular_file(kind))
            continue;
        if (const std::optional<int32_t> number = FileNumberOf(name))
            files.emplace_back(std::move(name), *number);
    }
    list_.reserve(files.size());
    for (auto& [name, number] : files) {
        mailmessage entry = ReadEntry(folder / name, name, number);
        entry.hasattach = names.count(transport::AsciiLower(name + kAttachSuffix)) > 0;
        list_.push_back(std::move(entry));
    }
    std::stable_sort(list_.begin(), list_.end(),
                     [](const mailmessage& a, const mailmessage& b) { return a.stamp < b.stamp; });
    if (checkListing_)
        *checkListing_ = TFolderListing{folder, std::move(names)};
}

void TMessageStore::BeginCheck()
{
    checkListing_ = ListFolder();
}

void TMessageStore::EndCheck()
{
    checkListing_.reset();
}

TMessageStore::TFolderListing TMessageStore::ListFolder() const
{
    TFolderListing listing;
    listing.folder = platform::Resolve(folder_);
    listing.names = LoweredNames(listing.folder);
    return listing;
}

void TMessageStore::DeleteStoredMessage(int i)
{
    const mailmessage& entry = Entry(i);
    platform::DeleteFile(folder_ + "/" + entry.filename);
    RemoveFolder(platform::Resolve(AttachmentFolder(i)));
    LoadMessageList();
}

std::vector<std::string> TMessageStore::BodyLines(int i) const
{
    std::vector<std::string> lines;
    try {
        lines = platform::ReadTextLines(folder_ + "/" + Entry(i).filename);
    } catch (const platform::Exception&) {
        return {};
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(lines.size(), 4)));
    return lines;
}

std::vector<std::string> TMessageStore::ShownBodyLines(int i) const
{
    return incomingmail::ShownBodyLines(BodyLines(i), Entry(i).text);
}

std::string TMessageStore::AttachmentFolder(int i) const
{
    return folder_ + "/" + Entry(i).filename + kAttachSuffix;
}

void TMessageStore::FlushToDisk()
{
    if (unflushed_.empty())
        return;
    const std::string folder = platform::Resolve(folder_).string();
    const TFlush flush = flush_ ? flush_ : SyncFiles;
    // What a handler stores meanwhile waits for the next flush.
    std::vector<std::string> files = std::exchange(unflushed_, {});
    const int error = OnWorkerThread([&flush, &files, &folder] { return flush(files, folder); });
    if (error != 0) {
        unflushed_.insert(unflushed_.begin(), files.begin(), files.end());
        errno = error;
        RaiseIoError("Cannot flush", folder_);
    }
    if (flushObserver_)
        flushObserver_();
}

} // namespace incomingmail
