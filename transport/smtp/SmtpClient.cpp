#include "transport/smtp/SmtpClient.h"

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TextFile.h"

#include <filesystem>
#include <memory>
#include <sys/mman.h>

namespace {

const std::string kCrLf = "\r\n";
const std::string kBoundaryLead = "====================54535";
const std::string kBoundaryTail = "====";

// The time of day in the user's long time format, as it may stand in a boundary: RFC
// 2046 section 5.1.1 allows only ASCII letters, digits, blanks and "'()+_,-./:=?", so
// a clock written in other scripts or with other blanks keeps just those characters.
std::string BoundaryTime()
{
    static constexpr std::string_view kBoundaryPunctuation = "'()+_,-./:=? ";
    std::string time;
    for (const QChar c : platform::LongTimeText(platform::Now().time())) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')
            || (u < 0x80 && kBoundaryPunctuation.find(static_cast<char>(u)) != std::string_view::npos))
            time += static_cast<char>(u);
    }
    return time;
}
// The parameter of every Content line starts in column 50.
constexpr size_t kParameterColumn = 49;
// One Write carries at most this many bytes (the socket client's write buffer).
constexpr size_t kWriteLimit = 16384;

std::string ContentLine(std::string_view lead, std::string_view parameter)
{
    std::string line(lead);
    line.append(kParameterColumn > line.size() ? kParameterColumn - line.size() : 1, ' ');
    line.append(parameter);
    return line;
}

// A message of tens of megabytes is written once from front to back: huge pages spare
// the kernel a page fault for every 4 KB of it.
void PreferHugePages(std::string& buffer)
{
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// A uuencoded line begins with its length character, which is "." for a line of 14
// bytes; such a line needs the transparency dot of RFC 5321 section 4.5.2 like a body
// line. Base64 lines never begin with ".".
void StuffLeadingDots(std::string& message, size_t from)
{
    std::string stuffed;
    size_t copied = from;
    for (size_t at = from; at < message.size();) {
        if (message[at] == '.') {
            stuffed.append(message, copied, at - copied);
            stuffed += '.';
            copied = at;
        }
        const size_t lf = message.find('\n', at);
        if (lf == std::string::npos)
            break;
        at = lf + 1;
    }
    if (stuffed.empty())
        return;
    stuffed.append(message, copied);
    message.replace(from, std::string::npos, stuffed);
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

const std::string& PlainTypeLine()
{
    static const std::string line = ContentLine("Content-Type: text/plain;", "charset=us-ascii");
    return line;
}

std::string JoinEntries(const std::vector<std::string>& entries)
{
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i)
        joined += (i == 0 ? "" : ",") + entries[i];
    return joined;
}

// A CR or LF would end the line early and let the rest pass as a command or header of
// its own; a NUL would cut the line at the socket client's write buffer.
void RefuseLineBreak(std::string_view text, std::string_view what)
{
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw platform::Exception(std::string(what) + " must not contain CR, LF or NUL");
}

void RefuseLineBreaksInEnvelope(const TPostMessage& m)
{
    RefuseLineBreak(m.FromAddress, "The sender address");
    for (const auto* list : {&m.ToAddress, &m.ToCarbonCopy, &m.ToBlindCarbonCopy})
        for (const std::string& entry : *list)
            RefuseLineBreak(entry, "A recipient address");
}

// "C:\\mail\\a.txt" and "files/a.txt" both name "a.txt".
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// RFC 5321 section 4.5.2: a line that begins with "." gets one more in front. A body
// line holding CR or LF is split there, so that no bare line end reaches the server
// (where "\n.\n" could end the data early and smuggle commands in behind it).
void AppendTextLines(std::string& out, std::string_view line)
{
    for (;;) {
        const size_t end = line.find_first_of("\r\n");
        const std::string_view piece = line.substr(0, end);
        if (!piece.empty() && piece.front() == '.')
            out += '.';
        out.append(piece);
        out += kCrLf;
        if (end == std::string_view::npos)
            return;
        const bool crLf = line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n';
        line.remove_prefix(end + (crLf ? 2 : 1));
        if (line.empty()) // the break ended the line; it adds no empty one
            return;
    }
}

bool IsContinuation(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || (line.size() > 3 && line[3] == '-'));
}

