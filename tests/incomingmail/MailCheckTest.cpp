// The mail check without a window, against the scripted POP3 server: what it fetches
// and deletes, the texts it shows, the new-mail flag, and how each kind of failure
// leaves the connection and the store.
#include "incomingmail/MailCheck.h"
#include "tests/incomingmail/MailboxScript.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsPeer.h"
#include "tests/support/WorkingFolder.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace mailbox;

namespace {

class MailCheckTest : public WorkingFolderTest {
protected:
    MailCheckTest()
    {
        fs::create_directory(Folder() / "incoming");
        account = {"127.0.0.1", kUser, kPassword, false};
        check = std::make_unique<incomingmail::TMailCheck>(pop, store, [this] { return account; }, View());
        store.SetFlushObserverForTesting([this] {
            ++flushes;
            quitSentAtFlush = server && server->Received().find("QUIT") != std::string::npos;
        });
    }
    ~MailCheckTest() override { TSockClient::SetHostLookupForTesting(nullptr); }

    incomingmail::TMailCheckView View()
    {
        incomingmail::TMailCheckView view;
        view.SetMessage = [this](const std::string& text) { messages.push_back(text); };
        view.ShowMessage = [this](bool shown) { messageShown = shown; };
        view.SetTotal = [this](const std::string& text) { total = text; };
        view.SetStatus = [this](const std::string& text) { statuses.push_back(text); };
        view.SetDeleteOnRead = [this](const std::string& text) { deleteOnRead = text; };
        view.Beep = [this] { ++beeps; };
        view.ShowPage = [this](int start) { pages.push_back(start); };
        return view;
    }

    void Serve(const Script& script)
    {
        server = std::make_unique<ScriptedServer>(script);
        account.Port = server->Port();
    }
    // Waits until the server has played its script and the client has let go.
    void ExpectScriptPlayed() const
    {
        EXPECT_TRUE(server->WaitFinished());
        EXPECT_TRUE(server->WaitClientClosed());
        EXPECT_EQ(server->Mismatches(), std::vector<std::string>{});
    }
    bool QuitSent() const { return server->Received().find("QUIT\r\n") != std::string::npos; }

    // A message file as an earlier check stored it for this summary.
    void PutStored(int n, const Message& message) const
    {
        PutFile("incoming/" + std::to_string(n) + ".dat", " 3.69556020833333E+0004\r\n " + message.from + "\r\n "
                                                            + message.subject + "\r\n" + std::to_string(message.size)
                                                            + "\r\n");
    }
    std::vector<std::string> StoreFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(Folder() / "incoming"))
            names.push_back(fs::relative(entry.path(), Folder() / "incoming").string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static Message Numbered(int n)
    {
        Message message;
        message.subject = "Message " + std::to_string(n);
        message.body = {"Body " + std::to_string(n)};
        return message;
    }

    TPop3Client pop;
    incomingmail::TMessageStore store;
    incomingmail::TPopAccount account;
    std::unique_ptr<incomingmail::TMailCheck> check;
    std::unique_ptr<ScriptedServer> server;

    std::vector<std::string> messages;
    bool messageShown = false;
    std::string total;
    std::vector<std::string> statuses;
    std::string deleteOnRead;
    int beeps = 0;
    std::vector<int> pages;
    int flushes = 0;
    bool quitSentAtFlush = false;
};

} // namespace

TEST_F(MailCheckTest, EmptyMailboxWithAnEmptyListLeavesThePageAlone)
{
    Serve(Join({Login(0), kQuit}));
    check->CheckMail();
    ExpectScriptPlayed();
    EXPECT_EQ(messages, std::vector<std::string>{"Loading messages ..."});
    EXPECT_FALSE(messageShown);
    EXPECT_EQ(total, "Total messages: 0");
    EXPECT_TRUE(pages.empty());
    EXPECT_FALSE(check->HasNewMail());
    EXPECT_TRUE(StoreFiles().empty());
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(beeps, 0);
}

TEST_F(MailCheckTest, EmptyMailboxWithStoredMessagesShowsTheLastOne)
{
    PutStored(1, Numbered(1));
    PutStored(2, Numbered(2));
    store.LoadMessageList();
    Serve(Join({Login(0), kQuit}));
    check->CheckMail();
    ExpectScriptPlayed();
    EXPECT_EQ(pages, std::vector<int>{2});
    EXPECT_FALSE(check->HasNewMail());
}

