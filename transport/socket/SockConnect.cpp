// The socket client's connection: the socket itself, the name lookup, the
// non-blocking connect and the close.
#include "transport/socket/SockClient.h"

#include "platform/Text.h"
#include "transport/socket/SocketErrors.h"

#include <QPointer>
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kWouldBlock = 10035;

TSockClient::THostLookup& HostLookupSeam()
{
    static TSockClient::THostLookup lookup;
    return lookup;
}

// QHostInfo keeps only "not found" apart; a temporary failure (EAI_AGAIN) shows in
// its error text, which Qt takes from gai_strerror.
int ResolverErrorCode(const QHostInfo& result)
{
    switch (result.error()) {
    case QHostInfo::NoError: return 11004; // resolved, but to no IPv4 address
    case QHostInfo::HostNotFound: return 11001;
    case QHostInfo::UnknownError: break;
    }
    if (result.errorString() == QString::fromLocal8Bit(gai_strerror(EAI_AGAIN)))
        return 11002;
    return 11003;
}

uint32_t FirstIPv4Address(const QHostInfo& result)
{
    for (const QHostAddress& address : result.addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return htonl(address.toIPv4Address());
    return 0;
}

} // namespace

void TSockClient::SetHostLookupForTesting(THostLookup lookup)
{
    HostLookupSeam() = std::move(lookup);
}

// ---- the socket ----

// A fresh socket is subscribed to readiness, but the notifiers only run while a
// connection is being made or is open: an unconnected socket polls as ready.
void TSockClient::OpenSocket(bool withLinger)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = SocketErrorCode(errno);
        throw ESockError(SocketErrorText(lastError_));
    }
    if (withLinger) {
        // A close then resets the connection instead of lingering.
        const linger resetOnClose{1, 0};
        if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose) != 0) {
            lastError_ = SocketErrorCode(errno);
            ::close(fd);
            throw ESockError(SocketErrorText(lastError_));
        }
    }
    socket_ = fd;
    socketLingers_ = withLinger;
    socketSpent_ = false;
    if (!readNotifier_) {
        readNotifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
        writeNotifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Write);
        connect(readNotifier_.get(), &QSocketNotifier::activated, this, [this] { ReadReady(); });
        connect(writeNotifier_.get(), &QSocketNotifier::activated, this, [this] { WriteReady(); });
    }
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    readNotifier_->setSocket(fd);
    writeNotifier_->setSocket(fd);
}

// A socket whose connect failed cannot connect again on this platform; a retry gets a
// new one with the same close behaviour, quietly, as if the old one could be reused.
void TSockClient::ReplaceSpentSocket()
{
    if (!socketSpent_ || socket_ < 0)
        return;
    EnableNotifiers(false, false);
    ::close(std::exchange(socket_, -1));
    OpenSocket(socketLingers_);
}

void TSockClient::EnableNotifiers(bool read, bool write)
{
    readNotifier_->setEnabled(read && socket_ >= 0);
    writeNotifier_->setEnabled(write && socket_ >= 0);
}

// ---- connect ----

void TSockClient::Connect()
{
    ReportStatus(8, "Connecting");
    Canceled = false;
    if (Connected)
        throw ESockError("Already connected");
    // What an earlier connection left unread is no reply on this one.
    ReceiveStream.Clear();
    receivingPaused_ = false;
    moreToReceive_ = false;
    serverClosed_ = false;
    tlsFailure_.clear();
    sentBytes_ = 0;
    for (int attempts = 0;; ++attempts) {
        try {
            ResolveHost();
        } catch (const ESockError& error) {
            const std::string_view text = error.what();
            if (text == "Host Lookup Timed Out" || text == "Host Lookup Canceled")
                throw;
        }
        if (serverAddress_ != 0)
            break;
        if (attempts > 0 || !OnInvalidHost)
            throw ESockError("Null Remote Address");
        bool handled = false;
        OnInvalidHost(handled);
        if (!handled)
            throw ESockError("Null Remote Address");
    }
    StartConnect();
    TimerOn();
    WaitUntil([this] { return Connected || timedOut_ || Canceled || !noError_; });
    TimerOff();
    if (!timedOut_ && !Canceled && noError_)
        return;
    if (OnConnectionFailed)
        OnConnectionFailed(*this);
    if (timedOut_)
        throw ESockError("Connection Timed out");
    if (Canceled)
        throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
}

