#include "transport/socket/SockClient.h"
#include "transport/socket/SocketErrors.h"
#include "tests/support/ScriptedServer.h"

#include <QCoreApplication>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Publishes what the subclasses see, and records statuses and events in one list so
// their order can be checked.
class TestClient : public TSockClient {
public:
    TestClient()
    {
        ReportLevel = 8;
        TimeOut = 5000;
        OnStatus = [this](TSockClient&, const std::string& status) { events.push_back(status); };
        OnConnect = [this](TSockClient&) { events.push_back("OnConnect"); };
        OnDisconnect = [this](TSockClient&) { events.push_back("OnDisconnect"); };
        OnHostResolved = [this](TSockClient&) { events.push_back("OnHostResolved"); };
        OnConnectionFailed = [this](TSockClient&) { events.push_back("OnConnectionFailed"); };
    }

    using TSockClient::CancelHandler;
    using TSockClient::Canceled;
    using TSockClient::OnConnectionRequired;
    using TSockClient::OnPacketSent;
    using TSockClient::PacketMode;
    using TSockClient::SocketErrorText;
    using TSockClient::ReceiveStream;
    using TSockClient::TransmitStream;

    int Count(const std::string& event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }

    std::vector<std::string> events;
};

// The text of the error f raised if it is an E; otherwise says what happened instead.
template <typename E, typename F> std::string Raised(F f)
{
    try {
        f();
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "no error";
}

bool SpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void ConnectTo(TestClient& client, const ScriptedServer& server)
{
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    client.Connect();
}

// Closes the client and gives back every byte the server got from it.
std::string BytesSentBy(TestClient& client, const ScriptedServer& server)
{
    client.Disconnect();
    EXPECT_TRUE(server.WaitClientClosed());
    return server.Received();
}

std::vector<std::string> Without(std::vector<std::string> events, const std::vector<std::string>& dropped)
{
    std::erase_if(events, [&](const std::string& event) {
        return std::find(dropped.begin(), dropped.end(), event) != dropped.end();
    });
    return events;
}

uint16_t PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int LoopbackSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// A port where nobody listens: bound, never listening, so connects are refused.
class RefusingPort {
public:
    RefusingPort() : fd_(LoopbackSocket()) {}
    ~RefusingPort() { ::close(fd_); }
    uint16_t Port() const { return PortOf(fd_); }

private:
    int fd_;
};

// A listener that never accepts, with its accept queue filled: further handshakes get
// no answer, so a connect to it hangs until the client gives up.
class FullBacklogListener {
public:
    FullBacklogListener() : fd_(LoopbackSocket())
    {
        ::listen(fd_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(Port());
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            if (i == 0) {
                pollfd done{filler, POLLOUT, 0};
                ::poll(&done, 1, 2000);
            }
            fillers_.push_back(filler);
        }
    }
    ~FullBacklogListener()
    {
        for (int filler : fillers_)
            ::close(filler);
        ::close(fd_);
    }
    uint16_t Port() const { return PortOf(fd_); }

private:
    int fd_;
    std::vector<int> fillers_;
};

QHostInfo LookupResult(QHostInfo::HostInfoError error, const QString& text, QList<QHostAddress> addresses = {})
{
    QHostInfo result;
    result.setError(error);
    result.setErrorString(text);
    result.setAddresses(addresses);
    return result;
}

// A name lookup the test controls: it answers when told to, or never.
class FakeLookup {
public:
    FakeLookup()
    {
        TSockClient::SetHostLookupForTesting([this](const std::string& host, std::function<void(const QHostInfo&)> done) {
            hosts.push_back(host);
            pending.push_back(std::move(done));
            if (answer)
                QTimer::singleShot(0, [done = pending.back(), result = *answer] { done(result); });
        });
    }
    ~FakeLookup() { TSockClient::SetHostLookupForTesting(nullptr); }
    FakeLookup(const FakeLookup&) = delete;
    FakeLookup& operator=(const FakeLookup&) = delete;

    std::optional<QHostInfo> answer; // unset: the lookup never ends by itself
    std::vector<std::string> hosts;
    std::vector<std::function<void(const QHostInfo&)>> pending;
};

template <typename Row> std::string RowName(const testing::TestParamInfo<Row>& row)
{
    return row.param.name;
}

// ---- connecting ----

struct ConnectSequenceRow {
    std::string name;
    std::string host;
    std::vector<std::string> events;
};

class ConnectSequence : public testing::TestWithParam<ConnectSequenceRow> {};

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
    int timeOut;
    bool cancel;
    std::string error;
};