// The number formed by the leading digits (at most 10), as Transaction takes it.
long long ReplyCode(std::string_view line)
{
    long long code = 0;
    for (size_t i = 0; i < line.size() && i < 10 && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
    return code;
}

// Lines of 45 input bytes: 60 characters, a uuencode count and CR LF at most, plus the
// closing line of uuencode.
size_t EncodedSize(size_t bytes)
{
    return (bytes + 44) / 45 * 63 + 3;
}

class BusyScope {
public:
    explicit BusyScope(bool& busy) : busy_(busy), wasBusy_(busy) { busy_ = true; }
    ~BusyScope()
    {
        if (!wasBusy_)
            busy_ = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
    bool wasBusy_;
};

} // namespace

std::string ExtractAddress(std::string_view entry)
{
    if (entry.find('<') != std::string_view::npos)
        return NthField(NthField(entry, '<', 2), '>', 1);
    if (entry.find(':') != std::string_view::npos)
        return NthField(entry, ':', 2);
    return std::string(entry);
}

TSmtpClient::TSmtpClient(QObject* owner) : TSockClient(owner)
{
    Port = 25;
    CancelHandler = [this] { DropConnection(); };
}

TSmtpClient::~TSmtpClient()
{
    Abort();
}

void TSmtpClient::DropConnection()
{
    TSockClient::Disconnect();
    ReceiveStream.Clear();
}

// Continuation lines of a multi-line reply ("250-...", or a line that begins with a
// blank) are read past; the last line, which ends the reply, is the one returned
// (RFC 5321 section 4.2.1).
std::string TSmtpClient::SkipContinuation(std::string line)
{
    while (IsContinuation(line))
        line = ReadLn();
    return line;
}

std::string TSmtpClient::Request(const std::string& command, int replyTimeOut)
{
    ReplyTimeOut = replyTimeOut;
    return SkipContinuation(Transaction(command));
}

void TSmtpClient::Command(const std::string& command, int refusedFrom, int replyTimeOut)
{
    const std::string reply = Request(command, replyTimeOut);
    if (ReplyNumber() >= refusedFrom)
        throw platform::Exception(reply);
}

void TSmtpClient::Connect()
{
    RefuseLineBreak(UserID, "The HELO name");
    bool greeted = false;
    {
        BusyScope busy(busy_);
        TSockClient::Connect();
        try {
            Greet();
            greeted = true;
        } catch (const EAbortError&) {
            // A cancelled greeting is not waited on any longer: no QUIT to a server that
            // is not answering, the connection is simply dropped.
            DropConnection();
            throw;
        } catch (const std::exception&) {
            try {
                Disconnect();
            } catch (const std::exception&) {
                // The first error says what went wrong; a failed goodbye adds nothing.
            }
            throw;
        }
    }
    if (greeted && OnConnect)
        OnConnect(*this);
}

void TSmtpClient::Greet()
{
    ReplyTimeOut = CommandReplyTimeOut;
    const std::string greeting = SkipContinuation(ReadLn());
    if (ReplyCode(greeting) >= 400)
        throw platform::Exception(greeting);
    for (int attempt = 1;; ++attempt) {
        Request("HELO " + UserID, CommandReplyTimeOut);
        if (ReplyNumber() < 300)
            return;
        bool handled = false;
        if (attempt == 1 && OnAuthenticationFailed)
            OnAuthenticationFailed(handled);
        if (!handled)
            throw platform::Exception("Authentication failed");
    }
}

void TSmtpClient::Disconnect()
{
    Canceled = false;
    try {
        // Over a connection that is gone (closed by the server, or after a reply wait
        // ran out) a QUIT could never leave; the socket is only closed.
        if (Connected)
            Command("QUIT", 340, CommandReplyTimeOut);
    } catch (...) {
        TSockClient::Disconnect();
        throw;
    }
    TSockClient::Disconnect();
}

// A wait that a Cancel ended leaves Canceled set and the socket open until the next
// notification; once the cancelled operation has unwound, Abort drops the connection
// at once, so that the next Connect does not meet "Already connected".
void TSmtpClient::Abort()
{
    if (!Connected)
        return;
    if (!busy_)
        DropConnection();
    else if (!Canceled)
        Cancel();
}

void TSmtpClient::ClearLists()
{
    PostMessage.ToAddress.clear();
    PostMessage.ToCarbonCopy.clear();
    PostMessage.ToBlindCarbonCopy.clear();
    PostMessage.Attachments.clear();
}

void TSmtpClient::SendMail()
{
    if (busy_)
        return;
    bool sent = false;
    {
        BusyScope busy(busy_);
        BuildMessage();
        RequireConnection();
        CheckHeader();
        if (OnSendStart)
            OnSendStart(*this);
        SendEnvelope();
        SendData();
        sent = true;
        if (ClearParams)
            ClearLists();
    }
    if (sent && OnSuccess)
        OnSuccess(*this);
}

void TSmtpClient::CheckHeader()
{
    const TPostMessage& m = PostMessage;
    for (int check = 1;; ++check) {
        const int missing = m.FromAddress.empty() ? hiFromAddress
                            : m.ToAddress.empty() && m.ToCarbonCopy.empty() && m.ToBlindCarbonCopy.empty()
                                ? hiRecipients
                                : 0;
        if (missing == 0)
            break;
        bool handled = false;
        if (check == 1 && OnHeaderIncomplete)
            OnHeaderIncomplete(handled, missing);
        if (!handled)
            throw platform::Exception("Incomplete Header");
    }
    // The handler may have filled in envelope values after the message was built.
    RefuseLineBreaksInEnvelope(m);
}

void TSmtpClient::SendEnvelope()
{
    Command("RSET", 400, CommandReplyTimeOut);
    Command("MAIL FROM:<" + PostMessage.FromAddress + ">", 400, CommandReplyTimeOut);
    for (const auto* list : {&PostMessage.ToAddress, &PostMessage.ToCarbonCopy, &PostMessage.ToBlindCarbonCopy})
        for (const std::string& entry : *list)
            SendRecipient(entry);
}

void TSmtpClient::SendRecipient(const std::string& entry)
{
    const std::string address = ExtractAddress(entry);
    if (address.empty())
        return;
    Request("RCPT TO:<" + address + ">", CommandReplyTimeOut);
    // A refused recipient never stops the send; a server left without one refuses DATA.
    if (ReplyNumber() > 300 && OnRecipientNotFound)
        OnRecipientNotFound(entry);
}

void TSmtpClient::SendData()
{
    Command("DATA", 400, DataStartReplyTimeOut);
    WriteHeaderBlock();
    SendStream(MessageStream); // sent from where it lies, not copied
    const std::string reply = Request(".", DataEndReplyTimeOut);
    if (ReplyNumber() >= 400) {
        if (OnFailure)
            OnFailure(*this);
        throw platform::Exception(reply);
    }
}

// One Write in every ordinary case; a header block beyond the write buffer (hundreds
// of recipients) goes out in more than one instead of being cut.
void TSmtpClient::WriteHeaderBlock()
{
    std::string block;
    for (int i = 0; i < FinalHeader.Count(); ++i)
        block += FinalHeader[i] + kCrLf;
    block += kCrLf + kCrLf;
    for (size_t start = 0; start < block.size(); start += kWriteLimit)
        Write(std::string_view(block).substr(start, kWriteLimit));
}

void TSmtpClient::BuildMessage()
{
    BuildHeader();
    MessageStream.clear();
    const std::vector<std::string>& attachments = PostMessage.Attachments;
    if (attachments.empty()) {
        AppendBody();
        return;
    }
    MessageStream.reserve(MessageSize());
    PreferHugePages(MessageStream);
    MessageStream += "--" + boundary_ + kCrLf + PlainTypeLine() + kCrLf + kCrLf;
    AppendBody();
    for (const std::string& path : attachments)
        AppendAttachment(path);
    MessageStream += "--" + boundary_ + "--" + kCrLf;
}

void TSmtpClient::BuildHeader()
{
    const TPostMessage& m = PostMessage;
    RefuseLineBreaksInEnvelope(m);
    RefuseLineBreak(m.FromName, "The sender name");
    RefuseLineBreak(m.Subject, "The subject");
    RefuseLineBreak(m.LocalProgram, "The X-Mailer value");
    RefuseLineBreak(m.ReplyTo, "The Reply-To value");
    RefuseLineBreak(m.Date, "The Date value");
    for (const std::string& path : m.Attachments)
        RefuseLineBreak(FileNameOf(path), "An attachment file name");

    FinalHeader.Clear();
    FinalHeader.Add("From: " + m.FromName + "<" + m.FromAddress + ">");
    if (!m.ToAddress.empty())
        FinalHeader.Add("To: " + JoinEntries(m.ToAddress));
    if (!m.ToCarbonCopy.empty())
        FinalHeader.Add("CC: " + JoinEntries(m.ToCarbonCopy));
    FinalHeader.SetHeader("Subject", m.Subject);
    FinalHeader.SetHeader("X-Mailer", m.LocalProgram);
    FinalHeader.SetHeader("Reply-To", m.ReplyTo);
    FinalHeader.SetHeader("Date", m.Date);
    FinalHeader.Add("Mime-Version: 1.0");
    if (m.Attachments.empty()) {
        FinalHeader.Add(PlainTypeLine());
        return;
    }
    boundary_ = kBoundaryLead + BoundaryTime() + kBoundaryTail;
    FinalHeader.Add(ContentLine("Content-Type: multipart/mixed;", "boundary=" + Quoted(boundary_)));
}

void TSmtpClient::AppendBody()
{
    for (const std::string& line : PostMessage.Body)
        AppendTextLines(MessageStream, line);
}

// What the multipart body will take, so that it is built in one allocation; a file
// whose size cannot be read counts as empty and fails when it is opened.
size_t TSmtpClient::MessageSize() const
{
    size_t size = 4 * (boundary_.size() + 8) + PlainTypeLine().size() + 4;
    for (const std::string& line : PostMessage.Body)
        size += line.size() + 3;
    for (const std::string& path : PostMessage.Attachments) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(platform::Resolve(path), error);
        size += 4 * kParameterColumn + 2 * FileNameOf(path).size() + 64 + (error ? 0 : EncodedSize(bytes));
    }
    return size;
}

