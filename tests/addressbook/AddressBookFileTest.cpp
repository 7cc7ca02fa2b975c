/*
 * Checks how address book lines and files are read and written. The parser tests start from a book
 * whose slots all hold markers, feed it one line, and look for the one changed slot, for no
 * change, or for an exception. The file tests work on emailout.ini and emailout.bak in a working
 * folder and pin down the line format, the order of the lines, the backup step and what survives a
 * failed save. Saving needs an existing emailout.ini to back up, so tests that expect a save to
 * succeed put one there first.
 */
#include "addressbook/AddressBookFile.h"
#include "platform/Exception.h"
#include "platform/TextFile.h"
#include "tests/support/WorkingFolder.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <ostream>

using addressbook::TSlot;
using addressbook::TSlots;

namespace {

TSlot& SlotOf(TSlots& book, int number)
{
    // Slots count from 1 as in the file's keys, the array from 0. The number must lie in 1 to
    // kSlotCount, since 0 would become a huge index in the cast to size_t.
    return book[static_cast<size_t>(number - 1)];
}

// A book in which every slot holds a marker, so that a line touching the wrong slot,
// or one that should be ignored, shows.
TSlots MarkedBook()
{
    TSlots book;
    for (int number = 1; number <= addressbook::kSlotCount; ++number)
        SlotOf(book, number) = {"addr" + std::to_string(number), "name" + std::to_string(number)};
    return book;
}

} // namespace

struct ParseCase {
    const char* name;
    std::string line;
    int slot;
    // The address and name expected in the slot afterwards, already in upper case.
    std::string address;
    std::string slotName;
};

void PrintTo(const ParseCase& row, std::ostream* out)
{
    *out << row.name;
}

class ParseAddressLineTest : public testing::TestWithParam<ParseCase> {};

// Compares the whole book with a second marked book in which only the named slot was replaced, so
// a write to a neighbouring slot fails too.
TEST_P(ParseAddressLineTest, SetsOnlyTheNamedSlotFromTheUpperCasedLine)
{
    const ParseCase& row = GetParam();
    TSlots book = MarkedBook();
    TSlots expected = MarkedBook();
    SlotOf(expected, row.slot) = {row.address, row.slotName};
    addressbook::ParseAddressLine(row.line, book);
    for (int number = 1; number <= addressbook::kSlotCount; ++number) {
        EXPECT_EQ(SlotOf(book, number).address, SlotOf(expected, number).address) << "slot " << number;
        EXPECT_EQ(SlotOf(book, number).name, SlotOf(expected, number).name) << "slot " << number;
    }
}

// The first tilde divides address from name: "a~b@x~Name" gives "A" and "B@X~NAME". With no tilde
// the address is empty and the name is the whole line, key included. A number may have a leading
// blank or plus. The UTF-8 pair c3 a9 becomes c3 89, while a lone e9, which is not valid UTF-8,
// stays as it is and only the ASCII letters around it change.
INSTANTIATE_TEST_SUITE_P(Cases, ParseAddressLineTest,
    testing::Values(
        ParseCase{"AsSaved", "[ea01]=#joe@example.com~Joe Bloggs", 1, "JOE@EXAMPLE.COM", "JOE BLOGGS"},
        ParseCase{"UpperCaseKey", "[EA45]=#a@b~c", 45, "A@B", "C"},
        ParseCase{"EmptySlot", "[ea07]=#~", 7, "", ""},
        ParseCase{"EmptyAddressKeepsName", "[ea08]=#~Nobody", 8, "", "NOBODY"},
        ParseCase{"NoTildeNameIsWholeLine", "[ea03]=#abc@x", 3, "", "[EA03]=#ABC@X"},
        ParseCase{"TildeInAddressCutsIt", "[ea04]=#a~b@x~Name", 4, "A", "B@X~NAME"},
        ParseCase{"HashAndTildeInNameKept", "[ea05]=#a@x~x#y~z", 5, "A@X", "X#Y~Z"},
        ParseCase{"BlankBeforeDigit", "[ea 9]=#a@x~n", 9, "A@X", "N"},
        ParseCase{"PlusBeforeDigit", "[ea+6]=#a@x~n", 6, "A@X", "N"},
        ParseCase{"ShortestLine", "[ea02]=#", 2, "", "[EA02]=#"},
        ParseCase{"TildeBeforeHash", "[ea10]~n#a", 10, "", "N#A"},
        ParseCase{"Utf8NameUpperCased", "[ea11]=#j@x~jos\xc3\xa9", 11, "J@X", "JOS\xc3\x89"},
        ParseCase{"OtherBytesKeptButAscii", "[ea12]=#j@x~jos\xe9", 12, "J@X", "JOS\xe9"}),
    [](const auto& row) { return std::string(row.param.name); });

struct IgnoredCase {
    const char* name;
    std::string line;
};

