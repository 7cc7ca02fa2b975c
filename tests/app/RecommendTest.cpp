/*
 * Tests how the main window recommends the program to a friend: a press mails vpost.zip to the
 * address in the field, and if that fails, the user is asked whether the friend's address may go
 * to the maker instead. Each test prepares the server, the archive and the answer to the question
 * first, because the press runs through the whole exchange before it returns. Afterwards the test
 * compares what the server stored with what the user was told, in the status label, the field's
 * tooltip and the recorded questions and error boxes. Beeps are compared with a count read at the
 * start of the test, so earlier ones do not matter.
 */
#include "app/VelmoraFarreach.h"
#include "app/VelmoraPostvane.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Maker.h"
#include "settings/setupform.h"
#include "tests/support/MailReader.h"
#include "tests/support/SmtpStoreServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WorkingFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QTimeZone>
#include <gmock/gmock.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

namespace {

const char* const kFriend = "pal@friends.test";

// Compares bytes exactly, so a piece that starts with \r\n matches only at the start of a line.
bool Contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

} // namespace

// Fills the account straight into the fields of the setup window; nothing is saved first, as the
// send works from the fields. The port is left alone, so tests without settings of their own
// listen on port 25. The windows are not shown: the events go directly to the controls.
class RecommendTest : public WorkingFolderTest {
protected:
    RecommendTest()
    {
        // Comes first, since the lines below look up their fields through f_setup.
        windows = std::make_unique<TWindowSet>();
        f_setup->findChild<QLineEdit*>(QStringLiteral("e_smtpserver"))->setText(QStringLiteral("127.0.0.1"));
        f_setup->findChild<QLineEdit*>(QStringLiteral("e_fromemail"))->setText(QStringLiteral("me@home.test"));
        // Turns up again as the name in the HELO line, and as the login name in the test with
        // login.
        f_setup->findChild<QLineEdit*>(QStringLiteral("e_ispusername"))->setText(QStringLiteral("me"));
    }

    // The click runs the button's handler to its end, including any question and the second
    // attempt. The field is set anew each time, so presses can be repeated.
    void PressSend(const QString& friendAddress)
    {
        FriendField()->setText(friendAddress);
        QTest::mouseClick(f_postvane->findChild<QPushButton*>(QStringLiteral("Button5")), Qt::LeftButton);
    }
    QLineEdit* FriendField() const { return f_postvane->findChild<QLineEdit*>(QStringLiteral("e_viral")); }
    // What the main window says about the last recommendation: under the field, and in
    // the field's tooltip.
    std::string Status() const
    {
        return f_postvane->findChild<QLabel*>(QStringLiteral("l_viralresult"))->text().toStdString();
    }
    // The longer account of the outcome. It lies on the input field itself, not on the status
    // label.
    std::string Detail() const { return FriendField()->toolTip().toStdString(); }

    std::unique_ptr<TWindowSet> windows;
};

