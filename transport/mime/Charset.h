#pragma once
// Bytes in a named character set turned into UTF-8, as MIME names the set of an encoded
// word (RFC 2047) or an extended parameter value (RFC 2231). Conversion goes through
// the C library's iconv; nothing here ever fails: an unknown set or bytes that are not
// valid in their set still give readable UTF-8. Plain C++.
#include <string>
#include <string_view>

namespace transport {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes);

// Bytes of no declared set: kept when they are valid UTF-8, otherwise read as Latin-1.
std::string AsUtf8(std::string_view bytes);

// The bytes read in the set named by charset (any letter case; an RFC 2231 language
// suffix such as "*en" is ignored). A name the system does not know, or an empty one,
// is treated like AsUtf8. A byte sequence that is not valid in the named set becomes
// U+FFFD, and the conversion goes on after it.
std::string ToUtf8(std::string_view bytes, std::string_view charset);

} // namespace transport