class FailedConnect : public testing::TestWithParam<FailedConnectRow> {};

TEST_P(FailedConnect, RaisesAfterOnConnectionFailed)
{
    const FailedConnectRow& row = GetParam();
    RefusingPort refusing;
    FullBacklogListener unanswering;
    TestClient client;
    client.Host = "127.0.0.1";
    client.Port = row.peer == FailedConnectRow::Peer::Refusing ? refusing.Port() : unanswering.Port();
    client.TimeOut = row.timeOut;
    if (row.cancel)
        QTimer::singleShot(50, &client, [&] { client.Cancel(); });
    EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), row.error);
    EXPECT_FALSE(client.IsConnected());
    const std::vector<std::string> tail(client.events.end() - 2, client.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Timer Off", "OnConnectionFailed"}));
}

INSTANTIATE_TEST_SUITE_P(
    SockClient, FailedConnect,
    testing::Values(FailedConnectRow{"Refused", FailedConnectRow::Peer::Refusing, 5000, false, "Connection Failed"},
                    FailedConnectRow{"TimedOut", FailedConnectRow::Peer::Unanswering, 200, false, "Connection Timed out"},
                    FailedConnectRow{"Canceled", FailedConnectRow::Peer::Unanswering, 0, true, "Connection Canceled"}),
    RowName<FailedConnectRow>);

TEST(SockClientConnect, RefusedConnectLeavesTheNativeErrorAndCanBeRetried)
{
    RefusingPort refusing;
    TestClient client;
    client.Host = "127.0.0.1";
    client.Port = refusing.Port();
    EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), "Connection Failed");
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
    EXPECT_EQ(Raised<ESockError>([&] { client.Connect(); }), "Already connected");
    EXPECT_TRUE(client.IsConnected());
}

TEST(SockClientConnect, ConnectsAgainAfterDisconnect)
{
    ScriptedServer server({"S: one", "X", "S: two"});
    TestClient client;
    ConnectTo(client, server);
    EXPECT_EQ(client.ReadLn(), "one\r\n");
    client.Disconnect();
    client.Connect();
    EXPECT_EQ(client.ReadLn(), "two\r\n");
    EXPECT_EQ(server.Connections(), 2);
}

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
    enum class Handler { None, Declines, HandledButSameHost, FixesHost } handler;
    int asked;
    std::string error; // "" when the connect succeeds
};

class InvalidHost : public testing::TestWithParam<InvalidHostRow> {};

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
    auto client = std::make_unique<TestClient>();
    client->Host = "slow.example";
    client->Port = server.Port();
    client->TimeOut = 50;
    EXPECT_EQ(Raised<ESockError>([&] { client->Connect(); }), "Host Lookup Timed Out");

    // The second lookup answers; the first one's answer, arriving during it, must not
    // count (it names an address where nobody listens).
    lookup.answer = LookupResult(QHostInfo::NoError, {}, {QHostAddress(QStringLiteral("127.0.0.1"))});
    QTimer::singleShot(0, [first = lookup.pending.front()] {
        first(LookupResult(QHostInfo::NoError, {}, {QHostAddress(QStringLiteral("127.0.0.2"))}));
    });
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
    QObject context;
    QHostInfo::lookupHost(QStringLiteral("localhost"), &context, [&](const QHostInfo&) { answered = true; });
    EXPECT_TRUE(SpinUntil([&] { return answered; }));
}

// ---- reading ----

struct ReadRow {
    std::string name;
    std::vector<std::string> script;
    bool byteByByte;
    std::vector<std::string> lines;
    int replyTimeOut = 180000;
    std::size_t maxLineLength = 64 * 1024;
};

class ReadLines : public testing::TestWithParam<ReadRow> {};

