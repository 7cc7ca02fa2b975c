#pragma once
// Every event handler runs its body through Guarded(): an error that escapes is shown
// in the application's error box and the program carries on. Exceptions must never
// unwind through Qt's signal machinery.
#include <functional>
#include <string>

namespace platform {

// The application's standard error message box.
void ShowErrorBox(const std::string& message);
// Test seam: replaces the message box (nullptr restores it).
void SetErrorBoxHandlerForTesting(std::function<void(const std::string&)> handler);

void Guarded(const std::function<void()>& body);

// Wraps a handler so that a Qt connection calls it guarded.
template <typename Handler>
auto GuardedSlot(Handler handler)
{
    return [handler](auto&&...) { Guarded(handler); };
}

} // namespace platform
