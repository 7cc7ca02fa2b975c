// Sending to a real SMTP server (aiosmtpd on loopback) that keeps each message's bytes;
// Python's email package reads the stored messages as a mail reader would.
#include "tests/support/MailReader.h"
#include "tests/support/SmtpStoreServer.h"
#include "tests/support/WorkingFolder.h"
#include "transport/smtp/SmtpClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpSocket>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// A raw SMTP dialogue, so the harness itself is checked apart from our client.
std::string Converse(QTcpSocket& socket, const std::string& line)
{
    // An empty line sends nothing and only reads, as is needed for the greeting, which the server
    // sends unasked.
    if (!line.empty()) {
        socket.write(line.data(), static_cast<qint64>(line.size()));
        // No event loop runs in these tests, so the socket has to be driven by waiting calls.
        socket.waitForBytesWritten(5000);
    }
    // A reply can arrive in pieces or be in the buffer already, hence the test before each wait.
    // One line is read per call, so a reply of several lines would leave the rest for the next
    // call; the dialogue below uses HELO, which is answered with one. A timeout gives "", which
    // matches no reply code.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(5000))
            return {};
    return socket.readLine().toStdString();
}





// The base class provides the folder in which the tests put their attachments. Each test gets its
// own server and client and a message ready to send, of which it changes only what it is about.
class SmtpClientE2eTest : public WorkingFolderTest {
protected:
    SmtpClientE2eTest()
    {
        client.Host = "127.0.0.1";
        client.Port = server.Port();
        client.TimeOut = 10000;
        client.UserID = "client.test";
        TPostMessage& m = client.PostMessage;
        m.FromName = "Ann Sender ";
        m.FromAddress = "ann@client.test";
        m.Subject = "Holiday pictures";
        m.LocalProgram = "Velmora Postvane";
        m.ToAddress = {"bob@client.test"};
        m.ToCarbonCopy = {"Carol <carol@client.test>"};
        m.ToBlindCarbonCopy = {"dave@client.test"};
        // A line with a single dot would end the message early if it were sent as it is, and
        // "..two dots" would lose a dot. Both come back intact only if the client doubles a
        // leading dot. The empty entry must survive as an empty line.
        m.Body = {"Hello Bob,", ".", "..two dots", "", "See you."};
    }

    // Declared before the client, so it is already listening when the constructor asks for its
    // port, and it is destroyed after the client.
    SmtpStoreServer server;
    TSmtpClient client;
};

} // namespace

TEST(SmtpStoreServerTest, KeepsExactBytesAndEnvelope)
{
    SmtpStoreServer server;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    EXPECT_EQ(Converse(socket, "").substr(0, 3), "220");
    EXPECT_EQ(Converse(socket, "HELO tester\r\n").substr(0, 3), "250");
    EXPECT_EQ(Converse(socket, "MAIL FROM:<me@client.test>\r\n").substr(0, 3), "250");
    EXPECT_EQ(Converse(socket, "RCPT TO:<you@client.test>\r\n").substr(0, 3), "250");
    EXPECT_EQ(Converse(socket, "RCPT TO:<other@client.test>\r\n").substr(0, 3), "250");
    EXPECT_EQ(Converse(socket, "DATA\r\n").substr(0, 3), "354");
    // Tries what a store could easily spoil: empty lines at the start of the text, a doubled dot,
    // and blanks at both ends of a line.
    EXPECT_EQ(Converse(socket, "From: <me@client.test>\r\n\r\n\r\n..dot\r\n \tblank \r\n.\r\n").substr(0, 3), "250");
    EXPECT_EQ(Converse(socket, "QUIT\r\n").substr(0, 3), "221");

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].heloName, "tester");
    EXPECT_EQ(messages[0].mailFrom, "me@client.test");
    EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"you@client.test", "other@client.test"}));
    // The server has removed one of the two dots and the closing "." line, as SMTP requires of a
    // receiver, and nothing else has changed.
    EXPECT_EQ(messages[0].data, "From: <me@client.test>\r\n\r\n\r\n.dot\r\n \tblank \r\n");
}

