#pragma once
// Quoted-printable (RFC 2045 section 6.7): 8-bit text made safe for a 7-bit transport,
// and back. Plain C++.
#include <string>
#include <string_view>

namespace transport {

// Every CR LF of the text is a hard line break and stays one. Everything else that is
// not printable ASCII ("=", bytes from 128 on, control characters, a CR or LF on its
// own) is written "=XX", and so is a blank or tab just before a line end (rule 3:
// transports may strip trailing white space). Lines longer than 76 characters are cut
// by soft line breaks ("=" CR LF) that never split an "=XX". The result ends in CR LF
// exactly when the text does.
std::string EncodeQuotedPrintable(std::string_view text);

// The bytes behind quoted-printable lines that end in CR LF or LF. White space at the
// end of a line is dropped (rule 3), "=" at its end joins it to the next (a soft line
// break), "=XX" gives its byte (hex digits in either case), and a hard line end stays
// as it was written. An "=" that starts no valid escape is kept as it stands, as RFC
// 2045 section 6.7 advises for robust decoding.
std::string DecodeQuotedPrintable(std::string_view encoded);

// The escape character and the byte as two upper-case hex digits: "=C3" in quoted-
// printable text and Q words, "%C3" in RFC 2231 values.
void AppendHexEscape(std::string& out, char escape, char byte);

} // namespace transport
