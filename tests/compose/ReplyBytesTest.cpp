// The quoted text of a reply leaves as it is shown: 8-bit text that is no UTF-8 shows
// as Latin-1, and goes out as those characters in UTF-8 by the sending rules, never as
// bytes that the message would declare to be something else.
#include "tests/compose/ComposeFixture.h"
#include "tests/support/MailReader.h"
#include "tests/support/SmtpStoreServer.h"

#include <string>
#include <vector>

namespace {

const std::string kRule(43, '=');
const std::string kLatin1Text = "caf\xe9 cr\xe8me\r\n\xa0non-breaking\r\n\xff\x80 high bytes\r\n";
const std::vector<std::string> kShown = {kRule, "caf\xc3\xa9 cr\xc3\xa8me", "\xc2\xa0non-breaking",
                                         "\xc3\xbf\xc2\x80 high bytes"};

class ReplyBytesTest : public ComposeFixture {};

} // namespace

TEST_F(ReplyBytesTest, EightBitLinesComeBackAsShown)
{
    compose_->show();
    PutFile("tmptxt", kLatin1Text);
    compose_->LoadReplyText("tmptxt", "Re: caf\xe9");
    EXPECT_EQ(compose_->MessageLines(), kShown);
    EXPECT_EQ(MessageText().substr(0, 56), kRule + "\ncaf\xc3\xa9 cr\xc3\xa8me"); // shown as Latin-1
}

TEST_F(ReplyBytesTest, Utf8ReplyStaysUtf8)
{
    compose_->show();
    PutFile("tmptxt", "gr\xc3\xbc\xc3\x9f" "e\r\n");
    compose_->LoadReplyText("tmptxt", "Re: x");
    EXPECT_EQ(compose_->MessageLines(), (std::vector<std::string>{kRule, "gr\xc3\xbc\xc3\x9f" "e"}));
}

// Through the SMTP client to a real server and a mail reader: subject and text read as
// they were shown, and nothing 8-bit went on the wire.
TEST_F(ReplyBytesTest, EightBitReplyReachesTheReaderAsShown)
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
    EXPECT_EQ(FirstLineBeyond7BitOr76(data), "");
    const QJsonObject seen = ReadAsMailReader(data, Folder());
    EXPECT_EQ(JsonText(seen, "subject"), "Re: caf\xc3\xa9");
    std::vector<std::string> text = TextLines(seen);
    ASSERT_GE(text.size(), kShown.size());
    text.resize(kShown.size()); // the signature follows
    EXPECT_EQ(text, kShown);
}
