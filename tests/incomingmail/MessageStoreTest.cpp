// The message store on real files: what a stored message's file holds byte for byte,
// file numbers, duplicates, attachment folders, listing (order and files that do not
// follow the layout), deleting, and that no half-stored message is ever left.
#include "tests/incomingmail/StoreFixture.h"

#include "platform/Clock.h"
#include "platform/Exception.h"

#include <algorithm>
#include <ostream>
#include <sys/stat.h>
#include <sys/types.h>

namespace fs = std::filesystem;
using incomingmail::mailmessage;

namespace {

// 2001-03-05 14:27 as a stored first line. It is also the date line expected for a default
// FakeMessage, so files put there by hand and stored messages share one stamp.
const char* const kMarch5Line = " 3.69556020833333E+0004";

// Builds the bytes expected of a message file: four lines of data, then the body, each line ended
// by CR LF. Nothing is added to the fields, so a blank in front of a sender or subject has to be
// part of the argument.
std::string MessageFile(const std::string& dateLine, const std::string& from, const std::string& subject,
                        const std::string& size, const std::vector<std::string>& body = {})
{
    std::string bytes = dateLine + "\r\n" + from + "\r\n" + subject + "\r\n" + size + "\r\n";
    for (const std::string& line : body)
        bytes += line + "\r\n";
    return bytes;
}

// Keeps the list's order, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> Subjects(const incomingmail::TMessageStore& store)
{
    std::vector<std::string> subjects;
    for (const mailmessage& entry : store.messagelist())
        subjects.push_back(entry.subject);
    return subjects;
}

// Finds entries by subject, since a position in the list changes when the store lists again and a
// file's number depends on which numbers were free.
class MessageStoreTest : public StoreFixture {
protected:
    // The list entry, counting from 1, with that subject (0 when there is none).
    int EntryWithSubject(const std::string& subject) const
    {
        const auto& list = store.messagelist();
        const auto found = std::find_if(list.begin(), list.end(),
                                        [&](const mailmessage& entry) { return entry.subject == subject; });
        // Entry() and the other calls of the store count from 1, so the first element, at offset
        // 0, becomes 1 and leaves 0 free to mean "none".
        return found == list.end() ? 0 : static_cast<int>(found - list.begin()) + 1;
    }
    std::string FileWithSubject(const std::string& subject) const
    {
        const int i = EntryWithSubject(subject);
        // A missing subject gives an empty name, which fails the caller's comparison without
        // asking the store for entry 0.
        return i == 0 ? std::string() : store.Entry(i).filename;
    }
    // Stores a message that differs from FakeMessage{} only in its subject.
    void StoreWithSubject(const std::string& subject)
    {
        // A new subject is enough to keep the message from counting as a duplicate of an earlier
        // one, as subject, sender and size must all match for that.
        FakeMessage message;
        message.subject = subject;
        StoreNew(std::move(message));
    }
};

} // namespace

TEST_F(MessageStoreTest, StoredFileHoldsDateSenderSubjectSizeAndBodyExactly)
{
    FakeMessage message;
    // Lines that a conversion would damage: a lone Latin-1 byte, UTF-8 sequences, an empty line,
    // leading blanks and a leading point. They must reach the file unchanged, with no point
    // doubled or removed.
    message.body = {"Line one", "caf\xe9 \xc3\xa9t\xc3\xa9", "", "  indented", ".dot"};
    StoreNew(message);

    EXPECT_EQ(FileBytes("incoming/1.dat"),
              MessageFile(kMarch5Line, " Ann <ann@example.com>", " Hello", "1234", message.body));
    // No attachment folder is expected here, although the retrieval was given a path for one, as
    // the last check of this test shows.
    EXPECT_EQ(StoreEntries(), std::vector<std::string>{"1.dat"});
    ASSERT_EQ(store.messagecount(), 1);
    const mailmessage& entry = store.Entry(1);
    EXPECT_EQ(entry.filenumber, 1);
    EXPECT_EQ(entry.stamp, "200103051427");
    EXPECT_EQ(entry.from, " Ann <ann@example.com>");
    EXPECT_EQ(entry.subject, " Hello");
    EXPECT_EQ(entry.sizetext, "1234");
    EXPECT_FALSE(entry.hasattach);
    EXPECT_EQ(store.BodyLines(1), message.body);
    EXPECT_EQ(mailbox.attachFilePaths, std::vector<std::string>{"incoming/1.dat.attach/"});
}

