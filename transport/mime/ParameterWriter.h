#pragma once
// MIME parameters on the way out (RFC 2045 section 5.1, RFC 2231, RFC 2047): a value
// that is plain printable ASCII goes out as a quoted string, as every reader knows it;
// any other value goes out in a form that no byte of it can break out of, whatever it
// holds. The way in is ParseParameters. Plain C++.
#include <cstddef>
#include <string>
#include <string_view>

namespace transport {

// Printable ASCII and blanks, with no '"' and no '\': a value every reader takes from
// a quoted string as it stands.
bool IsPlainParameterValue(std::string_view value);

// The text as an RFC 5322 quoted string (section 3.2.4): between double quotes, with
// every '"' and '\' written as a quoted pair.
std::string QuotedString(std::string_view text);

// attribute="=?UTF-8?...?=" for readers that know no RFC 2231 (the Content-Type name
// of an attachment): the UTF-8 value as encoded words inside one quoted string, folded
// between words. `column` characters already stand on the first line.
std::string EncodedWordsParameter(std::string_view attribute, std::string_view utf8, std::size_t column);

// attribute*=UTF-8''%E2%82%AC... (RFC 2231 section 4): every byte outside the
// attribute characters is percent-encoded. A value too long for one line of 76 goes
// in numbered sections, attribute*0*=UTF-8''...; attribute*1*=... (section 3), one a
// line, folded with CR LF and a blank; a section holds whole UTF-8 sequences only.
// `column` characters already stand on the first line.
std::string ExtendedParameter(std::string_view attribute, std::string_view utf8, std::size_t column);

} // namespace transport
