/*
 * Tests the address, both server names and the SMTP login choice independently of each other, so
 * one call can return up to four warnings; the values themselves are not changed.
 */
#include "settings/AccountCheck.h"

#include <algorithm>

namespace settings {
namespace {

// Exactly one "@", with text on both sides.
bool LooksLikeAnAddress(const std::string& address)
{
    const size_t at = address.find('@');
    // The count comes first: without an "@", at is npos and the later tests would mean nothing.
    // "a@b" passes (1 > 0 and 2 < 3), "a@" fails because 2 < 2 is false.
    return std::count(address.begin(), address.end(), '@') == 1 && at > 0 && at + 1 < address.size();
}

void CheckServerName(const char* label, const std::string& name, std::vector<std::string>& warnings)
{
    if (name.find(' ') != std::string::npos)
        warnings.push_back(std::string(label) + " \"" + name + "\" holds a blank: a server name has none.");
}

} // namespace

std::vector<std::string> AccountWarnings(const FileSettings& values)
{
    std::vector<std::string> warnings;
    if (!LooksLikeAnAddress(values.fromEmail))
        warnings.push_back("Your email address should have one \"@\" with text on both sides, like name@example.org.");
    CheckServerName("Pop Server", values.popServer, warnings);
    CheckServerName("SMTP address", values.smtpServer, warnings);
    if (values.smtpAuth && values.smtpSecurity == TSecurity::None)
        warnings.push_back("\"Server requires login\" needs TLS or STARTTLS for SMTP: the password never goes out in "
                           "plain text, so sending fails until one is chosen.");
    return warnings;
}

} // namespace settings
