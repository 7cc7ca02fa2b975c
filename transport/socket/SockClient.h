#pragma once
// TSockClient: one IPv4 TCP connection with line-oriented request/reply I/O, the base
// of the SMTP and POP3 clients. Every operation runs on the GUI thread and blocks its
// caller, but waits in a loop that keeps processing the GUI's events (2 ms granularity),
// so event handlers may run in the middle of an operation and call Cancel or Abort.
// Socket readiness and the end of a host lookup are handled inside that event
// processing; they move bytes between the socket and ReceiveStream / TransmitStream.
//
// Limits against a faulty or hostile server; each ends the operation with an
// ESockError and drops the connection:
//   - a line longer than MaxLineLength bytes ("Socket readln line too long"); while
//     nobody reads, the client stops receiving once ReceiveStream holds a little more
//     than that, so memory stays bounded whatever the server sends;
//   - a line not complete within ReplyTimeOut, counted from its first byte, or from the
//     start of the wait while nothing has come ("Socket readln timed out");
//   - a send that makes no progress for ReplyTimeOut ("Socket send timed out").
//
// Byte sources: SendStream takes the bytes themselves (a message built in memory,
// std::string_view: sent from where they lie, so they must stay unchanged until
// SendStream returns), a std::istream (rewound and read to its end in pieces), or a
// TByteSource that produces its bytes piece by piece while they are sent.
//
// TLS: a subclass turns the connection into TLS with StartTls, right after Connect
// (implicit TLS) or once the server has agreed to STARTTLS/STLS. From then on every
// byte goes through the TLS session, driven from the same readiness handlers, and
// TlsActive() is true until the connection closes. Trust and the pin: TlsSession.h.
//
// Subclasses: Connect, Disconnect, Transaction and Abort are virtual. A C++ destructor
// only reaches TSockClient::Abort, so a subclass that gives Abort a meaning calls its
// own Abort in its destructor. OnConnectionRequired, OnPacketSent and OnPacketRecvd are
// protected here; a subclass publishes the ones it uses with a using-declaration.
#include "platform/Exception.h"
#include "transport/socket/ByteStore.h"
#include "transport/socket/ThreadTimer.h"

#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

// The socket client's errors carry one of its fixed texts (or a socket error text
// "10061:Connection refused"). EAbortError means the operation was cancelled.
class ESockError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

// TLS could not be set up: the certificate, the server's alert, the handshake's time.
class ETlsError : public ESockError {
public:
    using ESockError::ESockError;
};

class TSockClient;
class TTlsSession;

// A handler sets Handled to true when it has dealt with the situation.
using THandlerEvent = std::function<void(bool& Handled)>;
using TOnStatus = std::function<void(TSockClient& Sender, const std::string& Status)>;
using TOnHostResolved = std::function<void(TSockClient& Sender)>;
using TSockNotifyEvent = std::function<void(TSockClient& Sender)>;

// The n-th field (from 1) of text between single delimiter characters; the last field
// runs to the end of the text, line end included. Fewer than n fields gives "".
std::string NthField(std::string_view text, char delimiter, int n);

// Bytes produced while they are sent (a message whose attachments are encoded on the
// way). SendStream calls Produce whenever fewer than about a megabyte wait to go out;
// each call appends the next piece to `out` and returns false once nothing is left. It
// runs on the GUI thread between two cycles of the wait, so one piece should take no
// more than a few milliseconds; its exceptions pass out of SendStream.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual bool Produce(TByteStore& out) = 0;
};

class TSockClient : public QObject {
public:
    explicit TSockClient(QObject* owner = nullptr);
    ~TSockClient() override;
    TSockClient(const TSockClient&) = delete;
    TSockClient& operator=(const TSockClient&) = delete;

    // Published events.
    TSockNotifyEvent OnConnect;
    TSockNotifyEvent OnDisconnect; // after every successful close, not while destroying
    THandlerEvent OnInvalidHost;   // asked once when Host gives no address
    TOnHostResolved OnHostResolved;
    TOnStatus OnStatus;
    TSockNotifyEvent OnConnectionFailed; // just before Connect raises

    // Published properties.
    std::string Host; // host name or dotted IPv4 address
    int Port = 0;
    int TimeOut = 0;           // ms for the lookup and for the connect; 0 = no limit
    int ReportLevel = 0;       // reports of a higher level are dropped
    int ReplyTimeOut = 180000; // ms for one line to arrive and for a send to progress; 0 = no limit
    // The longest line ReadLn accepts, line end included. RFC 5321 section 4.5.3.1.5
    // asks for 512 octets of a reply line; a subclass may raise the limit.
    std::size_t MaxLineLength = 64 * 1024;
    // The SHA-256 fingerprint of the one server certificate trusted for TLS, instead of
    // the system's CA store and the host name; "" for none.
    std::string TlsFingerprint;

