#pragma once
// Where the program keeps its files. Every name it reads or writes is relative to the
// current folder, so the program first moves into its own folder: started from a
// desktop menu, the current folder is the home folder or "/".
#include <filesystem>
#include <functional>

namespace platform {

// An environment variable's value, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;
const char* ProcessEnvironment(const char* name);

// $VELMORA_HOME when it is set and not empty, else "VelmoraPostvane" in the user's home
// folder ($HOME, else the home folder of the account).
std::filesystem::path ChooseWorkingFolder(const EnvironmentLookup& environment);
// Makes the folder, with its parents, when it is missing, and makes it the current
// folder; throws platform::Exception naming the folder when either fails.
void EnterWorkingFolder(const std::filesystem::path& folder);

} // namespace platform
