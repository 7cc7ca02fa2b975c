// The SMTP client's operations around the dialogue: busy, abort, progress, attachments, addresses.
#include "tests/transport/SmtpClientFixture.h"

using namespace smtptest;

namespace {

// ---------------------------------------------------------------------------------
// Busy, Abort and the events around encoding.

TEST_F(SmtpClientTest, SendMailWhileBusyDoesNothing)
{
    Serve(Join({kGreet, kEnvelope, kData}));
    client.Connect();
    bool busyInHandler = false;
    client.OnSendStart = [this, &busyInHandler](TSmtpClient&) {
        busyInHandler = client.Busy();
        client.SendMail(); // returns at once: no second RSET in the script
    };
    client.SendMail();
    EXPECT_TRUE(busyInHandler);
    EXPECT_FALSE(client.Busy());
    AllSent();
}

TEST_F(SmtpClientTest, EncodeEventsSurroundEachAttachment)
{
    PutFile("a.bin", "abc");
    PutFile("b.bin", "de");
    client.PostMessage.Attachments = {"a.bin", "b.bin"};
    Serve(Join({kGreet, kEnvelope, kData}));
    client.Connect();
    client.SendMail();
    // Each file is encoded as its part goes out, after the envelope.
    EXPECT_EQ(log, (std::vector<std::string>{"Connect", "SendStart", "EncodeStart a.bin", "EncodeEnd a.bin",
                                             "EncodeStart b.bin", "EncodeEnd b.bin", "Success"}));
    EXPECT_TRUE(client.PostMessage.Attachments.empty());
    AllSent();
}

TEST_F(SmtpClientTest, AbortWhenIdleDropsTheConnectionWithoutQuit)
{
    Serve(kGreet);
    client.Connect();
    client.Abort();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server->WaitClientClosed());
    EXPECT_EQ(server->Received(), "HELO me\r\n");
}

TEST_F(SmtpClientTest, AbortDuringAReplyWaitEndsTheSend)
{
    Serve(Join({kGreet, {"C: RSET", "W: 2000", "X"}}));
    client.Connect();
    client.OnSendStart = [this](TSmtpClient&) {
        QTimer::singleShot(0, &client, [this] { client.Abort(); }); // runs inside the RSET wait
    };
    EXPECT_THROW(client.SendMail(), EAbortError);
    EXPECT_FALSE(client.Busy());
    EXPECT_EQ(client.PostMessage.ToAddress.size(), 2u);
    // The caller's Abort after the error drops the connection at once, even though the
    // silent server sends nothing that would wake the socket.
    client.Abort();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server->WaitClientClosed(std::chrono::milliseconds(1500)));
}

TEST_F(SmtpClientTest, AbortDuringTheGreetingDropsTheConnectionWithoutQuit)
{
    Serve({"W: 5000"});
    QTimer::singleShot(50, &client, [this] { client.Abort(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Connect(), EAbortError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server->WaitClientClosed());
    EXPECT_EQ(server->Received(), "");
}

// A 14-byte uuencoded line begins with its length character ".", which the server
// would take away without the transparency dot.
TEST_F(SmtpClientTest, UuencodedLineStartingWithADotIsStuffed)
{
    PutFile("fourteen.bin", std::string(14, 'x'));
    client.EncodeType = transport::uuCode;
    client.PostMessage.Attachments = {"fourteen.bin"};
    client.BuildMessage();
    const std::string encoded = transport::EncodeBytes(std::string(14, 'x'), transport::uuCode);
    ASSERT_EQ(encoded.front(), '.');
    EXPECT_NE(client.MessageStream.ReadAll().find("\r\n\r\n." + encoded), std::string::npos);
}

// ---------------------------------------------------------------------------------
// What a window reads to explain a failure or to show progress.

TEST_F(SmtpClientTest, RefusedRecipientsKeepTheirReplies)
{
    Serve(Join({kGreet,
                {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 250 ok", "C: RCPT TO:<bob@client.test>",
                 "S: 550-5.1.1 no such user", "S: 550 5.1.1 User unknown", "C: RCPT TO:<carl@client.test>",
                 "S: 452 4.2.2 mailbox full", "C: DATA", "S: 554 no valid recipients"}}));
    client.Connect();
    EXPECT_THROW(client.SendMail(), platform::Exception);
    const std::vector<TRefusedRecipient>& refused = client.RefusedRecipients();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].Entry, "bob@client.test");
    EXPECT_EQ(refused[0].Reply, "550 5.1.1 User unknown\r\n");
    EXPECT_EQ(refused[1].Entry, "Carl <carl@client.test>");
    EXPECT_EQ(refused[1].Reply, "452 4.2.2 mailbox full\r\n");
    EXPECT_EQ(client.LastFailure().Step, TSmtpStep::Data);
    EXPECT_EQ(client.LastFailure().Reply, "554 no valid recipients\r\n");
    AllSent();
}

