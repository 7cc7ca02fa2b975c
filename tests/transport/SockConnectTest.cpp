/*
 * Drives TestClient through connecting, disconnecting and name lookup against scripted local
 * servers, and checks the exact event order, error texts and error numbers. Rows of plain structs
 * feed the parameterized tests, and Raised runs a call and gives back the text of the exception it
 * threw. Connect blocks while the Qt event loop turns, so a timer meant to cancel it or to deliver
 * a late lookup answer has to be set up before the call. Tests with a FakeLookup decide the
 * resolver's answer themselves; with no answer set, the lookup stays pending until a time-out or a
 * cancel ends it.
 */
#include "tests/transport/SockClientFixture.h"

using namespace socktest;
using namespace std::chrono_literals;

namespace {

// ---- connecting ----

struct ConnectSequenceRow {
    std::string name;
    std::string host;
    // The complete list in order: one event too many fails the row just as a missing one does.
    std::vector<std::string> events;
};

class ConnectSequence : public testing::TestWithParam<ConnectSequenceRow> {};

// A host name needs two timed waits, one for the lookup and one for the connect, so the timer goes
// on and off twice with OnHostResolved in between. A dotted address skips the lookup wait and has
// a single on/off pair. Status holds the last event reported, hence "Timer Off" in both rows.
TEST_P(ConnectSequence, ReportsEachStepInOrder)
{
    ScriptedServer server({});
    TestClient client;
    client.Host = GetParam().host;
    client.Port = server.Port();
    client.Connect();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.events, GetParam().events);
    EXPECT_EQ(client.Status(), "Timer Off");
}

INSTANTIATE_TEST_SUITE_P(
    SockClient, ConnectSequence,
    testing::Values(
        ConnectSequenceRow{"HostName", "localhost",
                           {"Connecting", "Resolve Host", "Timer On", "Timer Off", "OnHostResolved", "Timer On",
                            "OnConnect", "Timer Off"}},
        ConnectSequenceRow{"DottedAddress", "127.0.0.1",
                           {"Connecting", "Resolve Host", "Timer On", "OnConnect", "Timer Off"}}),
    RowName<ConnectSequenceRow>);

struct FailedConnectRow {
    std::string name;
    enum class Peer { Refusing, Unanswering } peer;
    // Milliseconds. The canceled row uses 0, so that the cancel at 50 ms is what ends the wait.
    int timeOut;
    bool cancel;
    std::string error;
};

class FailedConnect : public testing::TestWithParam<FailedConnectRow> {};

TEST_P(FailedConnect, RaisesAfterOnConnectionFailed)
{
    const FailedConnectRow& row = GetParam();
    // Both peers exist in each row, but only the one chosen below gets the connect.
    RefusingPort refusing;
    FullBacklogListener unanswering;
    TestClient client;
    client.Host = "127.0.0.1";
    client.Port = row.peer == FailedConnectRow::Peer::Refusing ? refusing.Port() : unanswering.Port();
    client.TimeOut = row.timeOut;
    // Has to be scheduled before Connect, which does not return until the attempt is over; the
    // timer fires from inside that wait.
    if (row.cancel)
        QTimer::singleShot(50, &client, [&] { client.Cancel(); });
    EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), row.error);
    EXPECT_FALSE(client.IsConnected());
    // Only the end of the list is compared, as the steps before it are not what this test is
    // about. Taking two from the end needs at least two recorded events.
    const std::vector<std::string> tail(client.events.end() - 2, client.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Timer Off", "OnConnectionFailed"}));
}

INSTANTIATE_TEST_SUITE_P(
    SockClient, FailedConnect,
    testing::Values(FailedConnectRow{"Refused", FailedConnectRow::Peer::Refusing, 5000, false, "Connection Failed"},
                    FailedConnectRow{"TimedOut", FailedConnectRow::Peer::Unanswering, 200, false, "Connection Timed out"},
                    FailedConnectRow{"Canceled", FailedConnectRow::Peer::Unanswering, 0, true, "Connection Canceled"}),
    RowName<FailedConnectRow>);

// A failed connect must leave the client reusable: the same object, given only a new port,
// connects and reads a greeting.
TEST(SockClientConnect, RefusedConnectLeavesTheNativeErrorAndCanBeRetried)
{
    RefusingPort refusing;
    TestClient client;
    client.Host = "127.0.0.1";
    client.Port = refusing.Port();
    EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), "Connection Failed");
    // The number has to outlive the exception, because a caller can ask for it only after
    // catching.
    EXPECT_EQ(client.LastSocketError(), 10061);
    ScriptedServer server({"S: 220 ready"});
    client.Port = server.Port();
    client.Connect();
    EXPECT_EQ(client.ReadLn(), "220 ready\r\n");
}

TEST(SockClientConnect, SecondConnectWhileConnectedIsRefused)
{
    ScriptedServer server({});
    TestClient client;
    ConnectTo(client, server);
    // The refusal must not harm the connection that is already open, which the next check
    // confirms.
    EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), "Already connected");
    EXPECT_TRUE(client.IsConnected());
}

