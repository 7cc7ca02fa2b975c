// The mail check as the windows run it: "Check Mail Now" with its light, the timer,
// the page after a check, the error box, and the main window's envelope following
// the new-mail flag.
#include "app/VelmoraFarreach.h"
#include "tests/incomingmail/MailboxScript.h"
#include "tests/incomingmail/WindowFixture.h"
#include "transport/pop3/Pop3Client.h"

#include <QCheckBox>
#include <QTimer>
#include <functional>

using namespace mailbox;

namespace {

class CheckWindowTest : public WindowFixture {
protected:
    CheckWindowTest() { EnterPopAccount(kUser, kPassword); }
    ~CheckWindowTest() override { f_postvane = nullptr; }

    void Serve(const Script& script)
    {
        server = std::make_unique<ScriptedServer>(script);
        EnterPopPort(server->Port());
    }
    // Runs `during` once from the event loop while the check waits for the server.
    void CheckAndMeanwhile(const std::function<void()>& start, const std::function<void()>& during)
    {
        bool done = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (!done && server->Connections() > 0) {
                done = true;
                during();
            }
        });
        poll.start(5);
        start();
        EXPECT_TRUE(done) << "the check ended before it could be watched";
    }
    bool LightOn() const { return Incoming<TAnimatedPicture>("g_checklight")->Animating(); }

    static Message Numbered(int n)
    {
        Message message;
        message.subject = "Message " + std::to_string(n);
        return message;
    }
    // What a check stored for the message: sender and subject with the blank after
    // the colon, as the server's summary gives them.
    void PutStored(int n, const Message& message) const
    {
        StoredMessage stored;
        stored.from = " " + message.from;
        stored.subject = " " + message.subject;
        stored.size = std::to_string(message.size);
        stored.date = QDateTime(QDate(2001, 3, 1), QTime(10, n));
        PutMessage(n, stored);
    }

    std::unique_ptr<ScriptedServer> server;
};

} // namespace

TEST_F(CheckWindowTest, CheckMailNowLightsWhileItRunsAndFillsThePage)
{
    for (int n = 1; n <= 3; ++n)
        PutStored(n, Numbered(n));
    OpenWindow();
    incoming_->show();
    Serve(Join({{"W: 100"}, Login(5), Summary(1, Numbered(1)), Summary(2, Numbered(2)), Summary(3, Numbered(3)),
                Fetch(4, Numbered(4), false), Fetch(5, Numbered(5), false), kQuit}));
    bool lightDuring = false;
    bool messageDuring = false;
    CheckAndMeanwhile([this] { Click("b_check"); },
                      [&] {
                          lightDuring = LightOn();
                          messageDuring = Incoming<QLabel>("l_message")->isVisible();
                          // A second press while the check runs does nothing.
                          Click("b_check");
                      });
    ASSERT_TRUE(server->WaitFinished());
    EXPECT_EQ(server->Mismatches(), std::vector<std::string>{});
    EXPECT_EQ(server->Connections(), 1);
    EXPECT_TRUE(lightDuring);
    EXPECT_TRUE(messageDuring);
    EXPECT_FALSE(LightOn());
    EXPECT_FALSE(Incoming<QLabel>("l_message")->isVisible());
    EXPECT_EQ(incoming_->PageStart(), 3);
    EXPECT_EQ(RowSubjects(), (std::vector<std::string>{" Message 3", " Message 4", " Message 5", "", "", "", "", "",
                                                       "", ""}));
    EXPECT_EQ(Caption("l_total"), "Total messages 5");
    EXPECT_EQ(Caption("l_status"), "");
    EXPECT_TRUE(incoming_->HasNewMail());
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(CheckWindowTest, TimerChecksWhileTheWindowIsHiddenWithoutTheLight)
{
    OpenWindow();
    Serve(Join({{"W: 100"}, Login(1), Fetch(1, Numbered(1), false), kQuit}));
    bool lightDuring = true;
    CheckAndMeanwhile([this] { incoming_->Timer1Timer(); }, [&] { lightDuring = LightOn(); });
    EXPECT_FALSE(lightDuring);
    EXPECT_FALSE(incoming_->isVisible());
    EXPECT_EQ(RowSubjects().front(), " Message 1");
    EXPECT_TRUE(incoming_->HasNewMail());
}

// The error reaches the error box; the connection is dropped without QUIT and the
// light goes out, so the next check starts clean.
TEST_F(CheckWindowTest, RefusedRetrievalShowsTheErrorBoxAndPutsTheLightOut)
{
    OpenWindow();
    incoming_->show();
    Serve(Join({Login(1), Summary(1, Numbered(1)), {"C: RETR 1", "S: -ERR no such message"}}));
    Click("b_check");
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(errorBoxes[0], "-ERR no such message\r\n");
    EXPECT_FALSE(LightOn());
    EXPECT_FALSE(incoming_->PopClient().IsConnected());
    ASSERT_TRUE(server->WaitClientClosed());
    EXPECT_EQ(server->Received().find("QUIT"), std::string::npos);
    EXPECT_EQ(Caption("l_message"), "Loading messages ...");

    Serve(Join({Login(1), Fetch(1, Numbered(1), false), kQuit}));
    Click("b_check");
    EXPECT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(RowSubjects().front(), " Message 1");
}

TEST_F(CheckWindowTest, DeleteOnReadFollowsTheSetupWindowWhenTheWindowIsShown)
{
    OpenWindow();
    Find<QCheckBox>(setup_.get(), "c_deletefromserver")->setChecked(true);
    incoming_->show();
    Serve(Join({Login(1), Fetch(1, Numbered(1), true), kQuit}));
    Click("b_check");
    ASSERT_TRUE(server->WaitFinished());
    EXPECT_EQ(server->Mismatches(), std::vector<std::string>{});
}

// The main window's poll shows the flag; clicking the envelope opens the incoming mail
// window; showing a message clears the flag, and the next poll stops the envelope.
TEST_F(CheckWindowTest, EnvelopeFollowsTheNewMailFlag)
{
    Tf_postvane postvane;
    f_postvane = &postvane;
    OpenWindow();
    auto* envelope = Find<TAnimatedPicture>(&postvane, "g_newmail");
    QTest::mouseClick(envelope, Qt::LeftButton);
    EXPECT_FALSE(incoming_->isVisible());

    Serve(Join({Login(1), Fetch(1, Numbered(1), false), kQuit}));
    incoming_->Timer1Timer();
    postvane.Timer1Timer();
    EXPECT_TRUE(envelope->Animating());
    EXPECT_EQ(envelope->toolTip(), QStringLiteral("New mail"));
    QTest::mouseClick(envelope, Qt::LeftButton);
    EXPECT_TRUE(incoming_->isVisible());

    ClickRow("m", 1);
    EXPECT_FALSE(incoming_->HasNewMail());
    postvane.Timer1Timer();
    EXPECT_FALSE(envelope->Animating());
    EXPECT_EQ(envelope->toolTip(), QStringLiteral("No new mail"));
}

TEST_F(CheckWindowTest, IncomingMailButtonShowsTheWindow)
{
    Tf_postvane postvane;
    f_postvane = &postvane;
    OpenWindow();
    QTest::mouseClick(Find<QPushButton>(&postvane, "b_checkmail"), Qt::LeftButton);
    EXPECT_TRUE(incoming_->isVisible());
}
