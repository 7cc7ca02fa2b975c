#pragma once
// The maker's web site and contact mailbox, set when the program is built.
#include <string>

namespace platform {

std::string MakerWebHost();
std::string MakerContactMailbox();
// "http://" + host + path.
std::string MakerPageUrl(const std::string& path);

} // namespace platform