// Publishes the queue, to see that the message never waits there whole.
class QueueWatchingClient : public TSmtpClient {
public:
    using TSockClient::TransmitStream;
};

// The count grows with every chunk and ends at the size told before the first byte;
// the queue holds a few megabytes at most while a larger attachment goes out.
TEST_F(SmtpClientTest, ProgressCountsTheMessageBytesHandedToTheSocket)
{
    PutFile("photo.bin", RandomBytes(16 << 20, 5));
    QueueWatchingClient watched;
    watched.Host = "127.0.0.1";
    watched.UserID = "me";
    watched.PostMessage = client.PostMessage;
    watched.PostMessage.Attachments = {"photo.bin"};
    Serve(Join({kGreet, kEnvelope, kData, {"X"}, kGreet}));
    watched.Port = server->Port();
    std::vector<std::uint64_t> counts;
    std::size_t mostQueued = 0;
    watched.OnPacketSent = [&](TSockClient&) {
        counts.push_back(watched.MessageBytesSent());
        mostQueued = std::max(mostQueued, watched.TransmitStream.Size());
    };
    watched.Connect();
    watched.SendMail();
    ASSERT_GT(counts.size(), 100u);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), watched.MessageSize());
    EXPECT_LE(mostQueued, 3u << 20);
    const std::uint64_t size = watched.MessageSize();
    watched.Abort();
    // A new connection starts with nothing sent of no message.
    watched.Connect();
    EXPECT_EQ(watched.MessageSize(), 0u);
    EXPECT_EQ(watched.MessageBytesSent(), 0u);
    watched.Abort();
    ASSERT_TRUE(server->WaitClientClosed());
    const std::string received = server->Received();
    const size_t data = received.find("DATA\r\n") + 6;
    EXPECT_EQ(received.find("\r\n.\r\n", data) + 2 - data, size);
}

// A FIFO would block the caller for ever in its open; it is refused at once, before a
// window connects.
TEST_F(SmtpClientTest, CheckAttachmentsRefusesAFifoBeforeConnecting)
{
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    PutFile("plain.txt", "x");
    client.PostMessage.Attachments = {"plain.txt"};
    client.CheckAttachments();
    client.PostMessage.Attachments = {"plain.txt", "pipe"};
    try {
        client.CheckAttachments();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open \"pipe\": not a regular file");
    }
    EXPECT_EQ(client.LastFailure().Step, TSmtpStep::Build);
}

TEST(ExtractAddressTest, PicksTheAddressOutOfAnEntry)
{
    const std::pair<const char*, const char*> cases[] = {
        {"bob@client.test", "bob@client.test"},
        {"Bob <bob@client.test>", "bob@client.test"},
        {"Bob <bob@client.test", "bob@client.test"},
        {"a<b<c>", "b"},
        {"Bob: bob@client.test", "bob@client.test"},
        {" bob@client.test", "bob@client.test"}, // a stored sender, as a reply takes it
        {"Bob < bob@client.test\t>", "bob@client.test"},
        {"   ", ""},
        {"x:y:z", "y"},
        {"Bob: <bob@client.test>", "bob@client.test"},
        {"", ""},
        {"<>", ""},
    };
    for (const auto& [entry, address] : cases)
        EXPECT_EQ(ExtractAddress(entry), address) << entry;
}

} // namespace


struct BoundaryRow {
    const char* name;
    QLocale locale;
    std::string boundary;
};

class SmtpBoundaryTest : public SmtpClientTest, public testing::WithParamInterface<BoundaryRow> {};

// The boundary carries the user's clock, but only in characters a boundary may hold.
TEST_P(SmtpBoundaryTest, HoldsTheLongTimeInBoundaryCharacters)
{
    platform::SetRegionalForTesting(GetParam().locale);
    PutFile("one.bin", "x");
    client.PostMessage.Attachments = {"one.bin"};
    client.BuildMessage();
    EXPECT_EQ(client.Boundary(), GetParam().boundary);
}

INSTANTIATE_TEST_SUITE_P(Locales, SmtpBoundaryTest,
    testing::Values(
        BoundaryRow{"British", QLocale(QLocale::English, QLocale::UnitedKingdom), "====================5453509:05:42===="},
        BoundaryRow{"American", QLocale(QLocale::English, QLocale::UnitedStates), "====================545359:05:42 AM===="},
        BoundaryRow{"ArabicDigits", QLocale(QLocale::Arabic, QLocale::Egypt), "====================54535:: ===="}),
    [](const auto& row) { return std::string(row.param.name); });
