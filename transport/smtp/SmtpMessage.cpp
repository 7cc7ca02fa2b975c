#include "transport/smtp/SmtpMessage.h"

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "transport/mime/Charset.h"
#include "transport/mime/ParameterWriter.h"
#include "transport/mime/QuotedPrintable.h"
#include "transport/mime/WordEncoder.h"

#include <algorithm>
#include <cstring>

namespace {

const std::string kCrLf = "\r\n";
const std::string kFold = "\r\n ";
const std::string kAttachmentType = "Content-Type: application/octet-stream;";
const std::string kAttachmentDisposition = "Content-Disposition: attachment;";
const std::string kBoundaryLead = "====================54535";
const std::string kBoundaryTail = "====";
// The parameter of every Content line starts in column 50.
constexpr size_t kParameterColumn = 49;
// Input bytes encoded per piece: whole 45-byte lines, about a megabyte of base64, well
// under a millisecond of work.
constexpr std::uint64_t kPieceBytes = 45 * 16384;

std::string ContentLine(std::string_view lead, std::string_view parameter)
{
    std::string line(lead);
    line.append(kParameterColumn > line.size() ? kParameterColumn - line.size() : 1, ' ');
    line.append(parameter);
    return line;
}

bool IsBeyondAscii(const std::vector<std::string>& lines)
{
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return transport::NeedsEncodedWords(line); });
}

// The type line of the text, and for a text beyond ASCII the encoding line after it:
// such a text goes as UTF-8 in quoted-printable, since after HELO only 7-bit data may
// go on the wire (RFC 5321 section 2.4). Texts beyond ASCII are taken through AsUtf8
// wherever they go out, so that what is declared UTF-8 is UTF-8: bytes that are not
// are read as Latin-1.
std::vector<std::string> TextTypeLines(const std::vector<std::string>& body)
{
    if (!IsBeyondAscii(body))
        return {ContentLine("Content-Type: text/plain;", "charset=us-ascii")};
    return {ContentLine("Content-Type: text/plain;", "charset=utf-8"), "Content-Transfer-Encoding: quoted-printable"};
}

// How much of its line the end of a folded text takes.
size_t LastLineLength(std::string_view text)
{
    const size_t fold = text.rfind(kCrLf);
    return fold == std::string_view::npos ? text.size() : text.size() - fold - kCrLf.size();
}

// A header text that starts in that column: beyond ASCII, as encoded words.
std::string HeaderText(std::string_view text, size_t column)
{
    if (!transport::NeedsEncodedWords(text))
        return std::string(text);
    return transport::EncodeWords(transport::AsUtf8(text), column);
}

// A display name and the "<address>" after it, the name starting in that column. An
// ASCII name stands as it is, directly before the bracket; a name beyond ASCII goes as
// encoded words (RFC 2047 section 5 (3)), which a blank must end.
std::string Mailbox(std::string_view name, std::string_view angleAddress, size_t column)
{
    if (!transport::NeedsEncodedWords(name))
        return std::string(name) + std::string(angleAddress);
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    std::string mailbox = transport::EncodeWords(transport::AsUtf8(name.substr(first, last + 1 - first)), column);
    const bool fits = LastLineLength(mailbox) + 1 + angleAddress.size() <= transport::kMaxEncodedLine;
    mailbox += fits ? " " : kFold;
    mailbox += angleAddress;
    return mailbox;
}

// A recipient entry as the To or CC line shows it: unchanged, but for a display name
// beyond ASCII before its "<address>".
std::string RecipientEntry(std::string_view entry, size_t column)
{
    const size_t bracket = entry.find('<');
    if (bracket == std::string_view::npos)
        return std::string(entry);
    return Mailbox(entry.substr(0, bracket), entry.substr(bracket), column);
}

std::string EntriesLine(const std::string& lead, const std::vector<std::string>& entries)
{
    std::string line = lead;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            line += ",";
        line += RecipientEntry(entries[i], LastLineLength(line));
    }
    return line;
}

