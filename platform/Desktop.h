#pragma once
// The desktop around the program: the browser, the file manager and the beep.
#include <string>

namespace platform {

// Both go to the desktop's default handler; the outcome is not reported.
void OpenUrl(const std::string& url);
void OpenFolder(const std::string& name);

void Beep();
// How many times Beep() has sounded since start (tests count beeps).
int BeepCount();

} // namespace platform
