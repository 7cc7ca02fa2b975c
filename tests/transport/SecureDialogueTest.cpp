// The dialogues with connection security and login, against the scripted TLS peer:
// what goes out in clear and what only inside TLS, for SMTP and POP3.
#include "transport/pop3/Pop3Client.h"
#include "transport/smtp/SmtpClient.h"
#include "tests/support/TlsPeer.h"
#include "tests/support/Script.h"
#include "tests/support/TestCertificates.h"

#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs f and turns its outcome into a string that a row can hold: the what() of the exception, or
// "" when nothing was thrown. An exception not derived from std::exception passes through.
template <typename F> std::string ErrorOf(F f)
{
    try {
        f();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// A client of the peer on 127.0.0.1, as user, with that security.
template <typename Client> void Aim(Client& client, const TlsPeer& peer, const std::string& user, TSecurity security)
{
    // The reply time-out has a different name in each client, so the tests set it themselves,
    // along with the password where a login needs one.
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.TimeOut = 5000;
    client.UserID = user;
    client.Security = security;
}

// ---- SMTP ----

const std::string kEhlo = "C: EHLO [127.0.0.1]";
// The offers here include AUTH as well as STARTTLS, so a client that logged in too early would
// show up as a mismatch. The implicit TLS rows use the same lines after the handshake.
const Script kSmtpGreeting = {"S: 220 mail.test ready", kEhlo, "S: 250-mail.test", "S: 250-STARTTLS",
                              "S: 250 AUTH PLAIN LOGIN"};
// "T" is the handshake: what the client sends after it no longer counts as plain.
const Script kStartTls = {"C: STARTTLS", "S: 220 go ahead", "T"};
// EHLO is said again because the offers are asked for anew inside TLS. LOGIN stands before PLAIN
// here, yet the rows expect AUTH PLAIN: the client's preference decides, not the server's order.
const Script kEhloInside = {kEhlo, "S: 250-mail.test", "S: 250 AUTH LOGIN PLAIN"};
// "bob", "s3cret": RFC 4616 gives AGJvYgBzM2NyZXQ=.
const Script kAuthPlain = {"C: AUTH PLAIN AGJgJvQlQ1YxODQ=", "S: 235 2.7.0 accepted"};
// Also closes the rows in which Connect fails after the greeting, so there the client has to say
// QUIT by itself.
const Script kSmtpQuit = {"C: QUIT", "S: 221 bye"};

// One whole session with its outcome. An empty script means that the client must fail before it
// sends anything.
struct SmtpCase {
    const char* name;
    TSecurity security;
    bool login;
    Script script;
    std::string error; // "" when Connect succeeds (and Disconnect follows)
    std::string plain; // what the client sent outside TLS
};

class SmtpSecurity : public testing::TestWithParam<SmtpCase> {};

TEST_P(SmtpSecurity, Dialogue)
{
    const SmtpCase& row = GetParam();
    // The peer comes first because Aim needs its port; it is also destroyed after the client.
    TlsPeer peer(row.script, LoopbackCertificate());
    TSmtpClient client;
    Aim(client, peer, "bob", row.security);
    client.CommandReplyTimeOut = 5000;
    client.Password = "s3cret";
    client.RequireLogin = row.login;
    client.ReportLevel = 16;
    std::vector<std::string> statuses;
    client.OnStatus = [&](TSockClient&, const std::string& status) { statuses.push_back(status); };

    // When Connect throws, Disconnect is skipped, so the QUIT in a failing row can only come from
    // Connect.
    const std::string error = ErrorOf([&] {
        client.Connect();
        client.Disconnect();
    });

    EXPECT_EQ(error, row.error);
    // Holds on both paths: after Disconnect, and after a Connect that failed halfway.
    EXPECT_FALSE(client.IsConnected());
    // The peer's records are compared only once its script has ended; before that they could be
    // incomplete.
    ASSERT_TRUE(peer.WaitFinished());
    EXPECT_EQ(peer.Mismatches(), Script{});
    EXPECT_EQ(peer.Plain(), row.plain);
    // Runs even if the comparison above failed, so a password sent in clear is reported by itself.
    EXPECT_EQ(peer.Plain().find("s3cret"), std::string::npos);
    // Not in any status either, as it is or as PLAIN and LOGIN send it.
    for (const std::string& status : statuses)
        for (const char* secret : {"s3cret", "AGJgJvQlQ1YxODQ=", "czNjcmV0"})
            EXPECT_EQ(status.find(secret), std::string::npos) << status;
}

// Where QUIT appears tells how far the client got: after a refused STARTTLS it is in the plain
// column, after a refused login it is missing there because it went through TLS. A refused
// STARTTLS gives the server's reply with its line end as the error, a refused login gives it
// trimmed behind "Login refused: ".
INSTANTIATE_TEST_SUITE_P(
    Rows, SmtpSecurity,
    testing::Values(
        SmtpCase{"StartTlsWithPlainLogin", TSecurity::StartTls, true,
                 Join({kSmtpGreeting, kStartTls, kEhloInside, kAuthPlain, kSmtpQuit}), "",
                 "EHLO [127.0.0.1]\r\nSTARTTLS\r\n"},
        SmtpCase{"StartTlsWithoutLogin", TSecurity::StartTls, false,
                 Join({kSmtpGreeting, kStartTls, kEhloInside, kSmtpQuit}), "", "EHLO [127.0.0.1]\r\nSTARTTLS\r\n"},
        SmtpCase{"LoginMechanismWhenPlainIsNotOffered", TSecurity::StartTls, true,
                 Join({kSmtpGreeting, kStartTls,
                       {kEhlo, "S: 250-mail.test", "S: 250 AUTH LOGIN", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6",
                        "C: Ym9i", "S: 334 UGFzc3dvcmQ6", "C: czNjcmV0", "S: 235 2.7.0 accepted"},
                       kSmtpQuit}),
                 "", "EHLO [127.0.0.1]\r\nSTARTTLS\r\n"},
        SmtpCase{"ImplicitTlsWithLogin", TSecurity::Tls, true,
                 Join({{"T"}, kSmtpGreeting, kAuthPlain, kSmtpQuit}), "", ""},
        SmtpCase{"ImplicitTlsSaysEhloWithoutLogin", TSecurity::Tls, false, Join({{"T"}, kSmtpGreeting, kSmtpQuit}),
                 "", ""},
        SmtpCase{"NoStartTlsOffered", TSecurity::StartTls, true,
                 Join({{"S: 220 mail.test ready", kEhlo, "S: 250-mail.test", "S: 250 AUTH PLAIN"}, kSmtpQuit}),
                 "Server offers no STARTTLS", "EHLO [127.0.0.1]\r\nQUIT\r\n"},
        SmtpCase{"StartTlsRefused", TSecurity::StartTls, true,
                 Join({kSmtpGreeting, {"C: STARTTLS", "S: 454 4.7.0 TLS not available"}, kSmtpQuit}),
                 "454 4.7.0 TLS not available\r\n", "EHLO [127.0.0.1]\r\nSTARTTLS\r\nQUIT\r\n"},
        SmtpCase{"LoginRefused", TSecurity::StartTls, true,
                 Join({kSmtpGreeting, kStartTls, kEhloInside,
                       {"C: AUTH PLAIN AGJgJvQlQ1YxODQ=", "S: 535 5.7.8 credentials invalid"}, kSmtpQuit}),
                 "Login refused: 535 5.7.8 credentials invalid", "EHLO [127.0.0.1]\r\nSTARTTLS\r\n"},
        SmtpCase{"NoLoginOfferedInsideTls", TSecurity::StartTls, true,
                 Join({kSmtpGreeting, kStartTls, {kEhlo, "S: 250 mail.test"}, kSmtpQuit}),
                 "Server offers no login by AUTH PLAIN or LOGIN", "EHLO [127.0.0.1]\r\nSTARTTLS\r\n"},
        // The offers made before TLS count for nothing once it stands.
        SmtpCase{"OffersBeforeTlsAreForgotten", TSecurity::StartTls, true,
                 Join({kSmtpGreeting, kStartTls, {kEhlo, "S: 250-mail.test", "S: 250 SIZE 1000"}, kSmtpQuit}),
                 "Server offers no login by AUTH PLAIN or LOGIN", "EHLO [127.0.0.1]\r\nSTARTTLS\r\n"},
        // Were the injected line read inside TLS, it would stand for the EHLO reply,
        // which offers no login.
        SmtpCase{"ExtraLineWithTheGoAheadIsDiscarded", TSecurity::StartTls, true,
                 Join({kSmtpGreeting, {"C: STARTTLS", "R: 220 go ahead\r\n250 injected\r\n", "T"}, kEhloInside,
                       kAuthPlain, kSmtpQuit}),
                 "", "EHLO [127.0.0.1]\r\nSTARTTLS\r\n"},
        SmtpCase{"LoginWithoutTlsSendsNothing", TSecurity::None, true, {},
                 "Login needs a secure connection: choose TLS or STARTTLS", ""}),
    [](const testing::TestParamInfo<SmtpCase>& row) { return std::string(row.param.name); });

TEST(SmtpSecurity, SilenceDuringTheHandshakeTimesOutThenTheNextAttemptWorks)
{
    // Two sessions for one client: the first falls silent after the go-ahead for 1500, well past
    // the client's 300, and the second runs through. RequireLogin is left alone, and the script
    // accordingly has no AUTH.
    TlsPeer peer(Join({kSmtpGreeting, {"C: STARTTLS", "S: 220 go ahead", "W: 1500", "X"}, kSmtpGreeting, kStartTls,
                       kEhloInside, kSmtpQuit}),
                 LoopbackCertificate());
    TSmtpClient client;
    Aim(client, peer, "bob", TSecurity::StartTls);
    // This is the limit that has to end the handshake; TimeOut is still 5000 from Aim and would
    // outlast the peer's silence.
    client.CommandReplyTimeOut = 300;

    EXPECT_EQ(ErrorOf([&] { client.Connect(); }), "TLS handshake timed out");
    // The failure is put down to the TLS step, not to the STARTTLS command, which the server had
    // accepted.
    EXPECT_EQ(client.LastFailure().Step, TSmtpStep::Tls);
    EXPECT_FALSE(client.IsConnected());

    // Raised again so that the real handshake of the second attempt is not cut short.
    client.CommandReplyTimeOut = 5000;
    EXPECT_EQ(ErrorOf([&] {
                  client.Connect();
                  client.Disconnect();
              }),
              "");
    ASSERT_TRUE(peer.WaitFinished());
    EXPECT_EQ(peer.Mismatches(), Script{});
}

TEST(SmtpSecurity, AbortDuringTheHandshakeEndsItAtOnce)
{
    // The silence of 3000 is longer than the 2 s allowed below, so a Connect that merely waited
    // for the peer would fail the test.
    TlsPeer peer(Join({kSmtpGreeting, {"C: STARTTLS", "S: 220 go ahead", "W: 3000"}}), LoopbackCertificate());
    TSmtpClient client;
    Aim(client, peer, "bob", TSecurity::StartTls);
    // Set before Connect, which blocks; the timer can fire only because Connect keeps Qt events
    // running while it waits. With the client as context, the call is dropped if the client is
    // gone.
    QTimer::singleShot(300, &client, [&] { client.Abort(); });

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { client.Connect(); }), "TLS handshake aborted");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(client.IsConnected());
}

