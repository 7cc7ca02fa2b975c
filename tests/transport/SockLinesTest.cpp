/*
 * Exercises reading, writing, sending, cancelling and closing on a connected TestClient, with a
 * ScriptedServer playing the other end. Received bytes gather in ReceiveStream until ReadLn takes
 * a line out, and outgoing bytes wait in TransmitStream until the socket accepts them; many checks
 * look at what these two hold after an error. Reads and sends block while the event loop turns, so
 * cancels and disconnects come from timers or from event handlers called during the wait. Errors
 * from the peer or a time-out surface as ESockError, while a cancel or a local disconnect during a
 * wait surfaces as EAbortError.
 */
#include "tests/transport/SockClientFixture.h"

using namespace socktest;
using namespace std::chrono_literals;

namespace {

// ---- reading ----

struct ReadRow {
    std::string name;
    // Steps run in order: "S: " sends the text plus CR LF, "R: " sends it raw, "W: " pauses for
    // that many milliseconds, "C: " expects this line from the client and "X" closes the
    // connection.
    std::vector<std::string> script;
    bool byteByByte;
    std::vector<std::string> lines;
    // Milliseconds; three minutes, so that it plays no part except in the row that sets its own
    // value.
    int replyTimeOut = 180000;
    // Counts the line end as well as the text.
    std::size_t maxLineLength = 64 * 1024;
};

class ReadLines : public testing::TestWithParam<ReadRow> {};

TEST_P(ReadLines, ReturnsEachLineWithItsLineEnd)
{
    ScriptedServerOptions options;
    options.byteByByte = GetParam().byteByByte;
    // Matters only when bytes go out singly. The 306 bytes of the long line then take at least
    // about 15 ms, enough to spread them over many reads.
    options.bytePause = 50us;
    ScriptedServer server(GetParam().script, options);
    TestClient client;
    client.ReplyTimeOut = GetParam().replyTimeOut;
    client.MaxLineLength = GetParam().maxLineLength;
    ConnectTo(client, server);
    for (const std::string& line : GetParam().lines)
        EXPECT_EQ(client.ReadLn(), line);
}

const std::string kLongLine = std::string(300, 'x');
// 65536 - 2 = 65534 characters, the longest text the default limit lets through. The hostile rows
// add one more character to cross it.
const std::string kLineOfTheLimit = std::string(64 * 1024 - 2, 'l'); // with CR LF, 64 KiB

// The sizes sit at edges: 16383 characters plus CR LF make 16385 bytes, and 300000 characters pass
// only because that row raises the limit to 1048576. In the last row the line is complete 300 ms
// after the start, beyond the 250 ms allowed, but only 150 ms after its first byte, which is where
// the clock starts.
INSTANTIATE_TEST_SUITE_P(
    SockClient, ReadLines,
    testing::Values(ReadRow{"TwoLinesInOneChunk", {"R: 250 one\r\n251 two\r\n"}, false, {"250 one\r\n", "251 two\r\n"}},
                    ReadRow{"LineOverManyChunks", {"S: 250 " + kLongLine}, true, {"250 " + kLongLine + "\r\n"}},
                    ReadRow{"LinesSplitAtEveryByte", {"S: +OK a", "S: ", "S: b"}, true, {"+OK a\r\n", "\r\n", "b\r\n"}},
                    ReadRow{"BareLineFeedEndsALine", {"R: +OK\nnext\r\n"}, false, {"+OK\n", "next\r\n"}},
                    ReadRow{"LineEndOnlyAfterAPause", {"R: 25", "W: 50", "R: 0 ok\r", "W: 50", "R: \n"}, false,
                            {"250 ok\r\n"}},
                    ReadRow{"LinesBiggerThanAChunk", {"S: " + std::string(40000, 'a'), "S: " + std::string(16383, 'b')},
                            false, {std::string(40000, 'a') + "\r\n", std::string(16383, 'b') + "\r\n"}},
                    ReadRow{"LineOfTheLimit", {"S: " + kLineOfTheLimit}, false, {kLineOfTheLimit + "\r\n"}},
                    ReadRow{"LongerLineUnderARaisedLimit", {"S: " + std::string(300000, 'r')}, false,
                            {std::string(300000, 'r') + "\r\n"}, 180000, 1 << 20},
                    // The quiet time before the first byte does not count against the line.
                    ReadRow{"LateFirstByteThenTheLineInTime", {"W: 150", "R: 2", "W: 150", "R: 50\r\n"}, false,
                            {"250\r\n"}, 250}),
    RowName<ReadRow>);

struct ReplyRow {
    std::string name;
    // Sent raw and compared whole, so it carries its own line end.
    std::string reply;
    int replyNumber;
};

class TransactionReply : public testing::TestWithParam<ReplyRow> {};

TEST_P(TransactionReply, SetsLastReplyAndReplyNumber)
{
    ScriptedServer server({"C: NOOP", "R: " + GetParam().reply});
    TestClient client;
    ConnectTo(client, server);
    EXPECT_EQ(client.Transaction("NOOP"), GetParam().reply);
    EXPECT_EQ(client.LastReply(), GetParam().reply);
    EXPECT_EQ(client.ReplyNumber(), GetParam().replyNumber);
    // The list of mismatches is complete only when the script has run to its end, so this wait
    // comes first.
    ASSERT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
}

// The number is read from the leading digits: none gives 0, and leading zeros are dropped. Large
// values stop at 32767 instead of wrapping. 65786 cut to sixteen bits would be 65786 - 65536 = 250
// and would pass for a success code. The fifteen-digit row does not fit 32 bits and must end at
// the same top value.
INSTANTIATE_TEST_SUITE_P(SockClient, TransactionReply,
                         testing::Values(ReplyRow{"SmtpCode", "250 ok\r\n", 250},
                                         ReplyRow{"PopStatus", "+OK 2 320\r\n", 0},
                                         ReplyRow{"LeadingZeros", "0042 x\r\n", 42},
                                         ReplyRow{"DigitsOnly", "354\r\n", 354},
                                         ReplyRow{"BeyondSixteenBitsHeldAtTheTop", "65786 odd\r\n", 32767},
                                         ReplyRow{"MoreThanTenDigits", "123456789012345 odd\r\n", 32767}),
                         RowName<ReplyRow>);

TEST(SockClientTransaction, ReportsItsStepsAndTheReply)
{
    ScriptedServer server({"C: HELO me", "S: 250 hi"});
    TestClient client;
    ConnectTo(client, server);
    // Drops the events of connecting, so that the list below holds the transaction alone.
    client.events.clear();
    client.Transaction("HELO me");
    // How often the two stream events occur depends on how the bytes are split up, so they are
    // left out of the exact comparison and checked separately for at least one each.
    const std::vector<std::string> steps = Without(client.events, {"WriteFromStream", "ReadToStream"});
    EXPECT_EQ(steps, (std::vector<std::string>{"Transaction", "Writeln", "Write", "Sending Buffer", "ReadLn", "250 hi\r\n"}));
    const auto readLn = std::find(client.events.begin(), client.events.end(), "ReadLn");
    // Searching only up to ReadLn proves that the command was written before the wait for its
    // reply began.
    EXPECT_GE(std::count(client.events.begin(), readLn, std::string("WriteFromStream")), 1);
    EXPECT_GE(client.Count("ReadToStream"), 1);
}

TEST(SockClientTransaction, ReplyReportedAtLevelOneOnly)
{
    ScriptedServer server({"C: STAT", "S: +OK 1 2"});
    TestClient client;
    ConnectTo(client, server);
    // Set after connecting and before the clear, so only the transaction is judged at this level.
    // The step events vanish, and the reply itself still reaches both the event list and Status.
    client.ReportLevel = 1;
    client.events.clear();
    client.Transaction("STAT");
    EXPECT_EQ(client.events, std::vector<std::string>{"+OK 1 2\r\n"});
    EXPECT_EQ(client.Status(), "+OK 1 2\r\n");
}

// ---- the server closing, the reply time-out ----

TEST(SockClientClose, LinesSentBeforeTheServerClosedCanStillBeRead)
{
    ScriptedServer server({"S: +OK one", "S: two", "R: partial", "X"});
    TestClient client;
    ConnectTo(client, server);
    // Waits until the client has noticed the close. The reads below can then be served only from
    // bytes already received.
    ASSERT_TRUE(SpinUntil([&] { return !client.IsConnected(); }));
    EXPECT_EQ(client.Count("OnDisconnect"), 1);
    EXPECT_EQ(client.ReadLn(), "+OK one\r\n");
    EXPECT_EQ(client.ReadLn(), "two\r\n");
    // "partial" has no line end, so it is not handed out as a line; the read reports the close
    // instead.
    EXPECT_EQ(Raised<ESockError>([&] { client.ReadLn(); }), "Connection closed by server");
}

TEST(SockClientClose, ReadLnWaitingWhenTheServerClosesEnds)
{
    // The pause keeps the connection open long enough for the second ReadLn to be waiting when the
    // close arrives.
    ScriptedServer server({"S: 220 hi", "W: 50", "X"});
    TestClient client;
    ConnectTo(client, server);
    EXPECT_EQ(client.ReadLn(), "220 hi\r\n");
    EXPECT_EQ(Raised<ESockError>([&] { client.ReadLn(); }), "Connection closed by server");
    EXPECT_FALSE(client.IsConnected());
}

TEST(SockClientClose, SendToAServerThatClosedEnds)
{
    ScriptedServer server({"W: 20", "X"});
    TestClient client;
    ConnectTo(client, server);
    const std::string large(32 << 20, 'm'); // more than the socket buffers hold
    EXPECT_EQ(Raised<ESockError>([&] { client.SendStream(large); }), "Connection closed by server");
    // The flag has to be cleared on the error path too, or later sends would still look like part
    // of a packet send.
    EXPECT_FALSE(client.PacketMode);
    // A command after the failed send reports the same reason; it is not quietly dropped.
    EXPECT_EQ(Raised<ESockError>([&] { client.Writeln("QUIT"); }), "Connection closed by server");
}

TEST(SockClientClose, QuietServerEndsTheReadAfterReplyTimeOut)
{
    ScriptedServer server({"S: 220 hi"});
    TestClient client;
    // The limit applies to each read anew: the greeting arrives in time, and the second read then
    // waits the full 100 ms for nothing.
    client.ReplyTimeOut = 100;
    ConnectTo(client, server);
    EXPECT_EQ(client.ReadLn(), "220 hi\r\n");
    EXPECT_EQ(Raised<ESockError>([&] { client.ReadLn(); }), "Socket readln timed out");
    // A read time-out also drops the connection, so a reply that comes late cannot be taken for
    // the answer to a later command.
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Count("OnDisconnect"), 1);
    EXPECT_TRUE(server.WaitClientClosed());
}

