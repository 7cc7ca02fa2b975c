#pragma once
// What looks wrong in the account values that are about to be saved. Nothing is
// refused: the user is told, and the values are saved as they are.
#include "settings/SettingsFile.h"

#include <string>
#include <vector>

namespace settings {

// One sentence per doubt, in the order of the window's fields; none when all look right.
std::vector<std::string> AccountWarnings(const FileSettings& values);

} // namespace settings
