/*
 * Header text is scanned for "=?", and each hit goes to ParseWord, which checks the form and
 * decodes the content by its method letter. Decoded bytes are not converted at once:
 * DecodeEncodedWords holds them until another charset, other text or the end of the input forces
 * them out. Charsets are kept as views into the caller's text, which must stay alive during the
 * scan.
 */
#include "transport/mime/EncodedWords.h"

#include "transport/mime/Ascii.h"
#include "transport/mime/Charset.h"

#include <optional>

namespace transport {
namespace {

struct EncodedWord {
    std::size_t length; // of the word as written, "=?" to "?=" included
    std::string_view charset;
    std::string bytes;
};

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// RFC 2047 section 4.1; padding may be missing, as some mailers leave it out.
std::optional<std::string> DecodeB(std::string_view text)
{
    // Only trailing "=" is dropped; one further inside has no base64 value and rejects the word.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = Base64Value(c);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        // Each character adds six bits, and a byte leaves once eight are waiting. For "TW", 19 and
        // 22 make 1238 with 12 bits; shifting right by 4 gives 77, "M", and 4 bits wait. Older
        // bits above them are masked off later, and fewer than eight left at the end are dropped.
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// RFC 2047 section 4.2: "_" is a blank, "=XX" a byte in hexadecimal.
std::optional<std::string> DecodeQ(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            bytes += ' ';
        } else if (c == '=') {
            const int byte = HexPairValue(text, i);
            if (byte < 0)
                return std::nullopt;
            bytes += static_cast<char>(byte);
            // With the loop's own step this passes "=" and both digits, so "=C3" adds the single
            // byte 0xC3.
            i += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

bool AllBlank(std::string_view text)
{
    for (const char c : text)
        if (!IsHeaderBlank(c))
            return false;
    return true;
}

// The encoded word at the start of text ("=?" already seen there), if it is one.
std::optional<EncodedWord> ParseWord(std::string_view text)
{
    const std::size_t charsetEnd = text.find('?', 2);
    if (charsetEnd == std::string_view::npos || charsetEnd == 2 || charsetEnd + 2 >= text.size()
        || text[charsetEnd + 2] != '?')
        return std::nullopt;
    const std::string_view charset = text.substr(2, charsetEnd - 2);
    for (const char c : charset)
        if (IsHeaderBlank(c) || c == '=')
            return std::nullopt;
    const std::size_t start = charsetEnd + 3;
    // The search starts after the method's "?", since Q content may begin with "=": in
    // "=?UTF-8?Q?=41?=" the "?=" before "41" would otherwise pass for the end.
    const std::size_t end = text.find("?=", start);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view encoded = text.substr(start, end - start);
    for (const char c : encoded)
        if (IsHeaderBlank(c))
            return std::nullopt;
    const char method = text[charsetEnd + 1];
    std::optional<std::string> bytes;
    if (method == 'B' || method == 'b')
        bytes = DecodeB(encoded);
    else if (method == 'Q' || method == 'q')
        bytes = DecodeQ(encoded);
    if (!bytes)
        return std::nullopt;
    return EncodedWord{end + 2, charset, std::move(*bytes)};
}

} // namespace

std::string DecodeEncodedWords(std::string_view text)
{
    std::string result;
    std::string_view pendingCharset;
    std::string pendingBytes;
    bool pending = false;
    const auto flush = [&] {
        if (pending)
            result += ToUtf8(pendingBytes, pendingCharset);
        pending = false;
        pendingBytes.clear();
    };

    std::size_t plainStart = 0;
    for (std::size_t at = text.find("=?"); at != std::string_view::npos; at = text.find("=?", at)) {
        std::optional<EncodedWord> word = ParseWord(text.substr(at));
        if (!word) {
            // One step on, so a word starting inside the rejected text is still found; plainStart
            // stays, which keeps the skipped characters in the next gap.
            ++at;
            continue;
        }
        const std::string_view gap = text.substr(plainStart, at - plainStart);
        // Blanks are dropped only between two words. Before the first word they are kept, and any
        // other gap first flushes the held bytes so that the output stays in order.
        if (!pending || !AllBlank(gap)) {
            flush();
            result += AsUtf8(gap);
        }
        if (pending && !EqualsIgnoringAsciiCase(pendingCharset, word->charset))
            flush();
        pendingCharset = word->charset;
        // Two UTF-8 words ending in 0xC3 and starting with 0xA9 meet here and convert as one
        // character.
        pendingBytes += word->bytes;
        pending = true;
        at += word->length;
        plainStart = at;
    }
    flush();
    result += AsUtf8(text.substr(plainStart));
    return result;
}

} // namespace transport
