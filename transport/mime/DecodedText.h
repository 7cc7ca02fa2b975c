#pragma once
// A received text as its reader is to see it: decoded from its transfer encoding and
// converted from its declared charset to UTF-8. Plain C++.
#include <string>
#include <string_view>
#include <vector>

namespace transport {

// The lines of a text body (without their line ends) as UTF-8 lines. A transfer
// encoding of quoted-printable or base64 (any letter case) is undone first; any other
// leaves the bytes as they are. The bytes are then read in the charset (TextToUtf8: a
// sequence invalid in the set, and every byte beyond ASCII in a set the system does not
// know, becomes U+FFFD; without a charset the bytes read as AsUtf8 would). The decoded
// text is cut into lines at CR LF or LF; a final line end adds no empty line. Nothing
// here fails.
std::vector<std::string> DecodeTextLines(const std::vector<std::string>& lines, std::string_view charset,
                                         std::string_view transferEncoding);

} // namespace transport
