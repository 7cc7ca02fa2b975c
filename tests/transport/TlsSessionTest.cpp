/*
 * A TLS session is tested straight on a non-blocking socket, without the socket client around it.
 * PolledSession connects to a scripted peer and repeats a session call for as long as it reports
 * WantRead or WantWrite, with a poll between the tries. On that base the tests check which
 * certificates and pins are accepted, which protocol versions pass, how bytes move when the socket
 * refuses or splits them, and how a lost or plain-text peer is reported. Handshake has to reach
 * Done before Read and Write are used.
 */
#include "transport/socket/TlsSession.h"
#include "tests/support/TlsPeer.h"
#include "tests/support/TestCertificates.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Issuer = TestCertificates::Issuer;

namespace {

// A session over a non-blocking loopback socket, driven by poll(2) the way the socket
// client drives it from readiness.
class PolledSession {
public:
    // Connecting while the socket still blocks means no half-open connect has to be waited for.
    // The switch to non-blocking comes before the session is made, because its calls must report
    // WantRead or WantWrite instead of blocking.
    PolledSession(uint16_t port, const std::string& hostName, const std::string& pin = {})
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the peer");
        ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
        session = std::make_unique<TTlsSession>(socket_, hostName, pin);
    }
    ~PolledSession()
    {
        // The session goes first: left to the member's own destruction, it would outlive the
        // descriptor it was built on, since members are destroyed after this body.
        session.reset();
        ::close(socket_);
    }

    // Repeats step while it wants readiness, waiting for it; Failed when 5 s pass.
    TTlsOutcome Drive(const std::function<TTlsOutcome()>& step)
    {
        for (;;) {
            const TTlsOutcome outcome = step();
            if (outcome != TTlsOutcome::WantRead && outcome != TTlsOutcome::WantWrite)
                return outcome;
            // The 5 s limit applies to one wait, so a step that makes progress now and then may
            // take longer in total.
            if (!WaitFor(outcome))
                return TTlsOutcome::Failed;
        }
    }
    bool WaitFor(TTlsOutcome want, std::chrono::milliseconds limit = 5s) const
    {
        // Anything but WantRead polls for writing. A count of 1 also covers an error or hang-up on
        // the socket, which the next session call then meets; a time-out gives 0 and a failed poll
        // -1, both false.
        pollfd ready{socket_, static_cast<short>(want == TTlsOutcome::WantRead ? POLLIN : POLLOUT), 0};
        return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
    }
    void WaitForEither() const
    {
        pollfd ready{socket_, POLLIN | POLLOUT, 0};
        ::poll(&ready, 1, 5000);
    }
    TTlsOutcome Handshake()
    {
        return Drive([this] { return session->Handshake(); });
    }
    void WriteAll(std::string_view bytes)
    {
        // Write may take fewer bytes than offered, so the taken part is cut off and the rest
        // offered again. While Drive repeats a refused write, bytes stays unchanged, as OpenSSL
        // expects of a retry. The assertion leaves this function but not the calling test.
        while (!bytes.empty()) {
            TTlsResult result{TTlsOutcome::Done};
            ASSERT_EQ(Drive([&] { return (result = session->Write(bytes)).outcome; }), TTlsOutcome::Done);
            bytes.remove_prefix(result.bytes);
        }
    }
    // Reads until count bytes came or the stream ended; the last outcome in `ended`.
    std::string Read(std::size_t count, TTlsOutcome* ended = nullptr)
    {
        // The size is checked between reads of up to 16384 bytes, so the result can be longer than
        // count. A count of 0 reads nothing and leaves ended as it was.
        std::string received;
        char buffer[16384];
        while (received.size() < count) {
            TTlsResult result{TTlsOutcome::Done};
            const TTlsOutcome outcome = Drive([&] { return (result = session->Read(buffer, sizeof buffer)).outcome; });
            if (ended)
                *ended = outcome;
            if (outcome != TTlsOutcome::Done)
                break;
            received.append(buffer, result.bytes);
        }
        return received;
    }

    std::unique_ptr<TTlsSession> session;

private:
    int socket_ = -1;
};

// ---- trust ----

struct TrustCase {
    // The name serves both as the test's name and as the name the certificate is made under.
    const char* name;
    Issuer issuer;
    std::vector<std::string> certificateNames;
    std::string hostName;
    // PresentedPlain is the right fingerprint in lower case without colons; Other is well formed
    // but wrong; NotAFingerprint is too short.
    enum class Pin { None, Presented, PresentedPlain, Other, NotAFingerprint } pin;
    // Empty: the handshake succeeds. Otherwise the failure text, where FP stands for
    // the presented fingerprint.
    std::string failure;
};

