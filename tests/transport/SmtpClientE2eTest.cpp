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
    if (!line.empty()) {
        socket.write(line.data(), static_cast<qint64>(line.size()));
        socket.waitForBytesWritten(5000);
    }
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(5000))
            return {};
    return socket.readLine().toStdString();
}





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
        m.Body = {"Hello Bob,", ".", "..two dots", "", "See you."};
    }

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
    EXPECT_EQ(Converse(socket, "From: <me@client.test>\r\n\r\n\r\n..dot\r\n \tblank \r\n.\r\n").substr(0, 3), "250");
    EXPECT_EQ(Converse(socket, "QUIT\r\n").substr(0, 3), "221");

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].heloName, "tester");
    EXPECT_EQ(messages[0].mailFrom, "me@client.test");
    EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"you@client.test", "other@client.test"}));
    EXPECT_EQ(messages[0].data, "From: <me@client.test>\r\n\r\n\r\n.dot\r\n \tblank \r\n");
}

TEST_F(SmtpClientE2eTest, TwoAttachmentsArriveByteIdentical)
{
    const std::string picture = RandomBytes(5 * 1024 * 1024 + 7, 1);
    const std::string notes = "line one\r\nline two\r\n";
    std::filesystem::create_directory(Folder() / "Files");
    PutFile("Files/Beach.JPG", picture);
    PutFile("notes.txt", notes);
    client.PostMessage.Attachments = {"files\\beach.jpg", "notes.txt"};

    client.Connect();
    client.SendMail();
    client.Disconnect();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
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
    const std::pair<const char*, const std::string*> expected[] = {{"beach.jpg", &picture}, {"notes.txt", &notes}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject part = parts[i].toObject();
        EXPECT_EQ(JsonText(part, "filename"), expected[i].first);
        EXPECT_EQ(JsonText(part, "name"), expected[i].first);
        EXPECT_EQ(part.value(QLatin1String("size")).toInteger(), static_cast<qint64>(expected[i].second->size()));
        EXPECT_EQ(JsonText(part, "sha256"), Sha256(*expected[i].second));
    }
    EXPECT_TRUE(client.PostMessage.Attachments.empty());
    EXPECT_TRUE(client.PostMessage.ToAddress.empty());
}

// One connection, two messages: the second starts with RSET and carries only its own
// recipients; a plain message reads as text/plain with the body unchanged.
TEST_F(SmtpClientE2eTest, TwoPlainMessagesOnOneConnection)
{
    client.Connect();
    client.SendMail();
    client.PostMessage.ToAddress = {"Eve:eve@client.test"};
    client.PostMessage.Subject = "Second";
    client.SendMail();
    client.Disconnect();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].rcptTo, std::vector<std::string>{"eve@client.test"});
    const QJsonObject first = ReadAsMailReader(messages[0].data, Folder());
    EXPECT_EQ(JsonText(first, "contentType"), "text/plain");
    EXPECT_EQ(JsonText(first, "from"), "Ann Sender <ann@client.test>");
    EXPECT_EQ(JsonText(first, "text"), "\nHello Bob,\n.\n..two dots\n\nSee you.\n");
    EXPECT_TRUE(first.value(QLatin1String("defects")).toArray().isEmpty());
    EXPECT_EQ(JsonText(ReadAsMailReader(messages[1].data, Folder()), "subject"), "Second");
}

// On Linux "\" and the quote mark are characters of a file name like any other: a mail
// reader gives back the names as they were on disk.
TEST_F(SmtpClientE2eTest, NamesWithBackslashOrQuoteArriveAsTheyAre)
{
    const std::vector<std::string> names = {"scan\\2024.pdf", "the \"final\" draft.txt"};
    client.PostMessage.Attachments.clear();
    for (const std::string& name : names) {
        PutFile(name, "bytes of " + name);
        client.PostMessage.Attachments.push_back((Folder() / name).string());
    }
    client.Connect();
    client.SendMail();
    client.Disconnect();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const QJsonObject seen = ReadAsMailReader(messages[0].data, Folder());
    EXPECT_TRUE(seen.value(QLatin1String("defects")).toArray().isEmpty());
    const QJsonArray parts = seen.value(QLatin1String("attachments")).toArray();
    ASSERT_EQ(parts.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject part = parts[i].toObject();
        EXPECT_EQ(JsonText(part, "filename"), names[i]);
        EXPECT_EQ(JsonText(part, "sha256"), Sha256("bytes of " + names[i]));
    }
}
