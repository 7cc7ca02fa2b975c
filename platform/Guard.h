#pragma once
// Every event handler runs its body through Guarded(): an error that escapes is shown
// in the application's error box and the program carries on. Exceptions must never
// unwind through Qt's signal machinery.
#include "platform/MessageBoxes.h"

#include <functional>

namespace platform {

void Guarded(const std::function<void()>& body);

// Wraps a handler so that a Qt connection calls it guarded.
template <typename Handler>
auto GuardedSlot(Handler handler)
{
    return [handler](auto&&...) { Guarded(handler); };
}

} // namespace platform