// ---- hostile peers: every wait ends, memory stays bounded ----

struct HostileRow {
    const char* name;
    std::vector<std::string> script;
    // Runs on a client that is already connected and has to end with the error of its row.
    std::function<void(TestClient&)> operation;
    std::string error;
    // Milliseconds. Rows about line length raise it to 8000, so that the length limit ends the
    // read and not the clock.
    int replyTimeOut = 300;
    ScriptedServerOptions options = {};
};

// GoogleTest finds this overload when it prints a parameter. Naming the row keeps scripts of many
// thousand bytes out of the messages.
void PrintTo(const HostileRow& row, std::ostream* out)
{
    *out << row.name;
}

class HostilePeer : public testing::TestWithParam<HostileRow> {};

// Each ends with its error well within the test's bound and drops the connection. The
// servers stop for 1.5 s at most, then read again and see the client's close.
TEST_P(HostilePeer, EndsWithAnErrorAndDropsTheConnection)
{
    const HostileRow& row = GetParam();
    ScriptedServer server(row.script, row.options);
    TestClient client;
    ConnectTo(client, server);
    // Set after connecting, so that the short value governs only the operation under test.
    client.ReplyTimeOut = row.replyTimeOut;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised<ESockError>([&] { row.operation(client); }), row.error);
    // One second is less than the 1.5 s pause in the scripts, so the client has to give up by
    // itself and not because the server went on.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(client.IsConnected());
    // Nothing unsent may stay behind, or it could go out ahead of the first command on a later
    // connection.
    EXPECT_TRUE(client.TransmitStream.Empty());
    // Holds even after the server sent 200000 bytes without a line end.
    EXPECT_LT(client.ReceiveStream.Size(), 64u * 1024);
    EXPECT_TRUE(server.WaitClientClosed());
}