TEST_F(MessageStoreTest, MessageWithoutBodyHasFourLines)
{
    FakeMessage message;
    message.body.clear();
    // With no Date field the store falls back to the current time, so the clock must be fixed
    // before the message is stored.
    message.header = {"Subject: no date", ""};
    platform::SetNowForTesting(QDateTime(QDate(2024, 12, 21), QTime(9, 5, 42)));
    StoreNew(message);
    // The date line keeps the 42 seconds of the fixed time, while the stamp below stops at 09:05.
    // The file ends after the size line, with no empty line to mark the missing body.
    EXPECT_EQ(FileBytes("incoming/1.dat"),
              MessageFile(incomingmail::DateLine(incomingmail::DateTimeOf(platform::Now())),
                          " Ann <ann@example.com>", " Hello", "1234"));
    EXPECT_EQ(store.Entry(1).stamp, "202412210905");
    EXPECT_TRUE(store.BodyLines(1).empty());
}

TEST_F(MessageStoreTest, NewMessageTakesTheSmallestFreeNumberInAnyCase)
{
    // Numbers 1 and 3 are taken, the latter by a name in capitals. The partial file does not
    // reserve 4, so the two new messages must get 2 and then 4, and the leftover must be gone
    // afterwards.
    PutFile("incoming/1.dat", MessageFile(kMarch5Line, "a", "one", "1"));
    PutFile("incoming/3.DAT", MessageFile(kMarch5Line, "a", "three", "3"));
    PutFile("incoming/4.dat.partial", "left by a killed check");
    store.LoadMessageList();
    StoreWithSubject(" two");
    StoreWithSubject(" four");
    EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"1.dat", "2.dat", "3.DAT", "4.dat"}));
    // The subjects without a blank come from the listing; the stored ones follow in the order they
    // were stored, whatever their file numbers.
    EXPECT_EQ(Subjects(store), (std::vector<std::string>{"one", "three", " two", " four"}));
}

TEST_F(MessageStoreTest, StoreFolderNameMatchesInAnyCase)
{
    // Needs a file system that tells upper from lower case. The store must find the folder that
    // exists and use its spelling, also in the path handed to the retrieval, rather than create a
    // second one.
    fs::remove(Folder() / "incoming");
    fs::create_directory(Folder() / "Incoming");
    StoreNew(FakeMessage{});
    EXPECT_TRUE(fs::exists(Folder() / "Incoming" / "1.dat"));
    EXPECT_EQ(mailbox.attachFilePaths, std::vector<std::string>{"Incoming/1.dat.attach/"});
}

TEST_F(MessageStoreTest, DuplicateIsNeitherRetrievedNorWritten)
{
    StoreNew(FakeMessage{});
    // The same message again, now as number 2 in the mailbox. Its summary alone must show that it
    // is already stored, so the retrieval list stays at 1.
    Store(mailbox.Add(FakeMessage{}));
    EXPECT_EQ(mailbox.retrievals, std::vector<int>{1});
    EXPECT_EQ(StoreEntries(), std::vector<std::string>{"1.dat"});

    // Subject, sender and size are compared exactly, case included.
    FakeMessage other;
    // From here each variant differs from the stored message in a single field, so each one proves
    // that its field takes part in the comparison.
    other.subject = " hello";
    StoreNew(other);
    other = FakeMessage{};
    other.from = " ann <ann@example.com>";
    StoreNew(other);
    other = FakeMessage{};
    other.bytes = 1235;
    StoreNew(other);
    // Number 2, the true duplicate, is the only one missing. The first message and the three
    // variants make the four entries counted next.
    EXPECT_EQ(mailbox.retrievals, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(store.messagecount(), 4);
}

TEST_F(MessageStoreTest, AfterListingStoredMessagesStillCountAsDuplicates)
{
    StoreNew(FakeMessage{});
    // A second store object knows nothing of what the first one stored; the listing has to supply
    // the subject, sender and size that duplicates are compared by.
    incomingmail::TMessageStore later;
    later.LoadMessageList();
    later.StoreMessage(mailbox.Summary(1), 1, mailbox.Retrieve());
    EXPECT_EQ(mailbox.retrievals, std::vector<int>{1});
}

TEST_F(MessageStoreTest, AttachmentFolderStaysOnlyWithFilesInIt)
{
    FakeMessage plain;
    FakeMessage withFiles;
    withFiles.subject = " photos";
    // The length is passed because the bytes contain a zero, at which a plain C string would end.
    // Cutting the attachment there would leave two bytes instead of seven.
    withFiles.attachments = {{"photo.jpg", std::string("\xff\xd8\x00jpeg", 7)}, {"notes.txt", "notes"}};
    StoreNew(plain);
    StoreNew(withFiles);

    EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"1.dat", "2.dat", "2.dat.attach", "2.dat.attach/notes.txt",
                                                        "2.dat.attach/photo.jpg"}));
    EXPECT_EQ(FileBytes("incoming/2.dat.attach/photo.jpg"), std::string("\xff\xd8\x00jpeg", 7));
    EXPECT_FALSE(store.Entry(1).hasattach);
    EXPECT_TRUE(store.Entry(2).hasattach);
    EXPECT_EQ(store.AttachmentFolder(2), "incoming/2.dat.attach");

    // Until now hasattach came from storing the messages. Listing again makes the store work it
    // out from the folders on disk, and both ways must agree.
    store.LoadMessageList();
    for (const mailmessage& entry : store.messagelist())
        EXPECT_EQ(entry.hasattach, entry.filename == "2.dat") << entry.filename;
}

