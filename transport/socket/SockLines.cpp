// The socket client's line and buffer I/O: ReadLn and Transaction, Write and the
// sends, each waiting in the wait loop and bounded by ReplyTimeOut and MaxLineLength.
#include "transport/socket/SockClient.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kWriteBufferSize = 16385;
// A stream source is asked for more whenever fewer bytes than this wait to go out: the
// socket's own buffer drains meanwhile, so producing never holds the wire up.
constexpr std::size_t kStreamLowWater = 1 << 20;
constexpr std::size_t kStreamPiece = 1 << 20; // what SendStream reads from an istream at once

// Reads an istream in pieces straight into the queue.
class IstreamSource final : public TByteSource {
public:
    explicit IstreamSource(std::istream& stream) : stream_(stream) {}
    bool Produce(TByteStore& out) override
    {
        stream_.read(out.Reserve(kStreamPiece), static_cast<std::streamsize>(kStreamPiece));
        out.Commit(static_cast<std::size_t>(stream_.gcount()));
        return stream_.good();
    }

private:
    std::istream& stream_;
};

} // namespace

// ---- reading lines ----

std::string TSockClient::ReadLn()
{
    std::string line;
    ReadLn(line);
    return line;
}

// Waits for a whole line and returns its length, or raises why none will come. While
// the server keeps a stream coming, its chunks are received right here instead of
// through the event queue, for as long as the GUI's events were handled less than the
// wait granularity ago.
std::size_t TSockClient::WaitForLine()
{
    const Clock::time_point waitStart = Clock::now();
    const auto over = [&] {
        return ReceiveStream.FirstLineLength() > 0 || Canceled || PeerHasClosed() || DroppedHere() ||
               LineTooLong() || LineWaitExpired(waitStart);
    };
    for (;;) {
        if (!EventsProcessedWithinGranularity())
            ProcessPendingEvents();
        if (over())
            break;
        if (moreToReceive_ && !inHandler_ && Connected) {
            ReceiveBurst();
            continue;
        }
        ProcessPendingEvents();
        if (over())
            break;
        BlockForEvents();
    }
    if (Canceled)
        throw EAbortError("Socket readln aborted");
    const std::size_t length = ReceiveStream.FirstLineLength();
    if (length > 0 && length <= MaxLineLength)
        return length;
    if (LineTooLong())
        FailLine("Socket readln line too long");
    if (PeerHasClosed())
        throw ESockError("Connection closed by server");
    // An Abort from an event handler closed the connection under the wait.
    if (DroppedHere())
        throw EAbortError("Socket readln aborted");
    FailLine("Socket readln timed out");
}

bool TSockClient::LineTooLong()
{
    const std::size_t length = ReceiveStream.FirstLineLength();
    return length > MaxLineLength || (length == 0 && ReceiveStream.Size() >= MaxLineLength);
}

// A line must be complete within ReplyTimeOut of its first byte; while nothing of it
// has come, the wait's start counts. Bytes already there when the wait began count from
// that start, so a line is never given less than the whole time.
bool TSockClient::LineWaitExpired(Clock::time_point waitStart) const
{
    if (ReplyTimeOut <= 0)
        return false;
    const Clock::time_point from = ReceiveStream.Empty() ? waitStart : std::max(waitStart, partialLineSince_);
    return Clock::now() - from >= std::chrono::milliseconds(ReplyTimeOut);
}

// The connection is dropped: the server is out of step with us, and what it sent
// unread is no reply to anything.
void TSockClient::FailLine(const char* text)
{
    CloseSocket();
    ReceiveStream.Clear();
    receivingPaused_ = false;
    throw ESockError(text);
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

// ---- sending ----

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
    StartSending();
}

// Nothing queued (a text that began with NUL) is a complete send.
void TSockClient::StartSending()
{
    sendComplete_ = TransmitStream.Empty();
    if (!sendComplete_)
        ScheduleWritePass();
}

// A send wait ends on Cancel, when the server has closed the connection (nothing queued
// can go out any more), when an event handler dropped it, or when no byte has gone out
// for ReplyTimeOut.
bool TSockClient::SendWaitOver(Clock::time_point waitStart) const
{
    return Canceled || PeerHasClosed() || DroppedHere() || SendStalled(waitStart);
}

bool TSockClient::SendStalled(Clock::time_point waitStart) const
{
    if (ReplyTimeOut <= 0)
        return false;
    return Clock::now() - std::max(waitStart, lastByteSent_) >= std::chrono::milliseconds(ReplyTimeOut);
}

void TSockClient::WaitForSend()
{
    const Clock::time_point waitStart = Clock::now();
    WaitUntil([&] { return sendComplete_ || SendWaitOver(waitStart); });
}

// Until fewer than lowWater bytes wait to go out; false when the send ended otherwise.
bool TSockClient::WaitForRoom(std::size_t lowWater)
{
    const Clock::time_point waitStart = Clock::now();
    bool ended = false;
    WaitUntil([&] {
        ended = SendWaitOver(waitStart);
        return ended || TransmitStream.Size() < lowWater;
    });
    return !ended;
}

// A send that ended without going out in full: the peer went away, an Abort from an
// event handler closed the connection under the wait, or the server stopped reading.
void TSockClient::RaiseUnfinishedSend()
{
    if (sendComplete_)
        return;
    if (PeerHasClosed())
        throw ESockError("Connection closed by server");
    TransmitStream.Clear();
    if (DroppedHere())
        throw EAbortError("Socket send aborted");
    CloseSocket();
    throw ESockError("Socket send timed out");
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
    IstreamSource source(stream);
    SendStream(source);
}

// The source is asked for pieces while earlier ones go out, so that the queue never
// holds much more than kStreamLowWater and the socket never waits for the source.
void TSockClient::SendStream(TByteSource& source)
{
    PacketMode = true;
    try {
        ReportStatus(8, "SendStream");
        if (!Canceled) {
            ReportStatus(8, "SendFile");
            for (bool more = true;;) {
                while (more && TransmitStream.Size() < kStreamLowWater)
                    more = source.Produce(TransmitStream);
                StartSending();
                if (!more) {
                    WaitForSend();
                    break;
                }
                if (!WaitForRoom(kStreamLowWater))
                    break;
            }
        }
    } catch (...) {
        // Half a stream queued must not go out ahead of whatever comes next.
        TransmitStream.Clear();
        EndPacketMode();
        throw;
    }
    EndPacketMode();
    RaiseUnfinishedSend();
}
