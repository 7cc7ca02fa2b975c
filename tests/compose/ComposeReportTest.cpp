// What the compose window tells the user during and after a send: the progress in the
// result label, and why a send failed, against scripted servers on port 25.
#include "tests/compose/ComposeFixture.h"
#include "tests/support/MailReader.h"
#include "tests/support/Script.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TlsPeer.h"
#include "tests/support/TestCertificates.h"
#include "transport/smtp/SmtpClient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gmock/gmock.h>
#include <optional>
#include <ostream>

namespace {

// The port a send uses while the setup window's port field is left alone, so the plain scripts
// have to listen here.
constexpr uint16_t kSmtpPort = 25;
// The password and the message text are unusual enough that finding either in a reason can only
// mean that it leaked.
const char* const kPassword = "pw-never-shown";
const char* const kMessageText = "words meant for bob only";

// The dialogue up to the point where a row's server does something of its own.
const std::vector<std::string> kGreeting = {"S: 220 peer.test ready", "C: HELO sender.test", "S: 250 hello"};
// Starts with RSET, which the client sends before each envelope, and stops short of DATA, so that
// a row can add its own ending.
const std::vector<std::string> kEnvelope = {"C: RSET", "S: 250 reset", "C: MAIL FROM:<ann@sender.test>",
                                            "S: 250 sender ok", "C: RCPT TO:<bob@receiver.test>",
                                            "S: 250 recipient ok"};


// Leaves a mail ready to go, with account, recipient, subject and text, so a test only has to
// provide the server and press SEND. A test with other needs overwrites single setup fields before
// that.
class ComposeReportTest : public ComposeFixture {
protected:
    ComposeReportTest()
    {
        // The last argument, the user name, is what the client gives in its HELO line; the scripts
        // wait for exactly that name.
        SetAccount("127.0.0.1", "ann@sender.test", "sender.test");
        Find<QLineEdit>(setup_.get(), "e_isppassword")->setText(QString::fromLatin1(kPassword));
        compose_->show();
        compose_->SetRecipient("bob@receiver.test");
        QTest::keyClicks(Compose<QLineEdit>("e_subject"), QStringLiteral("Report"));
        TypeMessage({kMessageText});
    }
    // The lookup hook is shared by all sockets of the program. It is cleared after every test, so
    // a replacement cannot leak into the next one, even when a test stops early.
    ~ComposeReportTest() override { TSockClient::SetHostLookupForTesting(nullptr); }

    std::string Reason() const { return Caption("l_sendreason"); }
    std::string Tooltip() const { return Compose<QLabel>("l_sendresult")->toolTip().toStdString(); }
};

// One way for a send to fail, with the exact text the user gets to read. The name becomes part of
// the test's name, so it has to be unique and made of letters and digits.
struct FailureCase {
    const char* name;
    std::optional<std::vector<std::string>> script; // nothing: no server listens
    std::string reason;
};

// GoogleTest finds this through the argument's namespace and prints the row's name where it would
// otherwise dump its bytes.
void PrintTo(const FailureCase& row, std::ostream* out)
{
    *out << row.name;
}

class SendFailureTest : public ComposeReportTest, public testing::WithParamInterface<FailureCase> {};

// The label keeps its fixed text; the line under it and its tooltip say why, with the
// server's own reply, and never the password or the message.
TEST_P(SendFailureTest, SaysWhyInTheLineUnderTheResult)
{
    // Built only for rows with a script. With no server on the port, the connection is refused,
    // which is what the first row needs.
    std::optional<ScriptedServer> server;
    if (GetParam().script)
        server.emplace(*GetParam().script, ScriptedServerOptions{.port = kSmtpPort});
    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), "MESSAGE FAILED, TRY AGAIN");
    EXPECT_EQ(Reason(), GetParam().reason);
    // The line under the result and the tooltip must carry the same text.
    EXPECT_EQ(Tooltip(), GetParam().reason);
    EXPECT_THAT(Reason(), testing::Not(testing::HasSubstr(kPassword)));
    EXPECT_THAT(Reason(), testing::Not(testing::HasSubstr(kMessageText)));
    if (server) {
        // Waits until the script has run to its end. Only then does the empty list below prove
        // that the client sent every expected line, including the QUIT in rows that have one.
        EXPECT_TRUE(server->WaitFinished());
        EXPECT_EQ(server->Mismatches(), std::vector<std::string>{});
    }
}