// The recommendation goes the way the setup window says: here over STARTTLS with login,
// dated by the clock.
TEST_F(RecommendTest, GoesOverStartTlsWithLoginAndCarriesItsDate)
{
    const TestCertificates::Server& certificate = MailServerCertificate();
    SmtpStoreServerOptions options;
    options.host = "127.0.0.2";
    options.tls = SmtpStoreServerOptions::Tls::RequireStartTls;
    options.certificate = certificate.certificate;
    options.key = certificate.key;
    options.user = "me";
    options.password = "smtp-secret";
    // Port 0 lets the system pick a free port. The setup window gets the actual number from Port()
    // further down, so the server has to be up before the fields are filled.
    SmtpStoreServer server(0, options);
    auto* security = f_setup->findChild<QComboBox*>(QStringLiteral("cb_smtpsecurity"));
    // findText() gives -1 for a text that is not in the list, which would leave the box with no
    // choice at all.
    security->setCurrentIndex(security->findText(QStringLiteral("STARTTLS")));
    f_setup->findChild<QLineEdit*>(QStringLiteral("e_smtpserver"))->setText(QStringLiteral("mail.postvane.test"));
    f_setup->findChild<QLineEdit*>(QStringLiteral("e_smtpport"))->setText(QString::number(server.Port()));
    f_setup->findChild<QLineEdit*>(QStringLiteral("e_isppassword"))->setText(QStringLiteral("smtp-secret"));
    f_setup->findChild<QCheckBox*>(QStringLiteral("c_smtpauth"))->setChecked(true);
    PutFile("vpost.zip", "PK\x03\x04 installer bytes");
    // The offset is given in seconds: -5 * 3600 is -18000, written as -0500 in the header. In UTC
    // this moment is already 4 January, 04:05:09, so the expected date line also proves that the
    // sender's own offset is used.
    platform::SetNowForTesting(QDateTime(QDate(2027, 1, 3), QTime(23, 5, 9), QTimeZone(-5 * 3600)));

    PressSend(QString::fromLatin1(kFriend));

    // Released before the first ASSERT, which may leave the test early and would otherwise keep
    // the clock pinned for the tests after it.
    platform::SetNowForTesting(std::nullopt);
    ASSERT_TRUE(server.WaitForMessages(1));
    // Comparing the whole list shows that there was one login attempt and that it succeeded.
    EXPECT_EQ(server.AuthAttempts(), std::vector<std::string>{"PLAIN me ok"});
    EXPECT_TRUE(Contains(server.Messages().front().data, "\r\nDate: Sun, 3 Jan 2027 23:05:09 -0500\r\n"));
    EXPECT_EQ(Status(), std::string("Sent to ") + kFriend + ".");
}

// There is no vpost.zip here either, yet the empty address ends the matter before the archive is
// looked at: no beep, no message and an empty status.
TEST_F(RecommendTest, EmptyFriendFieldSendsNothingAndMakesNoSound)
{
    SmtpStoreServer server(25);
    const int beeps = platform::BeepCount();
    PressSend(QString());
    EXPECT_EQ(platform::BeepCount(), beeps);
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_EQ(Status(), "");
}

TEST_F(RecommendTest, ArchiveGoesToTheFriendOncePerPress)
{
    SmtpStoreServer server(25);
    // The space after \x04 ends the escape. A hexadecimal digit in its place would be taken into
    // the number and change the bytes.
    const std::string archive = "PK\x03\x04 installer bytes";
    PutFile("vpost.zip", archive);
    const int beeps = platform::BeepCount();
    PressSend(QString::fromLatin1(kFriend));
    PressSend(QString::fromLatin1(kFriend));
    ASSERT_TRUE(server.WaitForMessages(2));
    // One beep for each press, not for each step of the exchange.
    EXPECT_EQ(platform::BeepCount(), beeps + 2);
    for (const SmtpStoreServer::Message& message : server.Messages()) {
        EXPECT_EQ(message.heloName, "me");
        EXPECT_EQ(message.mailFrom, "me@home.test");
        EXPECT_EQ(message.rcptTo, std::vector<std::string>{kFriend});
        EXPECT_TRUE(Contains(message.data, "Subject: Your friend\r\n"));
        EXPECT_TRUE(Contains(message.data,
                             "\r\nHi, thought you would like a copy of this very easy to use\r\n"
                             "email software called Velmora Postvane.  Speak to you soon\r\n"
                             "and all the best\r\n \r\n"
                             "This message was sent using Velmora Postvane\r\n"));
        // One attachment each time, not one more per press.
        EXPECT_TRUE(Contains(message.data, "filename=\"vpost.zip\"\r\n"));
        // The first and the last occurrence are the same, so there is exactly one. The check above
        // has already ruled out that both searches found nothing.
        EXPECT_EQ(message.data.find("filename="), message.data.rfind("filename="));
        // The 20 bytes of the archive in base64: six groups of three and two bytes left over make
        // 28 characters, the last one a padding sign.
        EXPECT_TRUE(Contains(message.data, "UEsDBCBpbnN0YWxsZXIgYnl0ZXM="));
        // What the friend's mail reader makes of it.
        const QJsonObject seen = ReadAsMailReader(message.data, Folder());
        EXPECT_EQ(JsonText(seen, "to"), kFriend);
        EXPECT_EQ(JsonText(seen, "subject"), "Your friend");
        const QJsonArray parts = seen.value(QLatin1String("attachments")).toArray();
        // A missing "attachments" value would come out as an empty array, so the size is settled
        // before parts[0] is used.
        ASSERT_EQ(parts.size(), 1);
        EXPECT_EQ(JsonText(parts[0].toObject(), "filename"), "vpost.zip");
        // Equal hashes show that the archive reaches the reader byte for byte.
        EXPECT_EQ(JsonText(parts[0].toObject(), "sha256"), Sha256(archive));
        EXPECT_TRUE(seen.value(QLatin1String("defects")).toArray().isEmpty());
    }
    EXPECT_TRUE(errorBoxes.empty());
    // With the archive delivered there is no reason to bring in the maker, so nothing is asked.
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(Status(), "Sent to pal@friends.test.");
    EXPECT_EQ(Detail(), "Velmora Postvane was sent to pal@friends.test.");
}

