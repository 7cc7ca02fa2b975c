// The SMTP dialogue and the exact bytes of outgoing mail, against the scripted server.
#include "platform/Clock.h"
#include "tests/support/MailReader.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/WorkingFolder.h"
#include "transport/smtp/SmtpClient.h"

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

using Script = std::vector<std::string>;

Script Join(std::initializer_list<Script> pieces)
{
    Script script;
    for (const Script& piece : pieces)
        script.insert(script.end(), piece.begin(), piece.end());
    return script;
}

const Script kGreet = {"S: 220 ready", "C: HELO me", "S: 250 hello"};
const Script kEnvelope = {"C: RSET",
                          "S: 250 reset",
                          "C: MAIL FROM:<ann@client.test>",
                          "S: 250 sender ok",
                          "C: RCPT TO:<bob@client.test>",
                          "S: 250 ok",
                          "C: RCPT TO:<carl@client.test>",
                          "S: 250 ok"};
const Script kData = {"C: DATA", "S: 354 go ahead", "D", "S: 250 queued"};
const Script kQuit = {"C: QUIT", "S: 221 bye"};

// What the client must have sent for a script: every "C:" line with its CR LF. A mail
// body ("D") is left open: what comes before it is a prefix, what follows a suffix.
std::pair<std::string, std::string> ExpectedClientBytes(const Script& script)
{
    std::string before;
    std::string after;
    bool body = false;
    for (const std::string& step : script) {
        if (step == "D")
            body = true;
        else if (step.rfind("C: ", 0) == 0)
            (body ? after : before) += step.substr(3) + "\r\n";
    }
    return {before, body ? after : std::string("\x01")};
}

std::string TypeLine(const std::string& lead, size_t blanks, const std::string& parameter)
{
    return lead + std::string(blanks, ' ') + parameter + "\r\n";
}

const std::string kBoundary = "====================54535" "09:05:42" "====";

class SmtpClientTest : public WorkingFolderTest {
protected:
    SmtpClientTest()
    {
        platform::SetNowForTesting(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 42)));
        platform::SetRegionalForTesting(QLocale::c());
        client.Host = "127.0.0.1";
        client.TimeOut = 10000;
        client.UserID = "me";
        TPostMessage& m = client.PostMessage;
        m.FromAddress = "ann@client.test";
        m.ToAddress = {"bob@client.test", "Carl <carl@client.test>"};
        m.Body = {"hi"};
        client.OnConnect = [this](TSmtpClient&) { log.push_back("Connect"); };
        client.OnSendStart = [this](TSmtpClient&) { log.push_back("SendStart"); };
        client.OnSuccess = [this](TSmtpClient&) { log.push_back("Success"); };
        client.OnFailure = [this](TSmtpClient&) { log.push_back("Failure"); };
        client.OnRecipientNotFound = [this](const std::string& entry) { log.push_back("RecipientNotFound " + entry); };
        client.OnEncodeStart = [this](const std::string& path) { log.push_back("EncodeStart " + path); };
        client.OnEncodeEnd = [this](const std::string& path) { log.push_back("EncodeEnd " + path); };
        client.OnAttachmentNotFound = [this](const std::string& path) { log.push_back("AttachmentNotFound " + path); };
    }

    void Serve(const Script& script, ScriptedServerOptions options = {})
    {
        server = std::make_unique<ScriptedServer>(script, options);
        client.Port = server->Port();
    }

    // Drops the connection and returns every byte the client sent. A script that ends
    // in "X" has closed the connection itself and received everything by then.
    // A client that leaves while the server still sends makes that send fail once.
    std::string AllSent(bool serverClosed = false, bool clientLeftEarly = false)
    {
        EXPECT_TRUE(server->WaitFinished());
        client.Abort();
        if (!serverClosed) {
            EXPECT_TRUE(server->WaitClientClosed());
        }
        std::vector<std::string> mismatches = server->Mismatches();
        if (clientLeftEarly)
            std::erase(mismatches, "the client went away while the server sent");
        EXPECT_EQ(mismatches, std::vector<std::string>{});
        return server->Received();
    }

    void PutFolder(const std::string& name) const { std::filesystem::create_directories(Folder() / name); }

    std::vector<std::string> log;
    std::unique_ptr<ScriptedServer> server; // outlives the client's connection
    TSmtpClient client;
};

// ---------------------------------------------------------------------------------
// The dialogue: replies, refusals, retries, events and reply waits.

enum class Op { Connect, Send, Disconnect };
enum class SilentWait { None, Command, DataStart, DataEnd, DataBlock };

struct DialogueRow {
    const char* name;
    Script script = {};
    std::vector<Op> ops = {};
    std::string error = {}; // the text of the error that ends the ops; "" when none
    bool errorIsPart = false; // error only has to appear within the text
    std::vector<std::string> events = {};
    std::function<void(TSmtpClient&, std::vector<std::string>&)> setup = nullptr;
    ScriptedServerOptions options = {};
    SilentWait silent = SilentWait::None; // the one reply wait made short
    int toEntriesAfter = 2;               // ToAddress entries left after the ops
    bool connectedAfter = true;
    TSmtpStep step = TSmtpStep::None;     // LastFailure afterwards
    std::string failedReply = {};
    std::optional<bool> serverClosed = {};
    bool cutShort = false;          // the message went out in part, without its final "."
    bool clientLeavesEarly = false; // the client drops the connection while the server still sends
};

const ScriptedServerOptions kByteByByte{true, {}};
const ScriptedServerOptions kTrickle{true, std::chrono::milliseconds(2)};

const std::vector<Op> kConnect = {Op::Connect};
const std::vector<Op> kFullSend = {Op::Connect, Op::Send, Op::Disconnect};
const std::vector<Op> kConnectSend = {Op::Connect, Op::Send};

std::string Repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// A file of zeros in the working folder, written without touching its blocks.
std::string PutZeros(const std::string& name, std::uintmax_t size)
{
    std::ofstream{name};
    std::filesystem::resize_file(name, size);
    return name;
}

// A 1000-byte attachment whose file gets the new size once the message is built.
void ChangeWhenSendStarts(TSmtpClient& client, std::vector<std::string>& log, const std::string& name,
                          std::uintmax_t size)
{
    PutZeros(name, 1000);
    client.PostMessage.Attachments = {name};
    client.OnSendStart = [&log, name, size](TSmtpClient&) {
        log.push_back("SendStart");
        std::filesystem::resize_file(name, size);
    };
}