TEST_F(MessageStoreTest, FailedRetrievalLeavesNothingAndFreesItsNumber)
{
    FakeMessage broken;
    broken.attachments = {{"part.bin", "half of it"}};
    // The retrieval breaks off with an error after it has begun, so the store has a started file
    // and an attachment to clear away.
    broken.failsHalfway = true;
    const int index = mailbox.Add(broken);
    // The socket error must reach the caller unchanged, after the clearing up.
    EXPECT_THROW(Store(index), ESockError);
    EXPECT_TRUE(StoreEntries().empty());
    EXPECT_EQ(store.messagecount(), 0);

    // Retrying the same message must succeed under number 1. This shows that the failed attempt
    // neither kept the number nor left the message recorded as a duplicate.
    mailbox[index].failsHalfway = false;
    Store(index);
    EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"1.dat", "1.dat.attach", "1.dat.attach/part.bin"}));
}

// A check killed in the middle of a message leaves its partial file and attachment
// folder; the number's next message must not inherit them.
TEST_F(MessageStoreTest, LeftoversOfAKilledCheckGoWhenTheNumberIsTakenAgain)
{
    // The leftover folder is in capitals while the new message uses lower case. Matching the name
    // exactly would leave the old folder standing beside the new one.
    fs::create_directory(Folder() / "incoming" / "1.DAT.ATTACH");
    PutFile("incoming/1.DAT.ATTACH/photo.jpg", "half a pho");
    PutFile("incoming/1.dat.partial", MessageFile(kMarch5Line, "a", "b", "1"));
    store.LoadMessageList();
    EXPECT_EQ(store.messagecount(), 0);

    FakeMessage message;
    message.attachments = {{"photo.jpg", "a whole photo"}};
    StoreNew(message);
    // Neither the old folder nor the partial file may remain, and the photo must hold only the new
    // bytes.
    EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"1.dat", "1.dat.attach", "1.dat.attach/photo.jpg"}));
    EXPECT_EQ(FileBytes("incoming/1.dat.attach/photo.jpg"), "a whole photo");
}

