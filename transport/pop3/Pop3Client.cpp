// The POP3 dialogue (RFC 1939): login, STAT, TOP, LIST, RETR, DELE and QUIT. The
// parsing of a retrieved message is in Pop3Message.cpp.
#include "transport/pop3/Pop3Client.h"

#include "platform/TextFile.h"
#include "transport/mime/Ascii.h"
#include "transport/pop3/Pop3Lines.h"
#include "transport/socket/BusyScope.h"

#include <charconv>
#include <limits>
#include <optional>

namespace {

const std::string kAuthenticationFailed = "Authentication failed";
const std::string kNoStls = "Server offers no STLS";
// An unfolded Subject or From stops growing here, however many lines a hostile header
// folds it onto.
constexpr std::size_t kMostUnfoldedChars = 16 * 1024;

// A positive reply holds "+OK" in its first word (RFC 1939 section 3).
bool IsPositive(const std::string& reply)
{
    return NthField(reply, ' ', 1).find("+OK") != std::string::npos;
}

// A whole text that is a decimal number, with an optional sign.
std::optional<long long> DecimalNumber(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

TPop3Client::TPop3Client(QObject* owner) : TSockClient(owner)
{
    Port = 110;
    // Message lines are not reply lines: mailers write long ones (HTML, unbroken
    // base64). Longer than this, the retrieval fails and the message stays on the server.
    MaxLineLength = 1024 * 1024;
    CancelHandler = [this] { DropConnection(); };
    Codec.OnNotice = [this](transport::TUUProcessor&, const std::string& text) {
        if (OnNotice)
            OnNotice(*this, text);
    };
}

TPop3Client::~TPop3Client()
{
    Abort();
}

void TPop3Client::DropConnection()
{
    TSockClient::Disconnect();
    ReceiveStream.Clear();
}

void TPop3Client::Fire(const TPop3NotifyEvent& event)
{
    if (event)
        event(*this);
}

std::string TPop3Client::Command(const std::string& command)
{
    std::string reply = Transaction(command);
    if (!IsPositive(reply))
        throw platform::Exception(reply);
    return reply;
}

// ---- Connect, Disconnect, Abort ----

void TPop3Client::Connect()
{
    CheckCredentials();
    bool loggedIn = false;
    try {
        BusyScope busy(busy_);
        TSockClient::Connect();
        LogIn(loggedIn);
    } catch (...) {
        if (loggedIn)
            Fire(OnConnect);
        throw;
    }
    Fire(OnConnect);
}

// The handler is asked once; it may fill in what is missing, or leave it empty and let
// the login go ahead with what there is.
void TPop3Client::CheckCredentials()
{
    for (bool asked = false; UserID.empty() || Password.empty(); asked = true) {
        if (!OnAuthenticationNeeded)
            throw platform::Exception(kAuthenticationFailed);
        if (asked)
            return;
        bool handled = false;
        OnAuthenticationNeeded(handled);
        if (!handled)
            throw platform::Exception(kAuthenticationFailed);
    }
}

// After a failure the goodbye is said (QUIT where the connection still stands); an
// error of the goodbye itself is the one that passes on.
void TPop3Client::LogIn(bool& loggedIn)
{
    try {
        if (Security == TSecurity::Tls)
            StartTls();
        const std::string greeting = ReadLn();
        if (!IsPositive(greeting))
            throw platform::Exception(greeting);
        if (Security == TSecurity::StartTls)
            StartStls();
        for (int attempt = 0;; ++attempt)
            if (LoginStep("USER " + UserID, attempt) && LoginStep("PASS " + Password, attempt))
                break;
        loggedIn = true;
        const std::string stat = Command("STAT");
        const std::optional<long long> count = DecimalNumber(NthField(stat, ' ', 2));
        messageCount_ = count && *count >= std::numeric_limits<int>::min() && *count <= std::numeric_limits<int>::max()
                            ? static_cast<int>(*count)
                            : 0;
    } catch (...) {
        Disconnect();
        throw;
    }
}

// RFC 2595 section 4: STLS only when CAPA lists it; a server without CAPA has none.
void TPop3Client::StartStls()
{
    bool offered = false;
    if (IsPositive(Transaction("CAPA"))) {
        BeginReply();
        while (NextReplyLine()) {
            const std::string capability = NthField(pop3::WithoutLineEnd(replyLine_), ' ', 1);
            offered = offered || transport::EqualsIgnoringAsciiCase(capability, "STLS");
        }
    }
    if (!offered)
        throw platform::Exception(kNoStls);
    Command("STLS");
    StartTls();
}

// A refusal asks OnAuthenticationFailed once, which may change UserID and Password for
// the one retry that starts again with USER; any later refusal ends the login.
bool TPop3Client::LoginStep(const std::string& command, int attempt)
{
    if (IsPositive(Transaction(command)))
        return true;
    bool handled = false;
    if (attempt == 0 && OnAuthenticationFailed)
        OnAuthenticationFailed(handled);
    if (!handled)
        throw platform::Exception(kAuthenticationFailed);
    return false;
}

// The server deletes the marked messages only on QUIT (RFC 1939 section 6).
void TPop3Client::Disconnect()
{
    QuitAndClose([this] { Command("QUIT"); });
}

// Drops the connection without QUIT, so the server deletes nothing.
void TPop3Client::Abort()
{
    AbortOperation(busy_, [this] { DropConnection(); });
}

void TPop3Client::ClearTextFields()
{
    Host.clear();
    UserID.clear();
    Password.clear();
    AttachFilePath.clear();
    PartFileName.clear();
    boundaries_.clear();
    ContentType.clear();
    TransferEncoding.clear();
    ClearReplyTexts();
}

// ---- Multi-line replies ----

void TPop3Client::BeginReply()
{
    replyEnded_ = false;
}

// The next line of the reply into replyLine_, line end included and without the
// transparency dot of a line that begins with "." (RFC 1939 section 3). False at the
// line "." that ends the reply, and after it: nothing past the reply is ever read.
bool TPop3Client::NextReplyLine()
{
    if (replyEnded_)
        return false;
    ReadLn(line_);
    if (pop3::IsEndLine(line_)) {
        replyEnded_ = true;
        return false;
    }
    replyLine_ = line_;
    if (replyLine_.front() == '.')
        replyLine_.remove_prefix(1);
    return true;
}

void TPop3Client::DrainReply()
{
    while (NextReplyLine()) {
    }
}

// ---- TOP and LIST ----

void TPop3Client::RetrieveSummary(int n)
{
    if (busy_)
        return;
    BusyScope busy(busy_);
    RequireConnection();
    Fire(OnRetrieveStart);
    Command("TOP " + std::to_string(n) + " 0");
    ReadSummary();
    const std::string list = Transaction("LIST " + std::to_string(n));
    const std::string size(transport::TrimHeaderBlanks(NthField(list, ' ', 3)));
    const std::optional<long long> bytes = DecimalNumber(size);
    if (!bytes)
        throw platform::Exception("'" + size + "' is not a valid integer value");
    Summary.Bytes = *bytes;
    ReportStatus(1, "Summary Retrieved");
    Fire(OnRetrieveEnd);
}

// The header lines, with the three fields picked out in exact case as they stand.
void TPop3Client::ReadSummary()
{
    Summary.Header.Clear();
    Summary.Subject.clear();
    Summary.From.clear();
    Summary.MessageId.clear();
    BeginReply();
    // A long Subject or From is folded onto the lines after it (RFC 5322 section 2.2.3),
    // as encoded words usually are; unfolded, the value is whole.
    std::string* unfolding = nullptr;
    while (NextReplyLine()) {
        const std::string_view line = replyLine_;
        if (unfolding && (line.starts_with(' ') || line.starts_with('\t'))) {
            if (unfolding->size() < kMostUnfoldedChars)
                *unfolding += pop3::WithoutLineEnd(line);
        } else {
            unfolding = nullptr;
            if (line.starts_with("Subject:")) {
                Summary.Subject = pop3::WithoutLastTwo(line, 8);
                unfolding = &Summary.Subject;
            } else if (line.starts_with("From:")) {
                Summary.From = pop3::WithoutLastTwo(line, 5);
                unfolding = &Summary.From;
            } else if (line.starts_with("Message-ID:")) {
                Summary.MessageId = pop3::FieldFrom(line, 12);
            }
        }
        Summary.Header.Add(pop3::WithoutLineEnd(line));
    }
    Summary.Header.Add(".");
}

// ---- RETR and DELE ----

void TPop3Client::RetrieveMessage(int n)
{
    if (busy_)
        return;
    BusyScope busy(busy_);
    RequireConnection();
    Fire(OnRetrieveStart);
    try {
        Retrieve(n);
    } catch (...) {
        Fire(OnRetrieveEnd);
        throw;
    }
    Fire(OnRetrieveEnd);
}

void TPop3Client::Retrieve(int n)
{
    PartMode = 2;
    Command("RETR " + std::to_string(n));
    MailMessage.Header.Clear();
    MailMessage.Body.clear();
    MailMessage.Attachments.clear();
    MailMessage.TextCharset.clear();
    MailMessage.TextEncoding.clear();
    MailMessage.TextLines = 0;
    ContentType.clear();
    nextSuffix_.clear();
    BeginReply();
    const transport::TPartHeader header = ReadHeaderBlock();
    // Without a boundary of its own, the message is read with the innermost one of the
    // message before (until ClearTextFields).
    if (header.Boundary())
        boundaries_.assign(1, *header.Boundary());
    else
        boundaries_.assign(1, boundaries_.empty() ? std::string() : boundaries_.back());
    if (transport::ContainsIgnoringAsciiCase(ContentType, "multipart")) {
        ReadMultipart();
    } else if (transport::ContainsIgnoringAsciiCase(TransferEncoding, "base64")) {
        PartMode = 0;
        ReadPartBody();
        MailMessage.Body = platform::ReadTextLines(AttachFilePath + MailMessage.Attachments.front());
        MailMessage.TextEncoding.clear(); // decoded into the file the lines come from
        MailMessage.TextLines = MailMessage.Body.size();
    } else {
        ReadPartBody();
    }
    DrainReply();
    if (DeleteOnRead)
        Command("DELE " + std::to_string(n));
    ReportStatus(1, "Message Retrieved");
}
