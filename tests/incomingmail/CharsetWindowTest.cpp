// Mail in every character set the window reads, as Python's email package builds it
// (text quoted-printable, base64 or 8bit, subjects and senders in RFC 2047 words of the
// same set), fetched from the scripted POP3 server by "Check Mail Now": rows, message
// area and reply show what a mail reader shows, and the store files keep the bytes as
// they came.
#include "platform/Text.h"
#include "tests/incomingmail/MailboxScript.h"
#include "tests/incomingmail/WindowFixture.h"
#include "transport/pop3/Pop3Client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextEdit>
#include <QTimer>

using namespace mailbox;

namespace {

struct CharsetMessage {
    std::string name;
    std::string raw;
    std::string shownFrom;
    std::string shownSubject;
    std::vector<std::string> shownText;
    std::string storedText; // the text lines as the store keeps them, each + CR LF
};

// The script gives bytes as the characters of the same numbers.
std::string Bytes(const QJsonValue& value)
{
    return value.toString().toLatin1().toStdString();
}

std::vector<CharsetMessage> BuildCharsetMessages()
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VP_CHARSET_MAILBOX_SCRIPT)});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0);
    std::vector<CharsetMessage> messages;
    const QJsonObject output = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (const QJsonValue value : output[QLatin1String("messages")].toArray()) {
        const QJsonObject object = value.toObject();
        CharsetMessage message{Bytes(object[QLatin1String("name")]), Bytes(object[QLatin1String("raw")]),
                               Bytes(object[QLatin1String("shownFrom")]), Bytes(object[QLatin1String("shownSubject")]),
                               {}, {}};
        for (const QJsonValue line : object[QLatin1String("shownText")].toArray())
            message.shownText.push_back(Bytes(line));
        for (const QJsonValue line : object[QLatin1String("storedText")].toArray())
            message.storedText += Bytes(line) + "\r\n";
        messages.push_back(std::move(message));
    }
    return messages;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& separator)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i > 0 ? separator : "") + lines[i];
    return text;
}

class CharsetWindowTest : public WindowFixture {
protected:
    CharsetWindowTest() : messages(BuildCharsetMessages())
    {
        EnterPopAccount(kUser, kPassword);
        Script script = Login(static_cast<int>(messages.size()));
        for (size_t i = 0; i < messages.size(); ++i) {
            const std::string& raw = messages[i].raw;
            const int n = static_cast<int>(i + 1);
            const std::string header = raw.substr(0, raw.find("\r\n\r\n") + 2);
            script = Join({script, HeaderSummary(n, header, static_cast<int>(raw.size())), RawRetrieve(n, raw, false)});
        }
        server = std::make_unique<ScriptedServer>(Join({script, kQuit}));
        OpenWindow();
        EnterPopPort(server->Port());
        incoming_->show();
        Click("b_check");
        EXPECT_TRUE(server->WaitFinished());
        EXPECT_EQ(server->Mismatches(), std::vector<std::string>{});
    }

    // Sender and subject of the row as a reader shows them, in their columns. The
    // message of set i is dated 14:i, the last two 15:00.
    static std::string ExpectedRow(const CharsetMessage& message, size_t i)
    {
        const std::string minutes = i < kSetMessages ? (i < 10 ? "14:0" : "14:") + std::to_string(i) : "15:00";
        return platform::FitToWidth(" " + message.shownFrom, 31) + " (05/03/01 " + minutes + ") "
            + platform::FitToWidth(" " + message.shownSubject, 43);
    }

    static constexpr size_t kSetMessages = 27;
    const std::vector<CharsetMessage> messages;
    std::unique_ptr<ScriptedServer> server;
};

} // namespace

TEST_F(CharsetWindowTest, EverySetShowsAsAMailReaderShowsIt)
{
    ASSERT_EQ(incoming_->Store().messagecount(), static_cast<int>(messages.size()));
    EXPECT_TRUE(errorBoxes.empty());
    for (size_t i = 0; i < messages.size(); ++i) {
        const CharsetMessage& message = messages[i];
        incoming_->ShowPage(static_cast<int>(i + 1));
        EXPECT_EQ(RowCaption(1), ExpectedRow(message, i)) << message.name;
        EXPECT_EQ(RowButton("m", 1)->toolTip().toStdString(), " " + message.shownSubject) << message.name;
        ClickRow("m", 1);
        EXPECT_EQ(Shown(), Joined(message.shownText, "\n")) << message.name;
        // The file holds the text as it came, after the four lines of the entry.
        const std::string file = FileBytes("incoming/" + incoming_->Store().Entry(static_cast<int>(i + 1)).filename);
        size_t body = 0;
        for (int line = 0; line < 4; ++line)
            body = file.find("\r\n", body) + 2;
        EXPECT_EQ(file.substr(body, message.storedText.size()), message.storedText) << message.name;
    }
}

// The reply quotes the text as shown and goes out by the sending rules.
TEST_F(CharsetWindowTest, ReplyQuotesTheShownText)
{
    const size_t koi8 = kSetMessages - 1;
    ASSERT_EQ(messages[koi8].name, "koi8-r");
    incoming_->ShowPage(static_cast<int>(koi8 + 1));
    bool replied = false;
    QTimer::singleShot(0, compose_.get(), [&] {
        replied = true;
        const std::string subject = Find<QLineEdit>(compose_.get(), "e_subject")->text().toStdString();
        EXPECT_EQ(subject, " " + messages[koi8].shownSubject);
        std::vector<std::string> quoted{std::string(43, '=')};
        quoted.insert(quoted.end(), messages[koi8].shownText.begin(), messages[koi8].shownText.end());
        EXPECT_EQ(compose_->MessageLines(), quoted);
        compose_->close();
    });
    ClickRow("br", 1);
    EXPECT_TRUE(replied);
    EXPECT_EQ(FileBytes("tmptxt"), Joined(messages[koi8].shownText, "\r\n") + "\r\n");
}