TEST(SockClientConnect, ConnectsAgainAfterDisconnect)
{
    // "X" ends the first connection's part of the script, so "two" is sent only to the second
    // connection.
    ScriptedServer server({"S: one", "X", "S: two"});
    TestClient client;
    ConnectTo(client, server);
    EXPECT_EQ(client.ReadLn(), "one\r\n");
    // Host and Port stay set on the client, so the plain Connect below reaches the same server.
    client.Disconnect();
    client.Connect();
    EXPECT_EQ(client.ReadLn(), "two\r\n");
    EXPECT_EQ(server.Connections(), 2);
}

// Disconnect reports its three steps even when there is nothing to close, and leaves the client
// fit for a normal connect.
TEST(SockClientConnect, DisconnectWithoutConnectionStillClosesAndReopens)
{
    ScriptedServer server({"S: hello"});
    TestClient client;
    client.Disconnect();
    EXPECT_EQ(client.events, (std::vector<std::string>{"Disconnecting", "Request Close Socket", "OnDisconnect"}));
    ConnectTo(client, server);
    EXPECT_EQ(client.ReadLn(), "hello\r\n");
}

// ---- host names ----

struct InvalidHostRow {
    std::string name;
    std::string host;
    std::optional<QHostInfo> lookup; // answer of the name lookup, if one is made
    // Declines sets handled to false. HandledButSameHost sets it to true but leaves Host as it
    // was, so the second look at the host fails too. FixesHost also replaces Host with an address
    // that works.
    enum class Handler { None, Declines, HandledButSameHost, FixesHost } handler;
    int asked;
    std::string error; // "" when the connect succeeds
};

class InvalidHost : public testing::TestWithParam<InvalidHostRow> {};

// A handler that claims success gets one more try with the current Host. If that is still
// unusable, the connect fails with the usual error and the handler is not asked again, which rules
// out an endless loop.
TEST_P(InvalidHost, HandlerIsAskedAtMostOnce)
{
    const InvalidHostRow& row = GetParam();
    FakeLookup lookup;
    lookup.answer = row.lookup;
    ScriptedServer server({});
    TestClient client;
    client.Host = row.host;
    client.Port = server.Port();
    int asked = 0;
    if (row.handler != InvalidHostRow::Handler::None) {
        // Called from inside Connect, so a change to client.Host here takes effect in the attempt
        // under way.
        client.OnInvalidHost = [&](bool& handled) {
            ++asked;
            handled = row.handler != InvalidHostRow::Handler::Declines;
            if (row.handler == InvalidHostRow::Handler::FixesHost)
                client.Host = "127.0.0.1";
        };
    }
    if (row.error.empty()) {
        client.Connect();
        EXPECT_TRUE(client.IsConnected());
    } else {
        EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), row.error);
    }
    EXPECT_EQ(asked, row.asked);
    // Holds in the repaired rows too: the new host is a dotted address, which needs no lookup.
    EXPECT_EQ(client.Count("OnHostResolved"), 0);
}

const QHostInfo kNotFound = LookupResult(QHostInfo::HostNotFound, QStringLiteral("Host not found"));

INSTANTIATE_TEST_SUITE_P(
    SockClient, InvalidHost,
    testing::Values(
        InvalidHostRow{"ZeroAddressWithoutHandler", "0.0.0.0", {}, InvalidHostRow::Handler::None, 0, "Null Remote Address"},
        InvalidHostRow{"ZeroAddressDeclined", "0.0.0.0", {}, InvalidHostRow::Handler::Declines, 1, "Null Remote Address"},
        InvalidHostRow{"ZeroAddressKept", "0.0.0.0", {}, InvalidHostRow::Handler::HandledButSameHost, 1,
                       "Null Remote Address"},
        InvalidHostRow{"ZeroAddressFixed", "0.0.0.0", {}, InvalidHostRow::Handler::FixesHost, 1, ""},
        InvalidHostRow{"UnknownNameKept", "nowhere.invalid", kNotFound, InvalidHostRow::Handler::HandledButSameHost, 1,
                       "Null Remote Address"},
        InvalidHostRow{"UnknownNameFixed", "nowhere.invalid", kNotFound, InvalidHostRow::Handler::FixesHost, 1, ""}),
    RowName<InvalidHostRow>);

