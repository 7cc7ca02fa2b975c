// The parsing of a retrieved message as its lines arrive: the header, the text lines,
// and the MIME parts (RFC 2046 section 5.1). Each file part is written into the scratch
// file as it came and, in the same pass, decoded into its own file under
// AttachFilePath, or renamed to it when it is not encoded.
#include "transport/pop3/Pop3Client.h"

#include "platform/Paths.h"
#include "transport/mime/Ascii.h"
#include "transport/mime/SafeFileName.h"
#include "transport/pop3/Pop3Lines.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

const std::string kScratchFile = "Temp.mme";
constexpr size_t kScratchWriteBytes = 256 * 1024;
// Multiparts nested deeper than this are read as single parts.
constexpr size_t kMostLevels = 16;

// Anything of that name counts, a folder or a dangling link too: nothing is ever
// written through an entry that is there already.
bool EntryExists(const std::string& name)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(platform::Resolve(name), error));
}

std::string Suffixed(const std::string& base, int k, const std::string& extension)
{
    return base + "_" + std::to_string(k) + "." + extension;
}

} // namespace

// A file part's lines as they arrive, up to the line that ends the part: each goes into
// the scratch file as it came (gathered into large writes: one write per line would
// cost a system call every few kilobytes), and, read as a stream, on to the codec.
// Waiting for the lines lets the windows' events in, as every read from the socket
// does; a handler that aborts the retrieval meanwhile ends it at that read.
class TPop3Client::TFilePartLines final : public transport::TStream {
public:
    TFilePartLines(TPop3Client& client, transport::TFileStream& scratch) : client_(client), scratch_(scratch) {}

    // What the codec left of the part (after its end of data) goes into the scratch
    // file too, which is then closed. Returns the line that ended the part.
    TBoundaryLine Finish()
    {
        while (NextLine()) {
        }
        scratch_.Write(pending_);
        scratch_.Close();
        return end_;
    }

    // The whole size is known only at the part's end: the bytes read so far.
    std::uint64_t Size() const override { return position_; }
    std::uint64_t Position() const override { return position_; }
    void Seek(std::uint64_t) override {} // the lines come once; a codec that stops early leaves the rest
    void Write(std::string_view) override { throw platform::Exception("A message part cannot be written to"); }
    // As many lines as fit: the codec then reads in large pieces, as from a file.
    std::size_t Read(char* buffer, std::size_t count) override
    {
        std::size_t read = 0;
        while (read < count && (!rest_.empty() || NextLine())) {
            const std::size_t n = std::min(count - read, rest_.size());
            std::memcpy(buffer + read, rest_.data(), n);
            rest_.remove_prefix(n);
            read += n;
        }
        position_ += read;
        return read;
    }

private:
    bool NextLine()
    {
        rest_ = {};
        if (ended_ || !client_.NextReplyLine() || (end_ = client_.MatchBoundary(client_.replyLine_)).found) {
            ended_ = true;
            return false;
        }
        rest_ = client_.replyLine_;
        pending_.append(rest_);
        if (pending_.size() >= kScratchWriteBytes) {
            scratch_.Write(pending_);
            pending_.clear();
        }
        return true;
    }

    TPop3Client& client_;
    transport::TFileStream& scratch_;
    std::string pending_;   // lines not yet written to the scratch file
    std::string_view rest_; // of the latest line, what the codec has not read yet
    std::uint64_t position_ = 0;
    TBoundaryLine end_;
    bool ended_ = false;
};

// One header block, up to its empty line (or the end of the reply). The message's own
// header lines go to MailMessage.Header, the empty line included.
transport::TPartHeader TPop3Client::ReadHeaderBlock()
{
    transport::TPartHeader header;
    while (NextReplyLine()) {
        const std::string line = pop3::WithoutLineEnd(replyLine_);
        if (PartMode == 2)
            MailMessage.Header.Add(line);
        if (line.empty())
            break;
        TakeHeaderField(line);
        header.AddLine(line);
    }
    header.End();
    if (header.TransferEncoding())
        TransferEncoding = *header.TransferEncoding();
    else if (PartMode != 2)
        TransferEncoding.clear(); // a part without the field is 7bit (RFC 2045 section 6.1)
    if (const std::optional<transport::TPartName>& name = header.FileName()) {
        PartFileName = name->Decoded;
        noteName_ = name->Written;
    } else {
        noteName_ = PartFileName;
    }
    if (PartMode == 2)
        PartMode = 1;
    if (PartMode == 1) { // the block of the text, or of a multipart the text is in
        MailMessage.TextCharset = header.Charset().value_or("");
        MailMessage.TextEncoding = header.TransferEncoding().value_or("");
    }
    return header;
}

// The fields picked out by their name, which stands first on the line in any case.
void TPop3Client::TakeHeaderField(std::string_view line)
{
    const std::string word = transport::AsciiUpper(NthField(line, ' ', 1));
    if (word == "SUBJECT:")
        MailMessage.Subject = pop3::FieldFrom(line, 8);
    else if (word == "FROM:")
        MailMessage.From = pop3::FieldFrom(line, 6);
    else if (word == "CONTENT-TYPE:")
        ContentType = pop3::FieldFrom(line, 14);
    else if (word == "MESSAGE-ID:")
        MailMessage.MessageId = pop3::FieldFrom(line, 12);
}

// The body lines up to the next boundary line or the end of the reply: text lines into
// MailMessage.Body (PartMode 1), or a file part (PartMode 0). Returns the line that
// ended the part.
TPop3Client::TBoundaryLine TPop3Client::ReadPartBody()
{
    const TBoundaryLine end = PartMode == 0 ? ReadFilePart() : ReadTextPart();
    PartMode = 0;
    return end;
}