// A check lists the store folder once: its numbers follow the same rules as single
// stores do, with what the store itself stores, fails to store and deletes meanwhile.
TEST_F(MessageStoreTest, WithinACheckNumbersFollowTheSameRules)
{
    // Before the check, 1, 3 and 5 are taken. Number 2 has only a leftover attachment folder,
    // which does not take the number but must be cleared when it is used.
    PutFile("incoming/1.dat", MessageFile(kMarch5Line, "a", "one", "1"));
    PutFile("incoming/3.DAT", MessageFile(kMarch5Line, "a", "three", "3"));
    fs::create_directory(Folder() / "incoming" / "2.DAT.ATTACH"); // left by a killed check
    PutFile("incoming/2.DAT.ATTACH/photo.jpg", "half a pho");
    fs::create_directory(Folder() / "incoming" / "5.dat"); // an entry of any kind takes its number
    store.LoadMessageList();
    // From here until EndCheck the store works from a single listing of the folder, so it has to
    // keep its own record of numbers taken and given back.
    store.BeginCheck();

    // Takes 2, the smallest free number. The broken message then tries 4 and gives it back, so "
    // four" gets it.
    StoreWithSubject(" two");
    FakeMessage broken;
    broken.subject = " broken";
    broken.attachments = {{"part.bin", "half of it"}};
    broken.failsHalfway = true;
    EXPECT_THROW(StoreNew(broken), ESockError);
    StoreWithSubject(" four");
    // Frees 1 in the middle of the check. The next message must take it, and with 1 to 5 all in
    // use the one after that gets 6.
    store.DeleteStoredMessage(EntryWithSubject("one"));
    StoreWithSubject(" one again");
    StoreWithSubject(" six");
    store.EndCheck();

    EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"1.dat", "2.dat", "3.DAT", "4.dat", "5.dat", "6.dat"}));
    EXPECT_EQ(FileWithSubject(" two"), "2.dat");
    EXPECT_EQ(FileWithSubject(" four"), "4.dat");
    EXPECT_EQ(FileWithSubject(" one again"), "1.dat");
    EXPECT_EQ(FileWithSubject(" six"), "6.dat");
    // The four messages stored here that remain, and the one in 3.DAT. The folder named 5.dat
    // holds a number but is no message.
    EXPECT_EQ(store.messagecount(), 5);
}

// What other programs change in the store folder between two checks, the next check
// sees.
TEST_F(MessageStoreTest, EachCheckSeesTheFolderAsItIsThen)
{
    store.BeginCheck();
    StoreWithSubject(" a");
    StoreWithSubject(" b");
    store.EndCheck();

    // Changes made behind the store's back: 1 becomes free and 3 is taken. If the second check
    // reused the first one's record, it would give out 3 and then 4.
    fs::remove(Folder() / "incoming" / "1.dat");
    PutFile("incoming/3.Dat", MessageFile(kMarch5Line, "x", "put there", "1"));
    store.BeginCheck();
    StoreWithSubject(" c");
    StoreWithSubject(" d");
    store.EndCheck();
    EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"1.dat", "2.dat", "3.Dat", "4.dat"}));
    // The smallest free number is now 1. With 1, 2 and 3 in use, the next message goes to 4.
    EXPECT_EQ(FileWithSubject(" c"), "1.dat");
    EXPECT_EQ(FileWithSubject(" d"), "4.dat");
}

TEST_F(MessageStoreTest, MissingStoreFolderFailsBeforeTheRetrieval)
{
    fs::remove(Folder() / "incoming");
    const int index = mailbox.Add(FakeMessage{});
    try {
        Store(index);
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& error) {
        // Searching from position 0 only makes this a test of the beginning. What follows the
        // colon is the system's reason, which is left open. The path is shown with a backslash,
        // whatever the platform uses.
        EXPECT_EQ(std::string(error.what()).rfind("Cannot create \"incoming\\1.dat\": ", 0), 0u) << error.what();
    }
    // The file must be opened before the message is fetched, so that a store that cannot write
    // costs no download. The store does not create the missing folder either.
    EXPECT_TRUE(mailbox.retrievals.empty());
    EXPECT_FALSE(fs::exists(Folder() / "incoming"));
}

// The disk fills up while the file is written: the error ends the store, and neither
// the message file nor its attachments stay.
TEST_F(MessageStoreTest, WriteErrorLeavesNothing)
{
    // On Linux each write to /dev/full fails as if the disk were full. The link carries the name
    // the store writes under before the message is complete, so the store's own output runs into
    // that error.
    fs::create_symlink("/dev/full", Folder() / "incoming" / "1.dat.partial");
    FakeMessage message;
    message.attachments = {{"a.bin", "bytes"}};
    // 20000 lines of 39 characters and a CR LF make 820000 bytes, far more than a usual stream
    // buffer, so the error comes up during the writing and not only at the close.
    message.body.assign(20000, "a body line that fills the write buffer");
    const int index = mailbox.Add(message);
    EXPECT_THROW(Store(index), platform::Exception);
    // The link itself must be gone too, along with the attachment folder.
    EXPECT_TRUE(StoreEntries().empty());
    EXPECT_EQ(store.messagecount(), 0);
}