void PrintTo(const IgnoredCase& row, std::ostream* out)
{
    *out << row.name;
}

class IgnoredAddressLineTest : public testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredAddressLineTest, ChangesNoSlot)
{
    TSlots book = MarkedBook();
    addressbook::ParseAddressLine(GetParam().line, book);
    for (int number = 1; number <= addressbook::kSlotCount; ++number)
        EXPECT_EQ(SlotOf(book, number).address, "addr" + std::to_string(number)) << "slot " << number;
}

// "[ea01]=" has seven characters, one fewer than the shortest line that still sets a slot,
// "[ea02]=#". The numbers 00, 46, 99 and -1 do read as integers but lie outside 1 to 45, so they
// are passed over without an error.
INSTANTIATE_TEST_SUITE_P(Cases, IgnoredAddressLineTest,
    testing::Values(
        IgnoredCase{"Empty", ""},
        IgnoredCase{"SevenCharacters", "[ea01]="},
        IgnoredCase{"OtherKey", "[eb01]=#a@x~n"},
        IgnoredCase{"KeyNotAtStart", " [ea01]=#a@x~n"},
        IgnoredCase{"SlotZero", "[ea00]=#a@x~n"},
        IgnoredCase{"Slot46", "[ea46]=#a@x~n"},
        IgnoredCase{"Slot99", "[ea99]=#a@x~n"},
        IgnoredCase{"NegativeSlot", "[ea-1]=#a@x~n"}),
    [](const auto& row) { return std::string(row.param.name); });

struct BadNumberCase {
    const char* name;
    std::string line;
    // The full exception text, which quotes the two characters after "[ea" in upper case.
    std::string message;
};

void PrintTo(const BadNumberCase& row, std::ostream* out)
{
    *out << row.name;
}

class BadSlotNumberTest : public testing::TestWithParam<BadNumberCase> {};