// The error number comes from the kind of result and, for UnknownError, from its text. Two cases
// share that kind: the text of EAI_AGAIN gives 11002, and any unrecognised text such as "odd
// failure" gives 11003. A successful lookup holding only an IPv6 address counts as failed, with
// 11004.
TEST(SockClientLookup, UnknownNameLeavesTheResolverError)
{
    struct Case {
        QHostInfo result;
        int code;
    };
    const Case cases[] = {
        {kNotFound, 11001},
        {LookupResult(QHostInfo::UnknownError, QString::fromLocal8Bit(gai_strerror(EAI_AGAIN))), 11002},
        {LookupResult(QHostInfo::UnknownError, QStringLiteral("odd failure")), 11003},
        {LookupResult(QHostInfo::NoError, {}, {QHostAddress(QStringLiteral("::1"))}), 11004},
    };
    for (const Case& c : cases) {
        // A fresh lookup and client for each case, so no error number can carry over from the one
        // before.
        FakeLookup lookup;
        lookup.answer = c.result;
        TestClient client;
        client.Host = "mail.example";
        EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), "Null Remote Address");
        EXPECT_EQ(client.LastSocketError(), c.code) << c.result.errorString().toStdString();
    }
}

TEST(SockClientLookup, FirstIPv4AddressOfTheResultIsUsed)
{
    ScriptedServer server({"S: 220 here"});
    FakeLookup lookup;
    lookup.answer = LookupResult(QHostInfo::NoError, {},
                                 {QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("127.0.0.1")),
                                  QHostAddress(QStringLiteral("10.0.0.1"))});
    TestClient client;
    client.Host = "mail.example";
    client.Port = server.Port();
    client.Connect();
    EXPECT_EQ(client.ReadLn(), "220 here\r\n");
    EXPECT_EQ(lookup.hosts, std::vector<std::string>{"mail.example"});
}

struct StalledLookupRow {
    std::string name;
    int timeOut;
    bool cancel;
    std::string error;
};

class StalledLookup : public testing::TestWithParam<StalledLookupRow> {};

// A lookup that was cut short says nothing about whether the host is valid, so OnInvalidHost stays
// silent. OnConnectionFailed is not raised either, unlike when the connect itself fails.
TEST_P(StalledLookup, EndsTheConnectWithoutAskingOnInvalidHost)
{
    FakeLookup lookup; // never answers
    TestClient client;
    client.Host = "slow.example";
    client.TimeOut = GetParam().timeOut;
    bool asked = false;
    client.OnInvalidHost = [&](bool&) { asked = true; };
    if (GetParam().cancel)
        QTimer::singleShot(30, &client, [&] { client.Cancel(); });
    EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), GetParam().error);
    EXPECT_FALSE(asked);
    EXPECT_EQ(client.Count("OnConnectionFailed"), 0);
}

INSTANTIATE_TEST_SUITE_P(SockClient, StalledLookup,
                         testing::Values(StalledLookupRow{"TimedOut", 100, false, "Host Lookup Timed Out"},
                                         StalledLookupRow{"Canceled", 0, true, "Host Lookup Canceled"}),
                         RowName<StalledLookupRow>);

TEST(SockClientLookup, LateResultOfAnAbandonedLookupIsDropped)
{
    ScriptedServer server({"S: 220 second"});
    FakeLookup lookup;
    // Held by pointer so that the client can be destroyed while the fake lookup and its pending
    // callbacks live on.
    auto client = std::make_unique<TestClient>();
    client->Host = "slow.example";
    client->Port = server.Port();
    client->TimeOut = 50;
    EXPECT_EQ(Raised<ESockError>([&] { client->Connect(); }), "Host Lookup Timed Out");

    // The second lookup answers; the first one's answer, arriving during it, must not
    // count (it names an address where nobody listens).
    lookup.answer = LookupResult(QHostInfo::NoError, {}, {QHostAddress(QStringLiteral("127.0.0.1"))});
    // The callback is copied now, because the second Connect may add to pending. The zero delay
    // makes it run once that Connect turns the event loop.
    QTimer::singleShot(0, [first = lookup.pending.front()] {
        first(LookupResult(QHostInfo::NoError, {}, {QHostAddress(QStringLiteral("127.0.0.2"))}));
    });
    // The 50 ms used to abandon the first lookup would be needlessly tight for the one that has to
    // succeed.
    client->TimeOut = 5000;
    client->Connect();
    EXPECT_EQ(client->ReadLn(), "220 second\r\n");

    client.reset();
    for (const auto& done : lookup.pending)
        done(kNotFound); // reaches a destroyed client: nothing may happen
}

TEST(SockClientLookup, DestroyingTheClientDuringARealLookupIsSafe)
{
    auto client = std::make_unique<TestClient>();
    client->Host = "localhost";
    client->TimeOut = 1;
    // Times out at once or resolves; either way the lookup's answer may still be on
    // its way and must find nothing to write to.
    try {
        client->Connect();
    } catch (const ESockError&) {
    }
    client.reset();
    // A lookup started later ends after the abandoned one has been answered.
    bool answered = false;
    // Receives the second lookup's answer through this thread's event loop, so it has to stay
    // alive until the spin below is over.
    QObject context;
    QHostInfo::lookupHost(QStringLiteral("localhost"), &context, [&](const QHostInfo&) { answered = true; });
    EXPECT_TRUE(SpinUntil([&] { return answered; }));
}

} // namespace