// ---- POP3 ----

const Script kPopGreeting = {"S: +OK POP3 ready"};
// The reply runs over several lines up to the lone ".", and the client has to find STLS among
// them.
const Script kCapaWithStls = {"C: CAPA", "S: +OK capabilities", "S: TOP", "S: STLS", "S: USER", "S: ."};
// No second CAPA follows the handshake, unlike the second EHLO in SMTP: the login comes next.
const Script kStls = {"C: STLS", "S: +OK begin TLS", "T"};
// Connect includes the STAT, whose "3 1200" gives the message count of 3 that the test checks.
const Script kPopLogin = {"C: USER pat", "S: +OK", "C: PASS pop-secret", "S: +OK in", "C: STAT", "S: +OK 3 1200"};
const Script kPopQuit = {"C: QUIT", "S: +OK bye"};

// There is no login column as in SmtpCase: a session that gets past the security step goes on to
// USER and PASS.
struct PopCase {
    const char* name;
    TSecurity security;
    Script script;
    std::string error;
    std::string plain;
};

class Pop3Security : public testing::TestWithParam<PopCase> {};

TEST_P(Pop3Security, Dialogue)
{
    const PopCase& row = GetParam();
    TlsPeer peer(row.script, LoopbackCertificate());
    TPop3Client client;
    Aim(client, peer, "pat", row.security);
    client.ReplyTimeOut = 5000;
    client.Password = "pop-secret";
    client.ReportLevel = 16;
    std::vector<std::string> statuses;
    client.OnStatus = [&](TSockClient&, const std::string& status) { statuses.push_back(status); };

    // The count is checked between the two calls, so only rows whose Connect succeeds reach it.
    const std::string error = ErrorOf([&] {
        client.Connect();
        EXPECT_EQ(client.MessageCount(), 3);
        client.Disconnect();
    });
    // USER and PASS send the password as it is, so there is no encoded form to look for.
    for (const std::string& status : statuses)
        EXPECT_EQ(status.find("pop-secret"), std::string::npos) << status;

    EXPECT_EQ(error, row.error);
    ASSERT_TRUE(peer.WaitFinished());
    EXPECT_EQ(peer.Mismatches(), Script{});
    // This also proves that USER and PASS stayed inside TLS, since the column holds nothing beyond
    // CAPA, STLS and QUIT.
    EXPECT_EQ(peer.Plain(), row.plain);
}