void TSockClient::ResolveHost()
{
    ReportStatus(8, "Resolve Host");
    in_addr dotted{};
    if (::inet_pton(AF_INET, Host.c_str(), &dotted) == 1) {
        serverAddress_ = dotted.s_addr;
        return;
    }
    serverAddress_ = 0;
    TimerOn();
    lookupDone_ = false;
    StartLookup();
    WaitUntil([this] { return lookupDone_ || timedOut_ || Canceled; });
    TimerOff();
    if (timedOut_)
        throw ESockError("Host Lookup Timed Out");
    if (Canceled)
        throw ESockError("Host Lookup Canceled");
    if (!noError_)
        throw ESockError("Host Lookup Failed");
    serverAddress_ = lookupAddress_;
    if (OnHostResolved)
        OnHostResolved(*this);
}

// The lookup runs in Qt's thread pool and is never waited for. Its result is delivered
// on the GUI thread, dropped once this client is gone or has started another lookup.
void TSockClient::StartLookup()
{
    const uint64_t id = ++lookupId_;
    auto done = [client = QPointer<TSockClient>(this), id](const QHostInfo& result) {
        if (client && client->lookupId_ == id)
            client->LookupDoneNotification(result);
    };
    if (HostLookupSeam())
        HostLookupSeam()(Host, done);
    else
        QHostInfo::lookupHost(platform::ToQString(Host), this, done);
}

void TSockClient::LookupDoneNotification(const QHostInfo& result)
{
    Notification([&] {
        lookupAddress_ = result.error() == QHostInfo::NoError ? FirstIPv4Address(result) : 0;
        noError_ = lookupAddress_ != 0;
        if (!noError_)
            lastError_ = ResolverErrorCode(result);
        lookupDone_ = true;
    });
}

void TSockClient::StartConnect()
{
    ReplaceSpentSocket();
    noError_ = true;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(Port));
    server.sin_addr.s_addr = serverAddress_;
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 ||
        errno == EINPROGRESS) {
        // The outcome arrives as readiness; ConnectOutcome reads it.
        connecting_ = true;
        EnableNotifiers(true, true);
        return;
    }
    const int nativeError = errno;
    lastError_ = SocketErrorCode(nativeError);
    socketSpent_ = nativeError != EALREADY && nativeError != EISCONN;
    CheckSocketError(kWouldBlock);
}

// A non-blocking connect ends as writable (and, when refused, also readable); either
// may be seen first. SO_ERROR holds the outcome; a socket with no error and no peer yet
// is still connecting.
void TSockClient::ConnectOutcome()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            return;
    }
    connecting_ = false;
    noError_ = error == 0;
    if (!noError_) {
        lastError_ = SocketErrorCode(error);
        socketSpent_ = true;
        EnableNotifiers(false, false);
        return;
    }
    Connected = true;
    EnableNotifiers(true, false);
    if (OnConnect)
        OnConnect(*this);
}

// ---- close ----

void TSockClient::Disconnect()
{
    ReportStatus(8, "Disconnecting");
    CloseSocket();
}

void TSockClient::QuitAndClose(const std::function<void()>& quit)
{
    try {
        if (Connected)
            quit();
    } catch (...) {
        TSockClient::Disconnect();
        throw;
    }
    TSockClient::Disconnect();
}

void TSockClient::AbortOperation(bool busy, const std::function<void()>& drop)
{
    if (!Connected)
        return;
    if (!busy)
        drop();
    else if (!Canceled)
        Cancel();
}

void TSockClient::CloseSocket()
{
    ReportStatus(4, "Request Close Socket");
    Connected = false;
    connecting_ = false;
    // Bytes queued for this connection must not go out on the next one.
    TransmitStream.Clear();
    if (socket_ < 0)
        return;
    EnableNotifiers(false, false);
    EndTls();
    const int fd = std::exchange(socket_, -1);
    if (::close(fd) != 0) {
        lastError_ = SocketErrorCode(errno);
        CheckSocketError(kWouldBlock);
    }
    if (destroying_)
        return;
    if (OnDisconnect)
        OnDisconnect(*this);
    OpenSocket(false);
}
