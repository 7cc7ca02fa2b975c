// Listing a store folder that holds one file of any content: the listing ends, lists
// the file at most once and with what its lines say, its body reads back, deleting it
// empties the store; and the same bytes read as a message header give a date within
// the calendar.
#include "incomingmail/MessageStore.h"

#include "platform/TextFile.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Names the first input byte chooses from: a plain number, another case, text after
// the number, no number, and a partial file the listing must not read.
const char* const kNames[] = {"1.dat", "7.DAT", "12.x.dat", "abc.dat", "5.dat.partial", "0042.dat"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// A temporary store folder for the whole run, removed when the run ends.
const fs::path& StoreFolder()
{
    static const fs::path folder = [] {
        char pattern[] = "/tmp/fuzz_message_list.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        fuzz::Require(made != nullptr, "no temporary folder");
        static fs::path root = made;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        });
        fs::create_directory(root / "incoming");
        return root / "incoming";
    }();
    return folder;
}

void EmptyFolder(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view name = kNames[data[0] % kNameCount];
    const bool withFolder = (data[0] / kNameCount) % 2 == 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const fs::path& folder = StoreFolder();
    EmptyFolder(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
    if (withFolder)
        fs::create_directory(folder / (std::string(name) + ".attach"));

    incomingmail::TMessageStore store(folder.string());
    store.LoadMessageList();
    const bool listable = name != "abc.dat" && name != "5.dat.partial";
    fuzz::Require(store.messagecount() == (listable ? 1 : 0), "the file was not listed exactly when it should be");
    if (listable) {
        std::vector<std::string> lines = platform::SplitLines(bytes);
        lines.resize(std::max<size_t>(lines.size(), 4));
        const incomingmail::mailmessage& entry = store.Entry(1);
        fuzz::Require(entry.filename == name, "listed under another name");
        fuzz::Require(entry.from == lines[1] && entry.subject == lines[2], "sender or subject not as line 2 and 3");
        fuzz::Require(entry.sizetext == lines[3].substr(0, 10), "size not the first 10 characters of line 4");
        fuzz::Require(entry.stamp.size() == 12, "stamp not 12 characters");
        fuzz::Require(entry.date == 0 || incomingmail::InCalendarRange(entry.date), "date outside the calendar");
        fuzz::Require(entry.hasattach == withFolder, "attachment folder not seen as it is");
        const std::vector<std::string> body(lines.begin() + 4, lines.end());
        fuzz::Require(store.BodyLines(1) == body, "body lines not as lines 5 on");
        store.DeleteStoredMessage(1);
        fuzz::Require(store.messagecount() == 0 && fs::is_empty(folder), "deleting left something behind");
    }

    const incomingmail::TDateTime date = incomingmail::ParseHeaderDate(platform::SplitLines(bytes));
    fuzz::Require(incomingmail::InCalendarRange(date), "header date outside the calendar");
    fuzz::Require(incomingmail::StampOf(date).size() == 12, "header date stamp not 12 characters");
    return 0;
}