    // Public, read-only.
    const std::string& Status() const { return status_; }
    const std::string& LastReply() const { return lastReply_; }
    int16_t ReplyNumber() const { return replyNumber_; }
    bool IsConnected() const { return Connected; }
    // The error number (Windows Sockets numbering) of the latest failed socket or
    // resolver call.
    int LastSocketError() const { return lastError_; }
    // Whether the server closed the connection since the last Connect.
    bool ServerClosed() const { return serverClosed_; }
    // Bytes the socket has taken for sending since the last Connect.
    std::uint64_t SentByteCount() const { return sentBytes_; }
    // Whether the connection runs inside an established TLS session.
    bool TlsActive() const;
    // This end's address of the connection as an address literal, "[192.0.2.1]".
    std::string LocalAddressLiteral() const;
    static int InstanceCount();

    virtual void Connect();
    virtual void Disconnect();
    // Sends command as one line and returns the one reply line, line end included.
    virtual std::string Transaction(const std::string& command);
    virtual void Abort();

    std::string ReadLn();
    // The same, into line: a loop over many lines reuses one string's storage. Most
    // calls find a whole line waiting and take it without a clock or an event.
    void ReadLn(std::string& line)
    {
        ReportStatus(8, "ReadLn");
        std::size_t length = ReceiveStream.FirstLineLength();
        if (length == 0 || length > MaxLineLength || Canceled || !EventsRecentlyProcessed())
            length = WaitForLine();
        line.resize(length);
        std::memcpy(line.data(), ReceiveStream.View().data(), length);
        ReceiveStream.Consume(length);
        if (receivingPaused_)
            ResumeReceiving();
    }
    void Write(std::string_view text);
    void Writeln(std::string_view text);
    void SendBuffer(const char* bytes, uint16_t length);
    void SendStream(std::string_view bytes); // sent from where they are, not copied
    void SendStream(std::istream& stream);
    void SendStream(TByteSource& source);
    void Cancel();
    void RequireConnection();

    // Test seam: replaces the name lookup. The replacement calls done on the GUI thread
    // (or never); nullptr restores QHostInfo.
    using THostLookup = std::function<void(const std::string& host, std::function<void(const QHostInfo&)> done)>;
    static void SetHostLookupForTesting(THostLookup lookup);

protected:
    using Clock = std::chrono::steady_clock;

    void ReportStatus(uint8_t level, std::string_view text)
    {
        if (level <= ReportLevel)
            Report(text);
    }
    void CloseSocket();
    // Turns the open connection into TLS. Everything received so far is dropped first:
    // what the server sent after its go-ahead is no reply inside TLS (RFC 3207 section
    // 5, RFC 2595 section 4). The handshake must end within ReplyTimeOut. A failure drops
    // the connection and raises ETlsError with the reason ("Server certificate not
    // trusted ...", "TLS handshake timed out"), or EAbortError on Cancel or Abort.
    void StartTls();
    void CheckSocketError(int expected);
    // The mail clients' QUIT: sent only while the connection stands (over one that is
    // gone it could never leave); the socket is closed whatever came of it.
    void QuitAndClose(const std::function<void()>& quit);
    // The mail clients' Abort: while an operation waits (busy), cancels the wait, which
    // then raises; otherwise, also once a cancelled operation has unwound, drops the
    // connection at once, so that the next Connect does not meet "Already connected".
    void AbortOperation(bool busy, const std::function<void()>& drop);
    std::string SocketErrorText(int code);
    // Empties LastReply and Status without a report, for a subclass that clears its
    // text state between operations.
    void ClearReplyTexts()
    {
        lastReply_.clear();
        status_.clear();
    }

    // Published by the subclasses that use them.
    THandlerEvent OnConnectionRequired;
    TSockNotifyEvent OnPacketRecvd; // read pass, packet mode only
    TSockNotifyEvent OnPacketSent;  // write pass, packet mode only

    std::function<void()> CancelHandler; // called by a read pass while Canceled is set
    bool Connected = false;
    bool Canceled = false;
    bool PacketMode = false;
    TByteStore ReceiveStream;
    TByteStore TransmitStream;

private:
    friend class InHandlerScope;

    void Report(std::string_view text);

    // The wait loop (SockClient.cpp).
    template <typename Condition> void WaitUntil(Condition done);
    // Whether a wait whose condition already holds may return without handling events.
    // The clock is read on every 32nd such return only, which keeps line-by-line
    // reading cheap.
    static bool EventsRecentlyProcessed()
    {
        return ++quickReturns_ % 32 != 0 || EventsProcessedWithinGranularity();
    }
    static inline unsigned quickReturns_ = 0;
    static bool EventsProcessedWithinGranularity();
    void ProcessPendingEvents();
    void BlockForEvents();
    void TimerOn();
    void TimerOff();
    void TimerFired();