// A CR or LF would end the line early and let the rest pass as a command or header of
// its own; a NUL would cut the line at the socket client's write buffer.
void RefuseLineBreak(std::string_view text, std::string_view what)
{
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw platform::Exception(std::string(what) + " must not contain CR, LF or NUL");
}

// An address goes between "<" and ">" in MAIL FROM and RCPT TO: a bracket inside it
// would close the address early and let the rest pass as command parameters
// ("a@b> NOTIFY=NEVER").
void RefuseAngleBracket(std::string_view address, std::string_view what)
{
    if (address.find_first_of("<>") != std::string_view::npos)
        throw platform::Exception(std::string(what) + " must not contain \"<\" or \">\"");
}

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

// A body line holding CR or LF is split there, so that no bare line end reaches the
// server (where "\n.\n" could end the data early and smuggle commands in behind it).
template <class Visit>
void ForEachLineOf(std::string_view line, const Visit& visit)
{
    for (;;) {
        const size_t end = line.find_first_of("\r\n");
        visit(line.substr(0, end));
        if (end == std::string_view::npos)
            return;
        const bool crLf = line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n';
        line.remove_prefix(end + (crLf ? 2 : 1));
        if (line.empty()) // the break ended the line; it adds no empty one
            return;
    }
}

// RFC 5321 section 4.5.2: a line that begins with "." gets one more in front.
void AppendStuffedLine(std::string& out, std::string_view line)
{
    if (!line.empty() && line.front() == '.')
        out += '.';
    out.append(line);
    out += kCrLf;
}

// What the codec writes goes onto the queue of bytes being sent, with the transparency
// dot before every line that begins with ".": a uuencoded line of 14 bytes begins with
// its count character "."; base64 lines never do.
class StuffedQueue final : public transport::TStream {
public:
    void Target(TByteStore& out) { out_ = &out; }
    std::uint64_t Size() const override { return written_; }
    std::uint64_t Position() const override { return written_; }
    void Seek(std::uint64_t) override {}
    std::size_t Read(char*, std::size_t) override { return 0; }
    void Write(std::string_view bytes) override
    {
        written_ += bytes.size();
        for (std::size_t dot; (dot = bytes.find('.')) != std::string_view::npos;) {
            const bool lineStart = dot == 0 ? atLineStart_ : bytes[dot - 1] == '\n';
            out_->Append(bytes.substr(0, dot + 1));
            if (lineStart)
                out_->Append(".");
            bytes.remove_prefix(dot + 1);
            atLineStart_ = false;
        }
        out_->Append(bytes);
        if (!bytes.empty())
            atLineStart_ = bytes.back() == '\n';
    }

private:
    TByteStore* out_ = nullptr;
    std::uint64_t written_ = 0;
    bool atLineStart_ = true;
};

// The encoded length of an attachment as it goes out, transparency dot included: only
// a last uuencoded line of 14 bytes gets one.
std::uint64_t PartLength(std::uint64_t bytes, transport::UUMethods method)
{
    const bool dotted = method == transport::uuCode && bytes % 45 == 14;
    return transport::EncodedLength(bytes, method) + (dotted ? 1 : 0);
}

} // namespace

std::string ExtractAddress(std::string_view entry)
{
    std::string address;
    if (entry.find('<') != std::string_view::npos)
        address = NthField(NthField(entry, '<', 2), '>', 1);
    else if (entry.find(':') != std::string_view::npos)
        address = NthField(entry, ':', 2);
    else
        address = entry;
    const std::size_t first = address.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return address.substr(first, address.find_last_not_of(" \t") - first + 1);
}

