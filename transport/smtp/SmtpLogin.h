#pragma once
// What an SMTP server offers in its EHLO reply (RFC 5321 section 4.1.1.1), and the
// client's responses for the two AUTH mechanisms this client speaks: PLAIN (RFC 4616)
// and LOGIN (the older two-prompt mechanism that RFC 4954 servers still offer).
#include <string>
#include <string_view>
#include <vector>

namespace smtp {

struct TCapabilities {
    bool StartTls = false;  // RFC 3207
    bool AuthPlain = false; // AUTH lists PLAIN (RFC 4954 section 3)
    bool AuthLogin = false; // AUTH lists LOGIN
};

// From the reply's lines, codes and line ends included; the first line names the
// server and offers nothing. Keywords and mechanisms match in any letter case; the old
// form "AUTH=LOGIN PLAIN" counts as well.
TCapabilities ParseEhloReply(const std::vector<std::string>& lines);

// Base64 on one line, without a line end: an AUTH argument or a response to a 334.
std::string Base64Line(std::string_view bytes);

// The PLAIN initial response: no authorization identity, the user and the password,
// NUL before each (RFC 4616 section 2), in base64.
std::string PlainResponse(std::string_view user, std::string_view password);

} // namespace smtp