// Nothing is retrieved or deleted, even with delete-on-read on.
TEST_F(MailCheckTest, MailboxWhoseMessagesAreAllStoredFetchesNothing)
{
    account.DeleteFromServer = true;
    check->ApplyAccountSettings();
    PutStored(1, Numbered(1));
    PutStored(2, Numbered(2));
    store.LoadMessageList();
    Serve(Join({Login(2), Summary(1, Numbered(1)), Summary(2, Numbered(2)), kQuit}));
    check->CheckMail();
    ExpectScriptPlayed();
    EXPECT_EQ(pages, std::vector<int>{2});
    EXPECT_FALSE(check->HasNewMail());
    EXPECT_EQ(store.messagecount(), 2);
    EXPECT_EQ(flushes, 0);
}

// Three of five stored before: the two new ones are fetched, deleted on the server, and
// on disk before QUIT; the page starts at the last message the list held before.
TEST_F(MailCheckTest, TwoNewOfFiveAreFetchedAndDurableBeforeQuit)
{
    account.DeleteFromServer = true;
    check->ApplyAccountSettings();
    EXPECT_EQ(deleteOnRead, "Delete on Read: YES");
    for (int n = 1; n <= 3; ++n)
        PutStored(n, Numbered(n));
    store.LoadMessageList();
    Message fourth = Numbered(4);
    fourth.body = {"caf\xe9", "..dotted", ""};
    Serve(Join({Login(5), Summary(1, Numbered(1)), Summary(2, Numbered(2)), Summary(3, Numbered(3)),
                Fetch(4, fourth, true), Fetch(5, Numbered(5), true), kQuit}));
    check->CheckMail();
    ExpectScriptPlayed();

    EXPECT_EQ(messages, (std::vector<std::string>{"Loading messages ...", "Checking 1", "Checking 2", "Checking 3",
                                                  "Checking 4", "Checking 5"}));
    EXPECT_FALSE(messageShown);
    EXPECT_EQ(total, "Total messages: 5");
    EXPECT_EQ(pages, std::vector<int>{3});
    EXPECT_TRUE(check->HasNewMail());
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(quitSentAtFlush);
    EXPECT_TRUE(QuitSent());
    EXPECT_EQ(StoreFiles(), (std::vector<std::string>{"1.dat", "2.dat", "3.dat", "4.dat", "5.dat"}));
    EXPECT_EQ(FileBytes("incoming/4.dat"),
              " 3.69556020833333E+0004\r\n Ann <ann@example.com>\r\n Message 4\r\n120\r\ncaf\xe9\r\n..dotted\r\n\r\n");
    ASSERT_EQ(store.messagecount(), 5);
    EXPECT_EQ(store.Entry(5).subject, " Message 5");

    check->ClearNewMail();
    EXPECT_FALSE(check->HasNewMail());
}

// Delete-on-read reaches the client only through ApplyAccountSettings, so the label
// and the client always agree.
// With delete-on-read off the server keeps every message, so the check does not wait
// for the disk before QUIT.
TEST_F(MailCheckTest, KeepingMessagesOnTheServerSkipsTheFlush)
{
    check->ApplyAccountSettings();
    Serve(Join({Login(2), Fetch(1, Numbered(1), false), Fetch(2, Numbered(2), false), kQuit}));
    check->CheckMail();
    ExpectScriptPlayed();
    EXPECT_EQ(StoreFiles(), (std::vector<std::string>{"1.dat", "2.dat"}));
    EXPECT_TRUE(QuitSent());
    EXPECT_EQ(flushes, 0);
}

TEST_F(MailCheckTest, CheckTakesOverTheServerButNotDeleteOnRead)
{
    check->ApplyAccountSettings();
    EXPECT_EQ(deleteOnRead, "Delete on Read: NO");
    account.DeleteFromServer = true;
    Serve(Join({Login(1), Fetch(1, Numbered(1), false), kQuit}));
    check->CheckMail();
    ExpectScriptPlayed();
    EXPECT_EQ(server->Received().find("DELE"), std::string::npos);
    EXPECT_FALSE(pop.DeleteOnRead);
}

TEST_F(MailCheckTest, UnknownServerEndsWithErrorConnecting)
{
    TSockClient::SetHostLookupForTesting([](const std::string&, std::function<void(const QHostInfo&)> done) {
        QHostInfo result;
        result.setError(QHostInfo::HostNotFound);
        QTimer::singleShot(0, [done, result] { done(result); });
    });
    account.PopServer = "no.such.host.invalid";
    check->CheckMail();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Invalid Host"), statuses.end());
    EXPECT_EQ(messages.back(), "ERROR CONNECTING");
    EXPECT_TRUE(messageShown);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(pages.empty());
    EXPECT_FALSE(check->Running());
}

