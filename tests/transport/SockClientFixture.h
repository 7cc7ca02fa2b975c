#pragma once
// What the socket client's tests share: a client that records its events, servers
// that refuse or never answer, a name lookup the test controls.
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

namespace socktest {

using namespace std::chrono_literals;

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

inline bool SpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

inline void ConnectTo(TestClient& client, const ScriptedServer& server)
{
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    client.Connect();
}

// Closes the client and gives back every byte the server got from it.
inline std::string BytesSentBy(TestClient& client, const ScriptedServer& server)
{
    client.Disconnect();
    EXPECT_TRUE(server.WaitClientClosed());
    return server.Received();
}

inline std::vector<std::string> Without(std::vector<std::string> events, const std::vector<std::string>& dropped)
{
    std::erase_if(events, [&](const std::string& event) {
        return std::find(dropped.begin(), dropped.end(), event) != dropped.end();
    });
    return events;
}

inline uint16_t PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

inline int LoopbackSocket()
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

inline QHostInfo LookupResult(QHostInfo::HostInfoError error, const QString& text, QList<QHostAddress> addresses = {})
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

} // namespace socktest
