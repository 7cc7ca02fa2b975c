/*
 * Converts text to quoted-printable and back, one hard line at a time. The encoder splits at CR LF
 * and lets EncodeLine escape bytes and insert soft breaks; the decoder splits at LF, settles how
 * each line ends, and leaves the escapes within it to DecodeLine. No state passes between calls.
 */
#include "transport/mime/QuotedPrintable.h"

#include "transport/mime/Ascii.h"

namespace transport {

namespace {

constexpr size_t kMaxLine = 76;
constexpr std::string_view kCrLf = "\r\n";
bool IsLiteral(unsigned char c)
{
    return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
}

// One hard line, without its line end, as encoded lines joined by soft line breaks.
void EncodeLine(std::string& out, std::string_view line)
{
    size_t column = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // A blank or tab is written as itself except at the end of the line, so "a " becomes
        // "a=20".
        const bool literal = IsLiteral(c) && !(last && (c == ' ' || c == '\t'));
        const size_t width = literal ? 1 : 3;
        // A line that goes on needs room for the "=" of its soft break.
        if (column + width > (last ? kMaxLine : kMaxLine - 1)) {
            // A line of 76 literal characters stays whole. One of 77 breaks after 75, with "=" as
            // the 76th, and the other two follow.
            out += '=';
            out += kCrLf;
            column = 0;
        }
        if (literal)
            out += static_cast<char>(c);
        else
            AppendHexEscape(out, '=', static_cast<char>(c));
        column += width;
    }
}

void DecodeLine(std::string& out, std::string_view line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        const int byte = line[i] == '=' ? HexPairValue(line, i) : -1;
        if (byte < 0) {
            out += line[i];
            continue;
        }
        out += static_cast<char>(byte);
        i += 2;
    }
}

} // namespace

void AppendHexEscape(std::string& out, char escape, char byte)
{
    static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
    // A negative char would shift to a negative index; as unsigned, 0xC3 gives digits 12 and 3,
    // "C3".
    const auto u = static_cast<unsigned char>(byte);
    out += escape;
    out += kHexDigits[u >> 4];
    out += kHexDigits[u & 0x0f];
}

std::string EncodeQuotedPrintable(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (;;) {
        const size_t end = text.find(kCrLf);
        EncodeLine(out, text.substr(0, end));
        if (end == std::string_view::npos)
            return out;
        out += kCrLf;
        text.remove_prefix(end + kCrLf.size());
        if (text.empty())
            return out;
    }
}

std::string DecodeQuotedPrintable(std::string_view encoded)
{
    std::string out;
    out.reserve(encoded.size());
    while (!encoded.empty()) {
        const size_t lf = encoded.find('\n');
        std::string_view line = encoded.substr(0, lf);
        std::string_view lineEnd = lf == std::string_view::npos ? std::string_view() : encoded.substr(lf, 1);
        // A CR counts as part of the line end only when an LF follows it.
        if (!line.empty() && line.back() == '\r' && !lineEnd.empty()) {
            line.remove_suffix(1);
            lineEnd = kCrLf;
        }
        encoded.remove_prefix(lf == std::string_view::npos ? encoded.size() : lf + 1);
        // Has to come before the test for "=", or blanks added behind a soft break would turn it
        // into a hard one.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // On a last line without a line end, a closing "=" is dropped as well.
        const bool soft = !line.empty() && line.back() == '=';
        if (soft)
            line.remove_suffix(1);
        DecodeLine(out, line);
        if (!soft)
            out += lineEnd;
    }
    return out;
}

} // namespace transport