// The rows follow the dialogue from connecting to the reply after the message, each breaking it
// one step later or in another way. In RecipientRefused the client still sends DATA after the 550
// and gets a 554; the reason must name the 550, the cause, and not the later reply. The line in
// ReplyMakesNoSense lacks the three-digit code that starts an SMTP reply, so it is shown as it
// came.
INSTANTIATE_TEST_SUITE_P(
    Replies, SendFailureTest,
    testing::Values(
        FailureCase{"NothingListens", std::nullopt,
                    "Could not reach the server \"127.0.0.1\": it refused the connection."},
        FailureCase{"GreetingRefused", Join({{"S: 554 no service for you", "C: QUIT", "S: 221 bye"}}),
                    "The server turned the connection away: 554 no service for you"},
        FailureCase{"HeloRefused",
                    Join({{"S: 220 peer.test ready", "C: HELO sender.test", "S: 501 5.5.4 bad name", "C: QUIT",
                             "S: 221 bye"}}),
                    "The server refused the greeting with your user name: 501 5.5.4 bad name"},
        FailureCase{"SenderRefused",
                    Join({kGreeting, {"C: RSET", "S: 250 reset", "C: MAIL FROM:<ann@sender.test>",
                                        "S: 553 5.7.1 sender address rejected"}}),
                    "The server refused the sender \"ann@sender.test\": 553 5.7.1 sender address rejected"},
        FailureCase{"RecipientRefused",
                    Join({kGreeting, {"C: RSET", "S: 250 reset", "C: MAIL FROM:<ann@sender.test>", "S: 250 ok",
                                        "C: RCPT TO:<bob@receiver.test>", "S: 550 5.1.1 User unknown", "C: DATA",
                                        "S: 554 5.5.1 no valid recipients"}}),
                    "The server refused the recipient \"bob@receiver.test\": 550 5.1.1 User unknown"},
        FailureCase{"MessageRefused",
                    Join({kGreeting, kEnvelope, {"C: DATA", "S: 354 go ahead", "D", "S: 552 5.3.4 too big"}}),
                    "The server refused the message: 552 5.3.4 too big"},
        FailureCase{"ConnectionDropped", Join({kGreeting, {"C: RSET", "X"}}),
                    "The connection to the server dropped."},
        FailureCase{"ReplyMakesNoSense", Join({kGreeting, {"C: RSET", "S: hello there"}}),
                    "The server's reply made no sense: hello there"}),
    [](const auto& row) { return std::string(row.param.name); });

// With STARTTLS or login chosen: what the server would not do, or what TLS found.
struct SecureFailureCase {
    // Also passed on as the name for the certificate that is made for the row.
    const char* name;
    // The visible text of the entry in the security box, by which it is selected; it has to match
    // exactly.
    const char* security;
    bool login;
    // An empty script means that no peer is started at all.
    std::vector<std::string> script;
    // Decides whether the client accepts the certificate, and with it which mismatches the peer is
    // expected to note.
    TestCertificates::Issuer issuer;
    std::string reason; // FP stands for the certificate's SHA-256 fingerprint
};

void PrintTo(const SecureFailureCase& row, std::ostream* out)
{
    *out << row.name;
}

class SecureSendFailureTest : public ComposeReportTest, public testing::WithParamInterface<SecureFailureCase> {};

