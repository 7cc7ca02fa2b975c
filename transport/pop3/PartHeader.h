#pragma once
// What one header block of a retrieved message (the message's own header, or the
// header of one MIME part) says about the body that follows it: its boundary, its
// transfer encoding, whether it is a multipart, and the file name it asks for. The
// block is given line by line as it arrives; folded fields are unfolded here (RFC 5322
// section 2.2.3). Plain C++.
#include <optional>
#include <string>
#include <string_view>

namespace transport {

struct TPartName {
    std::string Decoded; // RFC 2231 and RFC 2047 decoded, UTF-8; not yet made safe
    std::string Written; // the value as the header wrote it
};

class TPartHeader {
public:
    // One line of the block without its line end; a line that begins with a blank or a
    // tab continues the field before it.
    void AddLine(std::string_view line);
    // After the last line.
    void End();

    // The boundary parameter of the Content-Type field, if the block has one.
    const std::optional<std::string>& Boundary() const { return boundary_; }
    // The Content-Type field names a multipart type.
    bool IsMultipart() const { return multipart_; }
    // The Content-Transfer-Encoding field's value without blanks around it (at most
    // 256 characters), if the block has that field.
    const std::optional<std::string>& TransferEncoding() const { return transferEncoding_; }
    // The charset parameter of the Content-Type field (at most 256 characters), if the
    // field has one.
    const std::optional<std::string>& Charset() const { return charset_; }
    // The file name the block asks for: Content-Disposition's filename first, then
    // Content-Type's name, then a quoted text on any line that mentions "name". Empty
    // when a line mentions "name" but none of these gives one; nullopt when no line
    // mentions "name" at all.
    const std::optional<TPartName>& FileName() const { return fileName_; }

private:
    void EndField();
    void TakeQuotedName(std::string_view line);

    enum class Field { Other, ContentType, ContentDisposition, ContentTransferEncoding };
    Field field_ = Field::Other;
    std::string value_; // of the field being read, unfolded
    std::optional<std::string> contentType_;
    std::optional<std::string> contentDisposition_;
    std::optional<std::string> contentTransferEncoding_;
    std::optional<std::string> quotedName_;
    bool mentionsName_ = false;

    std::optional<std::string> boundary_;
    bool multipart_ = false;
    std::optional<std::string> transferEncoding_;
    std::optional<std::string> charset_;
    std::optional<TPartName> fileName_;
};

} // namespace transport
