// Sends that must not keep the compose window waiting. CANCEL while a hostile server
// keeps the send waiting: one that stops reading in the middle of the message, one that
// trickles its greeting without ever ending the line, one that sends continuation lines
// without end; each send ends within a second of the click, as failed. And an
// attachment that is no regular file fails the send before it connects.
#include "tests/compose/ComposeFixture.h"
#include "tests/support/Repeated.h"
#include "tests/support/ScriptedServer.h"
#include "transport/smtp/SmtpClient.h"

#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kSmtpPort = 25;
const char* const kFailed = "MESSAGE FAILED, TRY AGAIN";

const std::vector<std::string> kUpToData = {
    "S: 220 ready",       "C: HELO sender.test", "S: 250 hello",     "C: RSET",
    "S: 250 ok",          "C: MAIL FROM:<ann@sender.test>",          "S: 250 ok",
    "C: RCPT TO:<gina@receiver.test>",           "S: 250 ok",        "C: DATA",
    "S: 354 go ahead"};

// Whether the send is stuck where the row wants it: given the window and the server.
using Stuck = std::function<bool(Tf_compose&, const ScriptedServer&)>;

struct CancelRow {
    const char* name;
    std::vector<std::string> script;
    ScriptedServerOptions options;
    bool bigAttachment;
    std::function<Stuck()> stuck; // a fresh watch for each run
};

void PrintTo(const CancelRow& row, std::ostream* out)
{
    *out << row.name;
}

// The message has started and no byte has gone out for a while: the server stopped
// reading and the socket's buffers are full.
Stuck SendStalled()
{
    auto lastCount = std::make_shared<std::uint64_t>(0);
    auto since = std::make_shared<Clock::time_point>(Clock::now());
    return [lastCount, since](Tf_compose& window, const ScriptedServer&) {
        const std::uint64_t count = window.SmtpClient().MessageBytesSent();
        if (count != *lastCount) {
            *lastCount = count;
            *since = Clock::now();
        }
        return count > 0 && Clock::now() - *since > 200ms;
    };
}

// True once the condition has held for a third of a second: the client is well into
// the wait.
Stuck AWhileAfter(std::function<bool(Tf_compose&, const ScriptedServer&)> condition)
{
    auto since = std::make_shared<std::optional<Clock::time_point>>();
    return [condition, since](Tf_compose& window, const ScriptedServer& server) {
        if (!condition(window, server))
            return false;
        if (!*since)
            *since = Clock::now();
        return Clock::now() - **since > 300ms;
    };
}

bool Connected(Tf_compose& window, const ScriptedServer&)
{
    return window.SmtpClient().IsConnected();
}

bool HeloSent(Tf_compose&, const ScriptedServer& server)
{
    return server.Received().find("HELO sender.test\r\n") != std::string::npos;
}

const CancelRow kRows[] = {
    {"StalledSend", [] {
         auto script = kUpToData;
         script.push_back("W: 2500");
         return script;
     }(),
     {}, true, SendStalled},
    {"TrickledGreeting", {"R: 220 " + std::string(5000, 't')}, {true, 2ms}, false, [] { return AWhileAfter(Connected); }},
    {"EndlessContinuation", {"S: 220 ready", "C: HELO sender.test", "R: " + Repeated("250-more\r\n", 40000)},
     {true, 100us}, false, [] { return AWhileAfter(HeloSent); }},
};

class ComposeHostileTest : public ComposeFixture {
protected:
    ComposeHostileTest() { SetAccount("127.0.0.1", "ann@sender.test", "sender.test"); }

    // A file of zeros outside the working folder, as a file dialog names it.
    std::string PutZeros(const std::string& name, std::uintmax_t size) const
    {
        const std::filesystem::path path = outside_.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream{path};
        std::filesystem::resize_file(path, size);
        return path.string();
    }

    QTemporaryDir outside_;
};

class ComposeCancelTest : public ComposeHostileTest, public testing::WithParamInterface<CancelRow> {};

} // namespace

TEST_P(ComposeCancelTest, EndsTheSendWithinASecond)
{
    const CancelRow& row = GetParam();
    ScriptedServerOptions options = row.options;
    options.port = kSmtpPort;
    ScriptedServer server(row.script, options);
    compose_->show();
    compose_->SetRecipient("gina@receiver.test");
    TypeMessage({"text"});
    if (row.bigAttachment)
        ChooseAttachment("l_attach1", PutZeros("big.bin", 64 << 20));

    std::optional<Clock::time_point> clicked;
    const Stuck stuck = row.stuck();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (!clicked && stuck(*compose_, server)) {
            clicked = Clock::now();
            Click("b_cancel");
        }
    });
    poll.start(10);
    Click("b_send"); // returns when the send has ended
    const Clock::time_point ended = Clock::now();
    poll.stop();

    ASSERT_TRUE(clicked) << "the send ended before it was stuck";
    EXPECT_LT(ended - *clicked, 1s);
    EXPECT_EQ(Caption("l_sendresult"), kFailed);
    EXPECT_FALSE(compose_->Sending());
    EXPECT_FALSE(compose_->isVisible());
    EXPECT_FALSE(compose_->SmtpClient().IsConnected());
    EXPECT_TRUE(server.WaitClientClosed(5s));
}

INSTANTIATE_TEST_SUITE_P(Hostile, ComposeCancelTest, testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Opening a FIFO would block the window for ever; it is refused at SEND, before the
// window connects.
TEST_F(ComposeHostileTest, FifoAttachmentFailsBeforeConnecting)
{
    ScriptedServerOptions options;
    options.port = kSmtpPort;
    ScriptedServer server({"S: 220 ready"}, options);
    const std::string fifo = outside_.filePath(QStringLiteral("pipe")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    compose_->show();
    compose_->SetRecipient("gina@receiver.test");
    ChooseAttachment("l_attach1", fifo);
    Click("b_send");
    EXPECT_EQ(Caption("l_sendresult"), kFailed);
    EXPECT_FALSE(compose_->Sending());
    EXPECT_FALSE(Animating());
    EXPECT_EQ(compose_->SmtpClient().LastFailure().Step, TSmtpStep::Build);
    EXPECT_EQ(server.Connections(), 0);
}
