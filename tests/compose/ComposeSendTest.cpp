// Sending from the compose window to port 25 on loopback: the real SMTP server
// (aiosmtpd, read back with Python's email package) for whole messages, and a small
// in-process peer for the moments a real server does not show (a send still waiting,
// a refused QUIT).
#include "tests/compose/ComposeFixture.h"
#include "platform/Clock.h"
#include "platform/MailDate.h"
#include "platform/Maker.h"
#include "tests/support/MailReader.h"
#include "tests/support/RecordingRelay.h"
#include "tests/support/SmtpStoreServer.h"
#include "tests/support/TestCertificates.h"
#include "transport/smtp/SmtpClient.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>

namespace {

constexpr uint16_t kSmtpPort = 25;
const char* const kSent = "MESSAGE SENT";
const char* const kFailed = "MESSAGE FAILED, TRY AGAIN";

std::vector<std::string> Signature()
{
    return {" ", "This message was sent using Velmora Postvane.", "Get it at http://" + platform::MakerWebHost()};
}




struct AttachedFile {
    std::string filename;
    std::string bytes;
};

void ExpectAttachments(const QJsonObject& seen, const std::vector<AttachedFile>& files)
{
    const QJsonArray parts = seen.value(QLatin1String("attachments")).toArray();
    ASSERT_EQ(parts.size(), static_cast<qsizetype>(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        const QJsonObject part = parts[static_cast<qsizetype>(i)].toObject();
        EXPECT_EQ(JsonText(part, "filename"), files[i].filename);
        EXPECT_EQ(part.value(QLatin1String("size")).toInteger(), static_cast<qint64>(files[i].bytes.size()));
        EXPECT_EQ(JsonText(part, "sha256"), Sha256(files[i].bytes)) << files[i].filename;
    }
}

// An SMTP peer on port 25 in this thread (the window's waits keep its events going).
// It answers every command until the first one that starts with silentFrom, and from
// then on only QUIT; silentFrom "GREETING" keeps even the greeting back.
class Port25Peer : public QObject {
public:
    explicit Port25Peer(std::string silentFrom, std::string quitReply = "221 bye")
        : silentFrom_(std::move(silentFrom)), quitReply_(std::move(quitReply))
    {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, kSmtpPort)) << server_.errorString().toStdString();
        connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
    }

    int Connections() const { return connections_; }
    bool ClientClosed() const { return closed_; }
    const std::vector<std::string>& Commands() const { return commands_; }
    bool Silent() const { return silent_; }
    // From the next connection on, every command is answered.
    void Speak()
    {
        silentFrom_.clear();
        silent_ = false;
    }

private:
    void Accept()
    {
        QTcpSocket* socket = server_.nextPendingConnection();
        ++connections_;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Answer(*socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { closed_ = true; });
        silent_ = silentFrom_ == "GREETING";
        if (!silent_)
            socket->write("220 peer.test ready\r\n");
    }
    void Answer(QTcpSocket& socket)
    {
        while (socket.canReadLine()) {
            const std::string line = socket.readLine().trimmed().toStdString();
            if (inData_) {
                if (line == ".") {
                    inData_ = false;
                    socket.write("250 accepted\r\n");
                }
                continue;
            }
            commands_.push_back(line);
            if (!silentFrom_.empty() && line.rfind(silentFrom_, 0) == 0)
                silent_ = true;
            if (line.rfind("QUIT", 0) == 0) {
                if (!quitReply_.empty()) // an empty reply: the peer never answers QUIT
                    socket.write(QByteArray::fromStdString(quitReply_ + "\r\n"));
            } else if (silent_)
                continue;
            else if (line.rfind("DATA", 0) == 0) {
                inData_ = true;
                socket.write("354 go ahead\r\n");
            } else {
                socket.write("250 ok\r\n");
            }
        }
    }

    QTcpServer server_;
    std::string silentFrom_;
    std::string quitReply_;
    bool silent_ = false;
    bool inData_ = false;
    bool closed_ = false;
    int connections_ = 0;
    std::vector<std::string> commands_;
};

class ComposeSendTest : public ComposeFixture {
protected:
    ComposeSendTest() { SetAccount("127.0.0.1", "ann@sender.test", "sender.test"); }
    ~ComposeSendTest() override { TSockClient::SetHostLookupForTesting(nullptr); }

