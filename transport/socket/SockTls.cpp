// The socket client's TLS: StartTls and its handshake, run from the readiness
// handlers, and the one place where the passes' bytes go through the TLS session.
#include "transport/socket/SockClient.h"

#include "transport/socket/TlsSession.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

void TSockClient::StartTls()
{
    ReportStatus(8, "Start TLS");
    if (!Connected)
        throw ESockError(PeerHasClosed() ? ClosedText() : std::string("Not Connected"));
    ReceiveStream.Clear();
    receivingPaused_ = false;
    moreToReceive_ = false;
    DiscardUnread();
    tls_ = std::make_unique<TTlsSession>(socket_, Host, TlsFingerprint);
    handshaking_ = true;
    StepHandshake();
    const Clock::time_point start = Clock::now();
    const auto expired = [&] {
        return ReplyTimeOut > 0 && Clock::now() - start >= std::chrono::milliseconds(ReplyTimeOut);
    };
    WaitUntil([&] { return !handshaking_ || Canceled || !Connected || expired(); });
    if (!handshaking_ && tls_ && tls_->Established()) {
        ReportStatus(8, "TLS Established");
        return;
    }
    FailHandshake(start);
}

// The reason, in this order: the session's own (the certificate, the server's alert),
// the user's Cancel or Abort, the time-out.
void TSockClient::FailHandshake(Clock::time_point start)
{
    const bool failed = tls_ && !handshaking_;
    const std::string reason = failed ? tls_->ErrorText() : std::string();
    const bool aborted = !failed && (Canceled || DroppedHere());
    const bool expired = !failed && !aborted && ReplyTimeOut > 0 &&
                         Clock::now() - start >= std::chrono::milliseconds(ReplyTimeOut);
    if (Connected)
        CloseSocket();
    if (failed)
        throw ETlsError(reason);
    if (aborted)
        throw EAbortError("TLS handshake aborted");
    if (expired)
        throw ETlsError("TLS handshake timed out");
    throw ESockError("Connection closed by server");
}

// Bytes the server sent before the handshake and that no read pass has taken yet.
void TSockClient::DiscardUnread()
{
    char buffer[4096];
    while (::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

void TSockClient::StepHandshake()
{
    switch (tls_->Handshake()) {
    case TTlsOutcome::WantRead: EnableNotifiers(true, false); return;
    case TTlsOutcome::WantWrite: EnableNotifiers(false, true); return;
    case TTlsOutcome::Done:
        handshaking_ = false;
        EnableNotifiers(true, false);
        // Bytes that came with the handshake's last flight wait inside the session and
        // will not show as readiness.
        ScheduleReadPass();
        return;
    case TTlsOutcome::Closed:
    case TTlsOutcome::Failed:
        handshaking_ = false;
        EnableNotifiers(false, false);
        return;
    }
}

ssize_t TSockClient::Receive(char* buffer, std::size_t size, int& nativeError)
{
    if (!tls_) {
        const ssize_t received = ::recv(socket_, buffer, size, 0);
        nativeError = received < 0 ? errno : 0;
        return received;
    }
    if (handshaking_) {
        nativeError = EAGAIN;
        return -1;
    }
    const TTlsResult result = tls_->Read(buffer, size);
    switch (result.outcome) {
    case TTlsOutcome::Done: nativeError = 0; return static_cast<ssize_t>(result.bytes);
    case TTlsOutcome::Closed: nativeError = 0; return 0;
    case TTlsOutcome::WantWrite:
        readWantsWrite_ = true;
        writeNotifier_->setEnabled(true);
        [[fallthrough]];
    case TTlsOutcome::WantRead: nativeError = EAGAIN; return -1;
    case TTlsOutcome::Failed: break;
    }
    return TlsFailed(nativeError);
}

ssize_t TSockClient::Send(std::string_view bytes, int& nativeError)
{
    if (!tls_) {
        const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        nativeError = sent < 0 ? errno : 0;
        return sent;
    }
    if (handshaking_) {
        nativeError = EAGAIN;
        return -1;
    }
    const TTlsResult result = tls_->Write(bytes);
    switch (result.outcome) {
    case TTlsOutcome::Done: nativeError = 0; return static_cast<ssize_t>(result.bytes);
    case TTlsOutcome::WantRead:
        writeWantsRead_ = true;
        readNotifier_->setEnabled(true);
        [[fallthrough]];
    case TTlsOutcome::WantWrite: nativeError = EAGAIN; return -1;
    case TTlsOutcome::Closed:
    case TTlsOutcome::Failed: break;
    }
    return TlsFailed(nativeError);
}

// A session that failed on an open connection is the end of it, as a reset would be.
ssize_t TSockClient::TlsFailed(int& nativeError)
{
    tlsFailure_ = tls_->ErrorText().empty() ? std::string("TLS connection failed") : tls_->ErrorText();
    nativeError = tls_->NativeError() != 0 ? tls_->NativeError() : ECONNRESET;
    return -1;
}

// Says close_notify when the socket takes it at once; called before the socket closes.
void TSockClient::EndTls()
{
    if (tls_)
        tls_->Close();
    tls_.reset();
    handshaking_ = false;
    readWantsWrite_ = false;
    writeWantsRead_ = false;
}

bool TSockClient::TlsActive() const
{
    return Connected && tls_ && tls_->Established();
}

std::string TSockClient::ClosedText() const
{
    return tlsFailure_.empty() ? std::string("Connection closed by server") : tlsFailure_;
}

std::string TSockClient::LocalAddressLiteral() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return std::string("[") + text + "]";
}