// Large enough that the socket buffers cannot swallow it, so a send to a server that does not read
// has to stall.
const std::string k64MiB(64 << 20, 'm');
// Single bytes, 2 ms apart. The 604 bytes of the trickle row would take about 1.2 s, four times
// its time-out of 300 ms.
const ScriptedServerOptions kTrickle{true, 2ms};

// In the slow trickle row each gap is 100 ms, under the 250 ms limit, but three gaps make 300 ms
// from the first byte, so the line as a whole is late. The row just over the limit has 65534 + 1
// characters plus CR LF, 65537 bytes against 65536 allowed.
INSTANTIATE_TEST_SUITE_P(SockClient, HostilePeer,
    testing::Values(
        // The server stops reading: no byte goes out for the reply time-out.
        HostileRow{"StalledSend", {"W: 1500"}, [](TestClient& c) { c.SendStream(k64MiB); }, "Socket send timed out"},
        HostileRow{"StalledStreamSend", {"W: 1500"},
                   [](TestClient& c) {
                       std::istringstream stream(k64MiB);
                       c.SendStream(stream);
                   },
                   "Socket send timed out"},
        // A byte every 2 ms keeps the socket busy, but the line never ends.
        HostileRow{"TrickleWithoutEnd", {"R: 250 " + std::string(600, 't')}, [](TestClient& c) { c.ReadLn(); },
                   "Socket readln timed out", 300, kTrickle},
        // Every gap is shorter than the time-out, the whole line takes longer.
        HostileRow{"TrickleSlowerThanTheTimeOut", {"R: 2", "W: 100", "R: 5", "W: 100", "R: 0", "W: 100", "R: \r\n"},
                   [](TestClient& c) { c.ReadLn(); }, "Socket readln timed out", 250},
        HostileRow{"LineWithoutLineEnd", {"R: " + std::string(200000, 'x'), "W: 1500"},
                   [](TestClient& c) { c.ReadLn(); }, "Socket readln line too long", 8000},
        HostileRow{"LineOverTheLimit", {"S: " + kLineOfTheLimit + "x", "W: 1500"}, [](TestClient& c) { c.ReadLn(); },
                   "Socket readln line too long", 8000},
        HostileRow{"LineOverTheLimitAfterGoodLines", {"S: 220 one", "S: 220 two", "R: " + std::string(100000, 'y')},
                   [](TestClient& c) {
                       // The first two reads have to succeed: if either failed, the error text
                       // would be the same only by way of the long third line.
                       c.ReadLn();
                       c.ReadLn();
                       c.ReadLn();
                   },
                   "Socket readln line too long", 8000}),
    [](const auto& row) { return std::string(row.param.name); });