// A CAPA answered with -ERR counts like a list without STLS: both end in the same error and a QUIT
// in clear, with no login tried. With implicit TLS no CAPA is sent.
INSTANTIATE_TEST_SUITE_P(
    Rows, Pop3Security,
    testing::Values(
        PopCase{"ImplicitTls", TSecurity::Tls, Join({{"T"}, kPopGreeting, kPopLogin, kPopQuit}), "", ""},
        PopCase{"Stls", TSecurity::StartTls, Join({kPopGreeting, kCapaWithStls, kStls, kPopLogin, kPopQuit}), "",
                "CAPA\r\nSTLS\r\n"},
        PopCase{"StlsInAnyLetterCase", TSecurity::StartTls,
                Join({kPopGreeting, {"C: CAPA", "S: +OK", "S: stls", "S: ."}, kStls, kPopLogin, kPopQuit}), "",
                "CAPA\r\nSTLS\r\n"},
        PopCase{"NoStlsOffered", TSecurity::StartTls,
                Join({kPopGreeting, {"C: CAPA", "S: +OK", "S: USER", "S: ."}, kPopQuit}), "Server offers no STLS",
                "CAPA\r\nQUIT\r\n"},
        PopCase{"NoCapa", TSecurity::StartTls, Join({kPopGreeting, {"C: CAPA", "S: -ERR unknown command"}, kPopQuit}),
                "Server offers no STLS", "CAPA\r\nQUIT\r\n"},
        PopCase{"StlsRefused", TSecurity::StartTls,
                Join({kPopGreeting, kCapaWithStls, {"C: STLS", "S: -ERR not now"}, kPopQuit}), "-ERR not now\r\n",
                "CAPA\r\nSTLS\r\nQUIT\r\n"},
        // Were the injected line read inside TLS, every later reply would be one late
        // and STAT would read "+OK in".
        PopCase{"ExtraLineWithTheGoAheadIsDiscarded", TSecurity::StartTls,
                Join({kPopGreeting, kCapaWithStls, {"C: STLS", "R: +OK begin TLS\r\n+OK injected\r\n", "T"}, kPopLogin,
                      kPopQuit}),
                "", "CAPA\r\nSTLS\r\n"}),
    [](const testing::TestParamInfo<PopCase>& row) { return std::string(row.param.name); });