TEST_F(RecommendTest, EnterInTheFriendFieldPressesSend)
{
    SmtpStoreServer server(25);
    PutFile("vpost.zip", "PK");
    QTest::keyClicks(FriendField(), QString::fromLatin1(kFriend));
    // Return in the field has to start the send by itself, since no button of the window is a
    // default that would take the key.
    QTest::keyClick(FriendField(), Qt::Key_Return);
    ASSERT_TRUE(server.WaitForMessages(1));
    EXPECT_EQ(server.Messages()[0].rcptTo, std::vector<std::string>{kFriend});
}

// The wording for a missing archive. If the archive is there but the send fails, the question
// gives the reason for the failure instead.
const char* const kMissingArchiveQuestion =
    "vpost.zip is not in the program folder. Send your friend's address to the maker so that they can send the "
    "program?";

// No mail carries the friend's address to anyone but the friend unless the user agrees.
TEST_F(RecommendTest, MissingArchiveAndNoToTheQuestionSendsNothing)
{
    SmtpStoreServer server(25);
    const int beeps = platform::BeepCount();
    // Set before the press, because the question is asked and answered while the press is still
    // running.
    answerYes = false;
    PressSend(QString::fromLatin1(kFriend));
    // The whole list is compared, so asking a second time would fail too.
    EXPECT_EQ(questions, std::vector<std::string>{kMissingArchiveQuestion});
    EXPECT_EQ(platform::BeepCount(), beeps + 1);
    EXPECT_EQ(Status(), "Not sent.");
    EXPECT_THAT(Detail(), testing::StartsWith("Nothing was sent: "));
    EXPECT_THAT(Detail(), testing::HasSubstr("vpost.zip"));
    // Both attempts are over when the press returns: a stored message would be there.
    EXPECT_TRUE(server.Messages().empty());
}

TEST_F(RecommendTest, MissingArchiveAsksTheMakerToForwardACopy)
{
    SmtpStoreServer server(25);
    const int beeps = platform::BeepCount();
    answerYes = true;
    PressSend(QString::fromLatin1(kFriend));
    EXPECT_EQ(questions, std::vector<std::string>{kMissingArchiveQuestion});
    ASSERT_TRUE(server.WaitForMessages(1));
    const std::vector<SmtpStoreServer::Message> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The maker is the only recipient; the friend's address travels in the text and gets no copy.
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{platform::MakerContactMailbox()});
    EXPECT_TRUE(Contains(messages[0].data, "Subject: Your friend\r\n"));
    EXPECT_TRUE(Contains(messages[0].data,
                         "\r\nCouldnt find vpost.zip.  Please forward a copy to:\r\n" + std::string(kFriend) + "\r\n"));
    // With no archive to attach, the message is a single text part.
    EXPECT_FALSE(Contains(messages[0].data, "multipart"));
    const QJsonObject seen = ReadAsMailReader(messages[0].data, Folder());
    EXPECT_EQ(JsonText(seen, "subject"), "Your friend");
    EXPECT_TRUE(seen.value(QLatin1String("attachments")).toArray().isEmpty());
    EXPECT_EQ(platform::BeepCount(), beeps + 1);
    EXPECT_EQ(Status(), "Sent to the maker to forward.");
    EXPECT_EQ(Detail(), "Your friend's address was sent to the maker (" + platform::MakerContactMailbox()
                            + "), who will send the program.");
}