// While nobody reads, the client stops receiving after about a megabyte: the rest
// waits in the socket, and comes once lines are taken out.
TEST(SockClientLimits, UnreadBytesStopAtTheReceiveLimitAndNoneIsLost)
{
    // At least 16 MiB, many times what the client may hold. The running number in each line makes
    // a lost, doubled or swapped piece show up in the comparison.
    std::string lines;
    for (int i = 0; lines.size() < (16u << 20); ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    ScriptedServer server({"R: " + lines});
    TestClient client;
    ConnectTo(client, server);
    // The condition is never true, so this just turns the event loop for 300 ms and lets the
    // client receive as much as it will.
    SpinUntil([] { return false; }, 300ms);
    // The limit of 1048576 bytes may be passed by one read of up to 16384, since a read that
    // starts just below it is still stored whole.
    EXPECT_LE(client.ReceiveStream.Size(), (1u << 20) + 16384);
    std::string received;
    std::string line;
    while (received.size() < lines.size()) {
        // Taking lines out makes room, which has to start receiving again; otherwise this loop
        // would end in a read error.
        client.ReadLn(line);
        received += line;
    }
    EXPECT_EQ(received, lines);
}

// ---- writing ----

struct WriteRow {
    std::string name;
    std::function<void(TestClient&)> write;
    std::string sent;
};

class Writing : public testing::TestWithParam<WriteRow> {};

TEST_P(Writing, SendsExactlyTheseBytes)
{
    ScriptedServer server({});
    TestClient client;
    ConnectTo(client, server);
    GetParam().write(client);
    EXPECT_TRUE(server.WaitReceived(GetParam().sent.size()));
    // The wait above is satisfied by enough bytes; this comparison also catches extra ones.
    EXPECT_EQ(BytesSentBy(client, server), GetParam().sent);
}

const std::string kText16384(16384, 't');

// Text writes carry at most 16385 bytes. 16383 characters plus CR LF fit exactly, 16384 plus CR LF
// is one too many and loses the LF, and 20000 characters are cut to 16385. Write also stops at a
// NUL byte, while SendBuffer goes by the length it is given and sends the NUL. An empty write
// sends nothing and does not disturb the next one.
INSTANTIATE_TEST_SUITE_P(
    SockClient, Writing,
    testing::Values(
        WriteRow{"WriteCutAtNul", [](TestClient& c) { c.Write(std::string("AB\0CD", 5)); }, "AB"},
        WriteRow{"WritelnAddsCrLf", [](TestClient& c) { c.Writeln("QUIT"); }, "QUIT\r\n"},
        WriteRow{"Writeln16383KeepsCrLf", [](TestClient& c) { c.Writeln(std::string(16383, 'u')); },
                 std::string(16383, 'u') + "\r\n"},
        WriteRow{"Writeln16384LosesLf", [](TestClient& c) { c.Writeln(kText16384); }, kText16384 + "\r"},
        WriteRow{"LongWriteCut", [](TestClient& c) { c.Write(std::string(20000, 'v')); }, std::string(16385, 'v')},
        WriteRow{"EmptyWriteReturns", [](TestClient& c) { c.Write(""); c.Write("after"); }, "after"},
        WriteRow{"SendBufferWithLength", [](TestClient& c) { c.SendBuffer("a\0b", 3); }, std::string("a\0b", 3)}),
    RowName<WriteRow>);

struct StreamRow {
    std::string name;
    bool fromStream;
};

class SendingStream : public testing::TestWithParam<StreamRow> {};

TEST_P(SendingStream, SendsAllInChunksAndReportsEach)
{
    std::string content;
    for (int i = 0; content.size() < 40000; ++i)
        content += "line " + std::to_string(i) + "\r\n";
    ScriptedServer server({});
    TestClient client;
    int packets = 0;
    // Called while the send is still running, so PacketMode has to be on here and off again once
    // SendStream has returned.
    client.OnPacketSent = [&](TSockClient&) {
        ++packets;
        EXPECT_TRUE(client.PacketMode);
    };
    ConnectTo(client, server);
    if (GetParam().fromStream) {
        std::istringstream stream(content);
        stream.ignore(100); // SendStream rewinds
        client.SendStream(stream);
    } else {
        client.SendStream(content);
    }
    EXPECT_FALSE(client.PacketMode);
    // A lower bound only, because the socket may take the 40000 bytes in smaller portions.
    EXPECT_GE(packets, 3);
    EXPECT_TRUE(server.WaitReceived(content.size()));
    EXPECT_EQ(BytesSentBy(client, server), content);
}

INSTANTIATE_TEST_SUITE_P(SockClient, SendingStream,
                         testing::Values(StreamRow{"FromMemory", false}, StreamRow{"FromStream", true}),
                         RowName<StreamRow>);

// ---- cancel ----

TEST(SockClientCancel, CancelDuringReadLnLeavesTheClientCanceled)
{
    ScriptedServer server({"S: 220 hi"});
    TestClient client;
    ConnectTo(client, server);
    EXPECT_EQ(client.ReadLn(), "220 hi\r\n");
    QTimer::singleShot(20, &client, [&] { client.Cancel(); });
    EXPECT_EQ(Raised<EAbortError>([&] { client.ReadLn(); }), "Socket readln aborted");
    // A cancelled read leaves the flag set, unlike a cancelled send. "no error" below is what
    // Raised gives when nothing was thrown.
    EXPECT_TRUE(client.Canceled);
    // Until the next Connect: sends do nothing, reads abort at once.
    EXPECT_EQ(Raised<ESockError>([&] { client.Writeln("RSET"); }), "no error");
    EXPECT_EQ(Raised<EAbortError>([&] { client.ReadLn(); }), "Socket readln aborted");
    // Proves that the RSET was really discarded and not kept for later.
    EXPECT_EQ(BytesSentBy(client, server), "");
}

TEST(SockClientCancel, CancelDuringSendDropsTheRestAndClearsCancel)
{
    ScriptedServer server({"W: 10000"}); // reads nothing for a while
    TestClient client;
    ConnectTo(client, server);
    // Cancels from inside the send, after the first packet has gone out, with most of the 32 MiB
    // still to come.
    client.OnPacketSent = [&](TSockClient&) { client.Cancel(); };
    const std::string large(32 << 20, 'm');
    EXPECT_EQ(Raised<EAbortError>([&] { client.SendStream(large); }), "Socket send aborted");
    // The send takes the cancel as its own and clears it. With the queue emptied and the
    // connection kept, the client can go on with its next command.
    EXPECT_FALSE(client.Canceled);
    EXPECT_FALSE(client.PacketMode);
    EXPECT_TRUE(client.TransmitStream.Empty());
    EXPECT_TRUE(client.IsConnected());
}

TEST(SockClientCancel, CancelDuringAStalledSendEndsIt)
{
    ScriptedServer server({"W: 10000"});
    TestClient client;
    ConnectTo(client, server);
    const std::string large(32 << 20, 'm');
    // Comes from a timer, because a stalled socket may report no further packet from which a
    // handler could cancel.
    QTimer::singleShot(50, &client, [&] { client.Cancel(); });
    EXPECT_EQ(Raised<EAbortError>([&] { client.Write(large); client.SendStream(large); }), "Socket send aborted");
    EXPECT_FALSE(client.Canceled);
}

TEST(SockClientCancel, SendAfterACanceledSendGoesOutAlone)
{
    ScriptedServer server({});
    TestClient client;
    ConnectTo(client, server);
    // No send is running yet, so the flag waits for the next SendStream, which aborts at once and
    // clears it. Writeln then works normally.
    client.Cancel();
    EXPECT_EQ(Raised<EAbortError>([&] { client.SendStream("never"); }), "Socket send aborted");
    client.Writeln("NOOP");
    // Six bytes, the length of NOOP with CR LF. Any byte of "never" would show up in the
    // comparison that follows.
    EXPECT_TRUE(server.WaitReceived(6));
    EXPECT_EQ(BytesSentBy(client, server), "NOOP\r\n");
}

} // namespace


