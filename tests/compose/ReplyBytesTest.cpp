// The quoted text of a reply leaves as the bytes of the stored message: 8-bit text in
// any character set is shown as Latin-1 and must not go out re-encoded as UTF-8.
#include "tests/compose/ComposeFixture.h"
#include "tests/support/SmtpStoreServer.h"

#include <string>
#include <vector>

namespace {

const std::string kRule(43, '=');
const std::string kLatin1Text = "caf\xe9 cr\xe8me\r\n\xa0non-breaking\r\n\xff\x80 high bytes\r\n";

class ReplyBytesTest : public ComposeFixture {};

} // namespace

TEST_F(ReplyBytesTest, EightBitLinesComeBackAsTheirBytesUntilEdited)
{
    compose_->show();
    PutFile("tmptxt", kLatin1Text);
    compose_->LoadReplyText("tmptxt", "Re: caf\xe9");
    EXPECT_EQ(compose_->MessageLines(),
              (std::vector<std::string>{kRule, "caf\xe9 cr\xe8me", "\xa0non-breaking", "\xff\x80 high bytes"}));
    EXPECT_EQ(MessageText().substr(0, 56), kRule + "\ncaf\xc3\xa9 cr\xc3\xa8me"); // shown as Latin-1

    // What the user types is UTF-8, and so is the text around it from then on.
    auto* field = Compose<QTextEdit>("m_message");
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, QStringLiteral("!"));
    EXPECT_EQ(compose_->MessageLines().at(1), "caf\xc3\xa9 cr\xc3\xa8me");
}

TEST_F(ReplyBytesTest, Utf8ReplyStaysUtf8)
{
    compose_->show();
    PutFile("tmptxt", "gr\xc3\xbc\xc3\x9f" "e\r\n");
    compose_->LoadReplyText("tmptxt", "Re: x");
    EXPECT_EQ(compose_->MessageLines(), (std::vector<std::string>{kRule, "gr\xc3\xbc\xc3\x9f" "e"}));
}

// Through the SMTP client to a real server: the body bytes on the wire are the file's.
TEST_F(ReplyBytesTest, EightBitReplyReachesTheServerByteForByte)
{
    SmtpStoreServer server(25);
    SetAccount("127.0.0.1", "ann@sender.test", "sender.test");
    compose_->show();
    compose_->SetRecipient("bob@receiver.test");
    PutFile("tmptxt", kLatin1Text);
    compose_->LoadReplyText("tmptxt", "Re: caf\xe9");
    QTest::mouseClick(Compose<QPushButton>("b_send"), Qt::LeftButton);
    EXPECT_EQ(Caption("l_sendresult"), "MESSAGE SENT");
    ASSERT_TRUE(server.WaitForMessages(1));
    const std::string data = server.Messages().at(0).data;
    EXPECT_NE(data.find("Subject: Re: caf\xe9\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\n" + kRule + "\r\n" + kLatin1Text), std::string::npos) << data;
}
