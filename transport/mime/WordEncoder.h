#pragma once
// RFC 2047 encoded words for header text beyond ASCII: a Subject, a display name, a
// file name for older readers. The way out; DecodeEncodedWords is the way in. Plain C++.
#include <cstddef>
#include <string>
#include <string_view>

namespace transport {

// No line of a header field that holds encoded words may be longer (RFC 2047 section 2).
inline constexpr std::size_t kMaxEncodedLine = 76;

// Whether a header text must go out as encoded words: it holds a byte beyond ASCII.
bool NeedsEncodedWords(std::string_view text);

// UTF-8 text as "=?UTF-8?Q?...?=" words when Q is no longer than B for the whole text
// (mostly Latin text), else as "=?UTF-8?B?...?=" words. Q writes only letters, digits
// and "!*+-/" as they are and a blank as "_" (what RFC 2047 section 5 allows in a
// phrase, so the words fit any header field and any quoted string). Words are at most
// 75 characters, hold whole UTF-8 sequences only, and are folded with CR LF and a
// blank between them (RFC 5322 section 2.2.3) so that no line passes 76 characters:
// `column` characters already stand on the first line and `reserve` characters will
// follow the last word. Every word holds at least one character, so the first line
// needs room for a word of 24 characters.
std::string EncodeWords(std::string_view utf8, std::size_t column, std::size_t reserve = 0);

} // namespace transport
