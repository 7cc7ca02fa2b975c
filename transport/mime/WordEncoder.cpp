/*
 * Turns UTF-8 text into folded encoded words in one pass. EncodeWords settles on Q or B once, then
 * cuts the text into pieces by their encoded width and appends each between lead and tail. QWidth
 * and BWidth must count exactly what AppendQ and AppendB write, since the cuts rest on them.
 */
#include "transport/mime/WordEncoder.h"

#include "transport/mime/Charset.h"
#include "transport/mime/QuotedPrintable.h"
#include "transport/mime/UUCodec.h"

#include <algorithm>

namespace transport {

namespace {

constexpr std::size_t kMaxWord = 75;
constexpr std::string_view kQLead = "=?UTF-8?Q?";
constexpr std::string_view kBLead = "=?UTF-8?B?";
constexpr std::string_view kTail = "?=";
constexpr std::string_view kFold = "\r\n ";

bool IsQLiteral(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*'
           || c == '+' || c == '-' || c == '/';
}

std::size_t QWidth(std::string_view bytes)
{
    std::size_t width = 0;
    for (const char c : bytes)
        width += IsQLiteral(static_cast<unsigned char>(c)) || c == ' ' ? 1 : 3;
    return width;
}

std::size_t BWidth(std::size_t bytes)
{
    return (bytes + 2) / 3 * 4;
}

void AppendQ(std::string& out, std::string_view bytes)
{
    for (const char c : bytes) {
        if (IsQLiteral(static_cast<unsigned char>(c))) {
            out += c;
        } else if (c == ' ') {
            out += '_';
        } else {
            AppendHexEscape(out, '=', c);
        }
    }
}

// A word's bytes are at most 45, one line of the codec's base64.
void AppendB(std::string& out, std::string_view bytes)
{
    const std::string line = EncodeBytes(bytes, uuMime);
    // The codec ends its line with CR LF, which must not land inside a word, so the copy stops
    // before it.
    out.append(line, 0, line.find_first_of("\r\n"));
}

} // namespace

bool NeedsEncodedWords(std::string_view text)
{
    // Where char is signed, bytes from 0x80 up are negative and would never pass the comparison
    // without the cast.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string EncodeWords(std::string_view utf8, std::size_t column, std::size_t reserve)
{
    // A tie goes to Q. "Müller" is 7 bytes: Q takes 5 + 2 * 3 = 11, B takes 12, so Q wins.
    const bool q = QWidth(utf8) <= BWidth(utf8.size());
    const std::string_view lead = q ? kQLead : kBLead;
    const std::size_t overhead = lead.size() + kTail.size();
    std::string out;
    std::size_t lineUsed = column;
    for (std::size_t at = 0; at < utf8.size();) {
        if (!out.empty()) {
            out += kFold;
            lineUsed = 1; // the blank that starts a continuation line
        }
        // Compared before subtracting because the unsigned difference would wrap. The reserve is
        // held back on every line, as the last word is not known yet.
        const std::size_t room = kMaxEncodedLine > lineUsed + reserve ? kMaxEncodedLine - lineUsed - reserve : 0;
        const std::size_t payloadRoom = std::min(room, kMaxWord) > overhead ? std::min(room, kMaxWord) - overhead : 0;
        // On a continuation line without reserve, B has 75 - 12 = 63 characters: 45 bytes fill 60,
        // 46 would need 64. This keeps AppendB within one codec line.
        const std::size_t end = EndOfFittingCharacters(utf8, at, [&](std::string_view piece) {
            return (q ? QWidth(piece) : BWidth(piece.size())) <= payloadRoom;
        });
        out += lead;
        if (q)
            AppendQ(out, utf8.substr(at, end - at));
        else
            AppendB(out, utf8.substr(at, end - at));
        out += kTail;
        at = end;
    }
    return out;
}

} // namespace transport