    // A file at a full path outside the working folder, as a file dialog gives it.
    std::string PutOutside(const std::string& name, const std::string& bytes) const
    {
        const std::string path = outside_.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    void Compose(const std::string& to, const std::string& subject, const std::vector<std::string>& lines)
    {
        compose_->show();
        compose_->SetRecipient(to);
        Compose<QLineEdit>("e_subject")->clear();
        QTest::keyClicks(Compose<QLineEdit>("e_subject"), QString::fromStdString(subject));
        TypeMessage(lines);
    }
    using ComposeFixture::Compose;

    // Runs `during` once, from the event loop, as soon as `ready` holds while SEND runs.
    void SendAndMeanwhile(const std::function<bool()>& ready, const std::function<void()>& during)
    {
        bool done = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (done || !ready())
                return;
            done = true;
            during();
        });
        poll.start(5);
        Click("b_send");
        EXPECT_TRUE(done) << "the send ended before it could be interrupted";
    }

    QTemporaryDir outside_;
};

} // namespace

// How the account reaches its SMTP server: in clear to port 25 as the Part has it, or
// over STARTTLS or implicit TLS with login, to a server on mail.postvane.test. A
// recording relay stands on the port the window connects to.
struct SendSecurity {
    const char* name;
    SmtpStoreServerOptions::Tls server;
    const char* choice; // the setup window's SMTP security
    std::string helo;   // what the server hears as the client's name
};

void PrintTo(const SendSecurity& row, std::ostream* out)
{
    *out << row.name;
}

class ComposeSendOverTest : public ComposeSendTest, public testing::WithParamInterface<SendSecurity> {
protected:
    ComposeSendOverTest() : server_(StartServer())
    {
        // A clock of its own, with its offset from UTC: the Date line is the clock's.
        platform::SetNowForTesting(QDateTime(QDate(2026, 12, 22), QTime(7, 14, 28), QTimeZone(3600)));
        if (Plain())
            return;
        auto* security = Find<QComboBox>(setup_.get(), "cb_smtpsecurity");
        security->setCurrentIndex(security->findText(QLatin1String(GetParam().choice)));
        Find<QLineEdit>(setup_.get(), "e_smtpserver")->setText(QStringLiteral("mail.postvane.test"));
        Find<QLineEdit>(setup_.get(), "e_smtpport")->setText(QString::number(relay_.Port()));
        Find<QLineEdit>(setup_.get(), "e_isppassword")->setText(QStringLiteral("smtp-secret"));
        Find<QCheckBox>(setup_.get(), "c_smtpauth")->setChecked(true);
    }
    ~ComposeSendOverTest() override { platform::SetNowForTesting(std::nullopt); }

    bool Plain() const { return GetParam().server == SmtpStoreServerOptions::Tls::None; }
    std::string Address() const { return Plain() ? "127.0.0.1" : "127.0.0.2"; }
    SmtpStoreServer StartServer() const
    {
        SmtpStoreServerOptions options;
        options.host = Address();
        if (Plain())
            return SmtpStoreServer(0, options);
        options.tls = GetParam().server;
        options.certificate = MailServerCertificate().certificate;
        options.key = MailServerCertificate().key;
        options.user = "sender.test";
        options.password = "smtp-secret";
        return SmtpStoreServer(0, options);
    }
    SmtpStoreServer server_;
    RecordingRelay relay_{Address(), Plain() ? kSmtpPort : uint16_t{0}, Address(), server_.Port()};
};

