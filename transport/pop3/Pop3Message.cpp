// The parsing of a retrieved message as its lines arrive: the header, the text lines,
// and the MIME parts (RFC 2046 section 5.1), each file part streamed into a scratch
// file and then decoded or renamed into its own file under AttachFilePath.
#include "transport/pop3/Pop3Client.h"

#include "platform/Paths.h"
#include "transport/mime/Ascii.h"
#include "transport/mime/SafeFileName.h"
#include "transport/pop3/Pop3Lines.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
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

// The scratch file as the codec reads it: the windows' events are handled every few
// milliseconds, so that decoding a large attachment does not freeze them. A handler
// that aborts the retrieval meanwhile ends it at its next read from the socket.
class TEventfulInput final : public transport::TStream {
public:
    explicit TEventfulInput(transport::TStream& file) : file_(file) {}

    std::uint64_t Size() const override { return file_.Size(); }
    std::uint64_t Position() const override { return file_.Position(); }
    void Seek(std::uint64_t position) override { file_.Seek(position); }
    void Write(std::string_view bytes) override { file_.Write(bytes); }
    std::size_t Read(char* buffer, std::size_t count) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastEvents_ >= kEventInterval) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            lastEvents_ = now;
        }
        return file_.Read(buffer, count);
    }

private:
    static constexpr auto kEventInterval = std::chrono::milliseconds(10);
    transport::TStream& file_;
    std::chrono::steady_clock::time_point lastEvents_ = std::chrono::steady_clock::now();
};

} // namespace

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
// MailMessage.Body (PartMode 1), or a file part (PartMode 0) through the scratch file.
// Returns the line that ended the part.
TPop3Client::TBoundaryLine TPop3Client::ReadPartBody()
{
    std::optional<transport::TFileStream> scratch;
    if (PartMode == 0) {
        scratch.emplace(platform::Resolve(AttachFilePath + kScratchFile).string(), transport::TFileStream::fmCreate);
        MailMessage.Body.push_back("\r\nFile \"" + noteName_ + "\" extracted");
    }
    ReportStatus(1, "Extracting file");
    TBoundaryLine end;
    scratchBytes_.clear();
    while (NextReplyLine()) {
        end = MatchBoundary(replyLine_);
        if (end.found)
            break;
        if (!scratch) {
            MailMessage.Body.push_back(pop3::WithoutLineEnd(replyLine_));
            continue;
        }
        // Lines are gathered into large writes: one write per line would cost a
        // system call every few kilobytes.
        scratchBytes_.append(replyLine_);
        if (scratchBytes_.size() >= kScratchWriteBytes) {
            scratch->Write(scratchBytes_);
            scratchBytes_.clear();
        }
    }
    if (scratch) {
        scratch->Write(scratchBytes_);
        scratch->Close();
        SaveFilePart();
    }
    PartMode = 0;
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
            boundaries_.resize(at.level);
            if (boundaries_.empty())
                return;
            Boundary = boundaries_.back();
            at = SkipToBoundary(); // past the epilogue of the nested multipart
            continue;
        }
        boundaries_.resize(at.level + 1);
        Boundary = boundaries_.back();
        const transport::TPartHeader header = ReadHeaderBlock();
        if (OpensLevel(header)) {
            boundaries_.push_back(*header.Boundary());
            Boundary = boundaries_.back();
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

// The scratch file becomes the part's file: decoded into it, or renamed to it.
void TPop3Client::SaveFilePart()
{
    PartFileName = FreeFileName(transport::SafeFileName(PartFileName));
    MailMessage.Attachments.push_back(PartFileName);
    const std::string scratch = AttachFilePath + kScratchFile;
    const std::string target = AttachFilePath + PartFileName;
    const std::string encoding = transport::AsciiLower(TransferEncoding);
    if (encoding.find("base64") != std::string::npos || encoding.find("x-uuencode") != std::string::npos) {
        DecodeFilePart(scratch, target);
        return;
    }
    std::error_code error;
    std::filesystem::rename(platform::Resolve(scratch), platform::Resolve(target), error);
    if (error)
        throw platform::Exception("Cannot rename \"" + scratch + "\" to \"" + target + "\": " + error.message());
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

void TPop3Client::DecodeFilePart(const std::string& scratch, const std::string& target)
{
    transport::TFileStream file(platform::Resolve(scratch).string(), transport::TFileStream::fmOpenRead);
    TEventfulInput input(file);
    transport::TFileStream output(platform::Resolve(target).string(), transport::TFileStream::fmCreate);
    Codec.Method = transport::AsciiLower(TransferEncoding).find("x-uuencode") != std::string::npos ? transport::uuCode
                                                                                                   : transport::uuMime;
    Codec.InputStream = &input;
    Codec.OutputStream = &output;
    ReportStatus(1, "Decoding file");
    if (input.Size() > 0)
        Codec.Decode();
    Codec.InputStream = nullptr;
    Codec.OutputStream = nullptr;
    output.Close();
}
