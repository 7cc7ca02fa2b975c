#pragma once
// Bytes in a named character set turned into UTF-8, as MIME names the set of an encoded
// word (RFC 2047) or an extended parameter value (RFC 2231). Conversion goes through
// the C library's iconv; nothing here ever fails: an unknown set or bytes that are not
// valid in their set still give readable UTF-8. Plain C++.
#include <cstddef>
#include <string>
#include <string_view>

namespace transport {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at the start of bytes (1 for ASCII), 0
// when there is none.
std::size_t Utf8SequenceLength(std::string_view bytes);

// The bytes of the character at text[at] when text is cut into characters: its UTF-8
// sequence, or the one byte when none starts there.
inline std::size_t CharacterLength(std::string_view text, std::size_t at)
{
    const std::size_t length = Utf8SequenceLength(text.substr(at));
    return length == 0 ? 1 : length;
}

// The end of the longest run of whole characters of text from `at` on for which
// fits(run) holds, the first character in any case: where a word or a section that must
// not split a character ends.
template <typename Fits> std::size_t EndOfFittingCharacters(std::string_view text, std::size_t at, Fits fits)
{
    std::size_t end = at + CharacterLength(text, at);
    for (std::size_t next; end < text.size(); end = next) {
        next = end + CharacterLength(text, end);
        if (!fits(text.substr(at, next - at)))
            break;
    }
    return end;
}

// Bytes of no declared set: kept when they are valid UTF-8, otherwise read as Latin-1.
std::string AsUtf8(std::string_view bytes);

// The bytes read in the set named by charset (any letter case; an RFC 2231 language
// suffix such as "*en" is ignored). A name the system does not know, or an empty one,
// is treated like AsUtf8. A byte sequence that is not valid in the named set becomes
// U+FFFD, and the conversion goes on after it.
std::string ToUtf8(std::string_view bytes, std::string_view charset);

// The same for a message's text, whose charset is a promise about every byte: a set
// named but not known shows ASCII as it is and every other byte as U+FFFD. Without a
// name the bytes read as AsUtf8 would.
std::string TextToUtf8(std::string_view bytes, std::string_view charset);

} // namespace transport
