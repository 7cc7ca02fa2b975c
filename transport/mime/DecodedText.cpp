/*
 * A body is handled as one byte string: its lines are joined with CR LF, the transfer encoding is
 * undone, the result becomes UTF-8, and only then is it cut into lines again. Base64 may break
 * lines inside a character, so converting or splitting any earlier could damage text.
 */
#include "transport/mime/DecodedText.h"

#include "transport/mime/Ascii.h"
#include "transport/mime/Charset.h"
#include "transport/mime/QuotedPrintable.h"
#include "transport/mime/UUCodec.h"

namespace transport {
namespace {

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("\r\n");
    return text;
}

std::string WithoutTransferEncoding(const std::string& text, std::string_view transferEncoding)
{
    const std::string encoding = AsciiLower(TrimHeaderBlanks(transferEncoding));
    if (encoding == "quoted-printable")
        return DecodeQuotedPrintable(text);
    if (encoding == "base64")
        return DecodeBytes(text, uuMime);
    return text;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        // The rest after the last LF is taken whole: "a\r\nb" gives "a" and "b", while "a\r\n"
        // leaves nothing over and gives just "a".
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    return lines;
}

} // namespace

std::vector<std::string> DecodeTextLines(const std::vector<std::string>& lines, std::string_view charset,
                                         std::string_view transferEncoding)
{
    return SplitLines(TextToUtf8(WithoutTransferEncoding(Joined(lines), transferEncoding), charset));
}

} // namespace transport
