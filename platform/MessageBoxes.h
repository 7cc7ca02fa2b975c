#pragma once
// The program's message boxes: the standard error box, warnings the user dismisses,
// and questions answered Yes or No. Tests answer every one of them through one seam
// instead of a modal window.
#include <functional>
#include <string>

namespace platform {

enum class TBoxKind { Error, Warning, Question };

// The application's standard error message box.
void ShowErrorBox(const std::string& message);
// A warning that only informs: dismissing it changes nothing.
void ShowWarningBox(const std::string& message);
// Buttons Yes and No, No being the one Enter presses; true for Yes.
bool AskYesNo(const std::string& question);

// Test seam: every box goes to the handler instead of the screen. Its result answers a
// question (true for Yes) and is ignored for the other kinds. nullptr restores the
// real boxes.
using TBoxHandler = std::function<bool(TBoxKind kind, const std::string& text)>;
void SetMessageBoxHandlerForTesting(TBoxHandler handler);

} // namespace platform