namespace smtp {

void RefuseUnsafeEnvelope(const TPostMessage& m)
{
    RefuseLineBreak(m.FromAddress, "The sender address");
    RefuseAngleBracket(m.FromAddress, "The sender address");
    for (const auto* list : {&m.ToAddress, &m.ToCarbonCopy, &m.ToBlindCarbonCopy})
        for (const std::string& entry : *list) {
            RefuseLineBreak(entry, "A recipient address");
            RefuseAngleBracket(ExtractAddress(entry), "A recipient address");
        }
}

void RefuseUnsafeHeloName(const std::string& name)
{
    RefuseLineBreak(name, "The HELO name");
}

void RefuseUnsafeTexts(const TPostMessage& m)
{
    RefuseUnsafeEnvelope(m);
    RefuseLineBreak(m.FromName, "The sender name");
    RefuseLineBreak(m.Subject, "The subject");
    RefuseLineBreak(m.LocalProgram, "The X-Mailer value");
    RefuseLineBreak(m.ReplyTo, "The Reply-To value");
    RefuseLineBreak(m.Date, "The Date value");
    for (const std::string& path : m.Attachments)
        RefuseLineBreak(FileNameOf(path), "An attachment file name");
}

std::string MakeBoundary()
{
    return kBoundaryLead + BoundaryTime() + kBoundaryTail;
}

void BuildHeaderLines(const TPostMessage& m, const std::string& boundary, transport::TExStringList& header)
{
    header.Clear();
    const std::string from = "From: ";
    header.Add(from + Mailbox(m.FromName, "<" + m.FromAddress + ">", from.size()));
    if (!m.ToAddress.empty())
        header.Add(EntriesLine("To: ", m.ToAddress));
    if (!m.ToCarbonCopy.empty())
        header.Add(EntriesLine("CC: ", m.ToCarbonCopy));
    header.SetHeader("Subject", HeaderText(m.Subject, std::string_view("Subject: ").size()));
    header.SetHeader("X-Mailer", m.LocalProgram);
    header.SetHeader("Reply-To", m.ReplyTo);
    header.SetHeader("Date", m.Date);
    header.Add("Mime-Version: 1.0");
    if (boundary.empty()) {
        for (const std::string& line : TextTypeLines(m.Body))
            header.Add(line);
    } else {
        header.Add(ContentLine("Content-Type: multipart/mixed;", "boundary=" + transport::QuotedString(boundary)));
    }
}

std::string BodyText(const std::vector<std::string>& lines)
{
    std::string text;
    const auto stuffed = [&text](std::string_view line) { AppendStuffedLine(text, line); };
    if (!IsBeyondAscii(lines)) {
        for (const std::string& line : lines)
            ForEachLineOf(line, stuffed);
        return text;
    }
    // The lines as they would go out plain, encoded; the encoded lines are stuffed.
    std::string plain;
    const auto plainLine = [&plain](std::string_view piece) { plain.append(piece).append(kCrLf); };
    for (const std::string& line : lines)
        ForEachLineOf(transport::AsUtf8(line), plainLine);
    ForEachLineOf(transport::EncodeQuotedPrintable(plain), stuffed);
    return text;
}

std::string TextPartHead(const std::string& boundary, const std::vector<std::string>& body)
{
    std::string head = "--" + boundary + kCrLf;
    for (const std::string& line : TextTypeLines(body))
        head += line + kCrLf;
    return head + kCrLf;
}

// A name of printable ASCII without quote or backslash stands in column 50 as a quoted
// string, as ever. Any other goes as UTF-8, each parameter on a continuation line of
// its own: RFC 2231 for the filename, RFC 2047 words for the name that older readers
// take. In neither form can a byte of the name end the parameter or add one.
std::string AttachmentPartHead(const std::string& boundary, const std::string& path)
{
    const std::string name = FileNameOf(path);
    std::string type;
    std::string disposition;
    if (transport::IsPlainParameterValue(name)) {
        type = ContentLine(kAttachmentType, "name=" + transport::QuotedString(name));
        disposition = ContentLine(kAttachmentDisposition, "filename=" + transport::QuotedString(name));
    } else {
        const std::string utf8 = transport::AsUtf8(name);
        type = kAttachmentType + kFold + transport::EncodedWordsParameter("name", utf8, 1);
        disposition = kAttachmentDisposition + kFold + transport::ExtendedParameter("filename", utf8, 1);
    }
    return "--" + boundary + kCrLf + type + kCrLf + "Content-Transfer-Encoding: base64" + kCrLf + disposition +
           kCrLf + kCrLf;
}

std::string ClosingBoundary(const std::string& boundary)
{
    return "--" + boundary + "--" + kCrLf;
}

namespace {

// A full path, as a file dialog gives it, is a path of this system, where "\" is a
// character of a file name; in a name in the working folder it separates folders.
bool IsFullPath(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

} // namespace

// "/home/ann/a.txt", "files/a.txt" and "files\a.txt" all name "a.txt";
// "/home/ann/a\b.txt" names "a\b.txt".
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of(IsFullPath(path) ? "/" : "/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<transport::TFileStream> OpenAttachment(const std::string& path)
{
    const std::string file = IsFullPath(path) ? path : platform::Resolve(path).string();
    return std::make_unique<transport::TFileStream>(file, transport::TFileStream::fmOpenRead);
}

} // namespace smtp

// ---- TMessageBody ----

struct TMessageBody::Part {
    std::string text;
    std::string path; // the attachment's, "" for a text
    std::unique_ptr<transport::TFileStream> file;
    transport::TUUProcessor codec;
    StuffedQueue queue;
    std::uint64_t bytes = 0;   // the file's size when it was added
    std::uint64_t encoded = 0; // bytes of it encoded so far
    bool started = false;
};

TMessageBody::TMessageBody(const TFileItem& onEncodeStart, const TFileItem& onEncodeEnd)
    : onEncodeStart_(onEncodeStart), onEncodeEnd_(onEncodeEnd)
{
}

TMessageBody::~TMessageBody() = default;

void TMessageBody::Clear()
{
    parts_.clear();
    next_ = 0;
    size_ = 0;
}

void TMessageBody::AddText(std::string_view text)
{
    if (parts_.empty() || !parts_.back().path.empty())
        parts_.emplace_back();
    parts_.back().text.append(text);
    size_ += text.size();
}

void TMessageBody::AddAttachment(const std::string& path, std::unique_ptr<transport::TFileStream> file,
                                 transport::UUMethods method)
{
    Part& part = parts_.emplace_back();
    part.path = path;
    part.bytes = file->Size();
    part.file = std::move(file);
    part.codec.Method = method;
    size_ += PartLength(part.bytes, method);
}

// One step at a time: a text whole, or one piece of an attachment.
bool TMessageBody::Produce(TByteStore& out)
{
    if (next_ < parts_.size()) {
        Part& part = parts_[next_];
        if (part.path.empty()) {
            out.Append(part.text);
            ++next_;
        } else {
            EncodeSome(part, out);
        }
    }
    return next_ < parts_.size();
}

void TMessageBody::EncodeSome(Part& part, TByteStore& out)
{
    // Set here, not when added: the list may have moved its parts since.
    part.queue.Target(out);
    part.codec.InputStream = part.file.get();
    part.codec.OutputStream = &part.queue;
    if (!part.started) {
        part.started = true;
        part.codec.BeginEncode();
        if (onEncodeStart_)
            onEncodeStart_(part.path);
    }
    const std::uint64_t wanted = std::min(kPieceBytes, part.bytes - part.encoded);
    const std::uint64_t taken = part.codec.EncodeNext(wanted);
    part.encoded += taken;
    if (taken < wanted)
        throw platform::Exception("The attachment \"" + part.path + "\" became shorter while it was sent");
    if (part.encoded == part.bytes)
        FinishAttachment(part);
}

// The part's lines end where the file ended when it was added: a file that has grown
// since would go out cut short.
void TMessageBody::FinishAttachment(Part& part)
{
    char probe;
    if (part.file->Read(&probe, 1) != 0)
        throw platform::Exception("The attachment \"" + part.path + "\" became longer while it was sent");
    part.codec.EndEncode();
    part.file.reset();
    if (onEncodeEnd_)
        onEncodeEnd_(part.path);
    ++next_;
}

std::string TMessageBody::ReadAll()
{
    TByteStore store;
    while (Produce(store)) {
    }
    return std::string(store.View());
}
