// The socket client's notifications and its two passes: the read pass moves received
// bytes into ReceiveStream, the write pass sends what TransmitStream holds.
#include "transport/socket/SockClient.h"

#include "transport/socket/SocketErrors.h"
#include "transport/socket/TlsSession.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace {

constexpr std::size_t kChunk = 16383; // bytes per send or receive
constexpr int kPassesAtOnce = 8;
// Received bytes held unread before the client stops receiving (at least a whole line
// of MaxLineLength more than this): the socket's own buffers hold the rest, and a server
// that sends without end fills those and then waits.
constexpr std::size_t kReceiveAhead = 1 << 20;

bool IsTransient(int nativeError)
{
    return nativeError == EAGAIN || nativeError == EWOULDBLOCK || nativeError == EINTR;
}

} // namespace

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

// A TLS transfer may need the other readiness (a read that must first send, a write
// that must first receive): it goes on when that comes.
void TSockClient::ReadReady()
{
    SocketReady([this] {
        if (std::exchange(writeWantsRead_, false))
            WritePass();
        ReadPass();
    });
}

void TSockClient::WriteReady()
{
    SocketReady([this] {
        if (std::exchange(readWantsWrite_, false))
            ReadPass();
        WritePass();
    });
}

// Either kind of readiness first ends a connect that is under way, then a TLS
// handshake.
template <typename Pass> void TSockClient::SocketReady(Pass pass)
{
    Notification([this, pass] {
        if (connecting_) {
            ConnectOutcome();
            return;
        }
        noError_ = true;
        if (handshaking_) {
            StepHandshake();
            return;
        }
        pass();
    });
}

// One queued pass at a time: queued stays set until it runs.
void TSockClient::SchedulePass(bool& queued, void (TSockClient::*pass)())
{
    if (std::exchange(queued, true))
        return;
    QMetaObject::invokeMethod(this, [this, &queued, pass] {
        queued = false;
        Notification([this, pass] { (this->*pass)(); });
    }, Qt::QueuedConnection);
}

void TSockClient::ScheduleReadPass()
{
    SchedulePass(readPassQueued_, &TSockClient::ReadPass);
}

void TSockClient::ScheduleWritePass()
{
    SchedulePass(writePassQueued_, &TSockClient::WritePass);
}

// ---- reading ----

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
    if (Canceled)
        return;
    ReceiveBurst();
    if (moreToReceive_)
        ScheduleReadPass();
}

// A receive that fills its chunk is followed at once by the next one, up to
// kPassesAtOnce times before the GUI's events get their turn again.
void TSockClient::ReceiveBurst()
{
    moreToReceive_ = true;
    for (int pass = 0; moreToReceive_ && pass < kPassesAtOnce && !Canceled; ++pass) {
        if (ReceiveStoreFull()) {
            // Until ReadLn takes lines out; a level-triggered notifier would spin.
            receivingPaused_ = true;
            moreToReceive_ = false;
            readNotifier_->setEnabled(false);
            return;
        }
        moreToReceive_ = ReceiveChunk();
    }
}

bool TSockClient::ReceiveStoreFull() const
{
    return ReceiveStream.Size() >= std::max(MaxLineLength, kReceiveAhead) + 1;
}

void TSockClient::ResumeReceiving()
{
    if (ReceiveStoreFull())
        return;
    receivingPaused_ = false;
    moreToReceive_ = true;
    readNotifier_->setEnabled(Connected && socket_ >= 0);
    // What the TLS session holds already will not show as readiness.
    if (tls_ && tls_->HasBufferedBytes())
        ScheduleReadPass();
}

bool TSockClient::ReceiveChunk()
{
    InHandlerScope scope(*this);
    ReportStatus(8, "ReadToStream");
    const bool startsAPartialLine = ReceiveStream.Empty();
    int nativeError = 0;
    const ssize_t received = Receive(ReceiveStream.Reserve(kChunk), kChunk, nativeError);
    if (received < 0) {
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
    if (startsAPartialLine)
        partialLineSince_ = Clock::now();
    if (PacketMode && OnPacketRecvd)
        OnPacketRecvd(*this);
    return static_cast<std::size_t>(received) == kChunk || (tls_ && tls_->HasBufferedBytes());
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

// ---- writing ----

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

// Nothing queued sends nothing: a pass that comes after a close (which emptied the
// queue) must not pass for a completed send.
bool TSockClient::SendChunk()
{
    InHandlerScope scope(*this);
    ReportStatus(8, "WriteFromStream");
    if (Canceled || TransmitStream.Empty())
        return false;
    const std::string_view front = TransmitStream.View().substr(0, kChunk);
    int nativeError = 0;
    const ssize_t sent = Send(front, nativeError);
    if (sent < 0) {
        lastError_ = SocketErrorCode(nativeError);
        if (!tlsFailure_.empty() && Connected) {
            ClosedByPeer(false);
            return false;
        }
        // Would-block resumes on the next writable notification (a TLS write that waits
        // for readability, on the next readable one); a real error keeps the data queued
        // without polling a broken socket.
        writeNotifier_->setEnabled(IsTransient(nativeError) && !writeWantsRead_ && socket_ >= 0);
        return false;
    }
    // A TLS read that waits for writability still needs the notifier.
    writeNotifier_->setEnabled(readWantsWrite_ && socket_ >= 0);
    sentBytes_ += static_cast<std::uint64_t>(sent);
    lastByteSent_ = Clock::now();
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