// The whole path a user takes: the address book slot, the editor, the compose window,
// two attachments (one of 5 MB), SEND; the server keeps what arrived.
TEST_P(ComposeSendOverTest, MessageFromTheAddressBookArrivesWhole)
{
    const SmtpStoreServer& server = server_;
    email_->show();
    QTimer::singleShot(0, editor_.get(), [this] {
        QTest::keyClicks(Find<QLineEdit>(editor_.get(), "e1"), QStringLiteral("bob@receiver.test"));
        auto* name = Find<QLineEdit>(editor_.get(), "e2");
        name->clear();
        QTest::keyClicks(name, QStringLiteral("Bob"));
        QTest::mouseClick(Find<QPushButton>(editor_.get(), "Button1"), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>(email_.get(), "ea1"), Qt::LeftButton);
    ASSERT_TRUE(compose_->isVisible());
    EXPECT_EQ(FieldText("e_address"), "bob@receiver.test");

    QTest::keyClicks(Compose<QLineEdit>("e_subject"), QStringLiteral("Holiday pictures"));
    std::string longLine;
    for (int word = 0; word < 40; ++word)
        longLine += "sunshine" + std::to_string(word) + " ";
    TypeMessage({"Hello Bob,", "", ".", "..two dots", longLine, "See you."});
    const std::string picture = RandomBytes(5 * 1024 * 1024, 7);
    const std::string notes = "line one\r\nline two\r\n";
    ChooseAttachment("l_attach1", PutOutside("beach.jpg", picture));
    PutFile("notes.txt", notes);
    ChooseAttachment("l_attach2", (Folder() / "notes.txt").string());
    std::vector<std::string> body = compose_->MessageLines();
    ASSERT_GT(body.size(), 6u) << "the long line wraps";

    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), kSent);
    EXPECT_FALSE(Animating());
    ASSERT_TRUE(server.WaitForMessages(1));
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].heloName, GetParam().helo);
    EXPECT_EQ(messages[0].mailFrom, "ann@sender.test");
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"bob@receiver.test"});

    const QJsonObject seen = ReadAsMailReader(messages[0].data, Folder());
    EXPECT_NE(messages[0].data.find("From: <ann@sender.test>\r\n"), std::string::npos);
    EXPECT_NE(messages[0].data.find("\r\nDate: Tue, 22 Dec 2026 07:14:28 +0100\r\n"), std::string::npos);
    EXPECT_EQ(JsonText(seen, "to"), "bob@receiver.test");
    EXPECT_EQ(JsonText(seen, "subject"), "Holiday pictures");
    EXPECT_EQ(JsonText(seen, "contentType"), "multipart/mixed");
    EXPECT_TRUE(seen.value(QLatin1String("defects")).toArray().isEmpty());
    const std::vector<std::string> typed(body.begin(), body.begin() + 4);
    EXPECT_EQ(typed, (std::vector<std::string>{"Hello Bob,", "", ".", "..two dots"}));
    for (const std::string& line : Signature())
        body.push_back(line);
    EXPECT_EQ(TextLines(seen), body);
    ExpectAttachments(seen, {{"beach.jpg", picture}, {"notes.txt", notes}});
    ASSERT_EQ(relay_.FromClients().size(), 1u);
    const std::string clear = RecordingRelay::BeforeTls(relay_.FromClients().front());
    if (Plain()) {
        // The dialogue of the Part, byte for byte.
        EXPECT_EQ(clear.substr(0, clear.find("DATA\r\n") + 6),
                  "HELO sender.test\r\nRSET\r\nMAIL FROM:<ann@sender.test>\r\nRCPT TO:<bob@receiver.test>\r\nDATA\r\n");
        EXPECT_EQ(clear.substr(clear.size() - 11), "\r\n.\r\nQUIT\r\n");
        return;
    }
    EXPECT_EQ(server.AuthAttempts(), std::vector<std::string>{"PLAIN sender.test ok"});
    const bool implicit = GetParam().server == SmtpStoreServerOptions::Tls::Implicit;
    EXPECT_EQ(clear, implicit ? "" : "EHLO [127.0.0.1]\r\nSTARTTLS\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Security, ComposeSendOverTest,
    testing::Values(SendSecurity{"PlainToPort25", SmtpStoreServerOptions::Tls::None, "None", "sender.test"},
                    SendSecurity{"StartTlsWithLogin", SmtpStoreServerOptions::Tls::RequireStartTls, "STARTTLS",
                                 "[127.0.0.1]"},
                    SendSecurity{"ImplicitTlsWithLogin", SmtpStoreServerOptions::Tls::Implicit, "TLS", "[127.0.0.1]"}),
    [](const testing::TestParamInfo<SendSecurity>& row) { return std::string(row.param.name); });

struct AttachmentChoice {
    const char* name;
    bool first;
    bool second;
    std::string contentType;
    size_t parts;
};

void PrintTo(const AttachmentChoice& row, std::ostream* out)
{
    *out << row.name;
}

class AttachmentChoiceTest : public ComposeSendTest, public testing::WithParamInterface<AttachmentChoice> {};

// The same file for both labels is attached twice; a label left alone adds nothing.
TEST_P(AttachmentChoiceTest, LabelsDecideTheParts)
{
    const AttachmentChoice& row = GetParam();
    SmtpStoreServer server(kSmtpPort);
    const std::string bytes = RandomBytes(3000, 3);
    const std::string path = PutOutside("data.bin", bytes);
    if (row.first)
        ChooseAttachment("l_attach1", path);
    if (row.second)
        ChooseAttachment("l_attach2", path);
    Compose("carol@receiver.test", "Parts", {"Text only."});
    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), kSent);
    ASSERT_TRUE(server.WaitForMessages(1));
    const QJsonObject seen = ReadAsMailReader(server.Messages().at(0).data, Folder());
    EXPECT_EQ(JsonText(seen, "contentType"), row.contentType);
    std::vector<std::string> expected{"Text only."};
    for (const std::string& line : Signature())
        expected.push_back(line);
    EXPECT_EQ(TextLines(seen), expected);
    ExpectAttachments(seen, std::vector<AttachedFile>(row.parts, AttachedFile{"data.bin", bytes}));
}