void RetryHelo(TSmtpClient& client, std::vector<std::string>& log, bool answer)
{
    client.OnAuthenticationFailed = [&log, answer](bool& handled) {
        log.push_back("AuthenticationFailed");
        handled = answer;
    };
}

const DialogueRow kDialogueRows[] = {
    {.name = "MultiLineGreeting",
     .script = {"S: 220-first", "S: 220-second", "S:  indented", "S: 220 last", "C: HELO me", "S: 250 hi"},
     .ops = kConnect,
     .events = {"Connect"}},
    {.name = "MultiLineGreetingByteByByte",
     .script = {"S: 220-first", "S: 220 last", "C: HELO me", "S: 250-hi", "S: 250 HELP"},
     .ops = kConnect,
     .events = {"Connect"},
     .options = kByteByByte},
    {.name = "RefusedGreeting",
     .script = {"S: 554 no service here", "C: QUIT", "S: 221 bye"},
     .ops = kConnect,
     .error = "554 no service here\r\n",
     .connectedAfter = false,
     .step = TSmtpStep::Greeting,
     .failedReply = "554 no service here\r\n"},
    {.name = "RefusedGreetingThenClosed",
     .script = {"S: 421 busy", "X"},
     .ops = kConnect,
     .error = "421 busy\r\n",
     .connectedAfter = false,
     .step = TSmtpStep::Greeting,
     .failedReply = "421 busy\r\n"},
    {.name = "HeloRefusedWithoutHandler",
     .script = {"S: 220 ready", "C: HELO me", "S: 501 who", "C: QUIT", "S: 221 bye"},
     .ops = kConnect,
     .error = "Authentication failed",
     .connectedAfter = false,
     .step = TSmtpStep::Helo,
     .failedReply = "501 who\r\n"},
    {.name = "HeloRefusedHandlerRetries",
     .script = {"S: 220 ready", "C: HELO me", "S: 501 who", "C: HELO me", "S: 250-hello", "S: 250 again"},
     .ops = kConnect,
     .events = {"AuthenticationFailed", "Connect"},
     .setup = [](TSmtpClient& c, auto& log) { RetryHelo(c, log, true); }},
    {.name = "HeloRefusedHandlerDeclines",
     .script = {"S: 220 ready", "C: HELO me", "S: 550 no", "C: QUIT", "S: 221 bye"},
     .ops = kConnect,
     .error = "Authentication failed",
     .events = {"AuthenticationFailed"},
     .setup = [](TSmtpClient& c, auto& log) { RetryHelo(c, log, false); },
     .connectedAfter = false,
     .step = TSmtpStep::Helo,
     .failedReply = "550 no\r\n"},
    {.name = "HeloRefusedTwice",
     .script = {"S: 220 ready", "C: HELO me", "S: 501 who", "C: HELO me", "S: 501 still no", "C: QUIT", "S: 221 bye"},
     .ops = kConnect,
     .error = "Authentication failed",
     .events = {"AuthenticationFailed"},
     .setup = [](TSmtpClient& c, auto& log) { RetryHelo(c, log, true); },
     .connectedAfter = false,
     .step = TSmtpStep::Helo,
     .failedReply = "501 still no\r\n"},
    {.name = "FullSend",
     .script = Join({kGreet, kEnvelope, kData, kQuit}),
     .ops = kFullSend,
     .events = {"Connect", "SendStart", "Success"},
     .toEntriesAfter = 0,
     .connectedAfter = false},
    {.name = "FullSendByteByByte",
     .script = Join({kGreet, kEnvelope, kData, kQuit}),
     .ops = kFullSend,
     .events = {"Connect", "SendStart", "Success"},
     .options = kByteByByte,
     .toEntriesAfter = 0,
     .connectedAfter = false},
    {.name = "MultiLineRepliesStayInStep",
     .script = Join({kGreet,
                     {"C: RSET", "S: 250-reset", "S: 250 done", "C: MAIL FROM:<ann@client.test>", "S: 250 ok",
                      "C: RCPT TO:<bob@client.test>", "S: 550-5.1.1 no such user", "S: 550 5.1.1 really",
                      "C: RCPT TO:<carl@client.test>", "S: 250 ok"},
                     kData}),
     .ops = kConnectSend,
     .events = {"Connect", "SendStart", "RecipientNotFound bob@client.test", "Success"},
     .toEntriesAfter = 0},
    {.name = "RecipientRefused550IsReported",
     .script = Join({kGreet,
                     {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 250 ok",
                      "C: RCPT TO:<bob@client.test>", "S: 250 ok", "C: RCPT TO:<carl@client.test>", "S: 550 unknown"},
                     kData}),
     .ops = kConnectSend,
     .events = {"Connect", "SendStart", "RecipientNotFound Carl <carl@client.test>", "Success"},
     .toEntriesAfter = 0},
    {.name = "RecipientAnswered300IsNotReported",
     .script = Join({kGreet,
                     {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 250 ok",
                      "C: RCPT TO:<bob@client.test>", "S: 300 odd", "C: RCPT TO:<carl@client.test>", "S: 301 odd"},
                     kData}),
     .ops = kConnectSend,
     .events = {"Connect", "SendStart", "RecipientNotFound Carl <carl@client.test>", "Success"},
     .toEntriesAfter = 0},
    // Entries without an address are skipped; a colon entry keeps its blank.
    {.name = "CopyAndBlindCopyRecipients",
     .script = Join({kGreet,
                     {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 250 ok",
                      "C: RCPT TO:<bob@client.test>", "S: 250 ok", "C: RCPT TO:<dora@client.test>", "S: 250 ok",
                      "C: RCPT TO:<eve@client.test>", "S: 550 no"},
                     kData}),
     .ops = kConnectSend,
     .events = {"Connect", "SendStart", "RecipientNotFound Eve <eve@client.test", "Success"},
     .setup =
         [](TSmtpClient& c, auto&) {
             c.PostMessage.ToAddress = {"bob@client.test"};
             c.PostMessage.ToCarbonCopy = {"Dora: dora@client.test", "<>", ""};
             c.PostMessage.ToBlindCarbonCopy = {"Eve <eve@client.test"};
             c.ClearParams = false;
         },
     .toEntriesAfter = 1},
    {.name = "RsetRefused",
     .script = Join({kGreet, {"C: RSET", "S: 421 closing"}}),
     .ops = kConnectSend,
     .error = "421 closing\r\n",
     .events = {"Connect", "SendStart"},
     .step = TSmtpStep::Reset,
     .failedReply = "421 closing\r\n"},
    {.name = "MailFromRefused",
     .script = Join({kGreet, {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 553 bad sender"}}),
     .ops = kConnectSend,
     .error = "553 bad sender\r\n",
     .events = {"Connect", "SendStart"},
     .step = TSmtpStep::MailFrom,
     .failedReply = "553 bad sender\r\n"},
    {.name = "DataRefusedKeepsTheLists",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 554 no valid recipients"}}),
     .ops = kConnectSend,
     .error = "554 no valid recipients\r\n",
     .events = {"Connect", "SendStart"},
     .step = TSmtpStep::Data,
     .failedReply = "554 no valid recipients\r\n"},
    {.name = "FinalDotRefused",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "S: 552 too big"}}),
     .ops = kConnectSend,
     .error = "552 too big\r\n",
     .events = {"Connect", "SendStart", "Failure"},
     .step = TSmtpStep::Message,
     .failedReply = "552 too big\r\n"},
    {.name = "SuccessWithoutClearParamsKeepsTheLists",
     .script = Join({kGreet, kEnvelope, kData}),
     .ops = kConnectSend,
     .events = {"Connect", "SendStart", "Success"},
     .setup = [](TSmtpClient& c, auto&) { c.ClearParams = false; }},
    {.name = "QuitAnswered421",
     .script = Join({kGreet, {"C: QUIT", "S: 421 going down"}}),
     .ops = {Op::Connect, Op::Disconnect},
     .error = "421 going down\r\n",
     .events = {"Connect"},
     .connectedAfter = false,
     .step = TSmtpStep::Quit,
     .failedReply = "421 going down\r\n"},
    {.name = "QuitAnswered340",
     .script = Join({kGreet, {"C: QUIT", "S: 340 odd"}}),
     .ops = {Op::Connect, Op::Disconnect},
     .error = "340 odd\r\n",
     .events = {"Connect"},
     .connectedAfter = false,
     .step = TSmtpStep::Quit,
     .failedReply = "340 odd\r\n"},
    {.name = "QuitAnswered339IsQuiet",
     .script = Join({kGreet, {"C: QUIT", "S: 339 fine"}}),
     .ops = {Op::Connect, Op::Disconnect},
     .events = {"Connect"},
     .connectedAfter = false},
    {.name = "NotConnected", .script = {}, .ops = {Op::Send}, .error = "Not Connected", .connectedAfter = false,
     .step = TSmtpStep::Connect},
    {.name = "ConnectionRequiredHandlerConnects",
     .script = Join({kGreet, kEnvelope, kData}),
     .ops = {Op::Send},
     .events = {"Connect", "SendStart", "Success"},
     .setup =
         [](TSmtpClient& c, auto&) {
             c.OnConnectionRequired = [&c](bool& handled) {
                 c.Connect();
                 handled = true;
             };
         },
     .toEntriesAfter = 0},
    {.name = "NoSenderWithoutHandler",
     .script = kGreet,
     .ops = kConnectSend,
     .error = "Incomplete Header",
     .events = {"Connect"},
     .setup = [](TSmtpClient& c, auto&) { c.PostMessage.FromAddress.clear(); },
     .step = TSmtpStep::Build},
    {.name = "NoRecipientHandlerDeclines",
     .script = kGreet,
     .ops = kConnectSend,
     .error = "Incomplete Header",
     .events = {"Connect", "HeaderIncomplete 2"},
     .setup =
         [](TSmtpClient& c, auto& log) {
             c.PostMessage.ToAddress.clear();
             c.OnHeaderIncomplete = [&log](bool&, int type) {
                 log.push_back("HeaderIncomplete " + std::to_string(type));
             };
         },
     .toEntriesAfter = 0,
     .step = TSmtpStep::Build},
    // What the handler fills in reaches the envelope; the header was built before.
    {.name = "NoSenderHandlerFillsIt",
     .script = Join({kGreet,
                     {"C: RSET", "S: 250 ok", "C: MAIL FROM:<late@client.test>", "S: 250 ok",
                      "C: RCPT TO:<bob@client.test>", "S: 250 ok", "C: RCPT TO:<carl@client.test>", "S: 250 ok",
                      "C: DATA", "S: 354 go", "C: From: <>", "D", "S: 250 ok"}}),
     .ops = kConnectSend,
     .events = {"Connect", "HeaderIncomplete 1", "SendStart", "Success"},
     .setup =
         [](TSmtpClient& c, auto& log) {
             c.PostMessage.FromAddress.clear();
             c.OnHeaderIncomplete = [&c, &log](bool& handled, int type) {
                 log.push_back("HeaderIncomplete " + std::to_string(type));
                 c.PostMessage.FromAddress = "late@client.test";
                 handled = true;
             };
         },
     .toEntriesAfter = 0},
    {.name = "AttachmentMissingSendsNothing",
     .script = kGreet,
     .ops = kConnectSend,
     .error = "missing.bin",
     .errorIsPart = true,
     .events = {"Connect", "AttachmentNotFound missing.bin"},
     .setup = [](TSmtpClient& c, auto&) { c.PostMessage.Attachments = {"missing.bin"}; },
     .step = TSmtpStep::Build},
    {.name = "SilentGreeting",
     .script = {"W: 2000", "X"},
     .ops = kConnect,
     .error = "Socket readln timed out",
     .silent = SilentWait::Command,
     .connectedAfter = false,
     .step = TSmtpStep::Greeting},
    {.name = "SilentAfterData",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "W: 2000", "X"}}),
     .ops = kConnectSend,
     .error = "Socket readln timed out",
     .events = {"Connect", "SendStart"},
     .silent = SilentWait::DataStart,
     .connectedAfter = false,
     .step = TSmtpStep::Data},
    {.name = "SilentAfterFinalDot",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "W: 2000", "X"}}),
     .ops = kConnectSend,
     .error = "Socket readln timed out",
     .events = {"Connect", "SendStart"},
     .silent = SilentWait::DataEnd,
     .connectedAfter = false,
     .step = TSmtpStep::Message},

    // Waits that never end: each is cut off by the reply time-out of its step.
    {.name = "TrickledGreetingWithoutEnd",
     .script = {"R: 220 " + std::string(3000, 't')},
     .ops = kConnect,
     .error = "Socket readln timed out",
     .options = kTrickle,
     .silent = SilentWait::Command,
     .connectedAfter = false,
     .step = TSmtpStep::Greeting,
     .clientLeavesEarly = true},
    {.name = "EndlessContinuationAfterHelo",
     .script = {"S: 220 ready", "C: HELO me", "R: " + Repeated("250-more\r\n", 12000)},
     .ops = kConnect,
     .error = "Socket readln timed out",
     .options = {true, std::chrono::microseconds(100)},
     .silent = SilentWait::Command,
     .connectedAfter = false,
     .step = TSmtpStep::Helo,
     .clientLeavesEarly = true},
    {.name = "GreetingWithoutLineEnd",
     .script = {"R: 220 " + std::string(200000, 'x'), "W: 1000"},
     .ops = kConnect,
     .error = "Socket readln line too long",
     .silent = SilentWait::Command,
     .connectedAfter = false,
     .step = TSmtpStep::Greeting},
    // The server stops reading in the middle of the message.
    {.name = "StalledDuringTheMessage",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "W: 1500", "X"}}),
     .ops = kConnectSend,
     .error = "Socket send timed out",
     .events = {"Connect", "SendStart", "EncodeStart big.bin"},
     .setup = [](TSmtpClient& c, auto&) { c.PostMessage.Attachments = {PutZeros("big.bin", 32 << 20)}; },
     .silent = SilentWait::DataBlock,
     .connectedAfter = false,
     .step = TSmtpStep::Message,
     .cutShort = true},

    // Success only when the server said so.
    {.name = "FinalDotAnsweredTwoDigits",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "S: 25"}}),
     .ops = kConnectSend,
     .error = "Malformed reply from the server",
     .events = {"Connect", "SendStart", "Failure"},
     .connectedAfter = false,
     .step = TSmtpStep::Message,
     .failedReply = "25\r\n"},
    {.name = "FinalDotAnswered354",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "S: 354 more"}}),
     .ops = kConnectSend,
     .error = "354 more\r\n",
     .events = {"Connect", "SendStart", "Failure"},
     .step = TSmtpStep::Message,
     .failedReply = "354 more\r\n"},
    {.name = "FinalDotAnsweredWithText",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "S: hello there"}}),
     .ops = kConnectSend,
     .error = "Malformed reply from the server",
     .events = {"Connect", "SendStart", "Failure"},
     .connectedAfter = false,
     .step = TSmtpStep::Message,
     .failedReply = "hello there\r\n"},
    {.name = "FinalDotAnsweredNulFirst",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "R: " + std::string(1, '\0') + "250 ok\r\n"}}),
     .ops = kConnectSend,
     .error = "Malformed reply from the server",
     .events = {"Connect", "SendStart", "Failure"},
     .connectedAfter = false,
     .step = TSmtpStep::Message,
     .failedReply = std::string(1, '\0') + "250 ok\r\n"},
    // RFC 5321 section 4.2.1: the code is the last line's, and the lines must agree.
    {.name = "FinalDotLinesDisagree",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "S: 250-ok", "S: 550 rejected"}}),
     .ops = kConnectSend,
     .error = "Malformed reply from the server",
     .events = {"Connect", "SendStart", "Failure"},
     .connectedAfter = false,
     .step = TSmtpStep::Message,
     .failedReply = "550 rejected\r\n"},
    {.name = "DataAnswered250SendsNoMessage",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 250 ok"}}),
     .ops = kConnectSend,
     .error = "250 ok\r\n",
     .events = {"Connect", "SendStart"},
     .step = TSmtpStep::Data,
     .failedReply = "250 ok\r\n"},
    {.name = "GreetingWithoutCode",
     .script = {"S: hello"},
     .ops = kConnect,
     .error = "Malformed reply from the server",
     .silent = SilentWait::Command,
     .connectedAfter = false,
     .step = TSmtpStep::Greeting,
     .failedReply = "hello\r\n"},
    {.name = "ServerClosesAfterMailFrom",
     .script = Join({kGreet, {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "X"}}),
     .ops = kConnectSend,
     .error = "Connection closed by server",
     .events = {"Connect", "SendStart"},
     .connectedAfter = false,
     .step = TSmtpStep::MailFrom,
     .serverClosed = true},

    // Attachments that are no regular files, or that change while they are sent.
    {.name = "AttachmentIsAFifo",
     .script = kGreet,
     .ops = kConnectSend,
     .error = "not a regular file",
     .errorIsPart = true,
     .events = {"Connect", "AttachmentNotFound pipe.bin"},
     .setup =
         [](TSmtpClient& c, auto&) {
             ASSERT_EQ(::mkfifo("pipe.bin", 0600), 0);
             c.PostMessage.Attachments = {"pipe.bin"};
         },
     .step = TSmtpStep::Build},
    {.name = "AttachmentGrowsWhileSent",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go"}}),
     .ops = kConnectSend,
     .error = "The attachment \"grows.bin\" became longer while it was sent",
     .events = {"Connect", "SendStart", "EncodeStart grows.bin"},
     .setup = [](TSmtpClient& c, auto& log) { ChangeWhenSendStarts(c, log, "grows.bin", 2000); },
     .connectedAfter = false,
     .step = TSmtpStep::Message,
     .cutShort = true},
    {.name = "AttachmentShrinksWhileSent",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go"}}),
     .ops = kConnectSend,
     .error = "The attachment \"shrinks.bin\" became shorter while it was sent",
     .events = {"Connect", "SendStart", "EncodeStart shrinks.bin"},
     .setup = [](TSmtpClient& c, auto& log) { ChangeWhenSendStarts(c, log, "shrinks.bin", 10); },
     .connectedAfter = false,
     .step = TSmtpStep::Message,
     .cutShort = true},
};

