/*
 * Runs a handler body and turns whatever it throws into an error box.
 */
#include "platform/Guard.h"

#include <exception>

namespace platform {

void Guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        ShowErrorBox(error.what());
    } catch (...) {
        ShowErrorBox("Unknown error");
    }
}

} // namespace platform
