/*
 * Turns lines of the settings file into keys and values, and a full set of values back into the
 * file's text, without touching the disk or the window. For reading, ParseSettingsLine only splits
 * a line; its caller then picks the conversion that fits the key, and that conversion decides what
 * a bad value becomes. For writing, SettingsFileText builds the complete file in one string. Both
 * directions take their keys from KeyText, so a key's spelling changes for both at once.
 */
#include "settings/SettingsFile.h"

#include "transport/mime/Ascii.h"
#include "transport/socket/TlsSession.h"

#include <array>
#include <charconv>

namespace settings {
namespace {

// ParseSettingsLine searches only this list, so a key left out of it is written but never
// recognized on reading. The closing bracket keeps one key from being the beginning of another, so
// the search order does not affect the match.
constexpr std::array kKeys{SettingKey::FromEmail,    SettingKey::PopServer,      SettingKey::SmtpServer,
                           SettingKey::IspUserName,  SettingKey::IspPassword,    SettingKey::DeleteFromServer,
                           SettingKey::PopSecurity,  SettingKey::PopPort,        SettingKey::SmtpSecurity,
                           SettingKey::SmtpPort,     SettingKey::SmtpAuth,       SettingKey::PopFingerprint,
                           SettingKey::SmtpFingerprint};

// ASCII only: the keys are ASCII, and the C library's toupper follows the locale
// (in a Turkish one "i" does not become "I").
char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithUpperCased(std::string_view line, std::string_view key)
{
    if (line.size() < key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (AsciiUpper(line[i]) != key[i])
            return false;
    return true;
}

// Only the first "#" separates: "[ISPUSERNAME]=#a#b" gives "a#b".
std::string_view ValueOf(std::string_view line)
{
    const size_t hash = line.find('#');
    return hash == std::string_view::npos ? line : line.substr(hash + 1);
}

} // namespace

std::string_view KeyText(SettingKey key)
{
    switch (key) {
    case SettingKey::FromEmail: return "[FROMEMAIL]";
    case SettingKey::PopServer: return "[POPSERVER]";
    case SettingKey::SmtpServer: return "[SMTPSERVER]";
    case SettingKey::IspUserName: return "[ISPUSERNAME]";
    case SettingKey::IspPassword: return "[ISPPASSWORD]";
    case SettingKey::DeleteFromServer: return "[DELETEFROMSERVER]";
    case SettingKey::PopSecurity: return "[POPSECURITY]";
    case SettingKey::PopPort: return "[POPPORT]";
    case SettingKey::SmtpSecurity: return "[SMTPSECURITY]";
    case SettingKey::SmtpPort: return "[SMTPPORT]";
    case SettingKey::SmtpAuth: return "[SMTPAUTH]";
    case SettingKey::PopFingerprint: return "[POPFINGERPRINT]";
    case SettingKey::SmtpFingerprint: return "[SMTPFINGERPRINT]";
    }
    // A key in kKeys needs a case above: every line starts with this empty text, so such a key
    // would match any line that reached it.
    return {};
}

std::optional<SettingsLine> ParseSettingsLine(std::string_view line)
{
    for (const SettingKey key : kKeys)
        if (StartsWithUpperCased(line, KeyText(key)))
            return SettingsLine{key, std::string(ValueOf(line))};
    return std::nullopt;
}

bool FlagFromValue(std::string_view value)
{
    return value == "Y";
}

int DefaultPopPort(TSecurity security)
{
    return security == TSecurity::Tls ? 995 : 110;
}

int DefaultSmtpPort(TSecurity security)
{
    switch (security) {
    case TSecurity::None: return 25;
    case TSecurity::Tls: return 465;
    case TSecurity::StartTls: return 587;
    }
    return 25;
}

TSecurity SecurityFromValue(std::string_view value)
{
    if (transport::EqualsIgnoringAsciiCase(value, "TLS"))
        return TSecurity::Tls;
    if (transport::EqualsIgnoringAsciiCase(value, "STARTTLS"))
        return TSecurity::StartTls;
    return TSecurity::None;
}

std::string_view SecurityText(TSecurity security)
{
    switch (security) {
    case TSecurity::None: return "None";
    case TSecurity::Tls: return "TLS";
    case TSecurity::StartTls: return "STARTTLS";
    }
    return "None";
}

std::optional<int> PortFromValue(std::string_view value)
{
    int port = 0;
    const char* end = value.data() + value.size();
    if (value.empty() || value.front() < '0' || value.front() > '9')
        return std::nullopt;
    // from_chars stops at the first character that is not a digit, so "995x" leaves stop before
    // end, and a number too large for int sets error. "65536" parses in full and is refused by the
    // range.
    const auto [stop, error] = std::from_chars(value.data(), end, port);
    if (error != std::errc() || stop != end || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

std::string FingerprintFromValue(std::string_view value)
{
    // The normalized form serves only as the test. The text is kept as it was written, so the next
    // save puts the same colons and letter case back.
    return NormalizeFingerprint(value) ? std::string(value) : std::string();
}

void WriteSettingsLine(std::string& file, std::string_view key, std::string_view value)
{
    file.append(key).append("=#").append(value).append("\r\n");
}

std::string SettingsFileText(const FileSettings& values)
{
    std::string file;
    WriteSettingsLine(file, KeyText(SettingKey::FromEmail), values.fromEmail);
    WriteSettingsLine(file, KeyText(SettingKey::PopServer), values.popServer);
    WriteSettingsLine(file, KeyText(SettingKey::SmtpServer), values.smtpServer);
    WriteSettingsLine(file, KeyText(SettingKey::IspUserName), values.ispUserName);
    // The setup window takes an empty value here as the sign to look in the secret store, so the
    // line is written even though it holds nothing.
    WriteSettingsLine(file, KeyText(SettingKey::IspPassword), "");
    WriteSettingsLine(file, KeyText(SettingKey::DeleteFromServer), values.deleteFromServer ? "Y" : "N");
    const auto writeIf = [&file](bool differs, SettingKey key, std::string_view value) {
        if (differs)
            WriteSettingsLine(file, KeyText(key), value);
    };
    // Each security line must stand before its port line: on loading, a changed choice can move
    // the port, and the port line then has the last word. TLS with port 995 writes no port line;
    // TLS with port 110 writes "[POPPORT]=#110".
    writeIf(values.popSecurity != TSecurity::None, SettingKey::PopSecurity, SecurityText(values.popSecurity));
    writeIf(values.popPort != DefaultPopPort(values.popSecurity), SettingKey::PopPort, std::to_string(values.popPort));
    writeIf(values.smtpSecurity != TSecurity::None, SettingKey::SmtpSecurity, SecurityText(values.smtpSecurity));
    writeIf(values.smtpPort != DefaultSmtpPort(values.smtpSecurity), SettingKey::SmtpPort,
            std::to_string(values.smtpPort));
    writeIf(values.smtpAuth, SettingKey::SmtpAuth, "Y");
    writeIf(!values.popFingerprint.empty(), SettingKey::PopFingerprint, values.popFingerprint);
    writeIf(!values.smtpFingerprint.empty(), SettingKey::SmtpFingerprint, values.smtpFingerprint);
    return file;
}

} // namespace settings
