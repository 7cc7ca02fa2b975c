#pragma once
// The settings file "pvsetup.ini": one line per setting, key + "=#" + value, CR LF.
// The key is found at the very start of the line in any case; the value is everything
// after the first "#" (the whole line when there is none), case and blanks kept.
//
// After the six lines of the account come the connection settings, each only when it
// differs from its default, so that a file with the defaults is the six lines alone:
// the security of each server ("TLS" or "STARTTLS"; none by default), its port (when
// not the default of that security), the SMTP login flag ("Y"), and a pinned
// certificate fingerprint per server (set in the file only). A value the reader does
// not know counts as the default.
#include "transport/socket/Security.h"

#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr const char* kSettingsFileName = "pvsetup.ini";
inline constexpr const char* kSettingsBackupName = "pvsetup.bak";

// In the order the file lists them.
enum class SettingKey {
    FromEmail, PopServer, SmtpServer, IspUserName, IspPassword, DeleteFromServer,
    PopSecurity, PopPort, SmtpSecurity, SmtpPort, SmtpAuth, PopFingerprint, SmtpFingerprint,
};

std::string_view KeyText(SettingKey key);

struct SettingsLine {
    SettingKey key;
    std::string value;
};

// What one line of the file sets; nothing for a line that starts with no known key.
std::optional<SettingsLine> ParseSettingsLine(std::string_view line);

// Only exactly "Y" ticks the box.
bool FlagFromValue(std::string_view value);

// The ports each security choice uses unless another is set: 110, 995 and 110 for
// POP3 (RFC 8314 section 7, RFC 2595); 25, 465 and 587 for SMTP (RFC 8314, RFC 6409).
int DefaultPopPort(TSecurity security);
int DefaultSmtpPort(TSecurity security);

// "TLS" and "STARTTLS" in any letter case; any other value is the default, None.
TSecurity SecurityFromValue(std::string_view value);
// "None", "TLS" or "STARTTLS".
std::string_view SecurityText(TSecurity security);
// A port in decimal from 1 to 65535, nothing before or after it.
std::optional<int> PortFromValue(std::string_view value);
// The value when it is a SHA-256 fingerprint (64 hex digits; colons, blanks and letter
// case free), else "" (no pin).
std::string FingerprintFromValue(std::string_view value);

// The values the file holds; the password never goes into it.
struct FileSettings {
    std::string fromEmail;
    std::string popServer;
    std::string smtpServer;
    std::string ispUserName;
    bool deleteFromServer = false;
    TSecurity popSecurity = TSecurity::None;
    int popPort = DefaultPopPort(TSecurity::None);
    TSecurity smtpSecurity = TSecurity::None;
    int smtpPort = DefaultSmtpPort(TSecurity::None);
    bool smtpAuth = false;
    std::string popFingerprint{};
    std::string smtpFingerprint{};
};

// Appends key + "=#" + value + CR LF.
void WriteSettingsLine(std::string& file, std::string_view key, std::string_view value);

// The six lines in file order, the password line empty, then each connection setting
// that differs from its default.
std::string SettingsFileText(const FileSettings& values);

} // namespace settings
