/*
 * Scripted dialogues between a socket client and a local TLS peer check the upgrade from plain
 * text to TLS and what the client is left with when it fails. Each test gives TlsPeer its steps,
 * connects through ConnectTo, exchanges plain lines if the script has them, and then calls
 * StartTls itself. After that, ReadLn, Transaction and SendStream run over the encrypted
 * connection. The failing handshakes are judged by the exception text and by IsConnected being
 * false afterwards.
 */
#include "transport/socket/SockClient.h"
#include "tests/support/TlsPeer.h"
#include "tests/transport/SockClientFixture.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Issuer = TestCertificates::Issuer;
using socktest::Raised;

namespace {

// The using-declaration makes StartTls callable from the tests, so a test can hold a plain
// STARTTLS dialogue first and pick the moment of the handshake.
class TlsClient : public TSockClient {
public:
    TlsClient()
    {
        TimeOut = 5000;
        ReplyTimeOut = 5000;
    }
    using TSockClient::StartTls;

    void ConnectTo(const TlsPeer& peer)
    {
        Host = "127.0.0.1";
        Port = peer.Port();
        Connect();
    }
};

TEST(SockTls, ImplicitTlsCarriesTheWholeDialogue)
{
    TlsPeer peer({"T", "S: +OK hello", "C: NOOP", "S: +OK fine", "X"}, LoopbackCertificate());
    TlsClient client;
    client.ConnectTo(peer);

    client.StartTls();

    EXPECT_TRUE(client.TlsActive());
    EXPECT_EQ(client.ReadLn(), "+OK hello\r\n");
    EXPECT_EQ(client.Transaction("NOOP"), "+OK fine\r\n");
    EXPECT_EQ(Raised<ESockError>([&] { client.ReadLn(); }), "Connection closed by server");
    EXPECT_FALSE(client.TlsActive());
    ASSERT_TRUE(peer.WaitFinished());
    EXPECT_EQ(peer.Mismatches(), std::vector<std::string>{});
    EXPECT_EQ(peer.Plain(), "");
    EXPECT_EQ(peer.Secure(), "NOOP\r\n");
}

// What the server sent after its go-ahead, in the same packet or just after it, is no
// reply inside TLS.
TEST(SockTls, BytesAfterTheGoAheadAreDiscarded)
{
    TlsPeer peer({"S: 220 ready", "C: STARTTLS", "R: 220 go ahead\r\n250 injected\r\n", "T", "S: 250 inside", "W: 500"},
                 LoopbackCertificate());
    TlsClient client;
    client.ConnectTo(peer);
    ASSERT_EQ(client.ReadLn(), "220 ready\r\n");
    ASSERT_EQ(client.Transaction("STARTTLS"), "220 go ahead\r\n");

    client.StartTls();

    EXPECT_EQ(client.ReadLn(), "250 inside\r\n");
    EXPECT_EQ(peer.Plain(), "STARTTLS\r\n");
}

TEST(SockTls, InjectionAfterTheClientHelloFailsTheHandshake)
{
    // The 200 ms wait lets the client's hello go out first, so the plain line lands where the
    // client expects a TLS record.
    TlsPeer peer({"S: 220 ready", "C: STARTTLS", "S: 220 go ahead", "W: 200", "R: 250 injected\r\n", "W: 2000"},
                 LoopbackCertificate());
    TlsClient client;
    client.ConnectTo(peer);
    client.ReadLn();
    client.Transaction("STARTTLS");

    EXPECT_EQ(Raised<ESockError>([&] { client.StartTls(); }), "TLS handshake failed: wrong version number");
    EXPECT_FALSE(client.IsConnected());
}

// A server that goes quiet after its go-ahead: the reply time-out ends the handshake,
// and the next connection starts clean.
TEST(SockTls, SilenceDuringTheHandshakeTimesOutThenTheNextAttemptWorks)
{
    TlsPeer peer({"S: 220 ready", "C: STARTTLS", "S: 220 go ahead", "W: 1500", "X", "T", "S: +OK again", "W: 500"},
                 LoopbackCertificate());
    TlsClient client;
    client.ReplyTimeOut = 300;
    client.ConnectTo(peer);
    client.ReadLn();
    client.Transaction("STARTTLS");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised<ESockError>([&] { client.StartTls(); }), "TLS handshake timed out");
    // The bound lies between the 300 ms reply time-out and the peer's 1500 ms of silence, so a
    // handshake ended by the peer closing would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.TlsActive());