TEST_P(ReadLines, ReturnsEachLineWithItsLineEnd)
{
    ScriptedServerOptions options;
    options.byteByByte = GetParam().byteByByte;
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
const std::string kLineOfTheLimit = std::string(64 * 1024 - 2, 'l'); // with CR LF, 64 KiB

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
    ASSERT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
}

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
    client.events.clear();
    client.Transaction("HELO me");
    const std::vector<std::string> steps = Without(client.events, {"WriteFromStream", "ReadToStream"});
    EXPECT_EQ(steps, (std::vector<std::string>{"Transaction", "Writeln", "Write", "Sending Buffer", "ReadLn", "250 hi\r\n"}));
    const auto readLn = std::find(client.events.begin(), client.events.end(), "ReadLn");
    EXPECT_GE(std::count(client.events.begin(), readLn, std::string("WriteFromStream")), 1);
    EXPECT_GE(client.Count("ReadToStream"), 1);
}

TEST(SockClientTransaction, ReplyReportedAtLevelOneOnly)
{
    ScriptedServer server({"C: STAT", "S: +OK 1 2"});
    TestClient client;
    ConnectTo(client, server);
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
    ASSERT_TRUE(SpinUntil([&] { return !client.IsConnected(); }));
    EXPECT_EQ(client.Count("OnDisconnect"), 1);
    EXPECT_EQ(client.ReadLn(), "+OK one\r\n");
    EXPECT_EQ(client.ReadLn(), "two\r\n");
    EXPECT_EQ(Raised<ESockError>([&] { client.ReadLn(); }), "Connection closed by server");
}

TEST(SockClientClose, ReadLnWaitingWhenTheServerClosesEnds)
{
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
    EXPECT_FALSE(client.PacketMode);
    EXPECT_EQ(Raised<ESockError>([&] { client.Writeln("QUIT"); }), "Connection closed by server");
}

TEST(SockClientClose, QuietServerEndsTheReadAfterReplyTimeOut)
{
    ScriptedServer server({"S: 220 hi"});
    TestClient client;
    client.ReplyTimeOut = 100;
    ConnectTo(client, server);
    EXPECT_EQ(client.ReadLn(), "220 hi\r\n");
    EXPECT_EQ(Raised<ESockError>([&] { client.ReadLn(); }), "Socket readln timed out");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Count("OnDisconnect"), 1);
    EXPECT_TRUE(server.WaitClientClosed());
}

// ---- hostile peers: every wait ends, memory stays bounded ----

struct HostileRow {
    const char* name;
    std::vector<std::string> script;
    std::function<void(TestClient&)> operation;
    std::string error;
    int replyTimeOut = 300;
    ScriptedServerOptions options = {};
};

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
    client.ReplyTimeOut = row.replyTimeOut;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised<ESockError>([&] { row.operation(client); }), row.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(client.TransmitStream.Empty());
    EXPECT_LT(client.ReceiveStream.Size(), 64u * 1024);
    EXPECT_TRUE(server.WaitClientClosed());
}

const std::string k64MiB(64 << 20, 'm');
const ScriptedServerOptions kTrickle{true, 2ms};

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
    std::string lines;
    for (int i = 0; lines.size() < (16u << 20); ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    ScriptedServer server({"R: " + lines});
    TestClient client;
    ConnectTo(client, server);
    SpinUntil([] { return false; }, 300ms);
    EXPECT_LE(client.ReceiveStream.Size(), (1u << 20) + 16384);
    std::string received;
    std::string line;
    while (received.size() < lines.size()) {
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
    EXPECT_EQ(BytesSentBy(client, server), GetParam().sent);
}

const std::string kText16384(16384, 't');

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
    EXPECT_TRUE(client.Canceled);
    // Until the next Connect: sends do nothing, reads abort at once.
    EXPECT_EQ(Raised<ESockError>([&] { client.Writeln("RSET"); }), "no error");
    EXPECT_EQ(Raised<EAbortError>([&] { client.ReadLn(); }), "Socket readln aborted");
    EXPECT_EQ(BytesSentBy(client, server), "");
}