TEST_F(SmtpClientE2eTest, TwoAttachmentsArriveByteIdentical)
{
    // An odd size, so that the last piece is a short one for any reader with an even buffer size.
    const std::string picture = RandomBytes(5 * 1024 * 1024 + 7, 1);
    const std::string notes = "line one\r\nline two\r\n";
    std::filesystem::create_directory(Folder() / "Files");
    PutFile("Files/Beach.JPG", picture);
    PutFile("notes.txt", notes);
    // No file has the first path as written: on disk it is Files/Beach.JPG. The client has to take
    // the backslash as a separator and ignore case to find it. The mail then carries "beach.jpg"
    // as listed here, not the spelling on disk.
    client.PostMessage.Attachments = {"files\\beach.jpg", "notes.txt"};

    client.Connect();
    client.SendMail();
    client.Disconnect();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The client introduces itself with the UserID set in the fixture.
    EXPECT_EQ(messages[0].heloName, "client.test");
    EXPECT_EQ(messages[0].mailFrom, "ann@client.test");
    EXPECT_EQ(messages[0].rcptTo,
              (std::vector<std::string>{"bob@client.test", "carol@client.test", "dave@client.test"}));

    const QJsonObject seen = ReadAsMailReader(messages[0].data, Folder());
    EXPECT_EQ(JsonText(seen, "to"), "bob@client.test");
    EXPECT_EQ(JsonText(seen, "cc"), "Carol <carol@client.test>");
    EXPECT_EQ(JsonText(seen, "subject"), "Holiday pictures");
    EXPECT_EQ(JsonText(seen, "contentType"), "multipart/mixed");
    // The line end before a boundary line belongs to the boundary (RFC 2046 5.1.1).
    EXPECT_EQ(JsonText(seen, "text"), "Hello Bob,\n.\n..two dots\n\nSee you.");
    EXPECT_TRUE(seen.value(QLatin1String("defects")).toArray().isEmpty());
    const QJsonArray parts = seen.value(QLatin1String("attachments")).toArray();
    ASSERT_EQ(parts.size(), 2);
    // Points to the contents to avoid copying 5 MiB. The order is that of the attachment list.
    const std::pair<const char*, const std::string*> expected[] = {{"beach.jpg", &picture}, {"notes.txt", &notes}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject part = parts[i].toObject();
        // The file name is sent twice, as "filename" in the disposition and as "name" in the type,
        // and a mail reader may use either.
        EXPECT_EQ(JsonText(part, "filename"), expected[i].first);
        EXPECT_EQ(JsonText(part, "name"), expected[i].first);
        EXPECT_EQ(part.value(QLatin1String("size")).toInteger(), static_cast<qint64>(expected[i].second->size()));
        // Comparing hashes keeps a failure readable, where comparing the contents would print
        // megabytes.
        EXPECT_EQ(JsonText(part, "sha256"), Sha256(*expected[i].second));
    }
    // A sent message leaves the lists empty, so a caller must fill them again before the next
    // SendMail.
    EXPECT_TRUE(client.PostMessage.Attachments.empty());
    EXPECT_TRUE(client.PostMessage.ToAddress.empty());
}

// One connection, two messages: the second starts with RSET and carries only its own
// recipients; a plain message reads as text/plain with the body unchanged.
TEST_F(SmtpClientE2eTest, TwoPlainMessagesOnOneConnection)
{
    client.Connect();
    client.SendMail();
    // Only the To list is filled again. The part before the colon is a display name and must not
    // reach the envelope.
    client.PostMessage.ToAddress = {"Eve:eve@client.test"};
    client.PostMessage.Subject = "Second";
    client.SendMail();
    client.Disconnect();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // Carol and Dave from the first message would show up here if the CC and BCC lists had
    // outlived it.
    EXPECT_EQ(messages[1].rcptTo, std::vector<std::string>{"eve@client.test"});
    const QJsonObject first = ReadAsMailReader(messages[0].data, Folder());
    EXPECT_EQ(JsonText(first, "contentType"), "text/plain");
    EXPECT_EQ(JsonText(first, "from"), "Ann Sender <ann@client.test>");
    // A plain message reads back with an empty line before the text and with its last line end,
    // both absent in the multipart case above.
    EXPECT_EQ(JsonText(first, "text"), "\nHello Bob,\n.\n..two dots\n\nSee you.\n");
    EXPECT_TRUE(first.value(QLatin1String("defects")).toArray().isEmpty());
    EXPECT_EQ(JsonText(ReadAsMailReader(messages[1].data, Folder()), "subject"), "Second");
}