TEST(Pop3Security, SilenceDuringTheHandshakeTimesOutThenTheNextAttemptWorks)
{
    // The second session starts over with greeting and CAPA, so nothing learned in the failed
    // attempt may be reused.
    TlsPeer peer(Join({kPopGreeting, kCapaWithStls, {"C: STLS", "S: +OK begin TLS", "W: 1500", "X"}, kPopGreeting,
                       kCapaWithStls, kStls, kPopLogin, kPopQuit}),
                 LoopbackCertificate());
    TPop3Client client;
    Aim(client, peer, "pat", TSecurity::StartTls);
    client.Password = "pop-secret";
    // Shorter than the peer's silence of 1500, yet it also bounds the replies before the
    // handshake.
    client.ReplyTimeOut = 300;

    EXPECT_EQ(ErrorOf([&] { client.Connect(); }), "TLS handshake timed out");
    EXPECT_FALSE(client.IsConnected());

    client.ReplyTimeOut = 5000;
    EXPECT_EQ(ErrorOf([&] {
                  client.Connect();
                  client.Disconnect();
              }),
              "");
    ASSERT_TRUE(peer.WaitFinished());
    // Covers both sessions, so a stray command after the time-out would show here too.
    EXPECT_EQ(peer.Mismatches(), Script{});
}

} // namespace