TEST(SockClientCancel, CancelDuringSendDropsTheRestAndClearsCancel)
{
    ScriptedServer server({"W: 10000"}); // reads nothing for a while
    TestClient client;
    ConnectTo(client, server);
    client.OnPacketSent = [&](TSockClient&) { client.Cancel(); };
    const std::string large(32 << 20, 'm');
    EXPECT_EQ(Raised<EAbortError>([&] { client.SendStream(large); }), "Socket send aborted");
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
    QTimer::singleShot(50, &client, [&] { client.Cancel(); });
    EXPECT_EQ(Raised<EAbortError>([&] { client.Write(large); client.SendStream(large); }), "Socket send aborted");
    EXPECT_FALSE(client.Canceled);
}

TEST(SockClientCancel, SendAfterACanceledSendGoesOutAlone)
{
    ScriptedServer server({});
    TestClient client;
    ConnectTo(client, server);
    client.Cancel();
    EXPECT_EQ(Raised<EAbortError>([&] { client.SendStream("never"); }), "Socket send aborted");
    client.Writeln("NOOP");
    EXPECT_TRUE(server.WaitReceived(6));
    EXPECT_EQ(BytesSentBy(client, server), "NOOP\r\n");
}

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
        EXPECT_EQ(asked, c.name == "NoHandler" ? 0 : 1) << c.name;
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
    ASSERT_EQ(store.FirstLineLength(), 5u);
    store.Consume(5);
    ASSERT_EQ(store.FirstLineLength(), 3u);
    EXPECT_EQ(store.View(), "de\nf");
    store.Consume(3);
    EXPECT_EQ(store.FirstLineLength(), 0u);
    const std::string big(200000, 'z');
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
    source.assign(source.size(), '#');
    EXPECT_EQ(store.View(), "two\n");

    std::string other = "abc";
    TByteStore appended;
    appended.Borrow(other);
    appended.Append("def");
    other = "###";
    EXPECT_EQ(appended.View(), "abcdef");
}

// ---- lifetime and timer ----

TEST(SockClientLifetime, InstanceCountFollowsLiveClients)
{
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
        client.OnDisconnect = [&](TSockClient&) { fired = true; };
        client.OnStatus = [&](TSockClient&, const std::string&) { fired = true; };
    }
    EXPECT_FALSE(fired);
    EXPECT_TRUE(server.WaitClientClosed());
}

TEST(SockClientTimer, HandlerErrorGoesToTheErrorHandler)
{
    std::vector<std::string> errors;
    TThreadTimer::SetErrorHandler([&](const std::string& text) { errors.push_back(text); });
    TThreadTimer timer;
    timer.SetInterval(5);
    int ticks = 0;
    timer.SetOnTimer([&](TThreadTimer& sender) {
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

TEST(SockClientCancel, DataArrivingAfterACancelledReadWakesTheClientOnce)
{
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
    client.ReplyTimeOut = 8000;
    QTimer::singleShot(50, &client, [&] { client.Disconnect(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised<EAbortError>([&] { GetParam().wait(client); }), GetParam().error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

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
    CountingSource(TestClient& client, int pieces) : client_(client), pieces_(pieces) {}
    bool Produce(TByteStore& out) override
    {
        queuedWhenAsked.push_back(client_.TransmitStream.Size());
        if (throwAt == produced)
            throw platform::Exception("source failed");
        const std::string piece = Piece(produced++);
        out.Append(piece);
        return produced < pieces_;
    }
    static std::string Piece(int n) { return std::string(300000 + n, static_cast<char>('a' + n % 26)); }

    std::vector<std::size_t> queuedWhenAsked;
    int produced = 0;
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
    source.throwAt = 1;
    EXPECT_EQ(Raised<platform::Exception>([&] { client.SendStream(source); }), "source failed");
    EXPECT_GT(source.queuedWhenAsked.back(), 0u);
    EXPECT_FALSE(client.PacketMode);
    EXPECT_TRUE(client.TransmitStream.Empty());
    client.Writeln("NOOP");
    EXPECT_TRUE(server.WaitReceived(6));
    EXPECT_EQ(BytesSentBy(client, server), "NOOP\r\n");
}
