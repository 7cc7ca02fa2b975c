// The address book reader over any bytes as "emailout.ini": lines apply in order until
// one with a bad slot number stops the load (platform::Exception, nothing else), and
// from the first save on, what a save writes reads back to the same slots.
#include "addressbook/AddressBookFile.h"
#include "platform/Exception.h"
#include "platform/TextFile.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// LoadAddressBook's reading, on bytes instead of the file.
addressbook::TSlots Load(std::string_view file)
{
    addressbook::TSlots book = addressbook::InitialSlots();
    try {
        for (const std::string& line : platform::SplitLines(file))
            addressbook::ParseAddressLine(line, book);
    } catch (const platform::Exception&) {
        // A bad slot number ends the load; the lines before it keep their effect.
    }
    return book;
}

bool Same(const addressbook::TSlots& a, const addressbook::TSlots& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].address != b[i].address || a[i].name != b[i].name)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const addressbook::TSlots loaded = Load(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const addressbook::TSlot& slot : loaded)
        fuzz::Require(slot.address.find('~') == std::string::npos, "an address holds the name separator");
    // A load upper-cases what it reads, so the first save may still read back changed.
    const addressbook::TSlots saved = Load(addressbook::FormatAddressBook(loaded));
    fuzz::Require(Same(Load(addressbook::FormatAddressBook(saved)), saved), "a saved address book read back changed");
    return 0;
}