void PrintTo(const DialogueRow& row, std::ostream* out)
{
    *out << row.name;
}

class SmtpDialogueTest : public SmtpClientTest, public testing::WithParamInterface<DialogueRow> {};

// Only the wait under test is short; the others have no limit, so a wait wired to the
// wrong setting runs into the server's close instead and fails differently.
void ShortenOneWait(TSmtpClient& client, SilentWait silent)
{
    if (silent == SilentWait::None)
        return;
    client.CommandReplyTimeOut = silent == SilentWait::Command ? 300 : 0;
    client.DataStartReplyTimeOut = silent == SilentWait::DataStart ? 300 : 0;
    client.DataEndReplyTimeOut = silent == SilentWait::DataEnd ? 300 : 0;
    client.DataBlockTimeOut = silent == SilentWait::DataBlock ? 300 : 0;
}

TEST_P(SmtpDialogueTest, RunsAsScripted)
{
    const DialogueRow& row = GetParam();
    PutFile("present.txt", "x");
    Serve(row.script, row.options);
    ShortenOneWait(client, row.silent);
    if (row.setup)
        row.setup(client, log);

    // Every row ends soon, whatever the server does.
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    try {
        for (Op op : row.ops) {
            if (op == Op::Connect)
                client.Connect();
            else if (op == Op::Send)
                client.SendMail();
            else
                client.Disconnect();
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    if (row.errorIsPart)
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    else
        EXPECT_EQ(error, row.error);
    EXPECT_EQ(log, row.events);
    EXPECT_FALSE(client.Busy());
    EXPECT_EQ(client.IsConnected(), row.connectedAfter);
    EXPECT_EQ(client.PostMessage.ToAddress.size(), static_cast<size_t>(row.toEntriesAfter));
    EXPECT_EQ(client.PostMessage.Body, std::vector<std::string>{"hi"});
    EXPECT_EQ(client.LastFailure().Step, row.step);
    EXPECT_EQ(client.LastFailure().Reply, row.failedReply);
    if (row.serverClosed) {
        EXPECT_EQ(client.LastFailure().ServerClosed, *row.serverClosed);
    }
    const auto [before, after] = ExpectedClientBytes(row.script);
    if (server->Connections() == 0) {
        EXPECT_EQ(before, "");
        return;
    }
    const std::string sent = AllSent(row.script.back() == "X", row.clientLeavesEarly);
    if (row.cutShort) {
        EXPECT_EQ(sent.substr(0, before.size()), before);
        EXPECT_FALSE(sent.ends_with("\r\n.\r\n"));
    } else if (after == "\x01") {
        EXPECT_EQ(sent, before);
    } else {
        EXPECT_EQ(sent.substr(0, before.size()), before);
        EXPECT_GE(sent.size(), before.size() + after.size());
        EXPECT_EQ(sent.substr(sent.size() - std::min(sent.size(), after.size())), after);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SmtpDialogueTest, testing::ValuesIn(kDialogueRows),
                         [](const testing::TestParamInfo<DialogueRow>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// The message as the server receives it after DATA, byte for byte.

struct LayoutRow {
    const char* name;
    std::function<void(TPostMessage&)> setup;
    std::string recipients; // the RCPT commands
    std::string data;       // everything up to and including the final "."
    bool byteByByte = false;
    transport::UUMethods method = transport::uuMime;
};

const std::string kFullHeader = "From: Ann <ann@client.test>\r\n"
                                "To: bob@client.test,Carl <carl@client.test>\r\n"
                                "CC: dora@client.test\r\n"
                                "Subject: Hello\r\n"
                                "X-Mailer: Velmora Postvane 1.7\r\n"
                                "Reply-To: ann@home.test\r\n"
                                "Date: Wed, 4 Mar 2026 09:05:42 +0100\r\n"
                                "Mime-Version: 1.0\r\n";
const std::string kFullRecipients = "RCPT TO:<bob@client.test>\r\nRCPT TO:<carl@client.test>\r\n"
                                    "RCPT TO:<dora@client.test>\r\nRCPT TO:<eve@client.test>\r\n";
const std::string kPlainType = TypeLine("Content-Type: text/plain;", 24, "charset=us-ascii");
const std::string kBodyLines = "First line\r\n..\r\n..hidden\r\n\r\nlast\r\n";

std::string AttachmentPart(const std::string& name, const std::string& base64Lines)
{
    return "--" + kBoundary + "\r\n" +
           TypeLine("Content-Type: application/octet-stream;", 10, "name=\"" + name + "\"") +
           "Content-Transfer-Encoding: base64\r\n" +
           TypeLine("Content-Disposition: attachment;", 17, "filename=\"" + name + "\"") + "\r\n" + base64Lines;
}

const std::string kMultipartStart = kFullHeader +
                                    TypeLine("Content-Type: multipart/mixed;", 19, "boundary=\"" + kBoundary + "\"") +
                                    "\r\n\r\n--" + kBoundary + "\r\n" + kPlainType + "\r\n" + kBodyLines;
// Bytes 0 to 49: a full line of 45 bytes and a line of 5.
const std::string kFiftyBytesBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss\r\n"
                                      "LS4vMDE=\r\n";

// Attachments that take more than one piece to encode: the pieces must join into the
// lines of one encoding. The uuencoded one ends in a line of 14 bytes, which begins
// with "." and gets the transparency dot.
const std::string kManyPieces = RandomBytes(45 * 16384 * 2 + 1000, 11);
const std::string kDotLineLast = RandomBytes(45 * 16384 + 14, 12);

std::string DotStuffed(const std::string& lines)
{
    std::string stuffed;
    for (size_t start = 0; start < lines.size();) {
        const size_t end = lines.find('\n', start) + 1;
        if (lines[start] == '.')
            stuffed += '.';
        stuffed += lines.substr(start, end - start);
        start = end;
    }
    return stuffed;
}

std::string FullPath(const std::string& name)
{
    return (std::filesystem::current_path() / name).string();
}

void FullMessage(TPostMessage& m)
{
    m.FromName = "Ann ";
    m.ToCarbonCopy = {"dora@client.test"};
    m.ToBlindCarbonCopy = {"eve@client.test"};
    m.Subject = "Hello";
    m.LocalProgram = "Velmora Postvane 1.7";
    m.ReplyTo = "ann@home.test";
    m.Date = "Wed, 4 Mar 2026 09:05:42 +0100";
    m.Body = {"First line", ".", ".hidden", "", "last"};
}

const LayoutRow kLayoutRows[] = {
    {"PlainText", FullMessage, kFullRecipients, kFullHeader + kPlainType + "\r\n\r\n" + kBodyLines + ".\r\n"},
    {"PlainTextByteByByte", FullMessage, kFullRecipients,
     kFullHeader + kPlainType + "\r\n\r\n" + kBodyLines + ".\r\n", true},
    {"MinimalHeader",
     [](TPostMessage& m) {
         m.ToAddress.clear();
         m.ToBlindCarbonCopy = {"eve@client.test"};
         m.Body.clear();
     },
     "RCPT TO:<eve@client.test>\r\n", "From: <ann@client.test>\r\nMime-Version: 1.0\r\n" + kPlainType + "\r\n\r\n.\r\n"},
    // Line breaks inside a body line end that line: none can form "\r\n.\r\n" early.
    {"LineBreaksInsideBodyLines",
     [](TPostMessage& m) { m.Body = {"a\r\n.\r\nQUIT", "b\n.x", "c\r.\rd", "e\r"}; },
     "RCPT TO:<bob@client.test>\r\nRCPT TO:<carl@client.test>\r\n",
     "From: <ann@client.test>\r\nTo: bob@client.test,Carl <carl@client.test>\r\nMime-Version: 1.0\r\n" + kPlainType +
         "\r\n\r\na\r\n..\r\nQUIT\r\nb\r\n..x\r\nc\r\n..\r\nd\r\ne\r\n.\r\n"},
    // A header block beyond one Write of the socket client arrives whole.
    {"HeaderLongerThanOneWrite",
     [](TPostMessage& m) { m.ToAddress.insert(m.ToAddress.begin() + 1, 6000, "<>"); },
     "RCPT TO:<bob@client.test>\r\nRCPT TO:<carl@client.test>\r\n",
     [] {
         std::string to = "To: bob@client.test";
         for (int i = 0; i < 6000; ++i)
             to += ",<>";
         return "From: <ann@client.test>\r\n" + to + ",Carl <carl@client.test>\r\nMime-Version: 1.0\r\n" +
                kPlainType + "\r\n\r\nhi\r\n.\r\n";
     }()},
    {"OneAttachment",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {"att\\one.bin"};
     },
     kFullRecipients, kMultipartStart + AttachmentPart("one.bin", kFiftyBytesBase64) + "--" + kBoundary + "--\r\n.\r\n"},
    {"TwoAttachments",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {"att/One.bin", "two.txt"};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("One.bin", kFiftyBytesBase64) + AttachmentPart("two.txt", "aGkK\r\n") + "--" +
         kBoundary + "--\r\n.\r\n"},
    {"TwoAttachmentsByteByByte",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {"att/One.bin", "two.txt"};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("One.bin", kFiftyBytesBase64) + AttachmentPart("two.txt", "aGkK\r\n") + "--" +
         kBoundary + "--\r\n.\r\n",
     true},
    {"EmptyAttachment",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {"empty.dat"};
     },
     kFullRecipients, kMultipartStart + AttachmentPart("empty.dat", "") + "--" + kBoundary + "--\r\n.\r\n"},
    {"AttachmentOfManyPieces",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {"many.bin"};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("many.bin", transport::EncodeBytes(kManyPieces, transport::uuMime)) + "--" +
         kBoundary + "--\r\n.\r\n"},
    {"UuencodedDotLineAfterManyPieces",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {"dots.bin"};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("dots.bin", DotStuffed(transport::EncodeBytes(kDotLineLast, transport::uuCode))) +
         "--" + kBoundary + "--\r\n.\r\n",
     false, transport::uuCode},
    // In a full path "\" is a character of the file name; in the quoted name it is
    // written as a quoted-pair, and so is a quote mark.
    {"BackslashAndQuoteInFullPaths",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {FullPath("back\\slash.txt"), FullPath("say\"hi\".txt")};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("back\\\\slash.txt", "aGkK\r\n") + AttachmentPart("say\\\"hi\\\".txt", "aGkK\r\n") +
         "--" + kBoundary + "--\r\n.\r\n"},
};

void PrintTo(const LayoutRow& row, std::ostream* out)
{
    *out << row.name;
}

class SmtpLayoutTest : public SmtpClientTest, public testing::WithParamInterface<LayoutRow> {};

TEST_P(SmtpLayoutTest, SendsExactBytes)
{
    const LayoutRow& row = GetParam();
    PutFolder("Att");
    std::string fifty;
    for (char byte = 0; byte < 50; ++byte)
        fifty += byte;
    PutFile("Att/One.bin", fifty);
    PutFile("two.txt", "hi\n");
    PutFile("empty.dat", "");
    PutFile("many.bin", kManyPieces);
    PutFile("dots.bin", kDotLineLast);
    PutFile("back\\slash.txt", "hi\n");
    PutFile("say\"hi\".txt", "hi\n");
    row.setup(client.PostMessage);
    client.EncodeType = row.method;
    Script script = Join({kGreet, {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 250 ok"}});
    for (size_t start = 0; start < row.recipients.size();) {
        const size_t end = row.recipients.find("\r\n", start);
        script.push_back("C: " + row.recipients.substr(start, end - start));
        script.push_back("S: 250 ok");
        start = end + 2;
    }
    script = Join({script, kData, kQuit});
    Serve(script, ScriptedServerOptions{row.byteByByte, {}});

    client.Connect();
    client.SendMail();
    client.Disconnect();

    EXPECT_EQ(AllSent(), "HELO me\r\nRSET\r\nMAIL FROM:<ann@client.test>\r\n" + row.recipients + "DATA\r\n" +
                             row.data + "QUIT\r\n");
    // The size told before the first byte is the size sent, without the final ".".
    EXPECT_EQ(client.MessageSize(), row.data.size() - 3);
    EXPECT_EQ(client.MessageBytesSent(), client.MessageSize());
}

INSTANTIATE_TEST_SUITE_P(Rows, SmtpLayoutTest, testing::ValuesIn(kLayoutRows),
                         [](const testing::TestParamInfo<LayoutRow>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// Texts that would end a command or header line early are refused before sending.

struct UnsafeTextRow {
    const char* name;
    std::function<void(TSmtpClient&)> setup;
    std::string error;
};

const UnsafeTextRow kUnsafeTextRows[] = {
    {"SenderAddress", [](TSmtpClient& c) { c.PostMessage.FromAddress = "ann@client.test>\r\nRCPT TO:<x@evil.test"; },
     "The sender address must not contain CR, LF or NUL"},
    {"SenderName", [](TSmtpClient& c) { c.PostMessage.FromName = "Ann\r\nBcc: x@evil.test\r\n"; },
     "The sender name must not contain CR, LF or NUL"},
    {"ToEntry", [](TSmtpClient& c) { c.PostMessage.ToAddress = {"bob@client.test\n"}; },
     "A recipient address must not contain CR, LF or NUL"},
    {"CopyEntry", [](TSmtpClient& c) { c.PostMessage.ToCarbonCopy = {"x\r@client.test"}; },
     "A recipient address must not contain CR, LF or NUL"},
    {"BlindCopyEntry", [](TSmtpClient& c) { c.PostMessage.ToBlindCarbonCopy = {std::string("x\0y@client.test", 15)}; },
     "A recipient address must not contain CR, LF or NUL"},
    {"Subject", [](TSmtpClient& c) { c.PostMessage.Subject = "Hi\r\n\r\nforged body"; }, "The subject must not contain CR, LF or NUL"},
    {"XMailer", [](TSmtpClient& c) { c.PostMessage.LocalProgram = "x\n"; }, "The X-Mailer value must not contain CR, LF or NUL"},
    {"ReplyTo", [](TSmtpClient& c) { c.PostMessage.ReplyTo = "a@b\rc"; }, "The Reply-To value must not contain CR, LF or NUL"},
    {"Date", [](TSmtpClient& c) { c.PostMessage.Date = "today\n"; }, "The Date value must not contain CR, LF or NUL"},
    {"AttachmentName", [](TSmtpClient& c) { c.PostMessage.Attachments = {"bad\r\nname.txt"}; },
     "An attachment file name must not contain CR, LF or NUL"},
    // A bracket would close the address early and pass the rest on as parameters.
    {"RecipientAddsParameters",
     [](TSmtpClient& c) { c.PostMessage.ToAddress = {"bob@client.test> NOTIFY=NEVER ORCPT=rfc822;x@evil.test"}; },
     "A recipient address must not contain \"<\" or \">\""},
    {"BlindCopyAfterColonAddsParameters",
     [](TSmtpClient& c) { c.PostMessage.ToBlindCarbonCopy = {"Eve: eve@client.test> NOTIFY=NEVER"}; },
     "A recipient address must not contain \"<\" or \">\""},
    {"SenderAddsParameters", [](TSmtpClient& c) { c.PostMessage.FromAddress = "ann@client.test> SIZE=1"; },
     "The sender address must not contain \"<\" or \">\""},
    {"FilledInByHandler",
     [](TSmtpClient& c) {
         c.PostMessage.ToAddress.clear();
         c.OnHeaderIncomplete = [&c](bool& handled, int) {
             c.PostMessage.ToAddress = {"bob@client.test>\r\nDATA"};
             handled = true;
         };
     },
     "A recipient address must not contain CR, LF or NUL"},
};

void PrintTo(const UnsafeTextRow& row, std::ostream* out)
{
    *out << row.name;
}

class SmtpUnsafeTextTest : public SmtpClientTest, public testing::WithParamInterface<UnsafeTextRow> {};

TEST_P(SmtpUnsafeTextTest, IsRefusedBeforeAnyCommand)
{
    Serve(kGreet);
    client.Connect();
    GetParam().setup(client);
    try {
        client.SendMail();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
    EXPECT_FALSE(client.Busy());
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(AllSent(), "HELO me\r\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, SmtpUnsafeTextTest, testing::ValuesIn(kUnsafeTextRows),
                         [](const testing::TestParamInfo<UnsafeTextRow>& row) { return std::string(row.param.name); });

TEST_F(SmtpClientTest, HeloNameWithLineBreakIsRefusedBeforeConnecting)
{
    Serve({"S: 220 ready", "X"});
    client.UserID = "me\r\nMAIL FROM:<x@evil.test>";
    EXPECT_THROW(client.Connect(), platform::Exception);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Busy());
    EXPECT_EQ(server->Connections(), 0);
}

// ---------------------------------------------------------------------------------
// Busy, Abort and the events around encoding.

TEST_F(SmtpClientTest, SendMailWhileBusyDoesNothing)
{
    Serve(Join({kGreet, kEnvelope, kData}));
    client.Connect();
    bool busyInHandler = false;
    client.OnSendStart = [this, &busyInHandler](TSmtpClient&) {
        busyInHandler = client.Busy();
        client.SendMail(); // returns at once: no second RSET in the script
    };
    client.SendMail();
    EXPECT_TRUE(busyInHandler);
    EXPECT_FALSE(client.Busy());
    AllSent();
}

TEST_F(SmtpClientTest, EncodeEventsSurroundEachAttachment)
{
    PutFile("a.bin", "abc");
    PutFile("b.bin", "de");
    client.PostMessage.Attachments = {"a.bin", "b.bin"};
    Serve(Join({kGreet, kEnvelope, kData}));
    client.Connect();
    client.SendMail();
    // Each file is encoded as its part goes out, after the envelope.
    EXPECT_EQ(log, (std::vector<std::string>{"Connect", "SendStart", "EncodeStart a.bin", "EncodeEnd a.bin",
                                             "EncodeStart b.bin", "EncodeEnd b.bin", "Success"}));
    EXPECT_TRUE(client.PostMessage.Attachments.empty());
    AllSent();
}

TEST_F(SmtpClientTest, AbortWhenIdleDropsTheConnectionWithoutQuit)
{
    Serve(kGreet);
    client.Connect();
    client.Abort();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server->WaitClientClosed());
    EXPECT_EQ(server->Received(), "HELO me\r\n");
}

TEST_F(SmtpClientTest, AbortDuringAReplyWaitEndsTheSend)
{
    Serve(Join({kGreet, {"C: RSET", "W: 2000", "X"}}));
    client.Connect();
    client.OnSendStart = [this](TSmtpClient&) {
        QTimer::singleShot(0, &client, [this] { client.Abort(); }); // runs inside the RSET wait
    };
    EXPECT_THROW(client.SendMail(), EAbortError);
    EXPECT_FALSE(client.Busy());
    EXPECT_EQ(client.PostMessage.ToAddress.size(), 2u);
    // The caller's Abort after the error drops the connection at once, even though the
    // silent server sends nothing that would wake the socket.
    client.Abort();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server->WaitClientClosed(std::chrono::milliseconds(1500)));
}

TEST_F(SmtpClientTest, AbortDuringTheGreetingDropsTheConnectionWithoutQuit)
{
    Serve({"W: 5000"});
    QTimer::singleShot(50, &client, [this] { client.Abort(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Connect(), EAbortError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server->WaitClientClosed());
    EXPECT_EQ(server->Received(), "");
}

// A 14-byte uuencoded line begins with its length character ".", which the server
// would take away without the transparency dot.
TEST_F(SmtpClientTest, UuencodedLineStartingWithADotIsStuffed)
{
    PutFile("fourteen.bin", std::string(14, 'x'));
    client.EncodeType = transport::uuCode;
    client.PostMessage.Attachments = {"fourteen.bin"};
    client.BuildMessage();
    const std::string encoded = transport::EncodeBytes(std::string(14, 'x'), transport::uuCode);
    ASSERT_EQ(encoded.front(), '.');
    EXPECT_NE(client.MessageStream.ReadAll().find("\r\n\r\n." + encoded), std::string::npos);
}

// ---------------------------------------------------------------------------------
// What a window reads to explain a failure or to show progress.

TEST_F(SmtpClientTest, RefusedRecipientsKeepTheirReplies)
{
    Serve(Join({kGreet,
                {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 250 ok", "C: RCPT TO:<bob@client.test>",
                 "S: 550-5.1.1 no such user", "S: 550 5.1.1 User unknown", "C: RCPT TO:<carl@client.test>",
                 "S: 452 4.2.2 mailbox full", "C: DATA", "S: 554 no valid recipients"}}));
    client.Connect();
    EXPECT_THROW(client.SendMail(), platform::Exception);
    const std::vector<TRefusedRecipient>& refused = client.RefusedRecipients();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].Entry, "bob@client.test");
    EXPECT_EQ(refused[0].Reply, "550 5.1.1 User unknown\r\n");
    EXPECT_EQ(refused[1].Entry, "Carl <carl@client.test>");
    EXPECT_EQ(refused[1].Reply, "452 4.2.2 mailbox full\r\n");
    EXPECT_EQ(client.LastFailure().Step, TSmtpStep::Data);
    EXPECT_EQ(client.LastFailure().Reply, "554 no valid recipients\r\n");
    AllSent();
}

// Publishes the queue, to see that the message never waits there whole.
class QueueWatchingClient : public TSmtpClient {
public:
    using TSockClient::TransmitStream;
};

// The count grows with every chunk and ends at the size told before the first byte;
// the queue holds a few megabytes at most while a larger attachment goes out.
TEST_F(SmtpClientTest, ProgressCountsTheMessageBytesHandedToTheSocket)
{
    PutFile("photo.bin", RandomBytes(16 << 20, 5));
    QueueWatchingClient watched;
    watched.Host = "127.0.0.1";
    watched.UserID = "me";
    watched.PostMessage = client.PostMessage;
    watched.PostMessage.Attachments = {"photo.bin"};
    Serve(Join({kGreet, kEnvelope, kData, {"X"}, kGreet}));
    watched.Port = server->Port();
    std::vector<std::uint64_t> counts;
    std::size_t mostQueued = 0;
    watched.OnPacketSent = [&](TSockClient&) {
        counts.push_back(watched.MessageBytesSent());
        mostQueued = std::max(mostQueued, watched.TransmitStream.Size());
    };
    watched.Connect();
    watched.SendMail();
    ASSERT_GT(counts.size(), 100u);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), watched.MessageSize());
    EXPECT_LE(mostQueued, 3u << 20);
    const std::uint64_t size = watched.MessageSize();
    watched.Abort();
    // A new connection starts with nothing sent of no message.
    watched.Connect();
    EXPECT_EQ(watched.MessageSize(), 0u);
    EXPECT_EQ(watched.MessageBytesSent(), 0u);
    watched.Abort();
    ASSERT_TRUE(server->WaitClientClosed());
    const std::string received = server->Received();
    const size_t data = received.find("DATA\r\n") + 6;
    EXPECT_EQ(received.find("\r\n.\r\n", data) + 2 - data, size);
}

// A FIFO would block the caller for ever in its open; it is refused at once, before a
// window connects.
TEST_F(SmtpClientTest, CheckAttachmentsRefusesAFifoBeforeConnecting)
{
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    PutFile("plain.txt", "x");
    client.PostMessage.Attachments = {"plain.txt"};
    client.CheckAttachments();
    client.PostMessage.Attachments = {"plain.txt", "pipe"};
    try {
        client.CheckAttachments();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open \"pipe\": not a regular file");
    }
    EXPECT_EQ(client.LastFailure().Step, TSmtpStep::Build);
}

TEST(ExtractAddressTest, PicksTheAddressOutOfAnEntry)
{
    const std::pair<const char*, const char*> cases[] = {
        {"bob@client.test", "bob@client.test"},
        {"Bob <bob@client.test>", "bob@client.test"},
        {"Bob <bob@client.test", "bob@client.test"},
        {"a<b<c>", "b"},
        {"Bob: bob@client.test", "bob@client.test"},
        {" bob@client.test", "bob@client.test"}, // a stored sender, as a reply takes it
        {"Bob < bob@client.test\t>", "bob@client.test"},
        {"   ", ""},
        {"x:y:z", "y"},
        {"Bob: <bob@client.test>", "bob@client.test"},
        {"", ""},
        {"<>", ""},
    };
    for (const auto& [entry, address] : cases)
        EXPECT_EQ(ExtractAddress(entry), address) << entry;
}

} // namespace

struct BoundaryRow {
    const char* name;
    QLocale locale;
    std::string boundary;
};

class SmtpBoundaryTest : public SmtpClientTest, public testing::WithParamInterface<BoundaryRow> {};

// The boundary carries the user's clock, but only in characters a boundary may hold.
TEST_P(SmtpBoundaryTest, HoldsTheLongTimeInBoundaryCharacters)
{
    platform::SetRegionalForTesting(GetParam().locale);
    PutFile("one.bin", "x");
    client.PostMessage.Attachments = {"one.bin"};
    client.BuildMessage();
    EXPECT_EQ(client.Boundary(), GetParam().boundary);
}

INSTANTIATE_TEST_SUITE_P(Locales, SmtpBoundaryTest,
    testing::Values(
        BoundaryRow{"British", QLocale(QLocale::English, QLocale::UnitedKingdom), "====================5453509:05:42===="},
        BoundaryRow{"American", QLocale(QLocale::English, QLocale::UnitedStates), "====================545359:05:42 AM===="},
        BoundaryRow{"ArabicDigits", QLocale(QLocale::Arabic, QLocale::Egypt), "====================54535:: ===="}),
    [](const auto& row) { return std::string(row.param.name); });
