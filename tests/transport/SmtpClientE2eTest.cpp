// Sending to a real SMTP server (aiosmtpd on loopback) that keeps each message's bytes.
#include "tests/support/SmtpStoreServer.h"
#include "tests/support/WorkingFolder.h"

#include <QTcpSocket>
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