// Runs the row against a peer that speaks TLS, after putting security, port and login into the
// setup window. Besides the reason, it checks that the message text has not reached the peer, as
// every row fails before the message is due.
TEST_P(SecureSendFailureTest, SaysWhyInTheLineUnderTheResult)
{
    const SecureFailureCase& row = GetParam();
    const TestCertificates::Server certificate =
        TrustedTestCertificates().MakeServer(row.name, {"127.0.0.1"}, row.issuer);
    std::optional<TlsPeer> peer;
    if (!row.script.empty())
        peer.emplace(row.script, certificate);
    auto* security = Find<QComboBox>(setup_.get(), "cb_smtpsecurity");
    security->setCurrentIndex(security->findText(QLatin1String(row.security)));
    // The peer chooses its own port, so the field is filled from it. Without a peer the field gets
    // the usual 25.
    Find<QLineEdit>(setup_.get(), "e_smtpport")->setText(QString::number(peer ? peer->Port() : kSmtpPort));
    Find<QCheckBox>(setup_.get(), "c_smtpauth")->setChecked(row.login);

    Click("b_send");

    std::string reason = row.reason;
    // The fingerprint is known only once the certificate has been made, so the row carries a
    // placeholder. Rows without one pass through unchanged. Only the first FP is replaced, so no
    // other text in a reason may contain these two letters before it.
    if (const size_t at = reason.find("FP"); at != std::string::npos)
        reason.replace(at, 2, certificate.fingerprint);
    EXPECT_EQ(Caption("l_sendresult"), "MESSAGE FAILED, TRY AGAIN");
    EXPECT_EQ(Reason(), reason);
    EXPECT_THAT(Reason(), testing::Not(testing::HasSubstr(kPassword)));
    if (peer) {
        EXPECT_TRUE(peer->WaitFinished());
        // A certificate refused: the client's alert ends the peer's handshake.
        if (row.issuer == TestCertificates::Issuer::TrustedCa) {
            EXPECT_EQ(peer->Mismatches(), std::vector<std::string>{});
        } else {
            // Exactly one mismatch may be noted, and it has to be the alert; anything further
            // would mean that the client went on after refusing the certificate.
            EXPECT_THAT(peer->Mismatches(), testing::ElementsAre(testing::HasSubstr("alert unknown ca")));
        }
        // Covers both what was sent in the clear and what went through TLS.
        EXPECT_THAT(peer->Plain() + peer->Secure(), testing::Not(testing::HasSubstr(kMessageText)));
    }
}

// In a reply of several lines, a hyphen after the code announces another line and a space marks
// the last. The offer of STARTTLS is therefore the end of the reply to EHLO.
const std::vector<std::string> kOffers = {"S: 220 peer.test ready", "C: EHLO [127.0.0.1]", "S: 250-peer.test",
                                          "S: 250 STARTTLS"};
const std::vector<std::string> kQuit = {"C: QUIT", "S: 221 bye"};

// In the first two rows the client leaves with QUIT instead of going on without encryption.
// LoginRefused chooses TLS, so its handshake step comes before the greeting, whereas with STARTTLS
// it follows the 220 reply to the command. LoginWithoutSecurity has no peer: an attempt to connect
// would give the reason for an unreachable server, so the text about login shows that the send is
// refused before connecting.
INSTANTIATE_TEST_SUITE_P(
    Security, SecureSendFailureTest,
    testing::Values(
        SecureFailureCase{"NoStartTlsOffered", "STARTTLS", false,
                          Join({{"S: 220 peer.test ready", "C: EHLO [127.0.0.1]", "S: 250 peer.test"}, kQuit}),
                          TestCertificates::Issuer::TrustedCa, "Server offers no STARTTLS"},
        SecureFailureCase{"StartTlsRefused", "STARTTLS", false,
                          Join({kOffers, {"C: STARTTLS", "S: 454 4.7.0 TLS not available"}, kQuit}),
                          TestCertificates::Issuer::TrustedCa, "The server refused STARTTLS: 454 4.7.0 TLS not available"},
        SecureFailureCase{"CertificateNotTrusted", "STARTTLS", false,
                          Join({kOffers, {"C: STARTTLS", "S: 220 go ahead", "T"}}),
                          TestCertificates::Issuer::UntrustedCa,
                          "Server certificate not trusted (unable to get local issuer certificate); its SHA-256 "
                          "fingerprint is FP"},
        SecureFailureCase{"LoginRefused", "TLS", true,
                          Join({{"T", "S: 220 peer.test ready", "C: EHLO [127.0.0.1]", "S: 250-peer.test",
                                   "S: 250 AUTH PLAIN", "C: AUTH PLAIN AHNlbmRlci50ZXN0AHB3LW5ldmVyLXNob3du",
                                   "S: 535 5.7.8 no"},
                                  kQuit}),
                          TestCertificates::Issuer::TrustedCa, "The server refused the login: 535 5.7.8 no"},
        SecureFailureCase{"LoginWithoutSecurity", "None", true, {}, TestCertificates::Issuer::TrustedCa,
                          "Login needs a secure connection: choose TLS or STARTTLS"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ComposeReportTest, NameNotFoundSaysWhereToLook)
{
    // Answers each lookup at once with "host not found", so the test depends neither on the
    // network nor on a name server's answer.
    TSockClient::SetHostLookupForTesting([](const std::string&, std::function<void(const QHostInfo&)> done) {
        QHostInfo none;
        none.setError(QHostInfo::HostNotFound);
        done(none);
    });
    // Replaces the numeric address set by the fixture, since only a name needs a lookup.
    SetAccount("smtp.nowhere.test", "ann@sender.test", "sender.test");
    Click("b_send");
    EXPECT_EQ(Reason(), "Could not reach the server \"smtp.nowhere.test\": no server of that name was found. "
                        "Check \"SMTP address\" in Setup.");
}

TEST_F(ComposeReportTest, SuccessClearsTheReasonOfTheFailureBefore)
{
    Click("b_send"); // nothing listens
    // Makes sure there is a reason to clear; otherwise the checks at the end would pass without
    // showing anything.
    ASSERT_FALSE(Reason().empty());
    // Created after the first press, which must find the port closed.
    ScriptedServer server(Join({kGreeting, kEnvelope,
                                  {"C: DATA", "S: 354 go ahead", "D", "S: 250 queued", "C: QUIT", "S: 221 bye"}}),
                          ScriptedServerOptions{.port = kSmtpPort});
    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), "MESSAGE SENT");
    EXPECT_EQ(Reason(), "");
    EXPECT_EQ(Tooltip(), "");
}

