#pragma once
// The address book file "emailout.ini": 45 fixed slots, one line each,
// "[ea" + two-digit slot number + "]=#" + address + "~" + name, lines ended by CR LF.
// Nothing is escaped; loading upper-cases every line before taking it apart.
#include <array>
#include <string>

namespace addressbook {

inline constexpr int kSlotCount = 45;
inline constexpr const char* kAddressBookFileName = "emailout.ini";
inline constexpr const char* kAddressBookBackupName = "emailout.bak";

struct TSlot {
    std::string address; // empty means the slot is empty
    std::string name;
};

// Slot N (1 to 45) is entry N - 1.
using TSlots = std::array<TSlot, kSlotCount>;

// The slots before anything is loaded: all empty, slot 1 named "Person".
TSlots InitialSlots();

// Applies one line of the file to its slot, if it names one. A line whose 4th and
// 5th characters are no integer raises "'xy' is not a valid integer value".
void ParseAddressLine(const std::string& line, TSlots& book);

// A missing file is created empty and leaves the slots alone; otherwise every line is
// applied in order. On an error the slots keep what the earlier lines gave them.
void LoadAddressBook(TSlots& book);

// The 45 lines of the file, slot 1 first.
std::string FormatAddressBook(const TSlots& book);

// Writes all slots, the previous file becoming "emailout.bak". When the file cannot be
// moved to the backup (it is gone, or the move fails) nothing is written and the error
// is raised; the file is never written over in place.
void SaveAddressBook(const TSlots& book);

} // namespace addressbook