std::string PinFor(TrustCase::Pin pin, const std::string& presented)
{
    switch (pin) {
    case TrustCase::Pin::None: return {};
    case TrustCase::Pin::Presented: return presented;
    case TrustCase::Pin::PresentedPlain: {
        std::string plain;
        for (const char c : presented)
            if (c != ':')
                plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return plain;
    }
    case TrustCase::Pin::Other: return std::string(64, 'a');
    // Cuts the first two digits and their colon, which leaves 62 of the 64 digits.
    case TrustCase::Pin::NotAFingerprint: return presented.substr(3);
    }
    return {};
}

std::string WithFingerprint(std::string text, const std::string& fingerprint)
{
    // Certificates are made at run time, so the table cannot hold their fingerprints. A text
    // without FP, as for the malformed pin, comes back unchanged.
    if (const std::size_t at = text.find("FP"); at != std::string::npos)
        text.replace(at, 2, fingerprint);
    return text;
}

class TlsTrust : public testing::TestWithParam<TrustCase> {};

TEST_P(TlsTrust, HandshakeOutcomeAndText)
{
    const TrustCase& row = GetParam();
    const auto certificate = TrustedTestCertificates().MakeServer(row.name, row.certificateNames, row.issuer);
    TlsPeer peer({"T", "E"}, certificate);
    PolledSession client(peer.Port(), row.hostName, PinFor(row.pin, certificate.fingerprint));

    const TTlsOutcome outcome = client.Handshake();

    if (row.failure.empty()) {
        ASSERT_EQ(outcome, TTlsOutcome::Done) << client.session->ErrorText();
        EXPECT_TRUE(client.session->Established());
        client.WriteAll("ping\r\n");
        EXPECT_EQ(client.Read(6), "ping\r\n");
    } else {
        ASSERT_EQ(outcome, TTlsOutcome::Failed);
        EXPECT_EQ(client.session->ErrorText(), WithFingerprint(row.failure, certificate.fingerprint));
        EXPECT_FALSE(client.session->Established());
    }
    // A malformed pin fails before any certificate is looked at, hence the empty fingerprint. In
    // the other rows it is there even after a failure, as the error text quotes it.
    EXPECT_EQ(client.session->PresentedFingerprint(),
              row.pin == TrustCase::Pin::NotAFingerprint ? "" : certificate.fingerprint);
}

using Pin = TrustCase::Pin;
// A pin replaces the other checks in both directions: the right one admits a self-signed
// certificate made for other.test, and a wrong one refuses a server that the CA and name checks
// would admit. NameIsNoAddress shows that localhost is compared as a name and does not match a
// certificate for 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Rows, TlsTrust,
    testing::Values(
        TrustCase{"TrustedName", Issuer::TrustedCa, {"mail.test"}, "mail.test", Pin::None, ""},
        TrustCase{"TrustedOneOfSeveralNames", Issuer::TrustedCa, {"pop.test", "mail.test"}, "mail.test", Pin::None, ""},
        TrustCase{"TrustedAddress", Issuer::TrustedCa, {"127.0.0.1"}, "127.0.0.1", Pin::None, ""},
        TrustCase{"NameMismatch", Issuer::TrustedCa, {"other.test"}, "mail.test", Pin::None,
                  "Server certificate is not for mail.test; its SHA-256 fingerprint is FP"},
        TrustCase{"AddressMismatch", Issuer::TrustedCa, {"127.0.0.3"}, "127.0.0.1", Pin::None,
                  "Server certificate is not for 127.0.0.1; its SHA-256 fingerprint is FP"},
        TrustCase{"NameIsNoAddress", Issuer::TrustedCa, {"127.0.0.1"}, "localhost", Pin::None,
                  "Server certificate is not for localhost; its SHA-256 fingerprint is FP"},
        TrustCase{"UntrustedCa", Issuer::UntrustedCa, {"mail.test"}, "mail.test", Pin::None,
                  "Server certificate not trusted (unable to get local issuer certificate); its SHA-256 fingerprint is FP"},
        TrustCase{"SelfSigned", Issuer::SelfSigned, {"mail.test"}, "mail.test", Pin::None,
                  "Server certificate not trusted (self-signed certificate); its SHA-256 fingerprint is FP"},
        TrustCase{"PinnedSelfSigned", Issuer::SelfSigned, {"mail.test"}, "mail.test", Pin::Presented, ""},
        TrustCase{"PinLowerCaseWithoutColons", Issuer::SelfSigned, {"mail.test"}, "mail.test", Pin::PresentedPlain, ""},
        TrustCase{"PinDecidesOverName", Issuer::SelfSigned, {"other.test"}, "mail.test", Pin::Presented, ""},
        TrustCase{"PinMismatchOnTrustedServer", Issuer::TrustedCa, {"mail.test"}, "mail.test", Pin::Other,
                  "Server certificate is not the pinned one: its SHA-256 fingerprint is FP"},
        TrustCase{"PinNotAFingerprint", Issuer::TrustedCa, {"mail.test"}, "mail.test", Pin::NotAFingerprint,
                  "Pinned certificate fingerprint is not 64 hexadecimal digits"}),
    [](const testing::TestParamInfo<TrustCase>& row) { return std::string(row.param.name); });