TEST_F(RecommendTest, UnreachableServerSendsNothingAndStillEndsTheDialogue)
{
    PutFile("vpost.zip", "PK");
    const int beeps = platform::BeepCount();
    // Agreeing makes the second attempt, the one to the maker, run as well. It meets the same
    // closed port, and the press still gives one beep and one reason.
    answerYes = true;
    PressSend(QString::fromLatin1(kFriend)); // nothing listens on port 25
    // No QUIT goes to a connection that never opened, so the closing step is quiet.
    EXPECT_EQ(platform::BeepCount(), beeps + 1);
    // The failure is told in the question, the status and the tooltip, not in an error box.
    EXPECT_TRUE(errorBoxes.empty());
    // The archive is there: the question says what went wrong instead.
    const std::string refused = "Could not reach the server \"127.0.0.1\": it refused the connection.";
    EXPECT_EQ(questions, std::vector<std::string>{"Velmora Postvane could not be sent to your friend. " + refused
                                                  + " Send your friend's address to the maker so that they can "
                                                    "send the program?"});
    EXPECT_EQ(Status(), "Not sent: " + refused);
    EXPECT_EQ(Detail(), "Nothing was sent: " + refused);
    // The client is left ready for the next press.
    SmtpStoreServer server(25);
    PressSend(QString::fromLatin1(kFriend));
    ASSERT_TRUE(server.WaitForMessages(1));
    EXPECT_EQ(server.Messages()[0].rcptTo, std::vector<std::string>{kFriend});
}

// A friend's name beyond ASCII goes as encoded words in the To line of the
// recommendation, and as UTF-8 text in the notice to the maker.
TEST_F(RecommendTest, FriendBeyondAsciiFollowsTheSendingRules)
{
    SmtpStoreServer server(25);
    // A display name with the address in angle brackets. The envelope gets the bare address, while
    // the To line and the notice keep the whole text.
    const std::string pal = "Zoë Müller <pal@friends.test>";
    PutFile("vpost.zip", "PK");
    PressSend(QString::fromStdString(pal));
    // Removed between the presses, so the same friend takes the direct way first and the way
    // through the maker second. This fixes the order of the two messages checked below.
    std::filesystem::remove(Folder() / "vpost.zip");
    answerYes = true; // the fallback to the maker goes out only with the user's consent
    PressSend(QString::fromStdString(pal));
    ASSERT_TRUE(server.WaitForMessages(2));
    const std::vector<SmtpStoreServer::Message> messages = server.Messages();
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{kFriend});
    EXPECT_EQ(messages[1].rcptTo, std::vector<std::string>{platform::MakerContactMailbox()});
    // An empty result means that no line has a byte above 7 bits or more than 76 characters, in
    // the headers as well as in the body.
    for (const SmtpStoreServer::Message& message : messages)
        EXPECT_EQ(FirstLineBeyond7BitOr76(message.data), "");
    // Decoding the encoded words must give back the name exactly as it was typed.
    EXPECT_EQ(JsonText(ReadAsMailReader(messages[0].data, Folder()), "to"), pal);
    const QJsonObject notice = ReadAsMailReader(messages[1].data, Folder());
    EXPECT_EQ(JsonText(notice, "textCharset"), "utf-8");
    EXPECT_EQ(TextLines(notice), (std::vector<std::string>{"Couldnt find vpost.zip.  Please forward a copy to:", pal}));
    EXPECT_TRUE(errorBoxes.empty());
}
