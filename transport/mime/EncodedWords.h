#pragma once
// RFC 2047 encoded words in header text: "=?charset?B?base64?=" and
// "=?charset?Q?quoted?=", decoded and converted to UTF-8. Plain C++.
#include <string>
#include <string_view>

namespace transport {

// The text with every well-formed encoded word decoded (B and Q, either letter case;
// an RFC 2231 language in the charset, "=?UTF-8*en?Q?...?=", is allowed). Blanks, tabs
// and line ends between two encoded words are dropped (RFC 2047 section 6.2), and the
// bytes of neighbouring words in the same set are joined before conversion, so a
// character split across two words survives. A malformed word stays as written. The
// result is UTF-8: text outside encoded words is kept when it is valid UTF-8, otherwise
// read as Latin-1 (AsUtf8).
std::string DecodeEncodedWords(std::string_view text);

} // namespace transport
