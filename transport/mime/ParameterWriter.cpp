/*
 * Builds the text of one header parameter from a name and a UTF-8 value, as a quoted string, as
 * encoded words between quotes, or in the extended form. The extended form is first written whole,
 * and a second time as numbered sections if the whole does not fit the line. The functions share
 * no state: `column` brings in how much of the first line is taken, and the result is returned
 * without whatever separates it from the text before.
 */
#include "transport/mime/ParameterWriter.h"

#include "transport/mime/Charset.h"
#include "transport/mime/QuotedPrintable.h"
#include "transport/mime/WordEncoder.h"

#include <algorithm>
#include <numeric>

namespace transport {

namespace {

constexpr std::string_view kFold = "\r\n ";
// The language, which would stand between the two quotes, is left empty.
constexpr std::string_view kCharsetLead = "UTF-8''";

// attr-char of RFC 2231 section 7 (as RFC 5987 lists it): what stands in an extended
// value without percent-encoding.
bool IsAttributeChar(char c)
{
    static constexpr std::string_view kMarks = "!#$&+-.^_`|~";
    // Plain range tests keep the locale out of it, and bytes from 128 on fail them whether char is
    // signed or not.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
           || kMarks.find(c) != std::string_view::npos;
}

void AppendPercentEncoded(std::string& out, std::string_view bytes)
{
    for (const char c : bytes) {
        if (IsAttributeChar(c))
            out += c;
        else
            AppendHexEscape(out, '%', c);
    }
}

// Must agree with AppendPercentEncoded, as the sections are measured here and written there: a
// two-byte "é" counts 6.
std::size_t PercentEncodedWidth(std::string_view bytes)
{
    return std::accumulate(bytes.begin(), bytes.end(), std::size_t{0},
                           [](std::size_t width, char c) { return width + (IsAttributeChar(c) ? 1 : 3); });
}

// The sections of an extended value, each as whole characters that fit its line.
std::string ExtendedSections(std::string_view attribute, std::string_view utf8, std::size_t column)
{
    std::string out;
    std::size_t lineUsed = column;
    for (std::size_t at = 0, number = 0; at < utf8.size(); ++number) {
        std::string section = std::string(attribute) + "*" + std::to_string(number) + "*=";
        if (number == 0) {
            section += kCharsetLead;
        } else {
            out += ";";
            out += kFold;
            lineUsed = 1; // the blank that starts a continuation line
        }
        // Room for the ";" that ends every section but the last.
        const std::size_t room = kMaxEncodedLine > lineUsed + 1 ? kMaxEncodedLine - lineUsed - 1 : 0;
        // With a limit of 76, a continuation line has room for 76 - 1 - 1 = 74. "filename*1*="
        // takes 12 of them, which leaves 62: ten two-byte letters at 6 each.
        const std::size_t end = EndOfFittingCharacters(
            utf8, at, [&](std::string_view piece) { return section.size() + PercentEncodedWidth(piece) <= room; });
        AppendPercentEncoded(section, utf8.substr(at, end - at));
        out += section;
        at = end;
    }
    return out;
}

} // namespace

bool IsPlainParameterValue(std::string_view value)
{
    // An empty value passes as plain.
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; });
}

std::string QuotedString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string EncodedWordsParameter(std::string_view attribute, std::string_view utf8, std::size_t column)
{
    // The lead counts as used too: `name="` at column 15 makes the words start at 21.
    const std::string lead = std::string(attribute) + "=\"";
    return lead + EncodeWords(utf8, column + lead.size(), 1) + "\"";
}

std::string ExtendedParameter(std::string_view attribute, std::string_view utf8, std::size_t column)
{
    std::string whole = std::string(attribute) + "*=" + std::string(kCharsetLead);
    AppendPercentEncoded(whole, utf8);
    if (column + whole.size() <= kMaxEncodedLine)
        return whole;
    return ExtendedSections(attribute, utf8, column);
}

} // namespace transport
