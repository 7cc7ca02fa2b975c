#include "settings/SettingsFile.h"

#include <array>

namespace settings {
namespace {

constexpr std::array kKeys{SettingKey::FromEmail,   SettingKey::PopServer,   SettingKey::SmtpServer,
                           SettingKey::IspUserName, SettingKey::IspPassword, SettingKey::DeleteFromServer};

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
    }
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
    WriteSettingsLine(file, KeyText(SettingKey::IspPassword), "");
    WriteSettingsLine(file, KeyText(SettingKey::DeleteFromServer), values.deleteFromServer ? "Y" : "N");
    return file;
}

} // namespace settings
