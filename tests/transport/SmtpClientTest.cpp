// The SMTP dialogue and the exact bytes of outgoing mail, against the scripted server.
#include "platform/Clock.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/WorkingFolder.h"
#include "transport/smtp/SmtpClient.h"

#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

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
    std::string AllSent(bool serverClosed = false)
    {
        EXPECT_TRUE(server->WaitFinished());
        client.Abort();
        if (!serverClosed) {
            EXPECT_TRUE(server->WaitClientClosed());
        }
        EXPECT_EQ(server->Mismatches(), std::vector<std::string>{});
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
enum class SilentWait { None, Command, DataStart, DataEnd };

struct DialogueRow {
    const char* name;
    Script script = {};
    std::vector<Op> ops = {};
    std::string error = {}; // the text of the error that ends the ops; "" when none
    bool errorIsPart = false; // error only has to appear within the text
    std::vector<std::string> events = {};
    std::function<void(TSmtpClient&, std::vector<std::string>&)> setup = nullptr;
    bool byteByByte = false;
    SilentWait silent = SilentWait::None; // the one reply wait made short
    int toEntriesAfter = 2;               // ToAddress entries left after the ops
    bool connectedAfter = true;
};

const std::vector<Op> kConnect = {Op::Connect};
const std::vector<Op> kFullSend = {Op::Connect, Op::Send, Op::Disconnect};
const std::vector<Op> kConnectSend = {Op::Connect, Op::Send};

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
     .byteByByte = true},
    {.name = "RefusedGreeting",
     .script = {"S: 554 no service here", "C: QUIT", "S: 221 bye"},
     .ops = kConnect,
     .error = "554 no service here\r\n",
     .connectedAfter = false},
    {.name = "RefusedGreetingThenClosed",
     .script = {"S: 421 busy", "X"},
     .ops = kConnect,
     .error = "421 busy\r\n",
     .connectedAfter = false},
    {.name = "HeloRefusedWithoutHandler",
     .script = {"S: 220 ready", "C: HELO me", "S: 501 who", "C: QUIT", "S: 221 bye"},
     .ops = kConnect,
     .error = "Authentication failed",
     .connectedAfter = false},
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
     .connectedAfter = false},
    {.name = "HeloRefusedTwice",
     .script = {"S: 220 ready", "C: HELO me", "S: 501 who", "C: HELO me", "S: 501 still no", "C: QUIT", "S: 221 bye"},
     .ops = kConnect,
     .error = "Authentication failed",
     .events = {"AuthenticationFailed"},
     .setup = [](TSmtpClient& c, auto& log) { RetryHelo(c, log, true); },
     .connectedAfter = false},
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
     .byteByByte = true,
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
                      "C: RCPT TO:<bob@client.test>", "S: 250 ok", "C: RCPT TO:< dora@client.test>", "S: 250 ok",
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
     .events = {"Connect", "SendStart"}},
    {.name = "MailFromRefused",
     .script = Join({kGreet, {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 553 bad sender"}}),
     .ops = kConnectSend,
     .error = "553 bad sender\r\n",
     .events = {"Connect", "SendStart"}},
    {.name = "DataRefusedKeepsTheLists",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 554 no valid recipients"}}),
     .ops = kConnectSend,
     .error = "554 no valid recipients\r\n",
     .events = {"Connect", "SendStart"}},
    {.name = "FinalDotRefused",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "S: 552 too big"}}),
     .ops = kConnectSend,
     .error = "552 too big\r\n",
     .events = {"Connect", "SendStart", "Failure"}},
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
     .connectedAfter = false},
    {.name = "QuitAnswered340",
     .script = Join({kGreet, {"C: QUIT", "S: 340 odd"}}),
     .ops = {Op::Connect, Op::Disconnect},
     .error = "340 odd\r\n",
     .events = {"Connect"},
     .connectedAfter = false},
    {.name = "QuitAnswered339IsQuiet",
     .script = Join({kGreet, {"C: QUIT", "S: 339 fine"}}),
     .ops = {Op::Connect, Op::Disconnect},
     .events = {"Connect"},
     .connectedAfter = false},
    {.name = "NotConnected", .script = {}, .ops = {Op::Send}, .error = "Not Connected", .connectedAfter = false},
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
     .setup = [](TSmtpClient& c, auto&) { c.PostMessage.FromAddress.clear(); }},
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
     .toEntriesAfter = 0},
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
     .setup = [](TSmtpClient& c, auto&) { c.PostMessage.Attachments = {"missing.bin"}; }},
    {.name = "SilentGreeting",
     .script = {"W: 2000", "X"},
     .ops = kConnect,
     .error = "Socket readln timed out",
     .silent = SilentWait::Command,
     .connectedAfter = false},
    {.name = "SilentAfterData",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "W: 2000", "X"}}),
     .ops = kConnectSend,
     .error = "Socket readln timed out",
     .events = {"Connect", "SendStart"},
     .silent = SilentWait::DataStart,
     .connectedAfter = false},
    {.name = "SilentAfterFinalDot",
     .script = Join({kGreet, kEnvelope, {"C: DATA", "S: 354 go", "D", "W: 2000", "X"}}),
     .ops = kConnectSend,
     .error = "Socket readln timed out",
     .events = {"Connect", "SendStart"},
     .silent = SilentWait::DataEnd,
     .connectedAfter = false},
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
}

TEST_P(SmtpDialogueTest, RunsAsScripted)
{
    const DialogueRow& row = GetParam();
    PutFile("present.txt", "x");
    Serve(row.script, ScriptedServerOptions{row.byteByByte, {}});
    ShortenOneWait(client, row.silent);
    if (row.setup)
        row.setup(client, log);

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

    if (row.errorIsPart)
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    else
        EXPECT_EQ(error, row.error);
    EXPECT_EQ(log, row.events);
    EXPECT_FALSE(client.Busy());
    EXPECT_EQ(client.IsConnected(), row.connectedAfter);
    EXPECT_EQ(client.PostMessage.ToAddress.size(), static_cast<size_t>(row.toEntriesAfter));
    EXPECT_EQ(client.PostMessage.Body, std::vector<std::string>{"hi"});
    const auto [before, after] = ExpectedClientBytes(row.script);
    if (server->Connections() == 0) {
        EXPECT_EQ(before, "");
        return;
    }
    const std::string sent = AllSent(row.script.back() == "X");
    if (after == "\x01") {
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
    row.setup(client.PostMessage);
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

TEST(ExtractAddressTest, PicksTheAddressOutOfAnEntry)
{
    const std::pair<const char*, const char*> cases[] = {
        {"bob@client.test", "bob@client.test"},
        {"Bob <bob@client.test>", "bob@client.test"},
        {"Bob <bob@client.test", "bob@client.test"},
        {"a<b<c>", "b"},
        {"Bob: bob@client.test", " bob@client.test"},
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