TEST_P(BadSlotNumberTest, RaisesInvalidIntegerWithTheTwoCharacters)
{
    TSlots book = MarkedBook();
    try {
        addressbook::ParseAddressLine(GetParam().line, book);
        // Reached only if the parser returned normally; without it a line that raised nothing
        // would pass.
        FAIL() << "no error";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

// The number is always two characters wide, so "[ea5]" yields "5]". A blank after the digit is
// refused, although the same blank before it is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, BadSlotNumberTest,
    testing::Values(
        BadNumberCase{"OneDigit", "[ea5]=#a@x~n", "'5]' is not a valid integer value"},
        BadNumberCase{"Letters", "[eaxy]=#a@x~n", "'XY' is not a valid integer value"},
        BadNumberCase{"DigitThenBlank", "[ea1 ]=#a@x~n", "'1 ' is not a valid integer value"},
        BadNumberCase{"TwoBlanks", "[ea  ]=#a@x~n", "'  ' is not a valid integer value"}),
    [](const auto& row) { return std::string(row.param.name); });

class AddressBookFileTest : public WorkingFolderTest {
protected:
    // The hook is set outside the fixture object, so it is cleared here; otherwise one test's
    // throwing hook could still be in place for the next.
    ~AddressBookFileTest() override { platform::SetReplaceInterruptionForTesting(nullptr); }
};

TEST_F(AddressBookFileTest, SavedFileHas45LinesInOrderWithEmptySlotsIncluded)
{
    PutFile("emailout.ini", "");
    TSlots book = addressbook::InitialSlots();
    SlotOf(book, 2) = {"bob@example.com", "Bob"};
    SlotOf(book, 45) = {"last@example.com", "Last One"};
    addressbook::SaveAddressBook(book);

    const std::vector<std::string> lines = platform::ReadTextLines("emailout.ini");
    // Stops the test on a wrong count, because the checks below index up to lines[44].
    ASSERT_EQ(lines.size(), 45u);
    // InitialSlots gives slot 1 the name "Person" and no address, hence nothing between the hash
    // and the tilde.
    EXPECT_EQ(lines[0], "[ea01]=#~Person");
    EXPECT_EQ(lines[1], "[ea02]=#bob@example.com~Bob");
    EXPECT_EQ(lines[9], "[ea10]=#~");
    EXPECT_EQ(lines[44], "[ea45]=#last@example.com~Last One");
    EXPECT_THAT(FileBytes("emailout.ini"), testing::EndsWith("Last One\r\n"));
    EXPECT_EQ(FileBytes("emailout.ini").size(), platform::JoinLines(lines).size()) << "every line ends CR LF";
}

TEST_F(AddressBookFileTest, SaveThenLoadGivesTheSlotsBackInUpperCase)
{
    PutFile("emailout.ini", "");
    TSlots saved = MarkedBook();
    SlotOf(saved, 3) = {"", ""};
    // A hash and a tilde inside the name must survive the round trip, which works because only the
    // first tilde divides the line.
    SlotOf(saved, 4) = {"Mixed@Case.org", "Mixed Name #1 ~x"};
    addressbook::SaveAddressBook(saved);

    TSlots loaded = MarkedBook();
    // Shows that the saved line "[ea03]=#~" really empties the slot rather than being skipped.
    SlotOf(loaded, 3) = {"stale", "stale"};
    addressbook::LoadAddressBook(loaded);
    EXPECT_EQ(SlotOf(loaded, 1).address, "ADDR1");
    EXPECT_EQ(SlotOf(loaded, 3).address, "");
    EXPECT_EQ(SlotOf(loaded, 3).name, "");
    EXPECT_EQ(SlotOf(loaded, 4).address, "MIXED@CASE.ORG");
    EXPECT_EQ(SlotOf(loaded, 4).name, "MIXED NAME #1 ~X");
}

TEST_F(AddressBookFileTest, MissingFileIsCreatedEmptyAndSlotsKeepTheirContent)
{
    TSlots book = MarkedBook();
    addressbook::LoadAddressBook(book);
    EXPECT_TRUE(std::filesystem::exists(Folder() / "emailout.ini"));
    EXPECT_EQ(FileBytes("emailout.ini"), "");
    EXPECT_EQ(SlotOf(book, 1).address, "addr1");
}

TEST_F(AddressBookFileTest, LoadLeavesUnnamedSlotsAndTheLaterLineWins)
{
    // Mixes CR LF with a bare LF, names slot 2 twice and ends with a line that is no entry at all.
    PutFile("emailout.ini", "[ea02]=#first@x~First\r\n[ea02]=#second@x~Second\nnoise\r\n");
    TSlots book = MarkedBook();
    addressbook::LoadAddressBook(book);
    EXPECT_EQ(SlotOf(book, 2).address, "SECOND@X");
    EXPECT_EQ(SlotOf(book, 1).address, "addr1");
    EXPECT_EQ(SlotOf(book, 3).name, "name3");
}

TEST_F(AddressBookFileTest, BadNumberEndsTheLoadAfterTheLinesBefore)
{
    // The load fills the caller's book line by line, so slot 1 is already replaced when "5]"
    // raises, and slot 3 is never reached.
    PutFile("emailout.ini", "[ea01]=#one@x~One\r\n[ea5]=#five@x~Five\r\n[ea03]=#three@x~Three\r\n");
    TSlots book = MarkedBook();
    EXPECT_THROW(addressbook::LoadAddressBook(book), platform::Exception);
    EXPECT_EQ(SlotOf(book, 1).address, "ONE@X");
    EXPECT_EQ(SlotOf(book, 3).address, "addr3");
    EXPECT_EQ(SlotOf(book, 5).address, "addr5");
}

TEST_F(AddressBookFileTest, SaveMovesThePreviousFileToTheBackup)
{
    PutFile("emailout.ini", "previous\r\n");
    // An older backup must give way to the file being replaced now.
    PutFile("emailout.bak", "older\r\n");
    addressbook::SaveAddressBook(MarkedBook());
    EXPECT_EQ(FileBytes("emailout.bak"), "previous\r\n");
    EXPECT_EQ(FileBytes("emailout.ini"), addressbook::FormatAddressBook(MarkedBook()));
}

TEST_F(AddressBookFileTest, SaveWithoutAFileToBackUpWritesNothing)
{
    // The folder has no emailout.ini yet, so the save fails at the backup step, before either file
    // is created.
    EXPECT_THROW(addressbook::SaveAddressBook(MarkedBook()), platform::Exception);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "emailout.ini"));
    EXPECT_FALSE(std::filesystem::exists(Folder() / "emailout.bak"));
}

TEST_F(AddressBookFileTest, BackupThatCannotBeReplacedStopsTheSaveAndKeepsTheFile)
{
    PutFile("emailout.ini", "previous\r\n");
    // A directory with something in it occupies the backup's name, so the previous file cannot be
    // moved there.
    std::filesystem::create_directories(Folder() / "emailout.bak" / "occupied");
    EXPECT_THROW(addressbook::SaveAddressBook(MarkedBook()), platform::Exception);
    EXPECT_EQ(FileBytes("emailout.ini"), "previous\r\n");
}

TEST_F(AddressBookFileTest, SaveCutShortLeavesTheFileWhole)
{
    PutFile("emailout.ini", "previous\r\n");
    // Makes the replacement throw partway; the old content must still be under the file's own name
    // afterwards.
    platform::SetReplaceInterruptionForTesting([] { throw platform::Exception("disk full"); });
    EXPECT_THROW(addressbook::SaveAddressBook(MarkedBook()), platform::Exception);
    EXPECT_EQ(FileBytes("emailout.ini"), "previous\r\n");
}
