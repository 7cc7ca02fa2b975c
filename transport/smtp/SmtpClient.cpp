#include "transport/smtp/SmtpClient.h"

#include "transport/socket/BusyScope.h"

#include <algorithm>

namespace {

const std::string kCrLf = "\r\n";
const std::string kLoginNeedsTls = "Login needs a secure connection: choose TLS or STARTTLS";
const std::string kNoStartTls = "Server offers no STARTTLS";
const std::string kNoLogin = "Server offers no login by AUTH PLAIN or LOGIN";
// One Write carries at most this many bytes (the socket client's write buffer).
constexpr size_t kWriteLimit = 16384;

bool IsContinuation(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || (line.size() > 3 && line[3] == '-'));
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The code of a reply line as RFC 5321 section 4.2 writes it: three digits, then a
// blank, a "-" or the line end; -1 for any other line.
int ReplyLineCode(std::string_view line)
{
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]))
        return -1;
    const std::string_view rest = line.substr(3);
    if (!rest.empty() && rest[0] != ' ' && rest[0] != '-' && rest != "\r\n" && rest != "\n")
        return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A reply that is not one (RFC 5321 section 4.2): the server is out of step.
class MalformedReply : public platform::Exception {
public:
    MalformedReply() : platform::Exception("Malformed reply from the server") {}
};

} // namespace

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
    if (Connected)
        TSockClient::Disconnect();
    ReceiveStream.Clear();
}

// ---- failures ----

// The first error of an operation names its step; what a clean-up raises after it
// (a QUIT that fails too) does not.
void TSmtpClient::NoteFailure()
{
    if (failure_.Step != TSmtpStep::None)
        return;
    failure_.Step = step_;
    failure_.ServerClosed = ServerClosed();
}

void TSmtpClient::NoteReply(const std::string& reply)
{
    if (failure_.Step == TSmtpStep::None)
        failure_.Reply = reply;
}

void TSmtpClient::Refused(const std::string& reply)
{
    NoteReply(reply);
    throw platform::Exception(reply);
}

// ---- replies ----

// Reads the rest of the reply whose first line is `line`, and returns its last line.
// The whole reply must have come by the deadline (when timeOut is not 0): a server
// that sends continuation lines without end is cut off there.
std::string TSmtpClient::FinishReply(std::string line, Clock::time_point deadline, int timeOut,
                                     std::vector<std::string>* lines)
{
    int code = -1;
    bool wellFormed = true;
    for (;;) {
        if (lines)
            lines->push_back(line);
        if (line.empty() || line[0] != ' ') {
            const int lineCode = ReplyLineCode(line);
            wellFormed = wellFormed && lineCode >= 0 && (code < 0 || lineCode == code);
            code = lineCode;
        }
        if (!IsContinuation(line))
            break;
        if (timeOut > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                DropConnection();
                throw ESockError("Socket readln timed out");
            }
            ReplyTimeOut = static_cast<int>(left);
        }
        line = ReadLn();
    }
    if (!wellFormed || code < 0) {
        // The server is out of step with the dialogue: nothing it says can be trusted.
        DropConnection();
        NoteReply(line);
        throw MalformedReply();
    }
    replyCode_ = code;
    return line;
}

std::string TSmtpClient::Request(const std::string& command, int replyTimeOut, std::vector<std::string>* lines)
{
    ReplyTimeOut = replyTimeOut;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(replyTimeOut);
    return FinishReply(Transaction(command), deadline, replyTimeOut, lines);
}

// Accepted are the codes from lowest to highest; any other refuses the command.
void TSmtpClient::Command(const std::string& command, int replyTimeOut, int lowest, int highest)
{
    const std::string reply = Request(command, replyTimeOut);
    if (replyCode_ < lowest || replyCode_ > highest)
        Refused(reply);
}

// ---- connect and disconnect ----

void TSmtpClient::UseServer(const TSmtpServer& server)
{
    Host = server.Host;
    Port = server.Port;
    Security = server.Security;
    RequireLogin = server.RequireLogin;
    UserID = server.UserID;
    Password = server.Password;
    TlsFingerprint = server.TlsFingerprint;
}

