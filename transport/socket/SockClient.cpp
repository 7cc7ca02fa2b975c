#include "transport/socket/SockClient.h"

#include "platform/Text.h"
#include "transport/socket/SocketErrors.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QtDebug>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <netdb.h>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kWouldBlock = 10035;
constexpr std::size_t kChunk = 16383;      // bytes per send or receive
constexpr std::size_t kWriteBufferSize = 16385;
constexpr int kPassesAtOnce = 8;
constexpr auto kWaitGranularity = std::chrono::milliseconds(2);

int instanceCount = 0;
std::chrono::steady_clock::time_point lastEventProcessing;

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

bool IsTransient(int nativeError)
{
    return nativeError == EAGAIN || nativeError == EWOULDBLOCK || nativeError == EINTR;
}

} // namespace

// ---- free functions ----

std::string NthField(std::string_view text, char delimiter, int n)
{
    std::string field;
    int count = 0;
    for (char c : text) {
        if (c == delimiter) {
            if (++count >= n)
                break;
        } else if (count == n - 1) {
            field += c;
        }
    }
    return field;
}


// ---- TSockClient: construction ----

// Keeps a read pass and a write pass from running inside each other; a pass that met
// the flag runs again once it clears.
class InHandlerScope {
public:
    explicit InHandlerScope(TSockClient& client) : client_(client) { client_.inHandler_ = true; }
    ~InHandlerScope()
    {
        client_.inHandler_ = false;
        if (std::exchange(client_.readPassDeferred_, false))
            client_.ScheduleReadPass();
        if (std::exchange(client_.writePassDeferred_, false))
            client_.ScheduleWritePass();
    }
    InHandlerScope(const InHandlerScope&) = delete;
    InHandlerScope& operator=(const InHandlerScope&) = delete;

private:
    TSockClient& client_;
};

TSockClient::TSockClient(QObject* owner) : QObject(owner)
{
    timer_.SetEnabled(false);
    timer_.SetOnTimer([this](TThreadTimer&) { TimerFired(); });
    waitBound_.setSingleShot(true);
    waitBound_.setTimerType(Qt::PreciseTimer);
    ++instanceCount;
    try {
        OpenSocket(true);
    } catch (const ESockError&) {
        --instanceCount;
        throw ESockError("Initializaton of windows sockets failed");
    }
}

TSockClient::~TSockClient()
{
    // Set first: the owner may be half destroyed, so no OnStatus reaches it.
    destroying_ = true;
    try {
        Abort();
        Cancel();
        timer_.SetEnabled(false);
        CloseSocket();
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
    --instanceCount;
}

int TSockClient::InstanceCount()
{
    return instanceCount;
}

void TSockClient::SetHostLookupForTesting(THostLookup lookup)
{
    HostLookupSeam() = std::move(lookup);
}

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

// ---- status and errors ----

void TSockClient::ReportStatus(uint8_t level, std::string_view text)
{
    if (level > ReportLevel)
        return;
    status_ = text;
    if (!destroying_ && OnStatus)
        OnStatus(*this, status_);
}

void TSockClient::CheckSocketError(int expected)
{
    ReportStatus(16, "Checking Error In Error Manager");
    if (lastError_ != expected)
        throw ESockError(SocketErrorText(lastError_));
}

std::string TSockClient::SocketErrorText(int code)
{
    ReportStatus(8, "Looking Up Error Message");
    return SocketErrorTableText(code);
}

// ---- the wait loop ----

void TSockClient::ProcessPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    lastEventProcessing = std::chrono::steady_clock::now();
}

// Sleeps until a notification, an event or the 2 ms bound arrives.
void TSockClient::BlockForEvents()
{
    waitBound_.start(kWaitGranularity);
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents |
                                                               QEventLoop::WaitForMoreEvents);
    waitBound_.stop();
}

