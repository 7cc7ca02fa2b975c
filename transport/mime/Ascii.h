#pragma once
// Character tests and case changes of the ASCII letters only, as mail headers need
// them: the C locale's functions would follow the user's locale. Plain C++.
#include <string>
#include <string_view>

namespace transport {

inline char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

inline std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

inline std::string AsciiUpper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = AsciiUpper(c);
    return upper;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

inline bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part)
{
    if (part.empty())
        return true;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (EqualsIgnoringAsciiCase(text.substr(at, part.size()), part))
            return true;
    return false;
}

// Blank, tab, CR or LF: the white space of a header field, folded or not.
inline bool IsHeaderBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text without blanks, tabs, CRs and LFs at either end.
inline std::string_view TrimHeaderBlanks(std::string_view text)
{
    while (!text.empty() && IsHeaderBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsHeaderBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value of a hexadecimal digit, -1 for any other character.
inline int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte that the two hexadecimal digits after text[at] stand for ("=C3" in quoted-
// printable text and Q words, "%C3" in RFC 2231 values), -1 when two such digits do not
// follow.
inline int HexPairValue(std::string_view text, std::size_t at)
{
    if (at + 2 >= text.size())
        return -1;
    const int high = HexValue(text[at + 1]);
    const int low = HexValue(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

} // namespace transport