// A certificate nobody vouches for ends the check as any failed connection does, and
// the status says what was wrong with it.
TEST_F(MailCheckTest, UntrustedCertificateEndsWithErrorConnectingAndSaysWhy)
{
    TestCertificates certificates;
    certificates.TrustOnlyTestCa();
    TlsPeer peer({"T", "S: +OK never read"},
                 certificates.MakeServer("stranger", {"127.0.0.1"}, TestCertificates::Issuer::UntrustedCa));
    account.Port = peer.Port();
    account.Security = TSecurity::Tls;
    check->CheckMail();
    EXPECT_EQ(messages.back(), "ERROR CONNECTING");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().rfind("Server certificate not trusted (unable to get local issuer certificate)", 0), 0u)
        << statuses.back();
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(pop.IsConnected());
    EXPECT_EQ(peer.Plain(), "");
}

// The client finds the connection gone at the next summary; its "Not Connected" is no
// socket error, so it leaves the check for the caller to report.
TEST_F(MailCheckTest, ConnectionDroppedBetweenMessagesEndsTheCheckWithItsError)
{
    Serve(Join({Login(2), Fetch(1, Numbered(1), false), {"X"}}));
    // The close must have reached the client before it asks for the next summary;
    // otherwise that request meets the closed connection instead.
    int retrievals = 0;
    pop.OnRetrieveEnd = [&](TPop3Client&) {
        if (++retrievals != 2) // the first message's summary, then the message itself
            return;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pop.IsConnected() && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    };
    try {
        check->CheckMail();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(std::string(error.what()), "Not Connected");
    }
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Connection needed"), statuses.end());
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"1.dat"});
    EXPECT_FALSE(check->Running());
    EXPECT_FALSE(check->HasNewMail());
}

// A refused retrieval leaves the check: the connection is dropped without QUIT, so the
// server deletes nothing, and the next check starts clean.
TEST_F(MailCheckTest, NegativeReplyDropsTheConnectionAndTheNextCheckRunsClean)
{
    account.DeleteFromServer = true;
    check->ApplyAccountSettings();
    Serve(Join({Login(2), Fetch(1, Numbered(1), true), Summary(2, Numbered(2)),
                {"C: RETR 2", "S: -ERR message 2 is locked"}}));
    try {
        check->CheckMail();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(std::string(error.what()), "-ERR message 2 is locked\r\n");
    }
    ExpectScriptPlayed();
    EXPECT_FALSE(QuitSent());
    EXPECT_FALSE(pop.IsConnected());
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"1.dat"});

    messages.clear();
    Serve(Join({Login(2), Summary(1, Numbered(1)), Fetch(2, Numbered(2), true), kQuit}));
    check->CheckMail();
    ExpectScriptPlayed();
    EXPECT_EQ(messages.back(), "Checking 2");
    EXPECT_EQ(StoreFiles(), (std::vector<std::string>{"1.dat", "2.dat"}));
    EXPECT_TRUE(check->HasNewMail());
}

TEST_F(MailCheckTest, FileErrorDropsTheConnectionBeforeTheRetrieval)
{
    account.DeleteFromServer = true;
    check->ApplyAccountSettings();
    fs::remove(Folder() / "incoming");
    Serve(Join({Login(1), Summary(1, Numbered(1))}));
    EXPECT_THROW(check->CheckMail(), platform::Exception);
    ExpectScriptPlayed();
    EXPECT_EQ(server->Received().find("RETR"), std::string::npos);
    EXPECT_FALSE(QuitSent());
}

// The connection breaks in the middle of a message: the fetching ends, what was
// stored stays, nothing of the broken message is kept, and the check goes on.
TEST_F(MailCheckTest, SocketErrorWhileFetchingShowsErrorGettingMessages)
{
    Message withFile = Numbered(2);
    Serve(Join({Login(2), Fetch(1, Numbered(1), false), Summary(2, withFile),
                {"C: RETR 2",
                 "R: +OK\r\nSubject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\ntext\r\n"
                 "--b\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n\r\nhalf of",
                 "X"}}));
    check->CheckMail();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "ERROR GETTING MESSAGES"), messages.end());
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(messageShown);
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"1.dat"});
    EXPECT_EQ(pages, std::vector<int>{1});
    EXPECT_TRUE(check->HasNewMail());
    EXPECT_FALSE(pop.IsConnected());
}