// Whether a wait whose condition already holds may return without handling events:
// only while they were handled less than the wait granularity ago. The clock is read
// on every 32nd such return only, which keeps line-by-line reading cheap.
namespace {
bool EventsRecentlyProcessed()
{
    static unsigned quickReturns = 0;
    if (++quickReturns % 32 != 0)
        return true;
    return std::chrono::steady_clock::now() - lastEventProcessing < kWaitGranularity;
}
} // namespace

// Each cycle first handles what is pending and tests the condition; it blocks only when
// nothing is ready.
template <typename Condition> void TSockClient::WaitUntil(Condition done)
{
    if (done() && EventsRecentlyProcessed())
        return;
    for (;;) {
        ProcessPendingEvents();
        if (done())
            return;
        BlockForEvents();
    }
}

// ---- timer ----

void TSockClient::TimerOn()
{
    ReportStatus(8, "Timer On");
    timedOut_ = false;
    timer_.SetInterval(static_cast<unsigned>(std::max(TimeOut, 0)));
    timer_.SetEnabled(true);
}

void TSockClient::TimerOff()
{
    ReportStatus(8, "Timer Off");
    timer_.SetEnabled(false);
}

void TSockClient::TimerFired()
{
    ReportStatus(8, "Timer Triggered");
    TimerOff();
    timedOut_ = true;
    Abort();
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
    serverClosed_ = false;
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

// ---- notifications and the passes ----

template <typename Body> void TSockClient::Notification(Body body)
{
    try {
        body();
    } catch (...) {
        // Errors never leave a notification.
    }
}

void TSockClient::ReadReady()
{
    SocketReady(&TSockClient::ReadPass);
}

void TSockClient::WriteReady()
{
    SocketReady(&TSockClient::WritePass);
}

// Either kind of readiness first ends a connect that is under way.
void TSockClient::SocketReady(void (TSockClient::*pass)())
{
    Notification([this, pass] {
        if (connecting_) {
            ConnectOutcome();
            return;
        }
        noError_ = true;
        (this->*pass)();
    });
}

void TSockClient::ScheduleReadPass()
{
    if (std::exchange(readPassQueued_, true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        readPassQueued_ = false;
        Notification([this] { ReadPass(); });
    }, Qt::QueuedConnection);
}

void TSockClient::ScheduleWritePass()
{
    if (std::exchange(writePassQueued_, true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        writePassQueued_ = false;
        Notification([this] { WritePass(); });
    }, Qt::QueuedConnection);
}

// A receive that fills its chunk is followed at once by the next one, as by a scheduled
// pass, up to kPassesAtOnce times before the GUI's events get their turn again.
void TSockClient::ReadPass()
{
    if (Canceled) {
        EnableNotifiers(false, false);
        if (CancelHandler)
            CancelHandler();
    }
    if (inHandler_) {
        readPassDeferred_ = true;
        return;
    }
    // A cancelled client receives nothing more here, and must not keep rescheduling.
    bool chunkFilled = !Canceled;
    for (int pass = 0; chunkFilled && pass < kPassesAtOnce && !Canceled; ++pass)
        chunkFilled = ReceiveChunk();
    if (chunkFilled)
        ScheduleReadPass();
}

bool TSockClient::ReceiveChunk()
{
    InHandlerScope scope(*this);
    ReportStatus(8, "ReadToStream");
    const ssize_t received = ::recv(socket_, ReceiveStream.Reserve(kChunk), kChunk, 0);
    if (received < 0) {
        const int nativeError = errno;
        lastError_ = SocketErrorCode(nativeError);
        SocketErrorText(lastError_);
        // A reset or failed connection reports once; it is the peer's close.
        if (Connected && !IsTransient(nativeError))
            ClosedByPeer(false);
        return false;
    }
    if (received == 0) {
        if (Connected)
            ClosedByPeer(true);
        return false;
    }
    ReceiveStream.Commit(static_cast<std::size_t>(received));
    lastByteReceived_ = std::chrono::steady_clock::now();
    if (PacketMode && OnPacketRecvd)
        OnPacketRecvd(*this);
    return static_cast<std::size_t>(received) == kChunk;
}

// The peer's orderly close: everything it sent is in ReceiveStream already, since
// recv returned 0 only after the last byte.
void TSockClient::ClosedByPeer(bool orderly)
{
    noError_ = orderly;
    serverClosed_ = true;
    Connected = false;
    CloseSocket();
}

// Like the read pass: a send that leaves bytes queued is followed at once by the next,
// up to kPassesAtOnce times, then by a scheduled pass.
void TSockClient::WritePass()
{
    if (inHandler_) {
        writePassDeferred_ = true;
        return;
    }
    bool moreToSend = true;
    for (int pass = 0; moreToSend && pass < kPassesAtOnce; ++pass)
        moreToSend = SendChunk();
    if (moreToSend)
        ScheduleWritePass();
}

bool TSockClient::SendChunk()
{
    InHandlerScope scope(*this);
    ReportStatus(8, "WriteFromStream");
    if (Canceled)
        return false;
    if (TransmitStream.Empty()) {
        // Nothing queued (a text that began with NUL) is a complete send.
        sendComplete_ = true;
        return false;
    }
    const std::string_view front = TransmitStream.View().substr(0, kChunk);
    const ssize_t sent = ::send(socket_, front.data(), front.size(), MSG_NOSIGNAL);
    if (sent < 0) {
        const int nativeError = errno;
        lastError_ = SocketErrorCode(nativeError);
        // Would-block resumes on the next writable notification; a real error keeps the
        // data queued without polling a broken socket.
        writeNotifier_->setEnabled(IsTransient(nativeError) && socket_ >= 0);
        return false;
    }
    writeNotifier_->setEnabled(false);
    const bool allSent = static_cast<std::size_t>(sent) >= TransmitStream.Size();
    if (allSent) {
        TransmitStream.Clear();
        sendComplete_ = true;
    } else {
        TransmitStream.Consume(static_cast<std::size_t>(sent));
    }
    if (PacketMode && OnPacketSent)
        OnPacketSent(*this);
    return !allSent;
}

// ---- close ----

void TSockClient::Disconnect()
{
    ReportStatus(8, "Disconnecting");
    CloseSocket();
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

void TSockClient::Abort()
{
}

// ---- line and buffer I/O ----

void TSockClient::Cancel()
{
    ReportStatus(8, "Canceling");
    Canceled = true;
}

void TSockClient::RequireConnection()
{
    for (int attempts = 0; !Connected; ++attempts) {
        if (attempts > 0 || !OnConnectionRequired)
            throw platform::Exception("Not Connected");
        bool handled = false;
        OnConnectionRequired(handled);
        if (!handled)
            throw platform::Exception("Not Connected");
    }
}

bool TSockClient::ReplyWaitExpired(std::chrono::steady_clock::time_point since) const
{
    if (ReplyTimeOut <= 0)
        return false;
    const auto quietSince = std::max(since, lastByteReceived_);
    return std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(ReplyTimeOut);
}

std::string TSockClient::ReadLn()
{
    std::string line;
    ReadLn(line);
    return line;
}

void TSockClient::ReadLn(std::string& line)
{
    ReportStatus(8, "ReadLn");
    // The clock is read only once no line is there: most calls find one waiting.
    std::optional<std::chrono::steady_clock::time_point> started;
    WaitUntil([&] {
        if (ReceiveStream.FirstLineLength() > 0 || Canceled || PeerHasClosed() || DroppedHere())
            return true;
        if (!started)
            started = std::chrono::steady_clock::now();
        return ReplyWaitExpired(*started);
    });
    if (Canceled)
        throw EAbortError("Socket readln aborted");
    if (const std::size_t length = ReceiveStream.FirstLineLength()) {
        line.assign(ReceiveStream.View().substr(0, length));
        ReceiveStream.Consume(length);
        return;
    }
    if (PeerHasClosed())
        throw ESockError("Connection closed by server");
    // An Abort from an event handler closed the connection under the wait.
    if (DroppedHere())
        throw EAbortError("Socket readln aborted");
    CloseSocket();
    throw ESockError("Socket readln timed out");
}

std::string TSockClient::Transaction(const std::string& command)
{
    ReportStatus(8, "Transaction");
    replyNumber_ = 0;
    Writeln(command);
    lastReply_ = ReadLn();
    if (!lastReply_.empty()) {
        ReportStatus(1, lastReply_);
        const std::string_view reply = lastReply_;
        const std::size_t digits =
            std::min<std::size_t>(10, std::find_if_not(reply.begin(), reply.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; }) -
                                          reply.begin());
        if (digits > 0) {
            // Values beyond 16 bits are held at the top, never wrapped onto a real code.
            const long long value = std::stoll(std::string(reply.substr(0, digits)));
            replyNumber_ = static_cast<int16_t>(std::min<long long>(value, INT16_MAX));
        }
    }
    return lastReply_;
}

void TSockClient::Write(std::string_view text)
{
    ReportStatus(8, "Write");
    writeBuffer_.assign(text.substr(0, kWriteBufferSize));
    SendBuffer(writeBuffer_.c_str(), 0);
}

void TSockClient::Writeln(std::string_view text)
{
    ReportStatus(8, "Writeln");
    std::string line(text);
    line += "\r\n";
    Write(line);
}

void TSockClient::QueueSend(std::string_view bytes, Queueing queueing)
{
    if (queueing == Queueing::Borrow)
        TransmitStream.Borrow(bytes);
    else
        TransmitStream.Append(bytes);
    sendComplete_ = false;
    ScheduleWritePass();
}

// A send ends when all is out, on Cancel, or when the server has closed the
// connection (nothing queued can go out any more).
void TSockClient::WaitForSend()
{
    WaitUntil([this] { return sendComplete_ || Canceled || PeerHasClosed() || DroppedHere(); });
}

// A send that ended without going out in full: the peer went away, or an Abort from an
// event handler closed the connection under the wait.
void TSockClient::RaiseUnfinishedSend()
{
    if (sendComplete_)
        return;
    if (DroppedHere()) {
        TransmitStream.Clear();
        throw EAbortError("Socket send aborted");
    }
    throw ESockError("Connection closed by server");
}

void TSockClient::SendBuffer(const char* bytes, uint16_t length)
{
    ReportStatus(4, "Sending Buffer");
    if (Canceled)
        return;
    const std::size_t count = length != 0 ? length : ::strnlen(bytes, 65535);
    QueueSend(std::string_view(bytes, count), Queueing::Copy);
    WaitForSend();
    if (Canceled)
        DropAbortedSend();
    RaiseUnfinishedSend();
}

// What a cancelled send left queued must not go out ahead of the next command.
void TSockClient::DropAbortedSend()
{
    Canceled = false;
    TransmitStream.Clear();
    throw EAbortError("Socket send aborted");
}

void TSockClient::EndPacketMode()
{
    PacketMode = false;
    if (Canceled)
        DropAbortedSend();
}

// The bytes stay where they are while they are sent; whatever way the wait ends, what
// is left of them is copied before the caller gets them back.
void TSockClient::SendStream(std::string_view bytes)
{
    PacketMode = true;
    try {
        ReportStatus(8, "SendStream");
        if (!Canceled) {
            ReportStatus(8, "SendFile");
            QueueSend(bytes, Queueing::Borrow);
            WaitForSend();
        }
    } catch (...) {
        TransmitStream.Own();
        EndPacketMode();
        throw;
    }
    TransmitStream.Own();
    EndPacketMode();
    RaiseUnfinishedSend();
}

void TSockClient::SendStream(std::istream& stream)
{
    stream.clear();
    stream.seekg(0);
    const std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    SendStream(std::string_view(content));
}
