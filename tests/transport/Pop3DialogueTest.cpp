// The POP3 dialogue against the scripted server: login, STAT, TOP, LIST, RETR, DELE,
// QUIT, their refusals, dropped and silent connections, Busy and Abort.
#include "tests/transport/Pop3Fixture.h"

#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace pop3test {
namespace {

// One call on the client per value: RunsAsScripted maps Connect, Summary, Message and Disconnect
// to Connect(), RetrieveSummary(1), RetrieveMessage(1) and Disconnect(). Any other value would
// fall through to Disconnect().
enum class Op { Connect, Summary, Message, Disconnect };

// A script for the server, the calls to make, and the state to find afterwards. The defaults let a
// row name just the fields that differ, but designated initializers must follow the order of
// declaration here, so a moved field breaks the table.
struct DialogueRow {
    const char* name;
    Script script = {};
    // Run in order on the same client. The first one that throws ends the run, so a failing op
    // belongs last.
    std::vector<Op> ops = {};
    std::string error = {}; // the text of the error that ends the ops; "" when none
    // Compared with the whole of `log`, in order. Status texts go to `statuses` in the fixture and
    // don't show up here.
    std::vector<std::string> events = {};
    // Runs after the fixture's defaults are in place and before the first op, so it can overrule
    // credentials and add handlers that write to the same log.
    std::function<void(TPop3Client&, std::vector<std::string>&)> setup = nullptr;
    // Runs after a failed op too, which lets a row look at what was kept from a broken reply.
    std::function<void(const TPop3Client&)> check = nullptr;
    bool byteByByte = false;
    int replyTimeOut = 0; // ms, for the last op only (a busy machine may be slow before it); 0 keeps the client's own
    // Taken before AllSent, which drops the connection itself.
    bool connectedAfter = true;
};

// Defined above the table because the rows copy it during static initialization, which goes from
// top to bottom within a file.
const std::vector<Op> kConnect = {Op::Connect};

// Stands in for a user who is asked again after a refusal. With `handled` true the dialogue starts
// over from USER with the values given here; with false it ends in "Authentication failed". The
// default values equal the fixture's, so a retry with them sends the same login again.
void AnswerAuthenticationFailed(TPop3Client& client, std::vector<std::string>& log, bool handled,
                                std::string user = "ann", std::string password = "secret")
{
    // The client and the log are held by reference and must outlive the handler; the texts are
    // copied, since the parameters are gone when the refusal arrives.
    client.OnAuthenticationFailed = [&client, &log, handled, user, password](bool& h) {
        log.push_back("AuthenticationFailed");
        // Set before answering, and also when `handled` is false, where the scripts show no
        // further USER line that would use them.
        client.UserID = user;
        client.Password = password;
        h = handled;
    };
}

// The handler records its call, may fill in a credential, and answers `handled`.
void AnswerAuthenticationNeeded(TPop3Client& client, std::vector<std::string>& log, bool handled,
                                std::function<void(TPop3Client&)> fill = nullptr)
{
    // `fill` is copied into the handler for the same reason: the call comes later, from inside
    // Connect.
    client.OnAuthenticationNeeded = [&client, &log, handled, fill](bool& h) {
        log.push_back("AuthenticationNeeded");
        // An empty std::function throws when it is called, and a row may leave `fill` out.
        if (fill)
            fill(client);
        h = handled;
    };
}

// The answer to a request for the header and no body lines. Subject and From come twice in
// different case, so a match that ignored case would let the second value replace the first.
// "..dotted" carries a stuffed dot that must come off, and the lone "." ends the reply.
const Script kTopReply = {"C: TOP 1 0",
                          "R: +OK top\r\n"
                          "Subject: Hello\r\n"
                          "SUBJECT: shouted\r\n"
                          "From: Ann <ann@pop.test>\r\n"
                          "from: lower\r\n"
                          "Message-ID: <1@pop.test>\r\n"
                          "..dotted: stuffed\r\n"
                          "\r\n"
                          ".\r\n"};

// A refused reply becomes the error text with its CR LF still on it, while the client's own errors
// have none. In ListSizeNotANumber the size is taken from field 2 without a look at the status:
// "-ERR no such message" splits into "-ERR", "no", "such", hence the complaint about 'such'.
// RetrieveEnd is missing after a failed summary, but it does come after a failed RETR. Refusals
// during login are followed by QUIT; those of TOP, RETR and DELE leave the connection open.
const DialogueRow kDialogueRows[] = {
    {.name = "Login",
     .script = kLogin,
     .ops = kConnect,
     .events = {"Connect"},
     .check = [](const TPop3Client& c) { EXPECT_EQ(c.MessageCount(), 2); }},
    {.name = "LoginByteByByte",
     .script = kLogin,
     .ops = kConnect,
     .events = {"Connect"},
     .check = [](const TPop3Client& c) { EXPECT_EQ(c.MessageCount(), 2); },
     .byteByByte = true},
    // "+OK 3" CR LF: field 2 is "3" CR LF, which is not a number.
    {.name = "StatWithoutSizeCountsNothing",
     .script = {"S: +OK ready", "C: USER ann", "S: +OK", "C: PASS secret", "S: +OK", "C: STAT", "S: +OK 3"},
     .ops = kConnect,
     .events = {"Connect"},
     .check = [](const TPop3Client& c) { EXPECT_EQ(c.MessageCount(), 0); }},
    {.name = "StatRefusedAfterLogin",
     .script = {"S: +OK ready", "C: USER ann", "S: +OK", "C: PASS secret", "S: +OK", "C: STAT", "S: -ERR busy",
                "C: QUIT", "S: +OK"},
     .ops = kConnect,
     .error = "-ERR busy\r\n",
     .events = {"Connect"},
     .connectedAfter = false},
    {.name = "GreetingRefused",
     .script = {"S: -ERR go away", "C: QUIT", "S: +OK"},
     .ops = kConnect,
     .error = "-ERR go away\r\n",
     .connectedAfter = false},
    // The goodbye after a refusal fails too: its error is the one that passes on.
    {.name = "GreetingRefusedQuitUnanswered",
     .script = {"S: -ERR go away", "C: QUIT", "X"},
     .ops = kConnect,
     .error = "Connection closed by server",
     .connectedAfter = false},
    {.name = "UserRefusedWithoutHandler",
     .script = {"S: +OK ready", "C: USER ann", "S: -ERR who", "C: QUIT", "S: +OK"},
     .ops = kConnect,
     .error = "Authentication failed",
     .connectedAfter = false},
    {.name = "UserRefusedThenRetriedThroughTheHandler",
     .script = Join({{"S: +OK ready", "C: USER ann", "S: -ERR who"},
                     {"C: USER bea", "S: +OK", "C: PASS other", "S: +OK", "C: STAT", "S: +OK 1 10"}}),
     .ops = kConnect,
     .events = {"AuthenticationFailed", "Connect"},
     .setup = [](TPop3Client& c, auto& log) { AnswerAuthenticationFailed(c, log, true, "bea", "other"); },
     .check = [](const TPop3Client& c) { EXPECT_EQ(c.MessageCount(), 1); }},
    {.name = "PassRefusedThenRetriedFromUser",
     .script = {"S: +OK ready", "C: USER ann", "S: +OK", "C: PASS secret", "S: -ERR bad", "C: USER ann", "S: +OK",
                "C: PASS better", "S: +OK", "C: STAT", "S: +OK 0 0"},
     .ops = kConnect,
     .events = {"AuthenticationFailed", "Connect"},
     .setup = [](TPop3Client& c, auto& log) { AnswerAuthenticationFailed(c, log, true, "ann", "better"); }},
    {.name = "SecondRefusalDoesNotAskAgain",
     .script = {"S: +OK ready", "C: USER ann", "S: -ERR who", "C: USER ann", "S: +OK", "C: PASS secret",
                "S: -ERR still no", "C: QUIT", "S: +OK"},
     .ops = kConnect,
     .error = "Authentication failed",
     .events = {"AuthenticationFailed"},
     .setup = [](TPop3Client& c, auto& log) { AnswerAuthenticationFailed(c, log, true); },
     .connectedAfter = false},
    {.name = "RefusalHandlerDeclines",
     .script = {"S: +OK ready", "C: USER ann", "S: -ERR who", "C: QUIT", "S: +OK"},
     .ops = kConnect,
     .error = "Authentication failed",
     .events = {"AuthenticationFailed"},
     .setup = [](TPop3Client& c, auto& log) { AnswerAuthenticationFailed(c, log, false); },
     .connectedAfter = false},
    {.name = "EmptyPasswordWithoutHandler",
     .script = {},
     .ops = kConnect,
     .error = "Authentication failed",
     .setup = [](TPop3Client& c, auto&) { c.Password.clear(); },
     .connectedAfter = false},
    // The handler says it has dealt with it but leaves the password empty: "PASS ".
    {.name = "EmptyPasswordHandlerLeavesItEmpty",
     .script = {"S: +OK ready", "C: USER ann", "S: +OK", "C: PASS ", "S: +OK", "C: STAT", "S: +OK 0 0"},
     .ops = kConnect,
     .events = {"AuthenticationNeeded", "Connect"},
     .setup =
         [](TPop3Client& c, auto& log) {
             // An empty credential is what triggers the question, so it has to be cleared before
             // Connect.
             c.Password.clear();
             AnswerAuthenticationNeeded(c, log, true);
         }},
    {.name = "EmptyUserHandlerFillsItIn",
     .script = {"S: +OK ready", "C: USER bea", "S: +OK", "C: PASS secret", "S: +OK", "C: STAT", "S: +OK 0 0"},
     .ops = kConnect,
     .events = {"AuthenticationNeeded", "Connect"},
     .setup =
         [](TPop3Client& c, auto& log) {
             c.UserID.clear();
             // Just the user name is supplied. The password stays the fixture's, which is why the
             // script expects "USER bea" and then "PASS secret".
             AnswerAuthenticationNeeded(c, log, true, [](TPop3Client& client) { client.UserID = "bea"; });
         }},
    {.name = "EmptyPasswordHandlerDeclines",
     .script = {},
     .ops = kConnect,
     .error = "Authentication failed",
     .events = {"AuthenticationNeeded"},
     .setup =
         [](TPop3Client& c, auto& log) {
             c.Password.clear();
             // Declining ends Connect with nothing sent: the script is empty, so a single client
             // line would fail the row.
             AnswerAuthenticationNeeded(c, log, false);
         },
     .connectedAfter = false},
    {.name = "SummaryWithExactCaseHeaders",
     .script = Join({kLogin, kTopReply, {"C: LIST 1", "S: +OK 1 4711"}}),
     .ops = {Op::Connect, Op::Summary},
     .events = {"Connect", "RetrieveStart", "RetrieveEnd"},
     .check =
         [](const TPop3Client& c) {
             // The value is what follows the colon, its leading space included. "SUBJECT: shouted"
             // comes later and is not taken, because TOP's fields are matched by exact case.
             EXPECT_EQ(c.Summary.Subject, " Hello");
             EXPECT_EQ(c.Summary.From, " Ann <ann@pop.test>");
             // Unlike the other two fields, the id has lost its leading space but keeps its line
             // end. RETR gives it without the CR LF.
             EXPECT_EQ(c.Summary.MessageId, "<1@pop.test>\r\n");
             // Field 2 of "+OK 1 4711", from the LIST that follows TOP.
             EXPECT_EQ(c.Summary.Bytes, 4711);
             // The kept header is the reply after its status line: dots unstuffed, but with the
             // empty line and the ending "." still in it.
             EXPECT_EQ(c.Summary.Header.Lines(),
                       (std::vector<std::string>{"Subject: Hello", "SUBJECT: shouted", "From: Ann <ann@pop.test>",
                                                 "from: lower", "Message-ID: <1@pop.test>", ".dotted: stuffed", "",
                                                 "."}));
         }},
    {.name = "SummaryByteByByte",
     .script = Join({kLogin, kTopReply, {"C: LIST 1", "S: +OK 1 4711"}}),
     .ops = {Op::Connect, Op::Summary},
     .events = {"Connect", "RetrieveStart", "RetrieveEnd"},
     .check =
         [](const TPop3Client& c) {
             EXPECT_EQ(c.Summary.Subject, " Hello");
             EXPECT_EQ(c.Summary.Bytes, 4711);
         },
     .byteByByte = true},
    {.name = "ListSizeNotANumber",
     .script = Join({kLogin, kTopReply, {"C: LIST 1", "S: -ERR no such message"}}),
     .ops = {Op::Connect, Op::Summary},
     .error = "'such' is not a valid integer value",
     .events = {"Connect", "RetrieveStart"},
     .check = [](const TPop3Client& c) { EXPECT_EQ(c.Summary.Subject, " Hello"); }},
    {.name = "TopRefused",
     .script = Join({kLogin, {"C: TOP 1 0", "S: -ERR no TOP here"}}),
     .ops = {Op::Connect, Op::Summary},
     .error = "-ERR no TOP here\r\n",
     .events = {"Connect", "RetrieveStart"}},
    {.name = "RetrRefused",
     .script = Join({kLogin, {"C: RETR 1", "S: -ERR gone"}}),
     .ops = {Op::Connect, Op::Message},
     .error = "-ERR gone\r\n",
     .events = {"Connect", "RetrieveStart", "RetrieveEnd"}},
    {.name = "DeleteAnsweredOkAlone",
     .script = Join({kLogin, Retr(Lines({"Subject: x", "", "body"})), {"C: DELE 1", "S: +OK"}, kQuit}),
     .ops = {Op::Connect, Op::Message, Op::Disconnect},
     .events = {"Connect", "RetrieveStart", "RetrieveEnd"},
     .setup = [](TPop3Client& c, auto&) { c.DeleteOnRead = true; },
     .check = [](const TPop3Client& c) { EXPECT_EQ(c.MailMessage.Body, std::vector<std::string>{"body"}); },
     .connectedAfter = false},
    {.name = "DeleteRefused",
     .script = Join({kLogin, Retr(Lines({"Subject: x", "", "body"})), {"C: DELE 1", "S: -ERR locked"}}),
     .ops = {Op::Connect, Op::Message},
     .error = "-ERR locked\r\n",
     .events = {"Connect", "RetrieveStart", "RetrieveEnd"},
     .setup = [](TPop3Client& c, auto&) { c.DeleteOnRead = true; }},
    // What was parsed before the server went away stays in MailMessage.
    {.name = "ConnectionDroppedInTheMiddleOfRetr",
     .script = Join({kLogin, {"C: RETR 1", "R: +OK\r\nSubject: cut\r\n\r\nfirst line\r\nsecond li", "X"}}),
     .ops = {Op::Connect, Op::Message},
     .error = "Connection closed by server",
     .events = {"Connect", "RetrieveStart", "RetrieveEnd"},
     .check =
         [](const TPop3Client& c) {
             EXPECT_EQ(c.MailMessage.Subject, " cut");
             // "second li" never got its line end, so it was not yet a line when the connection
             // closed and is not in Body.
             EXPECT_EQ(c.MailMessage.Body, std::vector<std::string>{"first line"});
         },
     .connectedAfter = false},
    {.name = "SilentDuringRetr",
     .script = Join({kLogin, {"C: RETR 1", "R: +OK\r\nSubject: slow\r\n", "W: 1000", "X"}}),
     .ops = {Op::Connect, Op::Message},
     .error = "Socket readln timed out",
     .events = {"Connect", "RetrieveStart", "RetrieveEnd"},
     .replyTimeOut = 300,
     .connectedAfter = false},
    {.name = "SilentGreeting",
     .script = {"W: 1000", "X"},
     .ops = kConnect,
     .error = "Socket readln timed out",
     .replyTimeOut = 300,
     .connectedAfter = false},
    {.name = "QuitRefused",
     .script = Join({kLogin, {"C: QUIT", "S: -ERR cannot delete"}}),
     .ops = {Op::Connect, Op::Disconnect},
     .error = "-ERR cannot delete\r\n",
     .events = {"Connect"},
     .connectedAfter = false},
    {.name = "NotConnected", .ops = {Op::Message}, .error = "Not Connected", .connectedAfter = false},
    {.name = "ConnectionRequiredHandlerConnects",
     .script = Join({kLogin, Retr(Lines({"", "text"}))}),
     .ops = {Op::Message},
     .events = {"Connect", "RetrieveStart", "RetrieveEnd"},
     .setup =
         [](TPop3Client& c, auto&) {
             // RetrieveMessage calls this when there is no connection. Connecting inside the
             // handler and answering true lets the same call go on to RETR, so "Connect" is logged
             // ahead of "RetrieveStart".
             c.OnConnectionRequired = [&c](bool& handled) {
                 c.Connect();
                 handled = true;
             };
         },
     .check = [](const TPop3Client& c) { EXPECT_EQ(c.MailMessage.Body, std::vector<std::string>{"text"}); }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DialogueRow. Without it a failure would print the row as raw bytes.
void PrintTo(const DialogueRow& row, std::ostream* out)
{
    *out << row.name;
}

class Pop3DialogueTest : public Pop3ClientTest, public testing::WithParamInterface<DialogueRow> {};

// Starts the server, prepares the client, runs the ops until one throws, then compares error,
// events, state and the bytes sent. The state checks come first because AllSent at the end aborts
// the connection.
TEST_P(Pop3DialogueTest, RunsAsScripted)
{
    const DialogueRow& row = GetParam();
    // The server comes first: Serve also gives the client its port, and a `setup` may replace what
    // the fixture set but needs no server.
    Serve(row.script, row.byteByByte);
    if (row.setup)
        row.setup(client, log);

    std::string error;
    try {
        for (std::size_t i = 0; i < row.ops.size(); ++i) {
            const Op op = row.ops[i];
            // In SilentDuringRetr the login keeps the normal limit, and just the RETR gets 300 ms
            // against a server that stays silent for 1000 ms.
            if (row.replyTimeOut > 0 && i + 1 == row.ops.size())
                client.ReplyTimeOut = row.replyTimeOut;
            if (op == Op::Connect)
                client.Connect();
            else if (op == Op::Summary)
                client.RetrieveSummary(1);
            else if (op == Op::Message)
                client.RetrieveMessage(1);
            else
                client.Disconnect();
        }
    } catch (const std::exception& e) {
        // An error text stays empty when nothing was thrown, so the same comparison below covers
        // success and failure.
        error = e.what();
    }

    EXPECT_EQ(error, row.error);
    EXPECT_EQ(log, row.events);
    // Holds after an exception as well: a failed op must not leave the client busy, or later calls
    // would return at once.
    EXPECT_FALSE(client.Busy());
    EXPECT_EQ(client.IsConnected(), row.connectedAfter);
    if (row.check)
        row.check(client);
    // A client that never connected leaves the server's script unplayed, so AllSent would wait for
    // an end that cannot come. Such a row must not expect any client line.
    if (server->Connections() == 0) {
        EXPECT_EQ(ClientLines(row.script), "");
        return;
    }
    // With "X" as its last step the server closes the connection itself, and there is no close by
    // the client to wait for.
    const bool serverClosed = !row.script.empty() && row.script.back() == "X";
    EXPECT_EQ(AllSent(serverClosed), ClientLines(row.script));
}

// The row name becomes the end of the test name, as in Rows/Pop3DialogueTest.RunsAsScripted/Login,
// so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Pop3DialogueTest, testing::ValuesIn(kDialogueRows),
                         [](const testing::TestParamInfo<DialogueRow>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// Busy, Abort, and what the password never becomes.

TEST_F(Pop3ClientTest, SecondSummaryFromAHandlerReturnsAtOnce)
{
    Serve(Join({kLogin, kTopReply, {"C: LIST 1", "S: +OK 1 10"}}));
    client.Connect();
    bool busyInHandler = false;
    // Replaces the fixture's handler, so this event is not logged here. It runs in the middle of
    // the outer RetrieveSummary, the moment when a nested call could mix its commands into the
    // dialogue.
    client.OnRetrieveStart = [this, &busyInHandler](TPop3Client&) {
        busyInHandler = client.Busy();
        client.RetrieveSummary(2); // no second TOP in the script
        client.RetrieveMessage(2);
    };
    client.RetrieveSummary(1);
    EXPECT_TRUE(busyInHandler);
    EXPECT_FALSE(client.Busy());
    // The size is from LIST 1, so the nested calls did not disturb the outer result.
    EXPECT_EQ(client.Summary.Bytes, 10);
    EXPECT_EQ(AllSent(), ClientLines(Join({kLogin, kTopReply, {"C: LIST 1"}})));
}

TEST_F(Pop3ClientTest, AbortDuringRetrCancelsItAndThenDropsTheConnection)
{
    // The reply has no ending line and the server then stays silent, which keeps the client
    // waiting inside RetrieveMessage.
    Serve(Join({kLogin, {"C: RETR 1", "R: +OK\r\nSubject: x\r\n\r\npartial\r\n", "W: 1000"}}));
    client.Connect();
    client.OnRetrieveStart = [this](TPop3Client&) {
        // The timer fires while RetrieveMessage is still waiting, so Abort reaches a busy client.
        // Using the client as context cancels the timer if the client is destroyed first.
        QTimer::singleShot(100, &client, [this] { client.Abort(); });
    };
    // The first Abort interrupts the read, which surfaces as its own exception type and not as a
    // socket error.
    EXPECT_THROW(client.RetrieveMessage(1), EAbortError);
    EXPECT_FALSE(client.Busy());
    EXPECT_EQ(client.MailMessage.Body, std::vector<std::string>{"partial"});
    client.Abort(); // what the mail check does after an error: no QUIT, nothing deleted
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server->WaitClientClosed());
    // Nothing follows RETR: neither Abort sent a QUIT.
    EXPECT_EQ(server->Received(), ClientLines(Join({kLogin, {"C: RETR 1"}})));
}

TEST_F(Pop3ClientTest, AbortWhenIdleDropsTheConnectionWithoutQuit)
{
    Serve(kLogin);
    client.Connect();
    client.Abort();
    EXPECT_FALSE(client.IsConnected());
    // The server must have seen the close before its received bytes are compared, or a late QUIT
    // could be missed.
    EXPECT_TRUE(server->WaitClientClosed());
    EXPECT_EQ(server->Received(), ClientLines(kLogin));
}

TEST_F(Pop3ClientTest, PasswordNeverReachesAStatusText)
{
    // Raised from the fixture's 1 so that more detailed status texts are searched as well. It must
    // be set before Connect, where PASS is sent.
    client.ReportLevel = 255;
    Serve(Join({kLogin, kQuit}));
    client.Connect();
    client.Disconnect();
    for (const std::string& status : statuses)
        EXPECT_EQ(status.find("secret"), std::string::npos) << status;
    AllSent();
}

TEST_F(Pop3ClientTest, ClearTextFieldsEmptiesTheTexts)
{
    Serve(kLogin);
    client.Connect();
    // Shows that there is something to clear; without these two the checks for empty texts below
    // could pass on a client that never set them. ASSERT ends the test here if not.
    ASSERT_FALSE(client.Status().empty());
    ASSERT_FALSE(client.LastReply().empty());
    client.ClearTextFields();
    EXPECT_EQ(client.Host, "");
    EXPECT_EQ(client.UserID, "");
    EXPECT_EQ(client.Password, "");
    EXPECT_EQ(client.AttachFilePath, "");
    EXPECT_EQ(client.Status(), "");
    EXPECT_EQ(client.LastReply(), "");
    // The last recorded status is still the STAT reply, so OnStatus was not called with an empty
    // text.
    EXPECT_EQ(statuses.back(), "+OK 2 320\r\n"); // emptied without a report
    AllSent();
}

} // namespace
} // namespace pop3test
