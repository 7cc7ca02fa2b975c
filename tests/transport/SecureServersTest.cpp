// Each security choice against real servers in each of their modes: aiosmtpd plain,
// with STARTTLS offered or required and with implicit TLS (AUTH required but for
// plain); Dovecot with ssl = required (STLS on 110, POP3S on 995). A recording relay
// in front of each server keeps what reached it, to judge what went out in clear.
// The servers listen on 127.0.0.2, which the sandbox names mail.postvane.test (and
// other.postvane.test, a name the certificate does not hold).
#include "transport/pop3/Pop3Client.h"
#include "transport/smtp/SmtpClient.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/RecordingRelay.h"
#include "tests/support/SmtpStoreServer.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>

namespace {

using Issuer = TestCertificates::Issuer;
using Tls = SmtpStoreServerOptions::Tls;

const std::string kServerAddress = "127.0.0.2";
// Clients are given this name and not the address, since the certificate check compares the host
// name asked for with the names the certificate holds.
const std::string kServerName = "mail.postvane.test";
const std::string kOtherName = "other.postvane.test";
const std::string kSmtpUser = "bob";
const std::string kSmtpPassword = "s3cret";

struct Certificates {
    TestCertificates::Server trusted;
    // Both refused certificates are made for kServerName, so a refusal can come only from who
    // issued them and not from the name.
    TestCertificates::Server untrusted;
    TestCertificates::Server selfSigned;
};

Certificates& Made()
{
    // Built on the first call and kept until the program ends. The references that CertificateOf
    // hands out therefore stay valid for a whole test.
    static Certificates made = [] {
        TestCertificates& maker = TrustedTestCertificates();
        return Certificates{.trusted = MailServerCertificate(),
                            .untrusted = maker.MakeServer("stranger", {kServerName}, Issuer::UntrustedCa),
                            .selfSigned = maker.MakeServer("self", {kServerName}, Issuer::SelfSigned)};
    }();
    return made;
}

// Runs f and gives the text of the std::exception it throws, or "" when it returns normally. The
// rows use "" for success in the same way. Any other kind of exception passes through and fails
// the test.
template <typename F> std::string ErrorOf(F f)
{
    try {
        f();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

bool StartsWith(const std::string& text, const std::string& start)
{
    // compare() stops at the end of a shorter text, so a text shorter than start is simply
    // unequal. An empty start matches every text, which is why callers must test for an expected
    // success separately.
    return text.compare(0, start.size(), start) == 0;
}

// ---- SMTP ----

enum class Certificate { Trusted, Untrusted, SelfSigned };
// None leaves the client's fingerprint empty, Presented takes it from the very certificate the
// server shows, and Other is 64 digits long like a SHA-256 in hex but matches no certificate made
// here.
enum class Pin { None, Presented, Other };

// The rows fill these fields by position and stop early where the defaults serve. A new field
// belongs at the end with a default; put in the middle, it would shift the values of the rows
// below.
struct SmtpCase {
    const char* name;
    Tls server;
    TSecurity security;
    bool login;
    std::string error; // the start of the error text; "" when the message is stored
    // nullopt and "" differ: nullopt skips the comparison, while "" demands that not one byte went
    // out before TLS began.
    std::optional<std::string> plain; // all the client sent in clear, when it matters
    std::string host = kServerName;
    Certificate certificate = Certificate::Trusted;
    Pin pin = Pin::None;
    std::string password = kSmtpPassword;
    bool authPlain = true;
};

const TestCertificates::Server& CertificateOf(Certificate which)
{
    switch (which) {
    case Certificate::Trusted: return Made().trusted;
    case Certificate::Untrusted: return Made().untrusted;
    case Certificate::SelfSigned: return Made().selfSigned;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so that a
    // compiler can warn when a new enumerator is left out of it.
    return Made().trusted;
}

// Holds no server, unlike the POP3 fixture: the server's mode and certificate change from row to
// row, so the test starts a server of its own each time.
class SmtpAgainstAiosmtpd : public testing::TestWithParam<SmtpCase> {};

TEST_P(SmtpAgainstAiosmtpd, Send)
{
    const SmtpCase& row = GetParam();
    const TestCertificates::Server& certificate = CertificateOf(row.certificate);
    SmtpStoreServerOptions options;
    options.host = kServerAddress;
    options.tls = row.server;
    options.certificate = certificate.certificate;
    options.key = certificate.key;
    if (row.server != Tls::None) {
        options.user = kSmtpUser;
        options.password = kSmtpPassword;
    }
    options.authPlain = row.authPlain;
    // Port 0 lets the system choose a free port. The server has to come before the relay, which
    // needs that port, and the reverse order of destruction ends the client first, then the relay,
    // then the server.
    SmtpStoreServer server(0, options);
    RecordingRelay relay(kServerAddress, 0, kServerAddress, server.Port());

    TSmtpClient client;
    client.Host = row.host;
    client.Port = relay.Port();
    client.TimeOut = 5000;
    // A client that waits for a clear greeting from an implicit-TLS server gets none, because that
    // server waits for the client's handshake. Only a time limit ends this, and the "Socket readln
    // timed out" rows rely on it.
    client.CommandReplyTimeOut = 1500;
    client.UserID = kSmtpUser;
    client.Password = row.password;
    client.Security = row.security;
    client.RequireLogin = row.login;
    client.TlsFingerprint = row.pin == Pin::Presented ? certificate.fingerprint
                            : row.pin == Pin::Other  ? std::string(64, '0')
                                                     : std::string();
    client.PostMessage.FromAddress = "ann@client.test";
    client.PostMessage.ToAddress = {"carol@server.test"};
    client.PostMessage.Subject = "Over TLS";
    client.PostMessage.Body = {"Hello."};

    // The first call that throws skips the rest, so a failed Connect leads to no SendMail and no
    // Disconnect.
    const std::string error = ErrorOf([&] {
        client.Connect();
        client.SendMail();
        client.Disconnect();
    });

    // Success is compared as a whole, because the prefix test below would accept any error for an
    // empty row.error.
    if (row.error.empty()) {
        EXPECT_EQ(error, "");
        // The wait allows for the server recording the message a little after the client is done.
        // ASSERT stops the test here when none comes, as front() on an empty list is undefined.
        ASSERT_TRUE(server.WaitForMessages(1));
        EXPECT_EQ(server.Messages().front().rcptTo, std::vector<std::string>{"carol@server.test"});
    } else {
        EXPECT_TRUE(StartsWith(error, row.error)) << error;
        EXPECT_TRUE(server.Messages().empty());
    }
    // After a failure Disconnect has not run, so the connection is dropped here, before the
    // relay's record is judged.
    client.Abort();
    for (const std::string& wire : relay.FromClients()) {
        const std::string clear = RecordingRelay::BeforeTls(wire);
        if (row.plain) {
            EXPECT_EQ(clear, *row.plain);
        }
        // These two checks hold for the rows without an exact transcript too. The password search
        // alone would not do, since AUTH PLAIN and AUTH LOGIN send the password in base64; the
        // search for the command itself catches that.
        EXPECT_EQ(clear.find(kSmtpPassword), std::string::npos);
        EXPECT_EQ(clear.find("AUTH"), std::string::npos);
    }
    // The loop above checks nothing when there was no connection. This row has to prove just that:
    // the login is refused before the client connects at all.
    if (StartsWith(row.error, "Login needs")) {
        EXPECT_TRUE(relay.FromClients().empty());
    }
}

// The transcript ends with STARTTLS. A login or a further command sent in clear would make it
// longer and fail the comparison.
const std::string kEhloStartTls = "EHLO [127.0.0.1]\r\nSTARTTLS\r\n";

// The rows set each client choice against the server modes. StartTlsToPlainServer shows that a
// missing STARTTLS ends in QUIT and not in a clear login. Of the two pinned rows, one accepts a
// self-signed certificate because its fingerprint matches, and the other refuses a certificate
// from the trusted issuer because it does not: a pin decides in both directions. The lambda at the
// end makes the test names, which must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SmtpAgainstAiosmtpd,
    testing::Values(
        // The defaults against each server mode.
        SmtpCase{"DefaultsToPlainServer", Tls::None, TSecurity::None, false, "", std::nullopt},
        SmtpCase{"DefaultsToStartTlsServer", Tls::StartTls, TSecurity::None, false, "530", std::nullopt},
        SmtpCase{"DefaultsToRequiredStartTlsServer", Tls::RequireStartTls, TSecurity::None, false, "Authentication failed",
                 std::nullopt},
        SmtpCase{"DefaultsToImplicitTlsServer", Tls::Implicit, TSecurity::None, false, "Socket readln timed out", ""},
        // STARTTLS with login.
        SmtpCase{"StartTlsToPlainServer", Tls::None, TSecurity::StartTls, true, "Server offers no STARTTLS",
                 "EHLO [127.0.0.1]\r\nQUIT\r\n"},
        SmtpCase{"StartTlsToStartTlsServer", Tls::StartTls, TSecurity::StartTls, true, "", kEhloStartTls},
        SmtpCase{"StartTlsToRequiredStartTlsServer", Tls::RequireStartTls, TSecurity::StartTls, true, "", kEhloStartTls},
        SmtpCase{"StartTlsToImplicitTlsServer", Tls::Implicit, TSecurity::StartTls, true, "Socket readln timed out", ""},
        // Implicit TLS with login.
        SmtpCase{"TlsToPlainServer", Tls::None, TSecurity::Tls, true, "TLS handshake failed: wrong version number", ""},
        SmtpCase{"TlsToStartTlsServer", Tls::StartTls, TSecurity::Tls, true, "TLS handshake failed: wrong version number",
                 ""},
        SmtpCase{"TlsToImplicitTlsServer", Tls::Implicit, TSecurity::Tls, true, "", ""},
        // Login.
        SmtpCase{"LoginRefused", Tls::RequireStartTls, TSecurity::StartTls, true,
                 "Login refused: 535 5.7.8 Authentication credentials invalid", kEhloStartTls, kServerName,
                 Certificate::Trusted, Pin::None, "wrong"},
        SmtpCase{"LoginByAuthLogin", Tls::RequireStartTls, TSecurity::StartTls, true, "", kEhloStartTls, kServerName,
                 Certificate::Trusted, Pin::None, kSmtpPassword, false},
        SmtpCase{"LoginWithoutTlsConnectsNowhere", Tls::StartTls, TSecurity::None, true,
                 "Login needs a secure connection", ""},
        // Trust.
        SmtpCase{"WrongHostName", Tls::Implicit, TSecurity::Tls, true,
                 "Server certificate is not for other.postvane.test; its SHA-256 fingerprint is ", "", kOtherName},
        SmtpCase{"UntrustedCa", Tls::RequireStartTls, TSecurity::StartTls, true,
                 "Server certificate not trusted (unable to get local issuer certificate)", kEhloStartTls, kServerName,
                 Certificate::Untrusted},
        SmtpCase{"PinnedRight", Tls::Implicit, TSecurity::Tls, true, "", "", kServerName, Certificate::SelfSigned,
                 Pin::Presented},
        SmtpCase{"PinnedWrong", Tls::Implicit, TSecurity::Tls, true, "Server certificate is not the pinned one", "",
                 kServerName, Certificate::Trusted, Pin::Other}),
    [](const testing::TestParamInfo<SmtpCase>& row) { return std::string(row.param.name); });

// ---- POP3 ----

class Pop3AgainstDovecot : public testing::Test {
protected:
    // GoogleTest runs this once for each suite built on the fixture, so Pop3Security and the plain
    // Pop3AgainstDovecot tests each get a fresh server. The teardown of one comes before the setup
    // of the next, which lets both use the same fixed ports.
    static void SetUpTestSuite()
    {
        server_ = new DovecotServer(DovecotServer::kPort, DovecotTls{.address = kServerAddress,
                                                                     .certificate = Made().trusted.certificate,
                                                                     .key = Made().trusted.key,
                                                                     .tlsPort = 995});
        // The count of 2 in LogIn and the two subjects in RetrievesOverTls depend on this list.
        built_ = server_->Fill({"plain", "multipart"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // Static because GoogleTest makes a new fixture object for each test, while the server
    // outlives them all within a suite.
    static DovecotServer* server_;
    static std::vector<BuiltMessage> built_;
};

DovecotServer* Pop3AgainstDovecot::server_ = nullptr;
std::vector<BuiltMessage> Pop3AgainstDovecot::built_;

struct PopCase {
    const char* name;
    TSecurity security;
    uint16_t port;
    std::string error; // the start of the error text; "" when the login and STAT work
    // Not optional as in SmtpCase: each POP3 row is held to its exact clear text, and "" means
    // none.
    std::string plain; // all the client sent in clear
    std::string host = kServerName;
    std::string password = DovecotServer::kPassword;
};

// Takes only the parameter interface, since TestWithParam would bring in testing::Test a second
// time beside the one from the fixture.
class Pop3Security : public Pop3AgainstDovecot, public testing::WithParamInterface<PopCase> {};

TEST_P(Pop3Security, LogIn)
{
    const PopCase& row = GetParam();
    // The row's port is known to the relay alone. The client sees the relay's own port, so only
    // its Security setting can decide how it speaks.
    RecordingRelay relay(kServerAddress, 0, kServerAddress, row.port);
    TPop3Client client;
    client.Host = row.host;
    client.Port = relay.Port();
    client.TimeOut = 5000;
    client.ReplyTimeOut = 1500;
    client.UserID = DovecotServer::kUser;
    client.Password = row.password;
    client.Security = row.security;

    const std::string error = ErrorOf([&] {
        client.Connect();
        // Runs only if nothing threw before it. A wrong count is reported by GoogleTest and does
        // not end up in error.
        EXPECT_EQ(client.MessageCount(), 2);
        client.Disconnect();
    });

    // The second half is needed for the success rows: with row.error "", an unexpected
    // "Authentication failed" would still pass StartsWith.
    EXPECT_TRUE(StartsWith(error, row.error) && (row.error.empty() == error.empty())) << error;
    client.Abort();
    // Exactly one connection, so a failed attempt is not followed by a second one in another mode.
    // It also guards front() below.
    ASSERT_EQ(relay.FromClients().size(), 1u);
    EXPECT_EQ(RecordingRelay::BeforeTls(relay.FromClients().front()), row.plain);
    // The rows share one server, so this row's session must be over before the next row logs in.
    EXPECT_TRUE(server_->WaitUntilSessionsEnded());
}

// In DefaultsToStlsPort the refused USER is followed by QUIT, so PASS and the password never go
// out. LoginRefused has the same clear text as the successful StlsToStlsPort, because the two
// differ only after TLS has begun.
INSTANTIATE_TEST_SUITE_P(
    Rows, Pop3Security,
    testing::Values(
        // Dovecot refuses the defaults' USER: the rig wants TLS, whoever asks.
        PopCase{"DefaultsToStlsPort", TSecurity::None, 110, "Authentication failed", "USER pat\r\nQUIT\r\n"},
        PopCase{"DefaultsToPop3sPort", TSecurity::None, 995, "Socket readln timed out", ""},
        PopCase{"StlsToStlsPort", TSecurity::StartTls, 110, "", "CAPA\r\nSTLS\r\n"},
        PopCase{"StlsToPop3sPort", TSecurity::StartTls, 995, "Socket readln timed out", ""},
        PopCase{"TlsToStlsPort", TSecurity::Tls, 110, "TLS handshake failed: wrong version number", ""},
        PopCase{"TlsToPop3sPort", TSecurity::Tls, 995, "", ""},
        PopCase{"LoginRefused", TSecurity::StartTls, 110, "Authentication failed", "CAPA\r\nSTLS\r\n", kServerName,
                "wrong"},
        PopCase{"WrongHostName", TSecurity::Tls, 995,
                "Server certificate is not for other.postvane.test; its SHA-256 fingerprint is ", "", kOtherName}),
    [](const testing::TestParamInfo<PopCase>& row) { return std::string(row.param.name); });

// A whole message comes over TLS as it does in clear.
TEST_F(Pop3AgainstDovecot, RetrievesOverTls)
{
    TPop3Client client;
    client.Host = kServerName;
    client.Port = 995;
    client.TimeOut = 5000;
    client.UserID = DovecotServer::kUser;
    client.Password = DovecotServer::kPassword;
    client.Security = TSecurity::Tls;
    client.Connect();
    // A set makes the order of the messages irrelevant, yet the same message fetched twice would
    // leave one entry and fail.
    std::set<std::string> subjects;
    for (int n = 1; n <= client.MessageCount(); ++n) {
        client.RetrieveSummary(n);
        subjects.insert(client.Summary.Subject);
    }
    client.Disconnect();
    // The expected subjects begin with a blank because the summary keeps the one that follows
    // "Subject:" in the header line.
    EXPECT_EQ(subjects, (std::set<std::string>{" " + built_[0].subject, " " + built_[1].subject}));
}

} // namespace
