/*
 * Decides whether a message's declared charset and encoding affect what is shown, and carries them
 * to and from the first line of its file. TextToKeep makes the record, StoredTextSuffix and
 * ReadStoredText convert it, and ShownBodyLines applies it to the body.
 */
#include "incomingmail/StoredText.h"

#include "transport/mime/DecodedText.h"
#include "transport/mime/ParameterWriter.h"
#include "transport/mime/Parameters.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace incomingmail {
namespace {

constexpr std::string_view kLead = " text;";

std::string ParameterValue(std::string_view field, std::string_view name)
{
    const std::optional<transport::TMimeParameter> found = transport::FindParameter(field, name);
    return found ? found->Value : std::string();
}

} // namespace

TStoredText TextToKeep(const TMailMessage& message)
{
    TStoredText text;
    text.kept = true;
    text.charset = message.TextCharset;
    text.encoding = message.TextEncoding;
    text.lines = std::min(message.TextLines, message.Body.size());
    // The body is decoded both ways and compared, so a declaration that leaves every line the same
    // is not kept.
    if (ShownBodyLines(message.Body, text) == ShownBodyLines(message.Body, {}))
        return {};
    return text;
}

std::string StoredTextSuffix(const TStoredText& text)
{
    if (!text.kept)
        return {};
    return std::string(kLead) + " charset=" + transport::QuotedString(text.charset) + "; encoding="
           + transport::QuotedString(text.encoding) + "; lines=" + std::to_string(text.lines);
}

TStoredText ReadStoredText(std::string_view firstLine)
{
    const std::size_t lead = firstLine.find(kLead);
    if (lead == std::string_view::npos)
        return {};
    const std::string_view field = firstLine.substr(lead + 1);
    const std::string lines = ParameterValue(field, "lines");
    TStoredText text;
    // A missing count arrives as an empty string, on which from_chars fails, so charset and
    // encoding are dropped too: without the count the text cannot be told from the notes.
    if (std::from_chars(lines.data(), lines.data() + lines.size(), text.lines).ec != std::errc())
        return {};
    text.kept = true;
    text.charset = ParameterValue(field, "charset");
    text.encoding = ParameterValue(field, "encoding");
    return text;
}

std::vector<std::string> ShownBodyLines(const std::vector<std::string>& body, const TStoredText& text)
{
    if (!text.kept)
        return transport::DecodeTextLines(body, "", "");
    // A count read from a file can exceed the body: with lines=12 and 5 body lines the split falls
    // at 5 and no notes follow.
    const auto split = body.begin() + static_cast<std::ptrdiff_t>(std::min(text.lines, body.size()));
    std::vector<std::string> shown = transport::DecodeTextLines({body.begin(), split}, text.charset, text.encoding);
    const std::vector<std::string> notes = transport::DecodeTextLines({split, body.end()}, "", "");
    shown.insert(shown.end(), notes.begin(), notes.end());
    return shown;
}

} // namespace incomingmail