    // The peer may still be in its 1500 ms wait when the second connection starts, so 300 ms would
    // be too short.
    client.ReplyTimeOut = 5000;
    client.ConnectTo(peer);
    client.StartTls();
    EXPECT_EQ(client.ReadLn(), "+OK again\r\n");
}

TEST(SockTls, CancelDuringTheHandshakeAborts)
{
    TlsPeer peer({"W: 3000"}, LoopbackCertificate());
    TlsClient client;
    client.ConnectTo(peer);
    // A QTimer fires from the event loop, so this passes only if StartTls keeps handling events
    // while it waits.
    QTimer::singleShot(100, &client, [&] { client.Cancel(); });

    EXPECT_EQ(Raised<EAbortError>([&] { client.StartTls(); }), "TLS handshake aborted");
    EXPECT_FALSE(client.IsConnected());
}

TEST(SockTls, ACertificateFailureDropsTheConnection)
{
    // The certificate names the right address; the issuer is the one thing wrong with it.
    TlsPeer peer({"T", "S: +OK never read"},
                 TrustedTestCertificates().MakeServer("stranger", {"127.0.0.1"}, Issuer::UntrustedCa));
    TlsClient client;
    client.ConnectTo(peer);

    const std::string text = Raised<ESockError>([&] { client.StartTls(); });

    // A search limited to position 0 tests the beginning alone; the text goes on with a
    // fingerprint that differs by certificate.
    EXPECT_EQ(text.rfind("Server certificate not trusted (unable to get local issuer certificate)", 0), 0u) << text;
    EXPECT_FALSE(client.IsConnected());
}

// The length includes CR LF and must be at least 2. Lines(2, 5) gives aaa and bbb, each with its
// line end; the letters start again after 26 lines.
std::string Lines(std::size_t count, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += std::string(length - 2, static_cast<char>('a' + i % 26)) + "\r\n";
    return text;
}

struct TransferCase {
    const char* name;
    std::size_t lines;
    bool byteByByte;
};

class SockTlsTransfer : public testing::TestWithParam<TransferCase> {};

// Megabytes each way: the receive store fills and pauses while records wait inside
// the session, and sends are refused and resumed.
TEST_P(SockTlsTransfer, LinesBothWays)
{
    const std::string down = Lines(GetParam().lines, 100);
    const std::string up = Lines(GetParam().lines, 80);
    TlsPeer peer({"T", "R: " + down + ".\r\n", "D", "S: 250 stored", "W: 500"}, LoopbackCertificate(),
                 {.byteByByte = GetParam().byteByByte, .tlsVersion = {}});
    TlsClient client;
    client.ConnectTo(peer);
    client.StartTls();

    std::string received;
    for (std::string line = client.ReadLn(); line != ".\r\n"; line = client.ReadLn())
        received += line;
    client.SendStream(std::string_view(up + ".\r\n"));

    EXPECT_TRUE(received == down) << received.size() << " of " << down.size() << " bytes";
    EXPECT_EQ(client.ReadLn(), "250 stored\r\n");
    EXPECT_TRUE(peer.Secure() == up + ".\r\n");
}

// The first row moves 4,000,000 bytes down and 3,200,000 up; the second moves 2,000 and 1,600,
// because single bytes are slow.
INSTANTIATE_TEST_SUITE_P(Rows, SockTlsTransfer,
                         testing::Values(TransferCase{"Megabytes", 40000, false},
                                         TransferCase{"ByteByByte", 20, true}),
                         socktest::RowName<TransferCase>);

} // namespace
