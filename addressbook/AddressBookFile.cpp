/*
 * Converts between the array of address slots and the text of the file. Loading sends each line
 * through upper-casing, a slot number check and a split at '#' and '~'; a line that names no slot
 * is skipped. Saving goes the other way and builds the complete text before the old file is
 * touched. The slots belong to the caller, and nothing is kept here between calls.
 */
#include "addressbook/AddressBookFile.h"

#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TextFile.h"

#include <QString>
#include <optional>

namespace addressbook {
namespace {

constexpr size_t kShortestSlotLine = 8; // "[EA01]=#"

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string AsciiUpperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Names are typed as UTF-8 and upper-case as the user reads them; bytes that are no
// UTF-8 keep all but their ASCII letters, so they come back byte for byte.
std::string UpperCase(const std::string& text)
{
    const QString shown = platform::ToQString(text);
    if (platform::FromQString(shown) != text)
        return AsciiUpperCase(text);
    return platform::FromQString(shown.toUpper());
}

// Two characters that form an integer: two digits, or one blank, "+" or "-" and a digit.
std::optional<int> TwoCharacterInteger(char first, char second)
{
    // The second character has to be a digit: " 7" and "+7" give 7, "-7" gives -7, but "7 " gives
    // nothing.
    if (!IsDigit(second))
        return std::nullopt;
    const int last = second - '0';
    if (IsDigit(first))
        return (first - '0') * 10 + last;
    if (first == ' ' || first == '+')
        return last;
    if (first == '-')
        return -last;
    return std::nullopt;
}

// Both fields are cleared first, so a line replaces its slot completely. The first '~' divides the
// line: "[EA02]=#X~C~D" gives address "X" and name "C~D". Without a '~' the whole line, prefix
// included, becomes the name and the address stays empty.
void ApplyFields(const std::string& line, TSlot& slot)
{
    slot = TSlot{};
    const size_t hash = line.find('#');
    const size_t tilde = line.find('~');
    if (tilde == std::string::npos) {
        slot.name = line;
        return;
    }
    if (hash != std::string::npos && hash < tilde)
        slot.address = line.substr(hash + 1, tilde - hash - 1);
    slot.name = line.substr(tilde + 1);
}

// Pads to two digits, 7 giving "07", because the parser reads the number from fixed positions.
// Holds for 0 to 99.
std::string SlotNumber(int number)
{
    return std::string(1, static_cast<char>('0' + number / 10)) + static_cast<char>('0' + number % 10);
}

} // namespace

TSlots InitialSlots()
{
    TSlots book;
    book[0].name = "Person";
    return book;
}

void ParseAddressLine(const std::string& stored, TSlots& book)
{
    const std::string line = UpperCase(stored);
    // The length test also guarantees that positions 3 and 4, read below, exist.
    if (line.size() < kShortestSlotLine || line.compare(0, 3, "[EA") != 0)
        return;
    const std::optional<int> number = TwoCharacterInteger(line[3], line[4]);
    if (!number)
        throw platform::Exception("'" + line.substr(3, 2) + "' is not a valid integer value");
    // "00", "-5" and "46" are integers that name no slot, so they are dropped without an error.
    if (*number < 1 || *number > kSlotCount)
        return;
    ApplyFields(line, book[static_cast<size_t>(*number - 1)]);
}

void LoadAddressBook(TSlots& book)
{
    if (!platform::FileExists(kAddressBookFileName)) {
        // The empty file gives a later save something to move to the backup; SaveAddressBook
        // throws when there is none.
        platform::WriteFileBytes(kAddressBookFileName, "");
        return;
    }
    for (const std::string& line : platform::ReadTextLines(kAddressBookFileName))
        ParseAddressLine(line, book);
}

std::string FormatAddressBook(const TSlots& book)
{
    std::string text;
    for (int number = 1; number <= kSlotCount; ++number) {
        const TSlot& slot = book[static_cast<size_t>(number - 1)];
        text += "[ea" + SlotNumber(number) + "]=#" + slot.address + "~" + slot.name + "\r\n";
    }
    return text;
}

void SaveAddressBook(const TSlots& book)
{
    // The file must be moved to the backup; one that is gone cannot be.
    if (!platform::FileExists(kAddressBookFileName))
        throw platform::Exception(std::string("Cannot rename \"") + kAddressBookFileName
                                  + "\": No such file or directory");
    platform::ReplaceFileKeepingBackup(kAddressBookFileName, kAddressBookBackupName, FormatAddressBook(book),
                                       platform::BackupRule::Required);
}

} // namespace addressbook