namespace {

struct BeyondAsciiCase {
    const char* name;
    std::string subject;
    std::string fromName;
    std::vector<std::string> body;
    std::string fileName; // "" for a message without attachment
};

// Too long for one encoded line, so it must be broken for the wire and come back as a single line.
const std::string kLongFrench = "Voilà une ligne assez longue pour être coupée en plusieurs morceaux : été, "
                                "château, naïve, cœur, ça suffit.";

// RFC 2047 (section 5) has no encoded words in a quoted string, and Python's reader says
// so; the "name" parameter for readers that know no RFC 2231 is written that way all
// the same, as mail programs have long done and read.
std::vector<std::string> DefectsBeyondTheOlderReadersName(const QJsonObject& seen)
{
    std::vector<std::string> defects;
    for (const QJsonValue& defect : seen.value(QLatin1String("defects")).toArray()) {
        const std::string text = defect.toString().toStdString();
        // The full text is compared, header name included: the same complaint about another
        // header, such as the subject, still counts as a defect.
        if (text != "Content-Type: encoded word inside quoted string"
            && text != "Content-Type: missing trailing whitespace after encoded-word")
            defects.push_back(text);
    }
    return defects;
}

} // namespace

// Adds the row to the end-to-end fixture, so server, client and folder work as in the tests above.
class SmtpBeyondAsciiE2eTest : public SmtpClientE2eTest, public testing::WithParamInterface<BeyondAsciiCase> {};

// What was typed comes back from a mail reader exactly: subject, sender name, text and
// file name; nothing 8-bit and no line over 76 characters went on the wire.
TEST_P(SmtpBeyondAsciiE2eTest, ReadsBackAsTyped)
{
    const BeyondAsciiCase& row = GetParam();
    TPostMessage& m = client.PostMessage;
    m.Subject = row.subject;
    m.FromName = row.fromName;
    m.Body = row.body;
    const std::string file = "attached bytes\r\n" + RandomBytes(1000, 7);
    if (!row.fileName.empty()) {
        PutFile(row.fileName, file);
        // The whole path is given, but only the last component may reach the reader, as the name
        // checks below confirm.
        m.Attachments = {(Folder() / row.fileName).string()};
    }

    client.Connect();
    client.SendMail();
    client.Disconnect();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Looks at the stored bytes before any decoding, since the mail reader would hide a raw 8-bit
    // byte or an overlong line. An empty result means that no line broke the rule.
    EXPECT_EQ(FirstLineBeyond7BitOr76(messages[0].data), "");
    const QJsonObject seen = ReadAsMailReader(messages[0].data, Folder());
    EXPECT_EQ(JsonText(seen, "subject"), row.subject);
    // Blanks at the end of the name are not sent: "Zoé Lefèvre " is expected back without its last
    // blank, and a name without one is compared whole.
    EXPECT_EQ(JsonText(seen, "fromName"), row.fromName.substr(0, row.fromName.find_last_not_of(' ') + 1));
    EXPECT_EQ(JsonText(seen, "fromAddress"), "ann@client.test");
    EXPECT_EQ(TextLines(seen), row.body);
    // Each row needs at least one character beyond ASCII in its body, because a pure ASCII text
    // would be declared us-ascii and fail here.
    EXPECT_EQ(JsonText(seen, "textCharset"), "utf-8");
    EXPECT_EQ(JsonText(seen, "textEncoding"), "quoted-printable");
    EXPECT_EQ(DefectsBeyondTheOlderReadersName(seen), std::vector<std::string>{});
    const QJsonArray parts = seen.value(QLatin1String("attachments")).toArray();
    // Has to stop the test when the count is wrong, as parts[0] is read next.
    ASSERT_EQ(parts.size(), row.fileName.empty() ? 0 : 1);
    if (!row.fileName.empty()) {
        EXPECT_EQ(JsonText(parts[0].toObject(), "filename"), row.fileName);
        EXPECT_EQ(JsonText(parts[0].toObject(), "name"), row.fileName);
        EXPECT_EQ(JsonText(parts[0].toObject(), "sha256"), Sha256(file));
    }
}

