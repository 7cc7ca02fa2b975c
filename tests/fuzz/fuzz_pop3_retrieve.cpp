// A whole RETR reply from the fuzzer, cut into pieces, through RetrieveMessage into a
// fresh attachment folder. Input: one byte that sets the longest piece (1 to 32 bytes),
// then the reply as the server sends it, status line included. Whatever the reply, no
// file or folder appears outside the attachment folder, and nothing inside it but
// files.
#include "tests/fuzz/FuzzPeer.h"
#include "tests/fuzz/FuzzStreams.h"
#include "transport/pop3/Pop3Client.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kAttachFolder = "incoming/1.dat.attach";

fs::path& Root()
{
    static fs::path root;
    return root;
}

// Only the store folder, the attachment folder and plain files directly inside it.
void RequireNothingOutsideTheAttachmentFolder()
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Root())) {
        const fs::path relative = fs::relative(entry.path(), Root());
        if (relative == "incoming" || relative == kAttachFolder)
            continue;
        fuzz::Require(relative.parent_path() == kAttachFolder, "an entry outside the attachment folder");
        fuzz::Require(entry.is_regular_file() && !entry.is_symlink(), "something other than a file was made");
    }
}

void EmptyAttachmentFolder()
{
    fs::remove_all(Root() / kAttachFolder);
    fs::create_directories(Root() / kAttachFolder);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_pop3_retrieve";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // In memory where the system offers it: files are made and removed in every run.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string folder = (base / "vp-fuzz-pop3-XXXXXX").string();
    fuzz::Require(::mkdtemp(folder.data()) != nullptr, "no temporary folder");
    Root() = folder;
    fs::create_directories(Root() / kAttachFolder);
    std::atexit([] { fs::remove_all(Root()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static fuzz::FuzzPeer peer;
    const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The login's replies go out at once: the client finds each waiting. The reply
    // under test goes out only once the client waits for it, piece by piece.
    peer.Start({fuzz::Send("+OK ready\r\n+OK\r\n+OK\r\n+OK 1 100\r\n"), fuzz::ReadLine(), fuzz::ReadLine(),
                fuzz::ReadLine(), fuzz::ReadLine(), fuzz::SendPieces(fuzz::Pieces(reply, 1 + data[0] % 32))});
    {
        TPop3Client client;
        client.Host = "127.0.0.1";
        client.Port = peer.Port();
        client.TimeOut = 2000;
        client.ReplyTimeOut = 2000;
        client.UserID = "ann";
        client.Password = "secret";
        // The working folder stays where libFuzzer writes its findings; the folder is
        // named in full, with the separators the store writes.
        client.AttachFilePath = Root().string() + "/incoming\\1.dat.attach\\";
        try {
            client.Connect();
            client.RetrieveMessage(1);
        } catch (const std::exception&) {
            // Refusals, a cut connection and odd files are all ordinary outcomes here.
        }
        client.Abort();
    }
    peer.Finish();
    RequireNothingOutsideTheAttachmentFolder();
    EmptyAttachmentFolder();
    return 0;
}
