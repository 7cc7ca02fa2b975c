#include "transport/pop3/PartHeader.h"

#include "transport/mime/Ascii.h"
#include "transport/mime/EncodedWords.h"
#include "transport/mime/Parameters.h"
#include "transport/pop3/Pop3Lines.h"

namespace transport {
namespace {

// A field of a hostile header may be folded without end; what is kept of it for its
// parameters stays bounded.
constexpr std::size_t kMostFieldBytes = 64 * 1024;

void AppendBounded(std::string& value, std::string_view more)
{
    if (value.size() < kMostFieldBytes)
        value.append(more.substr(0, kMostFieldBytes - value.size()));
}

// The parameters of a field, none when the block lacks it.
std::vector<TMimeParameter> ParametersOf(const std::optional<std::string>& field)
{
    return field ? ParseParameters(*field) : std::vector<TMimeParameter>();
}

std::optional<TPartName> NameFromParameter(const std::vector<TMimeParameter>& parameters, std::string_view parameter)
{
    const TMimeParameter* found = FindParameter(parameters, parameter);
    if (!found || found->Value.empty())
        return std::nullopt;
    // Many mailers put RFC 2047 words inside the quotes, which RFC 2047 section 5 does
    // not allow but every reader accepts.
    return TPartName{found->Extended ? found->Value : DecodeEncodedWords(found->Value), found->Written};
}

} // namespace

void TPartHeader::AddLine(std::string_view line)
{
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (field_ != Field::Other)
            AppendBounded(value_, line);
    } else {
        EndField();
        const std::size_t colon = line.find(':');
        const std::string_view name = TrimHeaderBlanks(line.substr(0, colon));
        if (colon == std::string_view::npos)
            field_ = Field::Other;
        else if (EqualsIgnoringAsciiCase(name, "Content-Type"))
            field_ = Field::ContentType;
        else if (EqualsIgnoringAsciiCase(name, "Content-Disposition"))
            field_ = Field::ContentDisposition;
        else if (EqualsIgnoringAsciiCase(name, "Content-Transfer-Encoding"))
            field_ = Field::ContentTransferEncoding;
        else
            field_ = Field::Other;
        if (field_ != Field::Other)
            AppendBounded(value_, line.substr(colon + 1));
    }
    if (ContainsIgnoringAsciiCase(line, "NAME"))
        TakeQuotedName(line);
}

// Any line that mentions a name and quotes something names the file, as older mailers
// write it; a later such line without quotes leaves a name already found.
void TPartHeader::TakeQuotedName(std::string_view line)
{
    mentionsName_ = true;
    const std::size_t open = line.find('"');
    if (open == std::string_view::npos)
        return;
    const std::size_t close = line.find('"', open + 1);
    const std::string_view quoted = line.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
    if (!quoted.empty())
        quotedName_ = std::string(quoted);
}

void TPartHeader::EndField()
{
    switch (field_) {
    case Field::ContentType: contentType_ = value_; break;
    case Field::ContentDisposition: contentDisposition_ = value_; break;
    case Field::ContentTransferEncoding: contentTransferEncoding_ = value_; break;
    case Field::Other: break;
    }
    field_ = Field::Other;
    value_.clear();
}

void TPartHeader::End()
{
    EndField();
    const std::vector<TMimeParameter> typeParameters = ParametersOf(contentType_);
    if (contentType_) {
        if (const TMimeParameter* boundary = FindParameter(typeParameters, "boundary"))
            boundary_ = boundary->Value;
        if (const TMimeParameter* charset = FindParameter(typeParameters, "charset"))
            charset_ = charset->Value.substr(0, pop3::kMostFieldChars);
        const std::string_view type = *contentType_;
        multipart_ = ContainsIgnoringAsciiCase(type.substr(0, type.find(';')), "multipart");
    }
    if (contentTransferEncoding_)
        transferEncoding_ = std::string(TrimHeaderBlanks(*contentTransferEncoding_).substr(0, pop3::kMostFieldChars));
    fileName_ = NameFromParameter(ParametersOf(contentDisposition_), "filename");
    if (!fileName_)
        fileName_ = NameFromParameter(typeParameters, "name");
    if (!fileName_ && quotedName_)
        fileName_ = TPartName{DecodeEncodedWords(*quotedName_), *quotedName_};
    if (!fileName_ && mentionsName_)
        fileName_ = TPartName{};
}

} // namespace transport