INSTANTIATE_TEST_SUITE_P(Choices, AttachmentChoiceTest,
    testing::Values(AttachmentChoice{"None", false, false, "text/plain", 0},
                    AttachmentChoice{"SecondOnly", false, true, "multipart/mixed", 1},
                    AttachmentChoice{"SameFileTwice", true, true, "multipart/mixed", 2}),
    [](const auto& row) { return std::string(row.param.name); });

// After a failed send the next one names the recipient once and attaches each file
// once: the entries of the failed attempt are not carried over.
TEST_F(ComposeSendTest, FailedSendLeavesNothingBehindForTheNext)
{
    const std::string first = RandomBytes(1000, 1);
    const std::string second = RandomBytes(2000, 2);
    ChooseAttachment("l_attach1", PutOutside("first.bin", first));
    ChooseAttachment("l_attach2", PutOutside("second.bin", second));
    Compose("dave@receiver.test", "Retry", {"Once more."});

    Click("b_send"); // nothing listens on port 25
    EXPECT_EQ(Caption("l_sendresult"), kFailed);
    EXPECT_FALSE(Animating());
    EXPECT_FALSE(compose_->Sending());

    SmtpStoreServer server(kSmtpPort);
    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), kSent);
    ASSERT_TRUE(server.WaitForMessages(1));
    const auto messages = server.Messages();
    EXPECT_EQ(messages.at(0).rcptTo, std::vector<std::string>{"dave@receiver.test"});
    const QJsonObject seen = ReadAsMailReader(messages.at(0).data, Folder());
    EXPECT_EQ(JsonText(seen, "to"), "dave@receiver.test");
    ExpectAttachments(seen, {{"first.bin", first}, {"second.bin", second}});
}

TEST_F(ComposeSendTest, MissingSenderAddressFailsBeforeTheMessageGoesOut)
{
    SmtpStoreServer server(kSmtpPort);
    SetAccount("127.0.0.1", "", "sender.test");
    Compose("erin@receiver.test", "No sender", {"text"});
    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), kFailed);
    EXPECT_FALSE(Animating());
    EXPECT_TRUE(server.Messages().empty());
}

TEST_F(ComposeSendTest, RefusedQuitAfterTheMessageLeavesTheResultEmpty)
{
    Port25Peer peer("", "554 no goodbye");
    Compose("fred@receiver.test", "Quit", {"text"});
    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), "");
    EXPECT_EQ(Caption("l_sendreason"), "The message was sent, but the server refused to end the connection: 554 no goodbye");
    EXPECT_FALSE(Animating());
    ASSERT_FALSE(peer.Commands().empty());
    EXPECT_EQ(peer.Commands().back(), "QUIT");
    QTRY_VERIFY(peer.ClientClosed());
}

struct UnderWayCase {
    const char* name;
    std::string silentFrom;
    // The last command the peer saw ("" for none): a cancelled send, in the greeting or
    // later, is dropped without a QUIT to a server that is not answering.
    std::string lastCommand;
};

void PrintTo(const UnderWayCase& row, std::ostream* out)
{
    *out << row.name;
}

class SendUnderWayTest : public ComposeSendTest, public testing::WithParamInterface<UnderWayCase> {};

// While the server keeps the send waiting, a second SEND changes nothing; CANCEL ends
// the send, reports the failure and closes the window.
TEST_P(SendUnderWayTest, SecondSendIsIgnoredAndCancelStopsTheSend)
{
    const UnderWayCase& row = GetParam();
    Port25Peer peer(row.silentFrom);
    Compose("gina@receiver.test", "Waiting", {"text"});
    std::optional<std::string> resultDuring;
    bool animatingDuring = false;
    SendAndMeanwhile([&] { return peer.Connections() > 0 && peer.Silent(); },
                     [&] {
                         Click("b_send");
                         resultDuring = Caption("l_sendresult");
                         animatingDuring = Animating();
                         EXPECT_TRUE(compose_->SmtpClient().IsConnected());
                         EXPECT_EQ(compose_->SmtpClient().PostMessage.ToAddress.size(), 1u);
                         Click("b_cancel");
                     });
    EXPECT_EQ(resultDuring, "SENDING 0 %");
    EXPECT_TRUE(animatingDuring);
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(Caption("l_sendresult"), kFailed);
    EXPECT_EQ(Caption("l_sendreason"), "The send was cancelled.");
    EXPECT_FALSE(Animating());
    EXPECT_FALSE(compose_->isVisible());
    EXPECT_FALSE(compose_->Sending());
    EXPECT_EQ(peer.Commands().empty() ? std::string() : peer.Commands().back(), row.lastCommand);

    // The cancelled attempt must not stand in the way of the next one.
    peer.Speak();
    compose_->show();
    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), kSent);
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(peer.Commands().back(), "QUIT");
}

