// The SMTP client's whole dialogue (Connect, SendMail with an attachment, Disconnect)
// against replies from the fuzzer, cut into pieces, under short reply time-outs.
// Input: one byte that sets the longest piece (1 to 32 bytes), one byte of options (bit
// 0: an attachment, bit 1: uuencode, bits 2-3: one to four recipients), then the
// replies: the first group is the greeting, and each group after a 0xFF byte goes out
// once the client has sent one more line. Whatever the replies, every operation ends,
// and what the client says about the outcome agrees with itself.
#include "tests/fuzz/FuzzPeer.h"
#include "tests/fuzz/FuzzStreams.h"
#include "transport/smtp/SmtpClient.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kGroupEnd = '\xFF';
constexpr int kShortTimeOut = 30; // ms: a run that waits in vain ends soon

fs::path& Attachment()
{
    static fs::path path;
    return path;
}

// The greeting goes out at once; every later group once the client has sent a line.
std::vector<fuzz::PeerStep> Steps(std::string_view replies, std::size_t longest)
{
    std::vector<fuzz::PeerStep> steps;
    for (bool first = true;; first = false) {
        const std::size_t end = replies.find(kGroupEnd);
        if (!first)
            steps.push_back(fuzz::ReadLine());
        steps.push_back(fuzz::SendPieces(fuzz::Pieces(replies.substr(0, end), longest)));
        if (end == std::string_view::npos)
            return steps;
        replies.remove_prefix(end + 1);
    }
}

void ShortenEveryWait(TSmtpClient& client)
{
    client.TimeOut = 2000;
    client.CommandReplyTimeOut = kShortTimeOut;
    client.DataStartReplyTimeOut = kShortTimeOut;
    client.DataEndReplyTimeOut = kShortTimeOut;
    client.DataBlockTimeOut = kShortTimeOut;
}

void FillMessage(TSmtpClient& client, std::uint8_t options)
{
    TPostMessage& m = client.PostMessage;
    m.FromAddress = "ann@client.test";
    m.Subject = "Fuzzed replies";
    m.Body = {"First line", ".", "last"};
    const std::vector<std::string> recipients = {"bob@client.test", "Carl <carl@client.test>", "dora@client.test",
                                                 "Eve: eve@client.test"};
    m.ToAddress.assign(recipients.begin(), recipients.begin() + 1 + ((options >> 2) & 3));
    if (options & 1)
        m.Attachments = {Attachment().string()};
    client.EncodeType = options & 2 ? transport::uuCode : transport::uuMime;
}

// Runs one operation; tells whether it ended without an error.
template <typename Operation> bool Ends(TSmtpClient& client, Operation operation)
{
    bool done = true;
    try {
        operation();
    } catch (const std::exception&) {
        done = false;
    }
    fuzz::Require(!client.Busy(), "an operation left the client busy");
    fuzz::Require(done == (client.LastFailure().Step == TSmtpStep::None),
                  "the failed step disagrees with the outcome");
    fuzz::Require(client.MessageBytesSent() <= client.MessageSize(), "more of the message sent than it holds");
    return done;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_smtp_dialogue";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string folder = (base / "vp-fuzz-smtp-XXXXXX").string();
    fuzz::Require(::mkdtemp(folder.data()) != nullptr, "no temporary folder");
    Attachment() = fs::path(folder) / "photo.bin";
    std::ofstream(Attachment(), std::ios::binary) << std::string(3000, '\x5A') << std::string(14, '.');
    std::atexit([] { fs::remove_all(Attachment().parent_path()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static fuzz::FuzzPeer peer;
    const std::string_view replies(reinterpret_cast<const char*>(data) + 2, size - 2);
    peer.Start(Steps(replies, 1 + data[0] % 32));
    {
        TSmtpClient client;
        client.Host = "127.0.0.1";
        client.Port = peer.Port();
        client.UserID = "client.test";
        ShortenEveryWait(client);
        FillMessage(client, data[1]);
        if (Ends(client, [&] { client.Connect(); })) {
            if (Ends(client, [&] { client.SendMail(); }))
                fuzz::Require(client.MessageBytesSent() == client.MessageSize(), "a message sent in part");
            Ends(client, [&] { client.Disconnect(); });
        }
        client.Abort();
    }
    peer.Finish();
    return 0;
}
