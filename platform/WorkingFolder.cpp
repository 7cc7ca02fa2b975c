/*
 * Chooses the program's folder, then creates and enters it in a separate step. The choice only
 * reads its inputs, through a lookup function that the caller supplies; EnterWorkingFolder alone
 * touches the disk and changes the current folder of the whole process.
 */
#include "platform/WorkingFolder.h"

#include "platform/Exception.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

bool IsSet(const char* value)
{
    return value != nullptr && *value != '\0';
}

// A session without HOME (a service manager's, a bare su) still has an account.
fs::path AccountHomeFolder()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes then serve.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An account without an entry gives 0 and a null result, so both are tested. The text of
    // pw_dir lies in buffer, and the returned path copies it in time.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || !IsSet(found->pw_dir))
        throw Exception("No home folder is known for this account; set VELMORA_HOME.");
    return found->pw_dir;
}

} // namespace

const char* ProcessEnvironment(const char* name)
{
    return std::getenv(name);
}

fs::path ChooseWorkingFolder(const EnvironmentLookup& environment)
{
    if (const char* chosen = environment("VELMORA_HOME"); IsSet(chosen))
        return chosen;
    const char* home = environment("HOME");
    return (IsSet(home) ? fs::path(home) : AccountHomeFolder()) / "VelmoraPostvane";
}

void EnterWorkingFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec)
        fs::current_path(folder, ec);
    if (ec)
        throw Exception("Cannot use the folder " + folder.string() + ": " + ec.message());
}

} // namespace platform
