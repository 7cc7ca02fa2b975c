#pragma once
// The local message store: one text file per fetched message in the folder "incoming"
// of the working folder, its attachments in a folder beside it, and the message list
// built from the files. Files, folders and "*.dat" are matched without regard to case.
//
// A message file "incoming/<n>.dat" holds, each line ended by CR LF and 8-bit bytes
// kept as they came: the date line (MessageDate.h; after the date it may keep how the
// text is written, StoredText.h), the sender and the subject of the
// server's summary, the size in bytes from LIST, then the body lines. Its attachments
// sit in "incoming/<n>.dat.attach/", made for the first of them and never left empty.
// A new message takes the smallest n with no "<n>.dat".
//
// Storing never leaves half a message: the file is written as "<n>.dat.partial", which
// the listing never reads, and renamed to "<n>.dat" once complete; a failed retrieval
// takes its attachment folder with it. A killed process therefore leaves either no file
// for a message or a whole one. POP3 servers delete marked messages only at QUIT
// (RFC 1939 §6), so FlushToDisk, called before QUIT, makes everything stored since the
// last flush durable in one batch.
//
// A mail check brackets its StoreMessage calls with BeginCheck and EndCheck: the store
// folder is then listed once per check, not once per message, and a message costs the
// same however many the store holds.
//
// The list holds what the first four lines say; a body is read from its file when it
// is shown. Plain C++ on Qt Core: no widgets.
#include "incomingmail/MessageDate.h"
#include "incomingmail/StoredText.h"
#include "transport/pop3/Pop3Client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace incomingmail {

// One entry of the message list.
struct mailmessage {
    int32_t filenumber = 0;
    TDateTime date = 0;
    std::string stamp;    // "yyyymmddhhmm" of date: the sort key
    std::string from;     // line 2
    std::string subject;  // line 3
    std::string sizetext; // the first 10 characters of line 4
    bool hasattach = false;
    std::string filename; // the file's name in the store folder, as listed ("12.dat")
    TStoredText text = {}; // how the text is written, when line 1 keeps it (StoredText.h)
};

// Fetches server message `index` whole, saving its attachments into the folder that
// attachFilePath names (it ends with "/"), and returns it; makeFolder makes that
// folder, and is called before anything is saved into it. The mail check passes the
// POP3 client's RetrieveMessage (RetrieveThrough, MailCheck.h).
using TRetrieveMessage = std::function<const TMailMessage&(int index, const std::string& attachFilePath,
                                                           const std::function<void()>& makeFolder)>;

class TMessageStore {
public:
    // folder: the store folder's name in the working folder.
    explicit TMessageStore(std::string folder = "incoming");

    const std::string& FolderName() const { return folder_; }

    // The list: after LoadMessageList in ascending order of stamp, stable for equal
    // stamps (the order in which the folder lists its files); StoreMessage appends.
    const std::vector<mailmessage>& messagelist() const { return list_; }
    int messagecount() const { return static_cast<int>(list_.size()); }
    // Entry i, counting from 1; raises platform::Exception outside the list.
    const mailmessage& Entry(int i) const;

    // Stores server message `index` unless an entry has the summary's subject, sender
    // and size already: then nothing is retrieved, written or deleted on the server.
    // A file error raises platform::Exception; an error of the retrieval passes through.
    // Either way nothing of that message stays in the store.
    void StoreMessage(const TSummary& summary, int index, const TRetrieveMessage& retrieve);
    // Rebuilds the list from the store folder's "*.dat" files (a missing folder gives
    // an empty list). Entries that are no files, and files whose name before the first
    // "." is not a number, are left out; files that do not follow the layout are listed
    // with what can be read.
    void LoadMessageList();
    // Deletes entry i's file and attachment folder, then lists the store again.
    // Failures are not reported.
    void DeleteStoredMessage(int i);

    // From BeginCheck to EndCheck, StoreMessage finds free numbers in one listing of the
    // store folder, made here and kept up to date by this store's own storing, listing
    // and deleting; what other programs change in the folder meanwhile is seen from the
    // next BeginCheck on. Outside that span every StoreMessage lists the folder afresh.
    void BeginCheck();
    void EndCheck();

    // The body lines of entry i, read from its file (none when it cannot be read).
    std::vector<std::string> BodyLines(int i) const;
    // The same lines as the reader sees them, in UTF-8 (ShownBodyLines).
    std::vector<std::string> ShownBodyLines(int i) const;
    // The name of entry i's attachment folder, relative to the working folder.
    std::string AttachmentFolder(int i) const;

    // Flushes every message file, attachment file and attachment folder stored since the
    // last flush, and the store folder, to disk (their writing started together, then
    // one fsync each). Does nothing when nothing was stored.
    // Raises platform::Exception when the flush fails. The flush runs on a worker
    // thread while this one goes on handling its events (the windows stay live, and a
    // handler may list or delete meanwhile); it returns when the flush is over.
    void FlushToDisk();

    // Test seams: the flush itself, called on the worker thread with the paths of the
    // files and folders to flush and the store folder's path, returning 0 or an errno
    // value (nullptr restores the real one); and a call on this thread after every
    // flush that FlushToDisk performs.
    using TFlush = std::function<int(const std::vector<std::string>& files, const std::string& folder)>;
    void SetFlushForTesting(TFlush flush) { flush_ = std::move(flush); }
    void SetFlushObserverForTesting(std::function<void()> observer) { flushObserver_ = std::move(observer); }

private:
    // The store folder as StoreMessage needs it: its path, resolved once, and the
    // lowered names of its entries.
    struct TFolderListing {
        std::filesystem::path folder;
        std::unordered_set<std::string> names;
        int32_t firstFree = 1; // no number below it is free
    };
    TFolderListing ListFolder() const;

    std::string folder_;
    std::vector<mailmessage> list_;
    std::optional<TFolderListing> checkListing_; // between BeginCheck and EndCheck
    std::vector<std::string> unflushed_; // paths, resolved
    TFlush flush_;
    std::function<void()> flushObserver_;
};

} // namespace incomingmail
