#pragma once
// Small pieces of the POP3 client's line handling, shared by its source files.
#include <algorithm>
#include <string>
#include <string_view>

namespace pop3 {

// Header values are kept to this many characters.
inline constexpr std::size_t kMostFieldChars = 256;

// The line "." that ends a multi-line reply (RFC 1939 section 3).
inline bool IsEndLine(std::string_view line)
{
    return line == ".\r\n" || line == ".\n";
}

// The line without its line end: CR LF, or a lone LF.
inline std::string WithoutLineEnd(std::string_view line)
{
    const std::size_t cut = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
    return std::string(line.substr(0, line.size() - std::min(cut, line.size())));
}

// From the given offset up to, not including, the last two characters:
// "Subject: Hi" CR LF from 8 gives " Hi".
inline std::string WithoutLastTwo(std::string_view line, std::size_t from)
{
    return line.size() < from + 2 ? std::string() : std::string(line.substr(from, line.size() - 2 - from));
}

// The text from the given offset on, at most kMostFieldChars characters.
inline std::string FieldFrom(std::string_view line, std::size_t from)
{
    return from >= line.size() ? std::string() : std::string(line.substr(from, kMostFieldChars));
}

} // namespace pop3