TPop3Client::TBoundaryLine TPop3Client::ReadTextPart()
{
    ReportStatus(1, "Extracting file");
    TBoundaryLine end;
    while (NextReplyLine()) {
        end = MatchBoundary(replyLine_);
        if (end.found)
            break;
        MailMessage.Body.push_back(pop3::WithoutLineEnd(replyLine_));
    }
    MailMessage.TextLines = MailMessage.Body.size();
    return end;
}

// The part streams through the scratch file into its own file as it arrives, so the
// retrieval ends with its last line. A part that does not arrive whole leaves no file
// of its own.
TPop3Client::TBoundaryLine TPop3Client::ReadFilePart()
{
    if (OnFilePart)
        OnFilePart(*this);
    // Each name is resolved once: Resolve reads the folder for a name not there yet.
    const std::string scratchName = AttachFilePath + kScratchFile;
    const std::filesystem::path scratchPath = platform::Resolve(scratchName);
    transport::TFileStream scratch(scratchPath.string(), transport::TFileStream::fmCreate);
    MailMessage.Body.push_back("\r\nFile \"" + noteName_ + "\" extracted");
    ReportStatus(1, "Extracting file");
    PartFileName = FreeFileName(transport::SafeFileName(PartFileName));
    const std::string target = AttachFilePath + PartFileName;
    const std::filesystem::path targetPath = platform::Resolve(target);

    TFilePartLines lines(*this, scratch);
    TBoundaryLine end;
    const bool uuencoded = transport::ContainsIgnoringAsciiCase(TransferEncoding, "x-uuencode");
    if (uuencoded || transport::ContainsIgnoringAsciiCase(TransferEncoding, "base64")) {
        end = DecodeFilePart(lines, targetPath, uuencoded ? transport::uuCode : transport::uuMime);
    } else {
        end = lines.Finish();
        std::error_code error;
        std::filesystem::rename(scratchPath, targetPath, error);
        if (error)
            throw platform::Exception("Cannot rename \"" + scratchName + "\" to \"" + target
                                      + "\": " + error.message());
    }
    MailMessage.Attachments.push_back(PartFileName);
    return end;
}

// The first part becomes the text, every later one a file; a part that is itself a
// multipart opens a level whose parts follow in line, so that nothing after a nested
// multipart is lost. A boundary line of an outer level also ends the levels inside it.
void TPop3Client::ReadMultipart()
{
    TBoundaryLine at = SkipToBoundary(); // past the preamble
    while (at.found) {
        if (at.closing) {
            // The message's own closing line keeps the levels as they stand: a next
            // message without a boundary of its own is read with the innermost one.
            if (at.level == 0)
                return;
            boundaries_.resize(at.level);
            at = SkipToBoundary(); // past the epilogue of the nested multipart
            continue;
        }
        boundaries_.resize(at.level + 1);
        const transport::TPartHeader header = ReadHeaderBlock();
        if (OpensLevel(header)) {
            boundaries_.push_back(*header.Boundary());
            at = SkipToBoundary();
            continue;
        }
        at = ReadPartBody();
    }
}

bool TPop3Client::OpensLevel(const transport::TPartHeader& header) const
{
    if (!header.IsMultipart() || !header.Boundary() || header.Boundary()->empty() || boundaries_.size() >= kMostLevels)
        return false;
    return std::find(boundaries_.begin(), boundaries_.end(), *header.Boundary()) == boundaries_.end();
}

TPop3Client::TBoundaryLine TPop3Client::SkipToBoundary()
{
    while (NextReplyLine()) {
        const TBoundaryLine line = MatchBoundary(replyLine_);
        if (line.found)
            return line;
    }
    return {};
}

// A line that holds a boundary anywhere is a boundary line; the innermost level that
// matches counts. An empty boundary never matches.
TPop3Client::TBoundaryLine TPop3Client::MatchBoundary(std::string_view line) const
{
    for (size_t level = boundaries_.size(); level-- > 0;) {
        const std::string& boundary = boundaries_[level];
        if (!boundary.empty() && line.find(boundary) != std::string_view::npos)
            return {true, level, line.ends_with("--\r\n")};
    }
    return {};
}

// A second photo.jpg becomes photo_1.jpg, a third photo_2.jpg; a name without a dot
// gets "_1." at its end. Names are compared without regard to case, as Resolve finds
// them.
std::string TPop3Client::FreeFileName(const std::string& name)
{
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    int& k = nextSuffix_[name];
    std::string candidate = k == 0 ? name : Suffixed(base, k, extension);
    while (EntryExists(AttachFilePath + candidate))
        candidate = Suffixed(base, ++k, extension);
    ++k;
    return candidate;
}

// The codec reads the part's lines as they arrive and writes the bytes they stand for.
TPop3Client::TBoundaryLine TPop3Client::DecodeFilePart(TFilePartLines& lines, const std::filesystem::path& targetPath,
                                                       transport::UUMethods method)
{
    try {
        transport::TFileStream output(targetPath.string(), transport::TFileStream::fmCreate);
        ReportStatus(1, "Decoding file");
        Codec.Method = method;
        Codec.InputStream = &lines;
        Codec.OutputStream = &output;
        Codec.Decode();
        Codec.InputStream = nullptr;
        Codec.OutputStream = nullptr;
        const TBoundaryLine end = lines.Finish();
        output.Close();
        return end;
    } catch (...) {
        std::error_code error;
        std::filesystem::remove(targetPath, error);
        throw;
    }
}
