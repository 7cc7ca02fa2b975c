#pragma once
// The settings file "pvsetup.ini": one line per setting, key + "=#" + value, CR LF.
// The key is found at the very start of the line in any case; the value is everything
// after the first "#" (the whole line when there is none), case and blanks kept.
#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr const char* kSettingsFileName = "pvsetup.ini";
inline constexpr const char* kSettingsBackupName = "pvsetup.bak";

// In the order the file lists them.
enum class SettingKey { FromEmail, PopServer, SmtpServer, IspUserName, IspPassword, DeleteFromServer };

std::string_view KeyText(SettingKey key);

struct SettingsLine {
    SettingKey key;
    std::string value;
};

// What one line of the file sets; nothing for a line that starts with no known key.
std::optional<SettingsLine> ParseSettingsLine(std::string_view line);

// Only exactly "Y" ticks the box.
bool FlagFromValue(std::string_view value);

// The values the file holds; the password never goes into it.
struct FileSettings {
    std::string fromEmail;
    std::string popServer;
    std::string smtpServer;
    std::string ispUserName;
    bool deleteFromServer = false;
};

// Appends key + "=#" + value + CR LF.
void WriteSettingsLine(std::string& file, std::string_view key, std::string_view value);

// The six lines in file order, the password line empty.
std::string SettingsFileText(const FileSettings& values);

} // namespace settings