void TSmtpClient::AppendAttachment(const std::string& path)
{
    const std::string name = Quoted(FileNameOf(path));
    MessageStream += "--" + boundary_ + kCrLf;
    MessageStream += ContentLine("Content-Type: application/octet-stream;", "name=" + name) + kCrLf;
    MessageStream += "Content-Transfer-Encoding: base64" + kCrLf;
    MessageStream += ContentLine("Content-Disposition: attachment;", "filename=" + name) + kCrLf + kCrLf;

    // Read straight from the file: no copy of its bytes is held beside the message.
    std::unique_ptr<transport::TFileStream> file;
    try {
        file = std::make_unique<transport::TFileStream>(platform::Resolve(path).string(),
                                                        transport::TFileStream::fmOpenRead);
    } catch (const std::exception&) {
        if (OnAttachmentNotFound)
            OnAttachmentNotFound(path);
        throw;
    }
    // The encoded lines go straight onto the end of the message: no buffer of their own.
    transport::TMemoryStream out(&MessageStream);
    out.Seek(out.Size());
    transport::TUUProcessor codec;
    codec.Method = EncodeType;
    codec.InputStream = file.get();
    codec.OutputStream = &out;
    if (OnEncodeStart)
        OnEncodeStart(path);
    const size_t encodedFrom = MessageStream.size();
    codec.Encode();
    if (EncodeType == transport::uuCode)
        StuffLeadingDots(MessageStream, encodedFrom);
    if (OnEncodeEnd)
        OnEncodeEnd(path);
}
