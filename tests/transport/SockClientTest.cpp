/*
 * Tests the socket client's building blocks: asking for a connection on demand, error texts,
 * splitting replies into fields and lines, client lifetime and the timer. A local scripted server
 * stands in wherever a real connection is needed. The text and buffer tests need no server, and
 * the timer test runs the Qt event loop through SpinUntil.
 */
#include "tests/transport/SockClientFixture.h"

using namespace socktest;
using namespace std::chrono_literals;

namespace {

// ---- connection required ----

TEST(SockClientRequire, HandlerGetsOneChanceToConnect)
{
    ScriptedServer server({});
    struct Case {
        std::string name;
        bool handles;
        bool connects;
        std::string error;
    };
    const Case cases[] = {
        {"NoHandler", false, false, "Not Connected"},
        {"Declines", false, false, "Not Connected"},
        {"HandledWithoutConnecting", true, false, "Not Connected"},
        {"Connects", true, true, "no error"},
    };
    // Each case gets a fresh client, so a connection made in one cannot satisfy the next.
    for (const Case& c : cases) {
        TestClient client;
        int asked = 0;
        if (c.name != "NoHandler") {
            client.OnConnectionRequired = [&](bool& handled) {
                ++asked;
                handled = c.handles;
                if (c.connects)
                    ConnectTo(client, server);
            };
        }
        const std::string error = Raised<platform::Exception>([&] { client.RequireConnection(); });
        EXPECT_EQ(error, c.error) << c.name;
        // Checked before the second RequireConnection below, which may call the handler again and
        // raise the count.
        EXPECT_EQ(asked, c.name == "NoHandler" ? 0 : 1) << c.name;
        // Raised adds "other error: " when the exception is not of the type asked for, so this
        // shows that "Not Connected" is not an ESockError. A client that has connected passes the
        // second call as well.
        EXPECT_EQ(Raised<ESockError>([&] { client.RequireConnection(); }), c.connects ? "no error" : "other error: Not Connected")
            << c.name;
    }
}

// ---- texts ----

struct ErrorTextRow {
    std::string name;
    int code;
    std::string text;
};

class ErrorTexts : public testing::TestWithParam<ErrorTextRow> {};

TEST_P(ErrorTexts, NativeErrorsGiveTheTableText)
{
    TestClient client;
    // SocketErrorCode turns a native errno into the number the table uses, ECONNREFUSED into 10061
    // for example. A code without a row, such as ENOMEM, keeps its native number in the "Unknown
    // Error No." text.
    EXPECT_EQ(client.SocketErrorText(SocketErrorCode(GetParam().code)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    SockClient, ErrorTexts,
    testing::Values(ErrorTextRow{"NoError", 0, ""},
                    ErrorTextRow{"Refused", ECONNREFUSED, "10061:Connection refused"},
                    ErrorTextRow{"TimedOut", ETIMEDOUT, "10060:Connection timed out"},
                    ErrorTextRow{"Reset", ECONNRESET, "10054:Connection reset by peer"},
                    ErrorTextRow{"HostUnreachable", EHOSTUNREACH, "10065:No route to Host"},
                    ErrorTextRow{"NetUnreachable", ENETUNREACH, "10051:Network is unreachable"},
                    ErrorTextRow{"WouldBlock", EWOULDBLOCK, "10035:Operation would block"},
                    ErrorTextRow{"InProgress", EINPROGRESS, "10036:Operation now in progress"},
                    ErrorTextRow{"ResolverNoData", 11004, "11004:Valid name, no data record of requested type"},
                    ErrorTextRow{"WithoutRow", ENOMEM, "Unknown Error No. " + std::to_string(ENOMEM)}),
    RowName<ErrorTextRow>);

TEST(SockClientText, NthFieldPicksWordsOutOfReplies)
{
    // Fields count from 1, and the last one keeps its line end. Two separators in a row enclose an
    // empty field, so in "a  b" the "b" is field 3. A field past the end gives an empty string
    // too.
    const std::string reply = "+OK 2 320\r\n";
    EXPECT_EQ(NthField(reply, ' ', 1), "+OK");
    EXPECT_EQ(NthField(reply, ' ', 2), "2");
    EXPECT_EQ(NthField(reply, ' ', 3), "320\r\n");
    EXPECT_EQ(NthField(reply, ' ', 4), "");
    EXPECT_EQ(NthField("a  b", ' ', 2), "");
    EXPECT_EQ(NthField("a  b", ' ', 3), "b");
    EXPECT_EQ(NthField("", ' ', 1), "");
}

TEST(SockClientText, ByteStoreHandsOutLinesAcrossAppends)
{
    TByteStore store;
    store.Append("ab");
    EXPECT_EQ(store.FirstLineLength(), 0u);
    store.Append("c\r");
    EXPECT_EQ(store.FirstLineLength(), 0u);
    store.Append("\nde\nf");
    // A length of 0 means no complete line yet; otherwise it includes the line end. The store now
    // holds "abc\r\n" (5 bytes), "de\n" (3) and an unfinished "f".
    ASSERT_EQ(store.FirstLineLength(), 5u);
    store.Consume(5);
    ASSERT_EQ(store.FirstLineLength(), 3u);
    EXPECT_EQ(store.View(), "de\nf");
    store.Consume(3);
    EXPECT_EQ(store.FirstLineLength(), 0u);
    const std::string big(200000, 'z');
    // The leftover "f" joins this line, making 1 + 200000 + 1 = 200002 bytes, of which 50002
    // remain after the next Consume.
    store.Append(big + "\n");
    store.Consume(150000); // past the compaction point
    EXPECT_EQ(store.FirstLineLength(), 50002u);
    EXPECT_EQ(store.View().substr(0, 2), "zz");
}

TEST(SockClientText, BorrowedBytesAreCopiedBeforeTheyGo)
{
    std::string source = "one\ntwo\n";
    TByteStore store;
    store.Borrow(source);
    store.Consume(store.FirstLineLength());
    store.Own();
    // Overwriting with the same length reuses the source's buffer, so a store that still pointed
    // into it would show "#" characters.
    source.assign(source.size(), '#');
    EXPECT_EQ(store.View(), "two\n");

    std::string other = "abc";
    TByteStore appended;
    appended.Borrow(other);
    // Append has to copy the borrowed bytes by itself, as Own is not called here.
    appended.Append("def");
    other = "###";
    EXPECT_EQ(appended.View(), "abcdef");
}

// ---- lifetime and timer ----

TEST(SockClientLifetime, InstanceCountFollowsLiveClients)
{
    // The count covers the whole process, so the test compares it with the value at its start and
    // not with zero.
    const int before = TSockClient::InstanceCount();
    {
        TestClient first;
        TestClient second;
        EXPECT_EQ(TSockClient::InstanceCount(), before + 2);
    }
    EXPECT_EQ(TSockClient::InstanceCount(), before);
}

TEST(SockClientLifetime, DestroyingAConnectedClientFiresNoEvents)
{
    ScriptedServer server({});
    bool fired = false;
    {
        TestClient client;
        ConnectTo(client, server);
        // Set after connecting, so that nothing reported during the connect can raise the flag.
        client.OnDisconnect = [&](TSockClient&) { fired = true; };
        client.OnStatus = [&](TSockClient&, const std::string&) { fired = true; };
    }
    EXPECT_FALSE(fired);
    EXPECT_TRUE(server.WaitClientClosed());
}

TEST(SockClientTimer, HandlerErrorGoesToTheErrorHandler)
{
    std::vector<std::string> errors;
    // The handler is shared by all timers and refers to a local vector, so it must be reset before
    // this test returns.
    TThreadTimer::SetErrorHandler([&](const std::string& text) { errors.push_back(text); });
    TThreadTimer timer;
    timer.SetInterval(5);
    int ticks = 0;
    timer.SetOnTimer([&](TThreadTimer& sender) {
        // Both ticks throw. The second tick shows that an error does not stop the timer, and
        // switching it off from inside its own handler must hold although the handler then throws.
        if (++ticks == 2)
            sender.SetEnabled(false);
        throw platform::Exception("tick failed");
    });
    EXPECT_TRUE(SpinUntil([&] { return ticks == 2; }));
    EXPECT_EQ(errors, (std::vector<std::string>{"tick failed", "tick failed"}));
    EXPECT_FALSE(timer.Enabled());
    TThreadTimer::SetErrorHandler(nullptr);
}

} // namespace