// One look at the result label: what it said, and when.
struct Shown {
    std::string text;
    qint64 at; // ms since SEND
};

// A server that takes the message slowly: the label counts up by the bytes the socket
// has taken, no more often than every 100 ms, reaches 100 % while the server still
// holds back its reply, and then gives the result.
TEST_F(ComposeReportTest, ProgressCountsUpWhileTheServerReadsSlowly)
{
    const std::string path = (Folder() / "picture.bin").string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before it is attached. At 32 KiB per read, its 6 MiB take at least 192 reads; with 2
    // ms of pause each that is nearly 0.4 s, and more once the attachment is encoded. This leaves
    // room for several updates 100 ms apart.
    std::ofstream(path, std::ios::binary) << RandomBytes(6 * 1024 * 1024, 11);
    ChooseAttachment("l_attach1", path);
    ScriptedServer server(Join({kGreeting, kEnvelope,
                                  {"C: DATA", "S: 354 go ahead", "D", "W: 400", "S: 250 queued", "C: QUIT",
                                   "S: 221 bye"}}),
                          ScriptedServerOptions{.port = kSmtpPort, .readChunk = 32 * 1024,
                                                .readPause = std::chrono::milliseconds(2)});
    std::vector<Shown> shown;
    QElapsedTimer clock;
    QTimer look;
    // The click on SEND returns only after the send, but timers keep firing while it waits. That
    // is how the label can be sampled in the meantime.
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        const std::string text = Caption("l_sendresult");
        if (shown.empty() || shown.back().text != text)
            shown.push_back({text, clock.elapsed()});
    });
    look.start(2);
    // Started before the click, so it is running when the first sample asks for the elapsed time.
    clock.start();
    Click("b_send");
    look.stop();

    EXPECT_EQ(Caption("l_sendresult"), "MESSAGE SENT");
    // Four texts are the least that can satisfy the checks below: 0 %, something in between, 100 %
    // and the final result.
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.front().text, "SENDING 0 %");
    std::vector<int> percents;
    std::vector<qint64> times;
    for (const Shown& text : shown) {
        int percent = -1;
        // "SENDING 37 %" yields one number and is kept. "MESSAGE SENT" already differs in its
        // first letter, yields none and is skipped.
        if (std::sscanf(text.text.c_str(), "SENDING %d %%", &percent) != 1)
            continue;
        percents.push_back(percent);
        times.push_back(text.at);
    }
    // At most one update per 100 ms. The label is only sampled, and a busy machine can
    // delay a sample, so the bound is on the updates over the whole span, not each gap.
    ASSERT_FALSE(times.empty());
    // Compares the steps between updates with the time they took. For example, 9 updates from 5 ms
    // to 805 ms are 8 steps, and 800 / 100 + 1 allows 9. The extra one makes up for the rounding
    // down and for a first sample that came late.
    EXPECT_LE(static_cast<qint64>(times.size()) - 1, (times.back() - times.front()) / 100 + 1);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    // Rules out a label that jumps from 0 straight to 100.
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }));
    EXPECT_EQ(shown.back().text, "MESSAGE SENT");
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
}

} // namespace