TEST(TlsFingerprint, NormalizesWhatAUserMayPaste)
{
    const std::string digits(64, 'a');
    EXPECT_EQ(NormalizeFingerprint(digits), digits);
    EXPECT_EQ(NormalizeFingerprint(std::string(64, 'A')), digits);
    // Two digits, a colon and 62 more digits make 64 once colon and blanks are dropped; 63 or 65
    // digits, or a letter beyond f, give no value.
    EXPECT_EQ(NormalizeFingerprint(" AA:" + std::string(62, 'a') + " "), digits);
    EXPECT_EQ(NormalizeFingerprint(std::string(63, 'a')), std::nullopt);
    EXPECT_EQ(NormalizeFingerprint(std::string(65, 'a')), std::nullopt);
    EXPECT_EQ(NormalizeFingerprint(std::string(63, 'a') + "g"), std::nullopt);
    EXPECT_EQ(NormalizeFingerprint(""), std::nullopt);
}

// ---- versions ----

struct VersionCase {
    const char* name;
    std::string version;
    bool accepted;
};

class TlsVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(TlsVersion, OnlyTls12AndNewer)
{
    const auto certificate = TrustedTestCertificates().MakeServer("version", {"mail.test"});
    TlsPeer peer({"T", "E"}, certificate, {.byteByByte = false, .tlsVersion = GetParam().version});
    PolledSession client(peer.Port(), "mail.test");

    const TTlsOutcome outcome = client.Handshake();

