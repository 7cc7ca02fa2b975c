#pragma once
// The layout of outgoing mail: the description of a message, its header lines, and the
// body after them (a plain text, or a multipart/mixed body whose parts are the text and
// one base64 part per attached file). The body is produced in pieces while it is sent:
// each attachment is read from its file and encoded on the way, so memory stays flat
// whatever the files' size.
//
// Texts that go into a command or a header line (addresses, UserID, subject, the
// optional header values, attachment file names) must not hold CR, LF or NUL, and an
// address may not hold "<" or ">"; such a text is refused with an error before anything
// is sent.
#include "transport/mime/ExStrings.h"
#include "transport/mime/UUCodec.h"
#include "transport/socket/SockClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The description of one outgoing message. Recipient entries are bare addresses or
// any text holding the address in angle brackets or after a colon (ExtractAddress);
// the header lines show the entries exactly as they are.
struct TPostMessage {
    std::string FromName;    // written in front of "<" + FromAddress + ">" in the From line
    std::string FromAddress; // bare in MAIL FROM
    std::string Subject;     // no Subject line when empty
    std::string LocalProgram; // X-Mailer; no line when empty
    std::string Date;         // written unchanged; no Date line when empty
    std::string ReplyTo;      // no Reply-To line when empty
    // The attachment files, in order: full paths, taken as they are (a "\" in them is a
    // character of a file name), or names in the working folder (platform::Resolve).
    std::vector<std::string> Attachments;
    std::vector<std::string> ToAddress;
    std::vector<std::string> ToCarbonCopy;
    std::vector<std::string> ToBlindCarbonCopy; // RCPT only, in no header line
    std::vector<std::string> Body;              // one line per entry, without line ends
};

using TFileItem = std::function<void(const std::string& Filename)>;

// The address in a recipient entry: the text inside the first "<...>", else the text
// after the first ":" (up to a next ":"), else the entry itself, without the blanks
// around it: a reply goes to a stored sender text such as " ann@example.org".
std::string ExtractAddress(std::string_view entry);

namespace smtp {

// Raises when a text of the message could end a command or header line early or add
// parameters to a command. Envelope covers the addresses only (for values filled in
// after the header was built).
void RefuseUnsafeTexts(const TPostMessage& message);
void RefuseUnsafeEnvelope(const TPostMessage& message);
void RefuseUnsafeHeloName(const std::string& name);

// "====================54535" + the time of day in the user's long time format + "====".
std::string MakeBoundary();
// The header lines in their order; boundary is "" for a message without attachments.
// A subject, or a display name of the sender or of a recipient entry ("name <address>"),
// beyond ASCII goes out as RFC 2047 encoded words in UTF-8, folded into lines of at
// most 76 characters; ASCII texts stand as they are.
void BuildHeaderLines(const TPostMessage& message, const std::string& boundary, transport::TExStringList& header);
// The body lines, each ended by CR LF and dot-stuffed (RFC 5321 section 4.5.2). Lines
// beyond ASCII make the whole text UTF-8 in quoted-printable (RFC 2045 section 6.7).
std::string BodyText(const std::vector<std::string>& lines);
// The boundary line and the type line of the text part (with the quoted-printable
// encoding line for a text beyond ASCII), and the empty line after them.
std::string TextPartHead(const std::string& boundary, const std::vector<std::string>& body);
// The boundary line and the three header lines of an attachment part, and the empty
// line after them. A file name beyond plain printable ASCII goes as RFC 2231 and
// RFC 2047 parameters on continuation lines.
std::string AttachmentPartHead(const std::string& boundary, const std::string& path);
std::string ClosingBoundary(const std::string& boundary);
// The file name an attachment part shows: the path without its folders.
std::string FileNameOf(const std::string& path);
// Opens an attachment for reading: a regular file, else an error.
std::unique_ptr<transport::TFileStream> OpenAttachment(const std::string& path);

} // namespace smtp

// The body of a message, everything after its header block, as a list of texts and
// attachment parts; SendStream asks it for one piece after another. An attachment's
// file is opened when it is added, and its size then is the size it must still have
// when its last byte has been encoded: a file that changed in between fails the send.
class TMessageBody final : public TByteSource {
public:
    // The owner's events, fired as each attachment's encoding starts and ends.
    TMessageBody(const TFileItem& onEncodeStart, const TFileItem& onEncodeEnd);
    ~TMessageBody() override;
    TMessageBody(const TMessageBody&) = delete;
    TMessageBody& operator=(const TMessageBody&) = delete;

    void Clear(); // also closes the files
    void AddText(std::string_view text);
    void AddAttachment(const std::string& path, std::unique_ptr<transport::TFileStream> file,
                       transport::UUMethods method);
    // Every byte the body gives, counted before any is produced.
    std::uint64_t Size() const { return size_; }
    bool Produce(TByteStore& out) override;
    // What is left of the body, at once: for tests and for small messages.
    std::string ReadAll();

private:
    struct Part;
    void EncodeSome(Part& part, TByteStore& out);
    void FinishAttachment(Part& part);

    const TFileItem& onEncodeStart_;
    const TFileItem& onEncodeEnd_;
    std::vector<Part> parts_;
    std::size_t next_ = 0;
    std::uint64_t size_ = 0;
};