TEST_F(MessageStoreTest, ListingSortsByStampAndKeepsTheFolderOrderForEqualStamps)
{
    // Each file's subject is its own name, so the subjects show the order of the files. 4.dat is
    // earlier than its neighbours as a number but has the same stamp: sorting by the number would
    // put it before them, sorting by the stamp must not.
    const std::pair<const char*, const char*> files[] = {
        {"1.dat", " 3.69556020833333E+0004"}, // 2001-03-05 14:27
        {"2.dat", " 3.69546020833333E+0004"}, // 2001-03-04 14:27
        {"3.dat", " 3.69556020833333E+0004"},
        {"4.dat", " 3.69556020833330E+0004"}, // a hair below the same minute
        {"5.dat", " 4.50000000000000E+0004"}, // 2023-03-15
        {"6.dat", " 3.69556020833333E+0004"},
    };
    for (const auto& [name, line] : files)
        PutFile(std::string("incoming/") + name, MessageFile(line, "from", name, "1"));
    // The order in which a folder lists its files is up to the file system, so the expected order
    // is read from the folder rather than written down.
    std::vector<std::string> sameMinute; // in the order the folder lists them
    for (const auto& entry : fs::directory_iterator(Folder() / "incoming")) {
        const std::string name = entry.path().filename().string();
        if (name != "2.dat" && name != "5.dat")
            sameMinute.push_back(name);
    }

    store.LoadMessageList();
    std::vector<std::string> expected{"2.dat"};
    expected.insert(expected.end(), sameMinute.begin(), sameMinute.end());
    expected.push_back("5.dat");
    EXPECT_EQ(Subjects(store), expected);
}

TEST_F(MessageStoreTest, StoredMessageStandsAtTheEndUntilTheNextListing)
{
    PutFile("incoming/1.dat", MessageFile(" 4.50000000000000E+0004", "from", "newer", "1"));
    store.LoadMessageList();
    // The message is 22 years older than the one listed, but it is added at the end. Only the next
    // listing sorts it to the front, so positions held by a caller stay valid while messages are
    // stored.
    StoreNew(FakeMessage{}); // 2001
    EXPECT_EQ(Subjects(store), (std::vector<std::string>{"newer", " Hello"}));
    store.LoadMessageList();
    EXPECT_EQ(Subjects(store), (std::vector<std::string>{" Hello", "newer"}));
}

TEST_F(MessageStoreTest, MissingOrEmptyStoreFolderListsNothing)
{
    store.LoadMessageList();
    EXPECT_EQ(store.messagecount(), 0);
    // A missing folder is treated like an empty one and raises no error, unlike storing into it.
    fs::remove(Folder() / "incoming");
    store.LoadMessageList();
    EXPECT_EQ(store.messagecount(), 0);
}

// When listed is false the file must be left out and expected is not looked at. Otherwise expected
// gives what the entry must hold, with empty text for the lines the file lacks.
struct MalformedCase {
    const char* name;
    std::string fileName;
    std::string bytes;
    bool listed;
    mailmessage expected; // filenumber, date, stamp, from, subject, sizetext, hasattach, filename
};

void PrintTo(const MalformedCase& row, std::ostream* out)
{
    *out << row.name;
}

// Deriving from MessageStoreTest brings its helpers, not its tests: googletest does not run a base
// fixture's tests again for a derived one.
class MalformedStoreFileTest : public MessageStoreTest, public testing::WithParamInterface<MalformedCase> {};

// Each odd file lies beside a good one, which must list whatever the odd one holds.
TEST_P(MalformedStoreFileTest, ListsWhatCanBeReadAndSkipsNamesThatAreNoNumber)
{
    const MalformedCase& row = GetParam();
    PutFile("incoming/1.dat", MessageFile(kMarch5Line, "good", "good", "10"));
    PutFile("incoming/" + row.fileName, row.bytes);
    store.LoadMessageList();
    // A skipped file must neither add an entry nor end the listing, so the good file alone makes
    // one.
    ASSERT_EQ(store.messagecount(), row.listed ? 2 : 1);
    // Looked up by name, since the odd file's date decides which of the two comes first. An
    // unreadable date counts as day 0 and sorts ahead of 2001.
    const auto good = std::find_if(store.messagelist().begin(), store.messagelist().end(),
                                   [](const mailmessage& entry) { return entry.filename == "1.dat"; });
    ASSERT_NE(good, store.messagelist().end());
    EXPECT_EQ(good->subject, "good");
    if (!row.listed)
        return;
    // The name must be listed as spelled on disk: 7.DAT would not be found if the store changed
    // its case.
    const mailmessage& odd = *std::find_if(store.messagelist().begin(), store.messagelist().end(),
                                           [&](const mailmessage& entry) { return entry.filename == row.fileName; });
    // The number is the digits before the first point, so 5.x.dat is number 5. A name such as
    // 12abc.dat has more than digits there and is skipped as a whole, not read as 12.
    EXPECT_EQ(odd.filenumber, row.expected.filenumber);
    EXPECT_EQ(odd.date, row.expected.date);
    EXPECT_EQ(odd.stamp, row.expected.stamp);
    EXPECT_EQ(odd.from, row.expected.from);
    EXPECT_EQ(odd.subject, row.expected.subject);
    // The size is cut to ten characters: 12345678901234 is listed as 1234567890. The sender line
    // has no such limit, as the row with 1048576 characters shows.
    EXPECT_EQ(odd.sizetext, row.expected.sizetext);
}