    if (GetParam().accepted) {
        EXPECT_EQ(outcome, TTlsOutcome::Done) << client.session->ErrorText();
    } else {
        ASSERT_EQ(outcome, TTlsOutcome::Failed);
        // The word alert means that the refusal came from the peer: limited to 1.1, it finds no
        // version it can use in the client's hello.
        EXPECT_EQ(client.session->ErrorText(), "TLS handshake failed: tlsv1 alert protocol version");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TlsVersion,
                         testing::Values(VersionCase{"Tls11", "1.1", false}, VersionCase{"Tls12", "1.2", true},
                                         VersionCase{"Tls13", "1.3", true}),
                         [](const testing::TestParamInfo<VersionCase>& row) { return std::string(row.param.name); });

// ---- moving bytes ----

std::string Pattern(std::size_t size)
{
    // The values depend on the index alone and begin 0, 221, 187; they repeat after 2048 bytes, so
    // a lost or doubled byte shifts the rest and shows in a comparison.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

// Both directions at once, far beyond what the socket buffers hold: writes go on until
// the socket refuses them, and are retried while the echo is read.
TEST(TlsTransfer, ManyMegabytesEchoedWhileWriting)
{
    TlsPeer peer({"T", "E"}, TrustedTestCertificates().MakeServer("bulk", {"mail.test"}));
    PolledSession client(peer.Port(), "mail.test");
    ASSERT_EQ(client.Handshake(), TTlsOutcome::Done);
    const std::string sent = Pattern(16 * 1024 * 1024);

    std::string echoed;
    std::string_view rest = sent;
    char buffer[16383];
    int refusedWrites = 0;
    // Writing everything first would lock up: the peer's echo would fill the buffers, and it would
    // stop taking more. So a round writes until refused or finished, reads until nothing is left,
    // then waits.
    while (echoed.size() < sent.size()) {
        while (!rest.empty()) {
            const TTlsResult written = client.session->Write(rest.substr(0, 16383));
            ASSERT_NE(written.outcome, TTlsOutcome::Failed) << client.session->ErrorText();
            if (written.outcome != TTlsOutcome::Done) {
                ++refusedWrites;
                break;
            }
            rest.remove_prefix(written.bytes);
        }
        for (;;) {
            const TTlsResult read = client.session->Read(buffer, sizeof buffer);
            ASSERT_NE(read.outcome, TTlsOutcome::Failed) << client.session->ErrorText();
            ASSERT_NE(read.outcome, TTlsOutcome::Closed);
            if (read.outcome != TTlsOutcome::Done)
                break;
            echoed.append(buffer, read.bytes);
        }
        client.WaitForEither();
    }
    EXPECT_TRUE(echoed == sent);
    // Without a refused write the retry path would not have been tested.
    EXPECT_GT(refusedWrites, 0);
}

TEST(TlsTransfer, RecordsSplitAtEveryByte)
{
    TlsPeer peer({"T", "E"}, TrustedTestCertificates().MakeServer("trickle", {"mail.test"}),
                 {.byteByByte = true, .tlsVersion = {}});
    PolledSession client(peer.Port(), "mail.test");
    ASSERT_EQ(client.Handshake(), TTlsOutcome::Done) << client.session->ErrorText();
    const std::string sent = Pattern(1500);

    client.WriteAll(sent);

    EXPECT_TRUE(client.Read(sent.size()) == sent);
}

// What OpenSSL took from the socket beyond a small read is not signalled again as
// readiness; HasBufferedBytes tells the owner to read on without waiting.
TEST(TlsTransfer, BufferedBytesNeedNoReadiness)
{
    const std::string line(1000, 'x');
    TlsPeer peer({"T", "S: " + line, "W: 2000"}, TrustedTestCertificates().MakeServer("buffered", {"mail.test"}));
    PolledSession client(peer.Port(), "mail.test");
    ASSERT_EQ(client.Handshake(), TTlsOutcome::Done);
    ASSERT_TRUE(client.WaitFor(TTlsOutcome::WantRead));
    char small[10];
    TTlsResult first = client.session->Read(small, sizeof small);
    // Under TLS 1.3 the first readiness may be session tickets, which carry no data and end in
    // WantRead; the loop waits on until text arrives.
    for (int tries = 0; first.outcome == TTlsOutcome::WantRead && tries < 100; ++tries) {
        client.WaitFor(TTlsOutcome::WantRead);
        first = client.session->Read(small, sizeof small);
    }
    ASSERT_EQ(first.outcome, TTlsOutcome::Done);

    // The line has 1002 bytes with its CR LF; 10 went into small and the remaining 992 sit in the
    // session.
    EXPECT_TRUE(client.session->HasBufferedBytes());
    // The peer's 2000 ms wait matters here, because its closing would make the socket readable.
    EXPECT_FALSE(client.WaitFor(TTlsOutcome::WantRead, 100ms));
    std::string rest;
    char buffer[4096];
    while (client.session->HasBufferedBytes()) {
        const TTlsResult read = client.session->Read(buffer, sizeof buffer);
        ASSERT_EQ(read.outcome, TTlsOutcome::Done);
        rest.append(buffer, read.bytes);
    }
    EXPECT_EQ(std::string(small, first.bytes) + rest, line + "\r\n");
}

// ---- ends ----

TEST(TlsEnd, PeerCloseAfterAReplyReadsTheReplyThenClosed)
{
    TlsPeer peer({"T", "S: +OK bye", "X"}, TrustedTestCertificates().MakeServer("close", {"mail.test"}));
    PolledSession client(peer.Port(), "mail.test");
    ASSERT_EQ(client.Handshake(), TTlsOutcome::Done);

    TTlsOutcome ended = TTlsOutcome::Done;
    // The reply has 9 bytes, so asking for 1000 makes Read go on until the stream ends.
    EXPECT_EQ(client.Read(1000, &ended), "+OK bye\r\n");
    EXPECT_EQ(ended, TTlsOutcome::Closed);
}

// The peer closes with the client's hello unread, which resets the connection.
TEST(TlsEnd, PeerDropDuringTheHandshakeFails)
{
    TlsPeer peer({"W: 300", "X"}, TrustedTestCertificates().MakeServer("handshake-drop", {"mail.test"}));
    PolledSession client(peer.Port(), "mail.test");

    ASSERT_EQ(client.Handshake(), TTlsOutcome::Failed);
    // The text carries the Windows socket number 10054, while NativeError gives the platform's own
    // ECONNRESET.
    EXPECT_EQ(client.session->ErrorText(), "TLS handshake failed: 10054:Connection reset by peer");
    EXPECT_EQ(client.session->NativeError(), ECONNRESET);
}

TEST(TlsEnd, PlainTextPeerFailsTheHandshake)
{
    TlsPeer peer({"S: +OK POP3 ready", "W: 1000"}, TrustedTestCertificates().MakeServer("plain", {"mail.test"}));
    PolledSession client(peer.Port(), "mail.test");

    ASSERT_EQ(client.Handshake(), TTlsOutcome::Failed);
    EXPECT_EQ(client.session->ErrorText(), "TLS handshake failed: wrong version number");
}

} // namespace
