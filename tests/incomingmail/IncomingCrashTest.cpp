// Mail is never lost on the way: a delete-on-read check, killed with SIGKILL at random
// moments while it fetches from a real Dovecot, then a normal check. After the kill and
// after the check that follows, every message the mailer built is on the server or
// whole in the store (text and attachments as built), none is stored twice, and no
// message file in the store is partial.
#include "tests/support/DovecotServer.h"
#include "tests/support/StoreCheck.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kKills = 30;

// Where a kill landed, told by what it left.
struct Tally {
    int beforeAnyStored = 0;
    int midway = 0;          // some messages stored, some not
    int beforeQuit = 0;      // everything stored, nothing deleted on the server yet
    int afterQuit = 0;       // everything stored and deleted: the check had ended
    size_t leftovers = 0;    // partial files and orphan folders left by the kills
};

class IncomingCrashTest : public testing::Test {
protected:
    IncomingCrashTest() : built_(server_.Fill(EveryMessageKind())) {}

    fs::path Folder() const { return work_.path().toStdString(); }
    fs::path Store() const { return Folder() / "incoming"; }

    void FreshStore() const
    {
        fs::remove_all(Store());
        fs::create_directory(Store());
    }
    void Start(QProcess& check) const
    {
        check.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        check.start(QStringLiteral(VP_INCOMING_CRASH_CHECK),
                    {QString::fromStdString(Folder().string()), QString::number(DovecotServer::kPort),
                     QLatin1String(DovecotServer::kUser), QLatin1String(DovecotServer::kPassword)});
        ASSERT_TRUE(check.waitForStarted());
    }
    // A check that runs to its end; how long it took.
    std::chrono::milliseconds CheckToTheEnd() const
    {
        QElapsedTimer clock;
        clock.start();
        QProcess check;
        Start(check);
        EXPECT_TRUE(check.waitForFinished(60000));
        const std::chrono::milliseconds took(clock.elapsed());
        EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(check.exitCode(), 0);
        EXPECT_TRUE(server_.WaitUntilSessionsEnded()) << server_.Log();
        return took;
    }
    // Kills a check after `delay`; false when it had ended by then.
    bool KillCheckAfter(std::chrono::microseconds delay) const
    {
        QProcess check;
        Start(check);
        std::this_thread::sleep_for(delay);
        const bool running = check.state() == QProcess::Running;
        check.kill(); // SIGKILL
        check.waitForFinished();
        EXPECT_TRUE(server_.WaitUntilSessionsEnded()) << server_.Log();
        return running;
    }

    // Every built message on the server or whole in the store, once at most.
    StoreContent ExpectNothingLost(const std::string& when) const
    {
        const StoreContent content = ReadStore(Store(), built_);
        const std::vector<std::string> onServer = server_.SubjectsOnServer();
        for (const std::string& fault : content.faults)
            ADD_FAILURE() << when << ": " << fault;
        for (const BuiltMessage& message : built_) {
            const auto stored = content.stored.find(message.subject);
            const int copies = stored == content.stored.end() ? 0 : stored->second;
            const bool kept = std::count(onServer.begin(), onServer.end(), message.subject) > 0;
            EXPECT_LE(copies, 1) << when << ": \"" << message.subject << "\" stored twice";
            EXPECT_TRUE(copies == 1 || kept) << when << ": \"" << message.subject << "\" lost";
        }
        return content;
    }

    void Count(Tally& tally, const StoreContent& content) const
    {
        const size_t stored = content.stored.size();
        const size_t onServer = server_.SubjectsOnServer().size();
        if (stored == 0)
            ++tally.beforeAnyStored;
        else if (stored < built_.size())
            ++tally.midway;
        else if (onServer > 0)
            ++tally.beforeQuit;
        else
            ++tally.afterQuit;
        tally.leftovers += content.leftovers.size();
    }

    DovecotServer server_;
    const std::vector<BuiltMessage> built_;
    QTemporaryDir work_;
};

} // namespace

TEST_F(IncomingCrashTest, KilledChecksLoseNoMessageAndLeaveNoPartialFile)
{
    FreshStore();
    const std::chrono::milliseconds whole = CheckToTheEnd();
    ASSERT_EQ(ReadStore(Store(), built_).stored.size(), built_.size()) << "a check that is not killed stores everything";
    ASSERT_TRUE(server_.SubjectsOnServer().empty()) << "delete-on-read empties the mailbox";

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("kill moments from seed " + std::to_string(seed) + ", a whole check taking "
                 + std::to_string(whole.count()) + " ms");
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    Tally tally;
    int ended = 0;
    for (int kill = 1; kill <= kKills; ++kill) {
        server_.Restore();
        FreshStore();
        const std::chrono::microseconds delay(moment(random));
        const std::string when = "kill " + std::to_string(kill) + " after " + std::to_string(delay.count() / 1000) + " ms";
        ended += !KillCheckAfter(delay);
        Count(tally, ExpectNothingLost(when));
        CheckToTheEnd();
        const StoreContent after = ExpectNothingLost(when + ", then a check");
        EXPECT_EQ(after.stored.size(), built_.size()) << when << ": the check after it stores what is left";
        if (HasFailure())
            break;
    }
    std::printf("%d kills in a %lld ms check: %d before anything was stored, %d midway, %d with everything stored "
                "but nothing deleted yet, %d after the deletions (%d of them after the check had ended); "
                "%zu leftover partial files or orphan folders\n",
                kKills, static_cast<long long>(whole.count()), tally.beforeAnyStored, tally.midway, tally.beforeQuit,
                tally.afterQuit, ended, tally.leftovers);
}