    // Sockets, lookup, connect and close (SockConnect.cpp).
    void OpenSocket(bool withLinger);
    void ReplaceSpentSocket();
    void EnableNotifiers(bool read, bool write);
    void ResolveHost();
    void StartLookup();
    void LookupDoneNotification(const QHostInfo& result);
    void StartConnect();
    void ConnectOutcome();

    // Notifications and the passes (SockPasses.cpp).
    template <typename Body> void Notification(Body body);
    void SchedulePass(bool& queued, void (TSockClient::*pass)());
    void ScheduleReadPass();
    void ScheduleWritePass();
    void ReadReady();
    void WriteReady();
    template <typename Pass> void SocketReady(Pass pass);
    void ReadPass();
    void ReceiveBurst();
    bool ReceiveChunk();
    bool ReceiveStoreFull() const;
    void ResumeReceiving();
    void ClosedByPeer(bool orderly);
    void WritePass();
    bool SendChunk();

    // TLS (SockTls.cpp): the handshake, and the transfers that go through the session
    // once it stands. Receive and Send return what recv and send would, a TLS session
    // that wants the other readiness included.
    void StepHandshake();
    void DiscardUnread();
    [[noreturn]] void FailHandshake(Clock::time_point start);
    ssize_t Receive(char* buffer, std::size_t size, int& nativeError);
    ssize_t Send(std::string_view bytes, int& nativeError);
    ssize_t TlsFailed(int& nativeError);
    void EndTls();
    // The text for a connection the server closed: a TLS failure says what it was.
    std::string ClosedText() const;

    // Lines and sends (SockLines.cpp).
    std::size_t WaitForLine();
    bool LineTooLong();
    bool LineWaitExpired(Clock::time_point waitStart) const;
    [[noreturn]] void FailLine(const char* text);
    enum class Queueing { Copy, Borrow };
    void QueueSend(std::string_view bytes, Queueing queueing);
    void StartSending();
    bool SendWaitOver(Clock::time_point waitStart) const;
    bool SendStalled(Clock::time_point waitStart) const;
    void WaitForSend();
    bool WaitForRoom(std::size_t lowWater);
    void DropAbortedSend();
    void EndPacketMode();
    void RaiseUnfinishedSend();

    bool PeerHasClosed() const { return serverClosed_ && !Connected; }
    // No connection, none being made, and not because the peer closed it.
    bool DroppedHere() const { return !Connected && !connecting_ && !serverClosed_; }

    bool inHandler_ = false;
    bool destroying_ = false;
    bool noError_ = true;
    bool timedOut_ = false;
    bool lookupDone_ = false;
    bool sendComplete_ = false;
    bool sendStalled_ = false;   // the last send wait ended for want of progress
    bool connecting_ = false;    // a non-blocking connect has not reported its outcome
    bool serverClosed_ = false;  // the peer closed the connection since the last Connect
    bool socketSpent_ = false;   // a connect on this socket failed; it cannot connect again
    bool socketLingers_ = false; // this socket resets the connection on close
    bool readPassQueued_ = false;
    bool writePassQueued_ = false;
    bool readPassDeferred_ = false;  // a pass met InHandler; rerun when it clears
    bool writePassDeferred_ = false;
    bool moreToReceive_ = false;     // the last receive filled its chunk
    bool receivingPaused_ = false;   // ReceiveStream is full; reading waits for ReadLn
    bool handshaking_ = false;       // a TLS handshake is under way
    bool readWantsWrite_ = false;    // a TLS read goes on once the socket is writable
    bool writeWantsRead_ = false;    // a TLS write goes on once the socket is readable
    int lastError_ = 0;
    int socket_ = -1;
    uint32_t serverAddress_ = 0; // network order, 0 = not resolved
    uint32_t lookupAddress_ = 0; // the lookup's first IPv4 address, network order
    uint64_t lookupId_ = 0;      // results of abandoned lookups carry an older id
    uint64_t sentBytes_ = 0;
    int16_t replyNumber_ = 0;
    std::string status_;
    std::string lastReply_;
    std::string writeBuffer_;
    std::string tlsFailure_; // why the TLS session failed on an open connection
    std::unique_ptr<TTlsSession> tls_;
    Clock::time_point partialLineSince_; // when the first byte after the last LF came
    Clock::time_point lastByteSent_;
    TThreadTimer timer_;
    QTimer waitBound_; // upper bound of one blocking wait cycle
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
};

// Each cycle first handles what is pending and tests the condition; it blocks only when
// nothing is ready. A condition that holds at once returns without handling events if
// they were handled less than the wait granularity ago.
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

template <typename Body> void TSockClient::Notification(Body body)
{
    try {
        body();
    } catch (...) {
        // Errors never leave a notification.
    }
}