INSTANTIATE_TEST_SUITE_P(Waits, SendUnderWayTest,
    testing::Values(UnderWayCase{"ForTheGreeting", "GREETING", ""},
                    UnderWayCase{"ForMailFrom", "MAIL", "MAIL FROM:<ann@sender.test>"}),
    [](const auto& row) { return std::string(row.param.name); });

// The server has taken the message and only the goodbye hangs: CANCEL ends the wait at
// once and the send is not reported as failed (the goodbye's error empties the label).
TEST_F(ComposeSendTest, CancelDuringTheGoodbyeDoesNotCallTheSentMessageFailed)
{
    Port25Peer peer("", "");
    Compose("gina@receiver.test", "Waiting", {"text"});
    SendAndMeanwhile([&] { return !peer.Commands().empty() && peer.Commands().back() == "QUIT"; },
                     [&] { Click("b_cancel"); });
    EXPECT_EQ(Caption("l_sendresult"), "");
    EXPECT_FALSE(compose_->Sending());
    EXPECT_FALSE(compose_->isVisible());
    EXPECT_FALSE(compose_->SmtpClient().IsConnected());
}

// Before a connection stands (the name lookup still running), CANCEL ends the send too.
TEST_F(ComposeSendTest, CancelDuringTheNameLookupEndsTheSend)
{
    int lookups = 0;
    TSockClient::SetHostLookupForTesting([&](const std::string&, std::function<void(const QHostInfo&)>) { ++lookups; });
    SetAccount("smtp.sender.test", "ann@sender.test", "sender.test");
    Compose("hank@receiver.test", "Lookup", {"text"});
    SendAndMeanwhile([&] { return lookups > 0; }, [&] { Click("b_cancel"); });
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(Caption("l_sendresult"), kFailed);
    EXPECT_FALSE(compose_->isVisible());
    EXPECT_FALSE(Animating());
}

namespace {

// Text beyond ASCII arrives as an input method commits it (QTest types ASCII only).
void Commit(QWidget* field, const std::string& text)
{
    QInputMethodEvent event;
    event.setCommitString(QString::fromStdString(text));
    QApplication::sendEvent(field, &event);
}

} // namespace

// What a user types beyond ASCII reaches the reader as typed: subject, text and the
// attachment's file name, with nothing 8-bit on the wire.
TEST_F(ComposeSendTest, TextBeyondAsciiArrivesAsTyped)
{
    SmtpStoreServer server(kSmtpPort);
    const std::string subject = "Réunion à Noël 🎄";
    const std::vector<std::string> typed = {"Grüße, Zoé !", "Καλημέρα", "你好", "Bis bald 😀"};
    const std::string fileName = "résumé 😀.txt";
    const std::string bytes = RandomBytes(2000, 5);
    ChooseAttachment("l_attach1", PutOutside(fileName, bytes));
    compose_->show();
    compose_->SetRecipient("zoe@receiver.test");
    Commit(Compose<QLineEdit>("e_subject"), subject);
    auto* message = Compose<QTextEdit>("m_message");
    message->clear();
    for (size_t i = 0; i < typed.size(); ++i) {
        if (i > 0)
            QTest::keyClick(message, Qt::Key_Return);
        Commit(message, typed[i]);
    }
    ASSERT_EQ(compose_->MessageLines(), typed);

    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), kSent);
    ASSERT_TRUE(server.WaitForMessages(1));
    const std::string data = server.Messages().at(0).data;
    EXPECT_EQ(FirstLineBeyond7BitOr76(data), "");
    const QJsonObject seen = ReadAsMailReader(data, Folder());
    EXPECT_EQ(JsonText(seen, "subject"), subject);
    EXPECT_EQ(JsonText(seen, "textCharset"), "utf-8");
    std::vector<std::string> expected = typed;
    for (const std::string& line : Signature())
        expected.push_back(line);
    EXPECT_EQ(TextLines(seen), expected);
    ExpectAttachments(seen, {{fileName, bytes}});
}
