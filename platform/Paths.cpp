/*
 * Finds the real entry behind a name on a case-sensitive file system, then runs the file operation
 * on that path. Resolve() splits the name and passes each part to MatchEntry(), which searches the
 * folder matched so far. The operations take error codes and report failure through their results.
 */
#include "platform/Paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // Only ASCII letters are folded; all other bytes must be equal, whatever the
               // locale.
               auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
               return lower(x) == lower(y);
           });
}

std::vector<std::string> Components(const std::string& name)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : name) {
        if (c == '\\' || c == '/') {
            // Doubled, leading and trailing separators yield no empty parts: "/incoming//1.dat"
            // gives "incoming" and "1.dat".
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

// The entry of `folder` whose name matches `component`: the exact one first, then
// the first that matches without regard to case, else the component as written.
fs::path MatchEntry(const fs::path& folder, const std::string& component)
{
    const fs::path exact = folder / component;
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link still counts as the exact
    // entry.
    if (component == "." || component == ".." || fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    // An empty folder path means the working folder, which has to be opened as ".". If the folder
    // is missing or unreadable, ec ends the loop and the component stays as written.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (SameNameIgnoringCase(entry, component))
            return folder / entry;
    }
    return exact;
}

} // namespace

fs::path Resolve(const std::string& name)
{
    // A full path (a file the user picked in a dialog) keeps its root.
    fs::path result = !name.empty() && name.front() == '/' ? fs::path("/") : fs::path();
    // With a folder "incoming" on disk, "INCOMING\1.dat" becomes "incoming/1.dat", whether or not
    // the file exists yet.
    for (const std::string& component : Components(name))
        result = MatchEntry(result, component);
    return result;
}

bool FileExists(const std::string& name)
{
    std::error_code ec;
    return fs::is_regular_file(Resolve(name), ec);
}

bool FolderExists(const std::string& name)
{
    std::error_code ec;
    return fs::is_directory(Resolve(name), ec);
}

bool CreateFolder(const std::string& name)
{
    std::error_code ec;
    return fs::create_directory(Resolve(name), ec);
}

bool DeleteFile(const std::string& name)
{
    std::error_code ec;
    return fs::remove(Resolve(name), ec);
}

bool RenameFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::rename(Resolve(from), Resolve(to), ec);
    return !ec;
}

} // namespace platform
