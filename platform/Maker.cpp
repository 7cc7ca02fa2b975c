/*
 * Exposes values fixed at build time; a page path must bring its own leading slash.
 */
#include "platform/Maker.h"

namespace platform {

std::string MakerWebHost()
{
    return VP_MAKER_WEB_HOST;
}

std::string MakerContactMailbox()
{
    return VP_MAKER_CONTACT;
}

std::string MakerPageUrl(const std::string& path)
{
    return "http://" + MakerWebHost() + path;
}

} // namespace platform