// A second check asked for while one waits for the server does nothing.
TEST_F(MailCheckTest, OneCheckAtATime)
{
    Serve(Join({{"W: 300"}, Login(0), kQuit}));
    int nestedCalls = 0;
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(check->Running());
        check->CheckMail();
        ++nestedCalls;
    });
    check->CheckMail();
    ExpectScriptPlayed();
    EXPECT_EQ(nestedCalls, 1);
    EXPECT_EQ(server->Connections(), 1);
    EXPECT_EQ(messages, std::vector<std::string>{"Loading messages ..."});
    EXPECT_FALSE(check->Running());
}

TEST_F(MailCheckTest, RefusedLoginShowsAuthenticationFailedAndEndsTheCheck)
{
    Serve({"S: +OK POP3 ready", std::string("C: USER ") + kUser, "S: +OK",
           std::string("C: PASS ") + kPassword, "S: -ERR [AUTH] invalid password"});
    check->CheckMail();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Authentication failed"), statuses.end());
    EXPECT_EQ(messages.back(), "ERROR CONNECTING");
    EXPECT_FALSE(pop.IsConnected());
}

// The password goes only into the PASS command: never into a status text or a file.
TEST_F(MailCheckTest, PasswordAppearsInNoStatusAndNoFile)
{
    Serve(Join({Login(2), Fetch(1, Numbered(1), false), Fetch(2, Numbered(2), false), kQuit}));
    check->CheckMail();
    ExpectScriptPlayed();
    EXPECT_NE(server->Received().find(std::string("PASS ") + kPassword), std::string::npos);
    ASSERT_FALSE(statuses.empty());
    for (const std::string& status : statuses) {
        EXPECT_EQ(status.find(kPassword), std::string::npos) << status;
        EXPECT_EQ(status.find_first_of("\r\n"), std::string::npos) << status; // one line on the label
    }
    for (const auto& entry : fs::recursive_directory_iterator(Folder())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        EXPECT_EQ(bytes.str().find(kPassword), std::string::npos) << entry.path();
    }
}

// The flush before QUIT runs while the windows' events go on (a 10 ms timer keeps
// ticking); QUIT waits for its end, and a failed flush drops the connection without
// QUIT, so the server deletes nothing that is not safely on disk.
namespace {

struct FlushRow {
    const char* name;
    int error; // what the flush gives
};

class MailCheckFlushTest : public MailCheckTest, public testing::WithParamInterface<FlushRow> {};

} // namespace

TEST_P(MailCheckFlushTest, EventsGoOnAndQuitWaitsForTheFlush)
{
    account.DeleteFromServer = true;
    check->ApplyAccountSettings();
    std::atomic<int> ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&ticks] { ++ticks; });
    ticker.start(10);
    bool ticksDuringTheFlush = false;
    bool quitBeforeTheFlushEnded = false;
    store.SetFlushForTesting([&](const std::vector<std::string>&, const std::string&) {
        const int before = ticks;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ticks < before + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ticksDuringTheFlush = ticks >= before + 3;
        quitBeforeTheFlushEnded = QuitSent();
        return GetParam().error;
    });
    const bool fails = GetParam().error != 0;
    Serve(Join({Login(1), Fetch(1, Numbered(1), true), fails ? Script{} : kQuit}));
    if (fails) {
        try {
            check->CheckMail();
            ADD_FAILURE() << "no error";
        } catch (const platform::Exception& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot flush \"incoming\": Input/output error");
        }
    } else {
        check->CheckMail();
    }
    ExpectScriptPlayed();
    EXPECT_TRUE(ticksDuringTheFlush);
    EXPECT_FALSE(quitBeforeTheFlushEnded);
    EXPECT_EQ(QuitSent(), !fails);
    EXPECT_FALSE(pop.IsConnected());
    EXPECT_FALSE(check->Running());
    EXPECT_EQ(flushes, fails ? 0 : 1);
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"1.dat"});
}

INSTANTIATE_TEST_SUITE_P(Rows, MailCheckFlushTest,
                         testing::Values(FlushRow{"Succeeds", 0}, FlushRow{"Fails", EIO}),
                         [](const testing::TestParamInfo<FlushRow>& row) { return std::string(row.param.name); });