TEST(SockClientCancel, DataArrivingAfterACancelledReadWakesTheClientOnce)
{
    // The late line is sent 100 ms after the greeting, well after the cancel at 20 ms, so it
    // arrives while the client is canceled and nobody reads.
    ScriptedServer server({"S: 220 hi", "W: 100", "S: late"});
    TestClient client;
    int cancelHandlerCalls = 0;
    client.CancelHandler = [&] { ++cancelHandlerCalls; };
    ConnectTo(client, server);
    EXPECT_EQ(client.ReadLn(), "220 hi\r\n");
    QTimer::singleShot(20, &client, [&] { client.Cancel(); });
    EXPECT_EQ(Raised<EAbortError>([&] { client.ReadLn(); }), "Socket readln aborted");
    // The read pass that meets the cancel hands over once and does not keep
    // scheduling itself.
    SpinUntil([] { return false; }, 300ms);
    // Zero would mean that the late data never reached the read pass, more than one that the pass
    // kept running again.
    EXPECT_EQ(cancelHandlerCalls, 1);
}

struct DroppedUnderWaitRow {
    const char* name;
    std::function<void(TestClient&)> wait;
    const char* error;
};

class DroppedUnderWait : public testing::TestWithParam<DroppedUnderWaitRow> {};

// An event handler that closes the connection (a window's Abort) ends the wait at
// once, even though the silent server sends nothing that would wake the socket.
TEST_P(DroppedUnderWait, EndsTheWaitAsAborted)
{
    ScriptedServer server({"W: 10000"});
    TestClient client;
    ConnectTo(client, server);
    // Far above the bound of 3 s below, so a wait that ends in time was ended by the disconnect
    // and not by the time-out.
    client.ReplyTimeOut = 8000;
    QTimer::singleShot(50, &client, [&] { client.Disconnect(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised<EAbortError>([&] { GetParam().wait(client); }), GetParam().error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// The 64 MiB cannot all leave for a server that does not read, so SendStream is still waiting when
// the disconnect comes at 50 ms.
INSTANTIATE_TEST_SUITE_P(SockClientCancel, DroppedUnderWait,
    testing::Values(
        DroppedUnderWaitRow{"ReadLn", [](TestClient& c) { c.ReadLn(); }, "Socket readln aborted"},
        DroppedUnderWaitRow{"SendStream", [](TestClient& c) { c.SendStream(std::string(64 << 20, 'm')); },
                            "Socket send aborted"}),
    [](const auto& row) { return std::string(row.param.name); });

// A close between two chunks of a send empties the queue; the write pass that comes
// next finds nothing queued, which must not pass for a completed send.
TEST(SockClientCancel, DroppedBetweenTwoChunksIsNoCompletedSend)
{
    ScriptedServer server({});
    TestClient client;
    ConnectTo(client, server);
    client.OnPacketSent = [&](TSockClient&) {
        // The handler may be called again after the close, and a second Disconnect would run its
        // steps once more.
        if (client.IsConnected())
            client.Disconnect();
    };
    EXPECT_EQ(Raised<EAbortError>([&] { client.SendStream(std::string(4 << 20, 'd')); }), "Socket send aborted");
    EXPECT_FALSE(client.PacketMode);
}

// ---- sources that produce their bytes while they are sent ----

// Pieces of numbered bytes; records how much was still queued at each request.
class CountingSource : public TByteSource {
public:
    // Keeps a reference to the client, which therefore has to outlive the source.
    CountingSource(TestClient& client, int pieces) : client_(client), pieces_(pieces) {}
    // Appends one piece for each call and returns whether more will follow. With 40 pieces, the
    // call that makes the last one raises produced to 40 and returns false, so there is no extra
    // empty request.
    bool Produce(TByteStore& out) override
    {
        // Recorded before the possible throw, so the last entry also tells what was queued when
        // the source failed.
        queuedWhenAsked.push_back(client_.TransmitStream.Size());
        if (throwAt == produced)
            throw platform::Exception("source failed");
        const std::string piece = Piece(produced++);
        out.Append(piece);
        return produced < pieces_;
    }
    // Lengths grow by one, so pieces that share a letter still differ: 0 and 26 are both made of
    // 'a', but with 300000 and 300026 bytes.
    static std::string Piece(int n) { return std::string(300000 + n, static_cast<char>('a' + n % 26)); }

    std::vector<std::size_t> queuedWhenAsked;
    int produced = 0;
    // Number of the piece at which to fail; -1 is never reached, since produced starts at 0.
    int throwAt = -1;

private:
    TestClient& client_;
    int pieces_;
};

TEST(SockClientSource, IsAskedForPiecesAsTheEarlierOnesGoOut)
{
    ScriptedServer server({});
    TestClient client;
    ConnectTo(client, server);
    // About 12 MB in all, so the pieces cannot all be queued within the one megabyte checked
    // below.
    CountingSource source(client, 40);
    client.SendStream(source);
    std::string expected;
    for (int n = 0; n < 40; ++n)
        expected += CountingSource::Piece(n);
    EXPECT_TRUE(server.WaitReceived(expected.size()));
    EXPECT_EQ(BytesSentBy(client, server), expected);
    EXPECT_EQ(source.produced, 40);
    // Never more than a megabyte waiting when it is asked for the next piece.
    EXPECT_LE(*std::max_element(source.queuedWhenAsked.begin(), source.queuedWhenAsked.end()), 1u << 20);
    // Counts what was sent over all pieces, here 40 * 300000 + 780 = 12000780 bytes.
    EXPECT_EQ(client.SentByteCount(), expected.size());
}

// The source fails while its first piece still waits in the queue: that piece must
// not go out ahead of the next command.
TEST(SockClientSource, ErrorPassesOutAndLeavesNothingQueued)
{
    ScriptedServer server({});
    TestClient client;
    ConnectTo(client, server);
    CountingSource source(client, 400);
    // Piece 0 is produced and queued, and the request for piece 1 throws. The 400 pieces announced
    // are never reached.
    source.throwAt = 1;
    // The source's own exception has to come through unchanged, not turned into a socket error.
    EXPECT_EQ(Raised<platform::Exception>([&] { client.SendStream(source); }), "source failed");
    // Confirms the premise: without bytes still waiting at the failure, the empty queue below
    // would prove nothing.
    EXPECT_GT(source.queuedWhenAsked.back(), 0u);
    EXPECT_FALSE(client.PacketMode);
    EXPECT_TRUE(client.TransmitStream.Empty());
    client.Writeln("NOOP");
    EXPECT_TRUE(server.WaitReceived(6));
    EXPECT_EQ(BytesSentBy(client, server), "NOOP\r\n");
}