// The French body gathers the traps of quoted-printable: a leading dot, blanks at the end, and
// "a=b", whose "=" is the escape sign itself. The long subject has a run of 60 letters with no
// blank to fold at. The name x"; name="evil.exe, put between quotes as it is, would close the
// value after x and add a second name, evil.exe.
INSTANTIATE_TEST_SUITE_P(Cases, SmtpBeyondAsciiE2eTest,
    testing::Values(
        BeyondAsciiCase{"French", "Réunion à Noël : café et crème brûlée", "Zoé Lefèvre ",
                        {"Bonjour Françoise,", "", "Ça coûte 5 €, déjà payé.", ".point en tête",
                         "blancs à la fin  ", "a=b", kLongFrench},
                        "résumé été.pdf"},
        BeyondAsciiCase{"Greek", "Καλημέρα κόσμε", "Νίκος Παπαδόπουλος", {"Γειά σου!", "Τα λέμε αύριο."},
                        "έγγραφο.txt"},
        BeyondAsciiCase{"Chinese", "你好，世界", "王小明", {"今天天气很好。"}, "报告.docx"},
        BeyondAsciiCase{"Emoji", "Party 🎉🎂 tonight", "😀 Smiley", {"See you there 🎈"}, "😀.png"},
        BeyondAsciiCase{"LongSubjectFolded", "中文主题 " + std::string(60, 'x') + " 😀中文主题中文主题中文主题中文主题",
                        "René de la Fontaine-Beaumarchais", {"é"}, "中文文件名字很长很长很长很长很长很长.txt"},
        BeyondAsciiCase{"ParameterOfItsOwnInTheName", "café", "Ann", {"café"}, "x\"; name=\"evil.exe"},
        BeyondAsciiCase{"QuoteBackslashAndTabInTheName", "café", "Ann", {"café"}, "a\"b\\c\td.txt"}),
    [](const auto& row) { return std::string(row.param.name); });

// On Linux "\" and the quote mark are characters of a file name like any other: a mail
// reader gives back the names as they were on disk.
TEST_F(SmtpClientE2eTest, NamesWithBackslashOrQuoteArriveAsTheyAre)
{
    // Were the backslash taken as a separator here, the first file would arrive as "2024.pdf".
    const std::vector<std::string> names = {"scan\\2024.pdf", "the \"final\" draft.txt"};
    client.PostMessage.Attachments.clear();
    for (const std::string& name : names) {
        // Each file's contents include its name, so two attachments with their contents swapped
        // would fail the hash check.
        PutFile(name, "bytes of " + name);
        client.PostMessage.Attachments.push_back((Folder() / name).string());
    }
    client.Connect();
    client.SendMail();
    client.Disconnect();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const QJsonObject seen = ReadAsMailReader(messages[0].data, Folder());
    EXPECT_EQ(DefectsBeyondTheOlderReadersName(seen), std::vector<std::string>{});
    const QJsonArray parts = seen.value(QLatin1String("attachments")).toArray();
    ASSERT_EQ(parts.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject part = parts[i].toObject();
        EXPECT_EQ(JsonText(part, "filename"), names[i]);
        EXPECT_EQ(JsonText(part, "sha256"), Sha256("bytes of " + names[i]));
    }
}
