#pragma once
// Names in the working folder. The program writes names like "incoming\1.dat" and
// compares file names without regard to case, as mail stores on other systems do;
// Linux file systems are case-sensitive, so every name goes through Resolve().
#include <filesystem>
#include <string>

namespace platform {

// Maps a name relative to the working folder ("\" or "/" between components) onto
// existing entries, matching each component without regard to ASCII case. Components
// that do not exist yet are kept as written. A name starting with "/" is a full path
// and is matched the same way from the root.
std::filesystem::path Resolve(const std::string& name);

bool FileExists(const std::string& name);
bool FolderExists(const std::string& name);
// Creates one folder; false when it exists already or cannot be made.
bool CreateFolder(const std::string& name);
// Both return false on failure and never throw.
bool DeleteFile(const std::string& name);
bool RenameFile(const std::string& from, const std::string& to);

} // namespace platform