void TSmtpClient::Connect()
{
    failure_ = {};
    // The progress of an earlier message counts on the connection it went over.
    messageSize_ = 0;
    dataStarted_ = false;
    bool greeted = false;
    {
        BusyScope busy(busy_);
        try {
            step_ = TSmtpStep::Helo;
            smtp::RefuseUnsafeHeloName(UserID);
            if (RequireLogin && Security == TSecurity::None) {
                step_ = TSmtpStep::Login;
                throw platform::Exception(kLoginNeedsTls);
            }
            step_ = TSmtpStep::Connect;
            TSockClient::Connect();
        } catch (...) {
            NoteFailure();
            throw;
        }
        try {
            Greet();
            greeted = true;
        } catch (const EAbortError&) {
            // A cancelled greeting is not waited on any longer: no QUIT to a server that
            // is not answering, the connection is simply dropped.
            NoteFailure();
            DropConnection();
            throw;
        } catch (const std::exception&) {
            NoteFailure();
            try {
                Quit();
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
    if (Security == TSecurity::Tls) {
        step_ = TSmtpStep::Tls;
        StartTls();
    }
    step_ = TSmtpStep::Greeting;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(CommandReplyTimeOut);
    const std::string greeting = FinishReply(ReadLn(), deadline, CommandReplyTimeOut);
    if (replyCode_ >= 400)
        Refused(greeting);
    if (Security == TSecurity::None && !RequireLogin)
        Helo();
    else
        Introduce();
}

void TSmtpClient::Helo()
{
    step_ = TSmtpStep::Helo;
    for (int attempt = 1;; ++attempt) {
        const std::string reply = Request("HELO " + UserID, CommandReplyTimeOut);
        if (replyCode_ < 300)
            return;
        bool handled = false;
        if (attempt == 1 && OnAuthenticationFailed)
            OnAuthenticationFailed(handled);
        if (!handled) {
            NoteReply(reply);
            throw platform::Exception("Authentication failed");
        }
    }
}

void TSmtpClient::Introduce()
{
    smtp::TCapabilities offered = Ehlo();
    if (Security == TSecurity::StartTls) {
        step_ = TSmtpStep::Tls;
        if (!offered.StartTls)
            throw platform::Exception(kNoStartTls);
        // RFC 3207 section 4: 220 is the go-ahead; anything else leaves no TLS.
        Command("STARTTLS", CommandReplyTimeOut, 220, 220);
        StartTls();
        offered = Ehlo();
    }
    if (RequireLogin)
        LogIn(offered);
}

smtp::TCapabilities TSmtpClient::Ehlo()
{
    step_ = TSmtpStep::Helo;
    std::vector<std::string> lines;
    const std::string reply = Request("EHLO " + LocalAddressLiteral(), CommandReplyTimeOut, &lines);
    if (replyCode_ < 200 || replyCode_ > 299)
        Refused(reply);
    return smtp::ParseEhloReply(lines);
}

// RFC 4954: 235 ends a login, 334 asks for the next response (AUTH LOGIN asks for the
// user name, then for the password). A refusal names the server's reply.
void TSmtpClient::LogIn(const smtp::TCapabilities& offered)
{
    step_ = TSmtpStep::Login;
    if (!TlsActive())
        throw platform::Exception(kLoginNeedsTls);
    const auto respond = [&](const std::string& response, int expected) {
        const std::string reply = Request(response, CommandReplyTimeOut);
        if (replyCode_ == expected)
            return;
        NoteReply(reply);
        std::string text = reply;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        throw platform::Exception("Login refused: " + text);
    };
    if (offered.AuthPlain) {
        respond("AUTH PLAIN " + smtp::PlainResponse(UserID, Password), 235);
    } else if (offered.AuthLogin) {
        respond("AUTH LOGIN", 334);
        respond(smtp::Base64Line(UserID), 334);
        respond(smtp::Base64Line(Password), 235);
    } else {
        throw platform::Exception(kNoLogin);
    }
}

void TSmtpClient::Disconnect()
{
    failure_ = {};
    try {
        Quit();
    } catch (...) {
        NoteFailure();
        throw;
    }
}

void TSmtpClient::Quit()
{
    step_ = TSmtpStep::Quit;
    Canceled = false;
    QuitAndClose([this] { Command("QUIT", CommandReplyTimeOut, 0, 339); });
}

// A wait that a Cancel ended leaves Canceled set and the socket open until the next
// notification.
void TSmtpClient::Abort()
{
    AbortOperation(busy_, [this] { DropConnection(); });
}

void TSmtpClient::ClearLists()
{
    PostMessage.ToAddress.clear();
    PostMessage.ToCarbonCopy.clear();
    PostMessage.ToBlindCarbonCopy.clear();
    PostMessage.Attachments.clear();
}

// ---- sending ----

void TSmtpClient::SendMail()
{
    if (busy_)
        return;
    failure_ = {};
    refused_.clear();
    bool sent = false;
    {
        BusyScope busy(busy_);
        try {
            step_ = TSmtpStep::Build;
            BuildMessage();
            step_ = TSmtpStep::Connect;
            RequireConnection();
            step_ = TSmtpStep::Build;
            CheckHeader();
            if (OnSendStart)
                OnSendStart(*this);
            SendEnvelope();
            SendData();
        } catch (...) {
            NoteFailure();
            MessageStream.Clear();
            throw;
        }
        MessageStream.Clear();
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
    smtp::RefuseUnsafeEnvelope(m);
}

void TSmtpClient::SendEnvelope()
{
    step_ = TSmtpStep::Reset;
    Command("RSET", CommandReplyTimeOut, 0, 399);
    step_ = TSmtpStep::MailFrom;
    Command("MAIL FROM:<" + PostMessage.FromAddress + ">", CommandReplyTimeOut, 0, 399);
    step_ = TSmtpStep::Recipient;
    for (const auto* list : {&PostMessage.ToAddress, &PostMessage.ToCarbonCopy, &PostMessage.ToBlindCarbonCopy})
        for (const std::string& entry : *list)
            SendRecipient(entry);
}

void TSmtpClient::SendRecipient(const std::string& entry)
{
    const std::string address = ExtractAddress(entry);
    if (address.empty())
        return;
    const std::string reply = Request("RCPT TO:<" + address + ">", CommandReplyTimeOut);
    // A refused recipient never stops the send; a server left without one refuses DATA.
    if (replyCode_ > 300) {
        refused_.push_back({entry, reply});
        if (OnRecipientNotFound)
            OnRecipientNotFound(entry);
    }
}

void TSmtpClient::SendData()
{
    step_ = TSmtpStep::Data;
    Command("DATA", DataStartReplyTimeOut, 300, 399);
    step_ = TSmtpStep::Message;
    dataStart_ = SentByteCount();
    dataStarted_ = true;
    try {
        ReplyTimeOut = DataBlockTimeOut;
        WriteHeaderBlock();
        SendStream(MessageStream);
    } catch (...) {
        // A message cut short must never be followed by its end: with the connection
        // dropped, the server throws away what it got.
        NoteFailure();
        DropConnection();
        throw;
    }
    // Only a 2yz reply means the server took the message.
    std::string reply;
    try {
        reply = Request(".", DataEndReplyTimeOut);
    } catch (const MalformedReply&) {
        if (OnFailure)
            OnFailure(*this);
        throw;
    }
    if (replyCode_ < 200 || replyCode_ > 299) {
        if (OnFailure)
            OnFailure(*this);
        Refused(reply);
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

std::uint64_t TSmtpClient::MessageBytesSent() const
{
    if (!dataStarted_ || SentByteCount() < dataStart_)
        return 0;
    return std::min(SentByteCount() - dataStart_, messageSize_);
}

// ---- the message ----

void TSmtpClient::BuildMessage()
{
    smtp::RefuseUnsafeTexts(PostMessage);
    const std::vector<std::string>& attachments = PostMessage.Attachments;
    if (!attachments.empty())
        boundary_ = smtp::MakeBoundary();
    smtp::BuildHeaderLines(PostMessage, attachments.empty() ? std::string() : boundary_, FinalHeader);
    MessageStream.Clear();
    dataStarted_ = false;
    if (attachments.empty()) {
        MessageStream.AddText(smtp::BodyText(PostMessage.Body));
    } else {
        MessageStream.AddText(smtp::TextPartHead(boundary_, PostMessage.Body) + smtp::BodyText(PostMessage.Body));
        for (const std::string& path : attachments) {
            MessageStream.AddText(smtp::AttachmentPartHead(boundary_, path));
            MessageStream.AddAttachment(path, OpenAttachment(path), EncodeType);
        }
        MessageStream.AddText(smtp::ClosingBoundary(boundary_));
    }
    std::uint64_t headerBlock = 4;
    for (int i = 0; i < FinalHeader.Count(); ++i)
        headerBlock += FinalHeader[i].size() + 2;
    messageSize_ = headerBlock + MessageStream.Size();
}

std::unique_ptr<transport::TFileStream> TSmtpClient::OpenAttachment(const std::string& path)
{
    try {
        return smtp::OpenAttachment(path);
    } catch (const std::exception&) {
        if (OnAttachmentNotFound)
            OnAttachmentNotFound(path);
        throw;
    }
}

void TSmtpClient::CheckAttachments()
{
    failure_ = {};
    step_ = TSmtpStep::Build;
    try {
        for (const std::string& path : PostMessage.Attachments)
            smtp::OpenAttachment(path);
    } catch (...) {
        NoteFailure();
        throw;
    }
}
