#pragma once
// The parameters of a MIME header field value: `attachment; filename="a.pdf"`,
// `text/plain; charset=utf-8`, with the RFC 2231 forms: continuations
// (`filename*0="long"; filename*1="name.pdf"`) and extended values in a named set
// (`filename*=UTF-8''%C3%A9t%C3%A9.pdf`, `filename*0*=UTF-8''%C3%A9; filename*1=t.pdf`).
// Plain C++.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transport {

struct TMimeParameter {
    std::string Name;    // in lower case, without an RFC 2231 section number or "*"
    // What the value means: quotes and quoted-pairs removed, RFC 2231 sections joined
    // in number order; an extended value is percent-decoded and converted to UTF-8.
    // A value that is not extended keeps its bytes (it may hold RFC 2047 words).
    std::string Value;
    // As the header wrote it: quotes and quoted-pairs removed, sections joined in
    // number order, nothing decoded (`UTF-8''%C3%A9t%C3%A9.pdf`).
    std::string Written;
    bool Extended = false; // RFC 2231 charset form: Value is UTF-8
};

// The parameters after the first ";" of an unfolded header field value (RFC 2045
// section 5.1), in the order of their first appearance, one entry per name. Read
// leniently: comments and blanks around "=" are allowed, an unquoted value runs to
// the next ";" (blanks at its end dropped), a quoted one without its closing quote to
// the end. When a name has both a plain and an RFC 2231 form, the RFC 2231 one counts
// (RFC 2231 section 4: a sender may add the plain one for older readers).
std::vector<TMimeParameter> ParseParameters(std::string_view fieldValue);

// The parameter of that name (ASCII letter case aside), if the value has one.
std::optional<TMimeParameter> FindParameter(std::string_view fieldValue, std::string_view name);
// The same among the parameters of a value parsed once for several names; null when
// none has that name.
const TMimeParameter* FindParameter(const std::vector<TMimeParameter>& parameters, std::string_view name);

} // namespace transport