// The stamp of the value 0, midnight at the start of 1899-12-30. A file whose date cannot be read
// is still listed, and this is the stamp it gets.
const std::string kDayZero = "189912300000";

INSTANTIATE_TEST_SUITE_P(Files, MalformedStoreFileTest,
    testing::Values(
        MalformedCase{"NameNotANumber", "notes.dat", MessageFile(kMarch5Line, "a", "b", "1"), false, {}},
        MalformedCase{"NameWithLettersAfterDigits", "12abc.dat", MessageFile(kMarch5Line, "a", "b", "1"), false, {}},
        MalformedCase{"NameOnlyTheExtension", ".dat", MessageFile(kMarch5Line, "a", "b", "1"), false, {}},
        MalformedCase{"NegativeName", "-3.dat", MessageFile(kMarch5Line, "a", "b", "1"), false, {}},
        MalformedCase{"NumberPastThirtyTwoBits", "99999999999.dat", MessageFile(kMarch5Line, "a", "b", "1"), false, {}},
        MalformedCase{"OtherExtension", "7.txt", MessageFile(kMarch5Line, "a", "b", "1"), false, {}},
        MalformedCase{"PartialFile", "7.dat.partial", MessageFile(kMarch5Line, "a", "b", "1"), false, {}},
        MalformedCase{"UpperCaseExtension", "7.DAT", MessageFile(kMarch5Line, "a", "b", "77"), true,
                      {7, 36955.6020833333, "200103051427", "a", "b", "77", false, "7.DAT"}},
        MalformedCase{"NumberBeforeTheFirstPoint", "5.x.dat", MessageFile(kMarch5Line, "a", "b", "1"), true,
                      {5, 36955.6020833333, "200103051427", "a", "b", "1", false, "5.x.dat"}},
        MalformedCase{"Empty", "7.dat", "", true, {7, 0, kDayZero, "", "", "", false, "7.dat"}},
        MalformedCase{"FirstLineNoNumber", "7.dat", MessageFile("Mon, 5 Mar 2001", "a", "b", "1"), true,
                      {7, 0, kDayZero, "a", "b", "1", false, "7.dat"}},
        MalformedCase{"TwoLinesOnly", "7.dat", std::string(kMarch5Line) + "\r\nfrom only", true,
                      {7, 36955.6020833333, "200103051427", "from only", "", "", false, "7.dat"}},
        MalformedCase{"LongSizeLineCut", "7.dat", MessageFile(kMarch5Line, "a", "b", "12345678901234"), true,
                      {7, 36955.6020833333, "200103051427", "a", "b", "1234567890", false, "7.dat"}},
        MalformedCase{"BareLineFeeds", "7.dat", std::string(kMarch5Line) + "\na\nb\n5\nbody\n", true,
                      {7, 36955.6020833333, "200103051427", "a", "b", "5", false, "7.dat"}},
        MalformedCase{"NulAndEightBitBytes", "7.dat",
                      std::string(kMarch5Line) + "\r\n" + std::string("a\0\xff", 3) + "\r\n\x80\r\n1\r\n", true,
                      {7, 36955.6020833333, "200103051427", std::string("a\0\xff", 3), "\x80", "1", false, "7.dat"}},
        MalformedCase{"HugeSenderLine", "7.dat", MessageFile(kMarch5Line, std::string(1 << 20, 'x'), "b", "1"), true,
                      {7, 36955.6020833333, "200103051427", std::string(1 << 20, 'x'), "b", "1", false, "7.dat"}},
        MalformedCase{"DateOutOfTheCalendar", "7.dat", MessageFile(" 9.99999999999999E+0099", "a", "b", "1"), true,
                      {7, 0, kDayZero, "a", "b", "1", false, "7.dat"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Only files are messages: a folder, a pipe (whose opening would wait for a writer)
// or a link to nothing under a message file's name is left out.
TEST_F(MessageStoreTest, EntriesThatAreNoFilesAreNoMessages)
{
    fs::create_directory(Folder() / "incoming" / "2.dat");
    // Opening a pipe for reading blocks until something opens it for writing, so the store must
    // look at the kind of entry before opening it, or this test would hang. The result is asserted
    // because without the pipe the test would pass and prove nothing.
    ASSERT_EQ(::mkfifo((Folder() / "incoming" / "3.dat").c_str(), 0600), 0);
    // The target does not exist, so asking for the kind of file behind the link fails. That must
    // skip the entry and not end the listing.
    fs::create_symlink(Folder() / "nowhere", Folder() / "incoming" / "4.dat");
    PutFile("incoming/1.dat", MessageFile(kMarch5Line, "a", "b", "1"));
    store.LoadMessageList();
    ASSERT_EQ(store.messagecount(), 1);
    EXPECT_EQ(store.Entry(1).filename, "1.dat");
}

TEST_F(MessageStoreTest, DeletingRemovesTheFileAndItsAttachmentsAndListsAgain)
{
    FakeMessage withFiles;
    withFiles.attachments = {{"photo.jpg", "photo"}};
    StoreNew(withFiles);
    StoreWithSubject(" second");

    // The argument is a position in the list, not a file number. After the deletion the list is
    // read again and " second" moves up to position 1, though its file is still 2.dat.
    store.DeleteStoredMessage(1);
    EXPECT_EQ(StoreEntries(), std::vector<std::string>{"2.dat"});
    EXPECT_EQ(Subjects(store), std::vector<std::string>{" second"});

    // The freed number's next message starts with an empty folder.
    StoreWithSubject(" third");
    // The new message reuses file number 1 but stands second in the list, which is why the next
    // line asks for entry 2.
    EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"1.dat", "2.dat"}));
    EXPECT_FALSE(store.Entry(2).hasattach);
}

TEST_F(MessageStoreTest, DeletingTakesTheListedFileWhateverItsCase)
{
    // Both files have number 5, so deleting by number could take the wrong one. The store has to
    // go by the file name kept in the entry.
    PutFile("incoming/5.x.dat", MessageFile(kMarch5Line, "a", "odd name", "1"));
    PutFile("incoming/5.dat", MessageFile(kMarch5Line, "a", "plain", "1"));
    // Belongs to 5.x.dat despite the capitals: it has to count as that entry's attachment folder
    // and be deleted with it.
    fs::create_directory(Folder() / "incoming" / "5.X.DAT.ATTACH");
    store.LoadMessageList();
    const auto& list = store.messagelist();
    // The two files have equal stamps, so their order is the folder's own and the position must be
    // searched for.
    const int odd = static_cast<int>(std::find_if(list.begin(), list.end(), [](const mailmessage& e) {
                                         return e.subject == "odd name";
                                     }) - list.begin()) + 1;
    EXPECT_TRUE(store.Entry(odd).hasattach);
    store.DeleteStoredMessage(odd);
    EXPECT_EQ(StoreEntries(), std::vector<std::string>{"5.dat"});
}

TEST_F(MessageStoreTest, DeletingAFileThatIsGoneOnlyListsAgain)
{
    StoreNew(FakeMessage{});
    fs::remove(Folder() / "incoming" / "1.dat");
    // The file is already gone, which is the result the caller wanted, so no error is raised and
    // the listing drops the entry.
    EXPECT_NO_THROW(store.DeleteStoredMessage(1));
    EXPECT_EQ(store.messagecount(), 0);
    // The list is empty now, so position 1 no longer exists. That is a caller's mistake and does
    // raise an error.
    EXPECT_THROW(store.DeleteStoredMessage(1), platform::Exception);
}

// No fixed limits: more than 500 messages, more than 800 body lines.
TEST_F(MessageStoreTest, ListAndBodiesHaveNoFixedLimits)
{
    // Each subject differs, as otherwise all messages after the first would be dropped as
    // duplicates.
    for (int n = 1; n <= 500; ++n)
        StoreWithSubject(" message " + std::to_string(n));
    FakeMessage message;
    message.subject = " the long one";
    message.body.clear();
    for (int line = 1; line <= 1000; ++line)
        message.body.push_back("line " + std::to_string(line));
    StoreNew(message);
    EXPECT_EQ(store.messagecount(), 501);
    store.LoadMessageList();
    ASSERT_EQ(store.messagecount(), 501);
    // All 501 messages share one stamp, so after the listing the long one may stand anywhere among
    // them.
    const auto longOne = std::find_if(store.messagelist().begin(), store.messagelist().end(),
                                      [](const mailmessage& entry) { return entry.subject == " the long one"; });
    ASSERT_NE(longOne, store.messagelist().end());
    EXPECT_EQ(store.BodyLines(static_cast<int>(longOne - store.messagelist().begin()) + 1), message.body);
}

TEST_F(MessageStoreTest, FlushHappensOnlyAfterSomethingWasStored)
{
    int flushes = 0;
    // Counts the flushes that are really carried out, not the calls to FlushToDisk.
    store.SetFlushObserverForTesting([&] { ++flushes; });
    store.FlushToDisk();
    EXPECT_EQ(flushes, 0);
    StoreNew(FakeMessage{});
    StoreWithSubject(" second");
    store.FlushToDisk();
    // One flush covers both stored messages.
    EXPECT_EQ(flushes, 1);
    // Nothing new was written, so the earlier flush still holds and the next call has nothing to
    // do.
    Store(1); // a duplicate stores nothing
    store.FlushToDisk();
    EXPECT_EQ(flushes, 1);
}

// The flush waits for the stored messages' files and folders, not for the POP3
// client's scratch file beside the attachments. A message deleted before the flush
// needs none; a store folder that is gone fails it.
TEST_F(MessageStoreTest, FlushCoversWhatWasStoredAndNothingElse)
{
    std::vector<std::string> files;
    std::string folder;
    // Stands in for the real flush and records what it is asked to cover. The paths are made
    // relative to the test's folder so they can be compared with fixed names; returning 0 reports
    // success.
    store.SetFlushForTesting([&](const std::vector<std::string>& paths, const std::string& storeFolder) {
        for (const std::string& path : paths)
            files.push_back(fs::relative(path, Folder()).string());
        folder = fs::relative(storeFolder, Folder()).string();
        return 0;
    });
    StoreNew(FakeMessage{});
    FakeMessage withFiles;
    withFiles.subject = " photos";
    withFiles.attachments = {{"photo.jpg", "jpeg"}, {"notes.txt", "notes"}};
    StoreNew(withFiles);
    // Put there after the message was stored, so it lies in the attachment folder without being
    // one of the attachments. A flush that simply went through the folder would pick it up.
    PutFile("incoming/2.dat.attach/Temp.mme", "/9j/4AAQ\r\n");
    store.FlushToDisk();
    // For each message the attachments come first, in the order they were received, then their
    // folder and last the message file. The first message had no attachments and gives a single
    // path.
    EXPECT_EQ(files, (std::vector<std::string>{"incoming/1.dat", "incoming/2.dat.attach/photo.jpg",
                                               "incoming/2.dat.attach/notes.txt", "incoming/2.dat.attach",
                                               "incoming/2.dat"}));
    EXPECT_EQ(folder, "incoming");

    // Brings back the real flush, so from here on missing files and folders cause real errors.
    store.SetFlushForTesting(nullptr);
    FakeMessage deleted;
    deleted.subject = " deleted";
    deleted.attachments = {{"gone.txt", "gone"}};
    StoreNew(deleted);
    StoreWithSubject(" kept");
    // The deleted message's paths must be dropped from what is waiting to be flushed. Otherwise
    // the flush would look for files that no longer exist and fail.
    store.DeleteStoredMessage(EntryWithSubject(" deleted"));
    EXPECT_NO_THROW(store.FlushToDisk());

    StoreWithSubject(" last");
    // Moves the folder away while " last" still waits to be flushed. Without a waiting message the
    // flush would do nothing and could not fail.
    fs::rename(Folder() / "incoming", Folder() / "elsewhere");
    try {
        store.FlushToDisk();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& error) {
        // The whole text is compared, including the system's own wording for a missing file or
        // folder.
        EXPECT_EQ(std::string(error.what()), "Cannot flush \"incoming\": No such file or directory");
    }
}
