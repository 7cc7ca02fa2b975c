// The SMTP dialogue: replies, refusals, retries, events and reply waits.
#include "tests/transport/SmtpClientFixture.h"
#include "tests/support/Repeated.h"

using namespace smtptest;

namespace {


// The client calls a row can ask for. They run in the row's order inside one try block, so the
// first call that throws ends the list: a row that expects an error from Connect needs no Send
// after it.
enum class Op { Connect, Send, Disconnect };
// Selects which one of the client's four wait limits ShortenOneWait makes short. None leaves the
// limits as the client set them, which suits rows whose server answers promptly.
enum class SilentWait { None, Command, DataStart, DataEnd, DataBlock };

// One scripted conversation and the state expected after it. The defaults describe a client that
// is still connected, with no error, no event and both To entries left, so a row names just what
// differs. Rows use designated initializers, which C++ requires in declaration order: moving a
// field here means moving it in the rows too.
struct DialogueRow {
    // Becomes the last part of the test's name, so it has to be unique among the rows and hold
    // only characters GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    // Plays the server's side and also yields the expected client bytes, through
    // ExpectedClientBytes. A last step of "X" tells the test that the server closes the connection
    // itself.
    Script script = {};
    std::vector<Op> ops = {};
    std::string error = {}; // the text of the error that ends the ops; "" when none
    bool errorIsPart = false; // error only has to appear within the text
    // Compared with the whole log, so an event too many, one missing or two in the wrong order
    // fails the row.
    std::vector<std::string> events = {};
    // Runs after the server is set up and before the first op. It receives the fixture's log
    // because a handler it replaces no longer records anything unless the new one does so itself.
    std::function<void(TSmtpClient&, std::vector<std::string>&)> setup = nullptr;
    ScriptedServerOptions options = {};
    SilentWait silent = SilentWait::None; // the one reply wait made short
    int toEntriesAfter = 2;               // ToAddress entries left after the ops
    bool connectedAfter = true;
    TSmtpStep step = TSmtpStep::None;     // LastFailure afterwards
    // The reply as LastFailure keeps it, with its CR LF. Of a reply in several lines it is the
    // last: "250-ok" then "550 rejected" leaves "550 rejected\r\n". It stays empty when the step
    // failed without a reply, as on a time-out.
    std::string failedReply = {};
    // Left unset, LastFailure's ServerClosed is not checked at all; a plain bool could not tell
    // "expect false" from "don't care".
    std::optional<bool> serverClosed = {};
    bool cutShort = false;          // the message went out in part, without its final "."
    bool clientLeavesEarly = false; // the client drops the connection while the server still sends
};

// Replies arrive in fragments, so the client has to put a line together from many reads, even when
// CR and LF come apart.
const ScriptedServerOptions kByteByByte{true, {}};
// At 2 ms a byte, the 3004 bytes of the trickled greeting last about 6 s. Bytes keep coming, so a
// limit that started afresh with each byte would not end the wait; one for the reply as a whole
// does.
const ScriptedServerOptions kTrickle{true, std::chrono::milliseconds(2)};

const std::vector<Op> kConnect = {Op::Connect};
// Disconnect sends QUIT and reads its answer, so a script for these ops needs kQuit or its like at
// the end.
const std::vector<Op> kFullSend = {Op::Connect, Op::Send, Op::Disconnect};
// Ends without QUIT: the connection is still open when the client's state is checked, and the
// Abort in AllSent drops it later.
const std::vector<Op> kConnectSend = {Op::Connect, Op::Send};

// A file of zeros in the working folder, written without touching its blocks.
std::string PutZeros(const std::string& name, std::uintmax_t size)
{
    // Creates the empty file, which resize_file needs to find, and closes it at the end of the
    // statement. The braces matter: with parentheses the line would declare a stream called name
    // instead of opening a file.
    std::ofstream{name};
    std::filesystem::resize_file(name, size);
    // Handing the name back lets a setup create the file and list it as an attachment in one
    // expression.
    return name;
}

// A 1000-byte attachment whose file gets the new size once the message is built.
void ChangeWhenSendStarts(TSmtpClient& client, std::vector<std::string>& log, const std::string& name,
                          std::uintmax_t size)
{
    // This size is the one the client finds when it builds the message, which happens before
    // OnSendStart. The later change is therefore noticed while the file is being encoded, after
    // EncodeStart and before any EncodeEnd.
    PutZeros(name, 1000);
    client.PostMessage.Attachments = {name};
    // Replaces the fixture's handler, hence the "SendStart" entry pushed by hand. The name and
    // size are copied because the handler runs after this function has returned; the log belongs
    // to the fixture and can be held by reference.
    client.OnSendStart = [&log, name, size](TSmtpClient&) {
        log.push_back("SendStart");
        // From 1000 bytes, a new size of 2000 gives the "became longer" error and 10 gives "became
        // shorter".
        std::filesystem::resize_file(name, size);
    };
}

// Installs a handler for a refused HELO. With answer true the client sends HELO once more; a
// second refusal fails without asking again, which is why HeloRefusedTwice logs a single
// "AuthenticationFailed". With false the client goes straight to QUIT.
void RetryHelo(TSmtpClient& client, std::vector<std::string>& log, bool answer)
{
    client.OnAuthenticationFailed = [&log, answer](bool& handled) {
        log.push_back("AuthenticationFailed");
        handled = answer;
    };
}

// The table is built at program start, before any test has its working folder, so whatever touches
// files belongs in a setup lambda, which runs within the test. Join may use kGreet and the other
// scripts here because they are defined earlier, in the header. Where the server refuses a step,
// the error is normally the reply itself with its CR LF; a reply that cannot be understood gives
// "Malformed reply from the server" and drops the connection.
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
             // The envelope takes To first, then the carbon copies, then the blind ones, so the
             // script expects bob, dora and eve in that order.
             c.PostMessage.ToAddress = {"bob@client.test"};
             c.PostMessage.ToCarbonCopy = {"Dora: dora@client.test", "<>", ""};
             c.PostMessage.ToBlindCarbonCopy = {"Eve <eve@client.test"};
             // Keeps the lists after the success, so one To entry is left where clearing would
             // leave none.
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
             // The row has no Connect op: SendMail finds no connection and calls this handler,
             // which connects from within it. "Connect" is therefore logged before "SendStart".
             c.OnConnectionRequired = [&c](bool& handled) {
                 c.Connect();
                 // Tells SendMail to carry on over the new connection rather than fail with "Not
                 // Connected".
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
             // The flag is left as the client passed it, which counts as declining: the send ends
             // with "Incomplete Header" before RSET. The type is 2 for missing recipients and 1
             // for a missing sender.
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
             // Emptied before the message is built, so the header goes out as "From: <>". The
             // script has that line ahead of "D", which makes it part of the exact prefix the
             // client must send.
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
             // ASSERT_EQ leaves only this lambda when it fails, and the ops still run afterwards.
             // It needs a lambda that returns nothing, as this one does.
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

// GoogleTest finds this through the row's namespace, so it has to stay next to DialogueRow.
// Without it a failing test would print the row as raw bytes.
void PrintTo(const DialogueRow& row, std::ostream* out)
{
    *out << row.name;
}

// Joins the fixture's client and log to GetParam, so that each row gets a new client, server and
// working folder.
class SmtpDialogueTest : public SmtpClientTest, public testing::WithParamInterface<DialogueRow> {};

// Only the wait under test is short; the others have no limit, so a wait wired to the
// wrong setting runs into the server's close instead and fails differently.
void ShortenOneWait(TSmtpClient& client, SilentWait silent)
{
    // Returning here matters: going on would set all four limits to 0 and leave ordinary rows
    // without any.
    if (silent == SilentWait::None)
        return;
    // Covers the greeting and the answer to HELO. 300 runs out well before the "W: 2000" of a
    // silent server. GreetingWithoutLineEnd shortens this wait too, yet must fail on the length of
    // the line and not on time.
    client.CommandReplyTimeOut = silent == SilentWait::Command ? 300 : 0;
    // The wait between DATA and the go-ahead, before any byte of the message is sent.
    client.DataStartReplyTimeOut = silent == SilentWait::DataStart ? 300 : 0;
    // The wait for the verdict after the final dot. A time-out here logs neither "Success" nor
    // "Failure", since the server has given no answer.
    client.DataEndReplyTimeOut = silent == SilentWait::DataEnd ? 300 : 0;
    // Limits sending rather than reading: when the server stops taking bytes, the 32 MiB
    // attachment cannot all leave and the error is "Socket send timed out".
    client.DataBlockTimeOut = silent == SilentWait::DataBlock ? 300 : 0;
}

// The order is fixed: the server first, since Serve sets the client's port, then the limits and
// the row's setup, then the ops. The client's state is checked before AllSent, because that calls
// Abort and would hide whether the connection had survived.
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
    // Stays empty when all ops succeed, which matches the default of a row that expects no error.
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
        // Errors are compared as text, so a row cannot tell exception types apart.
        error = e.what();
    }
    // Taken before AllSent waits for the server, so it measures the client alone. The bound is
    // below the roughly 6 s of the trickled greeting and the 12 s of the endless HELO reply
    // (120000 bytes at 100 microseconds), so a client that sat through either would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // A row that sets errorIsPart must give some text, because an empty string is found in any
    // error, even in none.
    if (row.errorIsPart)
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    else
        EXPECT_EQ(error, row.error);
    EXPECT_EQ(log, row.events);
    // Holds after an error as well: a client left busy would ignore the next SendMail.
    EXPECT_FALSE(client.Busy());
    // A refusal in a well-formed reply to RSET, MAIL FROM, DATA or the final dot leaves the
    // session usable. A time-out, a malformed reply or a message cut short does not, as the two
    // sides may no longer agree on where they are.
    EXPECT_EQ(client.IsConnected(), row.connectedAfter);
    // A failed send has to keep the entries so that the caller can try again; a success with
    // ClearParams on empties them.
    EXPECT_EQ(client.PostMessage.ToAddress.size(), static_cast<size_t>(row.toEntriesAfter));
    // Unlike the recipient lists, the body outlasts even a successful send that clears them.
    EXPECT_EQ(client.PostMessage.Body, std::vector<std::string>{"hi"});
    // None means no failure was recorded, so this also shows that a successful run leaves nothing
    // behind.
    EXPECT_EQ(client.LastFailure().Step, row.step);
    EXPECT_EQ(client.LastFailure().Reply, row.failedReply);
    if (row.serverClosed) {
        EXPECT_EQ(client.LastFailure().ServerClosed, *row.serverClosed);
    }
    const auto [before, after] = ExpectedClientBytes(row.script);
    // The client never connected, as in NotConnected, so there is no dialogue for AllSent to wait
    // for. The check inside catches a row whose script expected client lines all the same.
    if (server->Connections() == 0) {
        EXPECT_EQ(before, "");
        return;
    }
    // Calling back() needs a script with at least one step. The row with an empty script makes no
    // connection and has returned above.
    const std::string sent = AllSent(row.script.back() == "X", row.clientLeavesEarly);
    if (row.cutShort) {
        // Here the prefix ends with "DATA\r\n"; how much of the message follows depends on when
        // the send broke off, so it is not compared.
        EXPECT_EQ(sent.substr(0, before.size()), before);
        // The final dot would make the server accept half a message as a whole one.
        EXPECT_FALSE(sent.ends_with("\r\n.\r\n"));
    } else if (after == "\x01") {
        // ExpectedClientBytes returns "\x01" as the suffix when the script has no "D". With no
        // message body to leave open, the bytes must match exactly, which also proves that nothing
        // followed a refused DATA.
        EXPECT_EQ(sent, before);
    } else {
        EXPECT_EQ(sent.substr(0, before.size()), before);
        // Keeps prefix and suffix from overlapping, where the same bytes could satisfy both
        // checks.
        EXPECT_GE(sent.size(), before.size() + after.size());
        // EXPECT_GE does not stop the test, so the length is capped: with 4 bytes sent and the 6
        // of "QUIT\r\n" expected, a plain subtraction would wrap around and substr would throw.
        // When nothing is expected after the body, the suffix is empty and this holds trivially.
        EXPECT_EQ(sent.substr(sent.size() - std::min(sent.size(), after.size())), after);
    }
}

// Names each test after its row, as in Rows/SmtpDialogueTest.RunsAsScripted/FullSend, so one
// conversation can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Rows, SmtpDialogueTest, testing::ValuesIn(kDialogueRows),
                         [](const testing::TestParamInfo<DialogueRow>& row) { return std::string(row.param.name); });

} // namespace
