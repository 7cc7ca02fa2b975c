// The settings file reader over any bytes as "pvsetup.ini": every line that names a
// setting gives exactly what follows its first "#", and the file that a save writes
// for the values read reads back to the same values. The connection lines are applied
// as the setup window applies them: a port still at its security's default follows
// the next security line.
#include "platform/TextFile.h"
#include "settings/SettingsFile.h"
#include "settings/TextRoutines.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using settings::SettingKey;

// Moves a port along with its security only while the port equals the old security's default; any
// other port counts as the user's choice and stays. Both references are changed in place, so each
// call builds on the lines read before it.
void Follow(TSecurity chosen, TSecurity& security, int& port, int (*defaultPort)(TSecurity))
{
    // This test needs the old security, so it comes before the assignment below. The other way
    // round, a port at the old default would no longer be recognised and would stay behind.
    if (port == defaultPort(security))
        port = defaultPort(chosen);
    security = chosen;
}

// Each line overwrites what an earlier line for the same key set, so the last one wins, and the
// order of port and security lines affects the result.
void Apply(const settings::SettingsLine& line, settings::FileSettings& values)
{
    switch (line.key) {
    case SettingKey::FromEmail: values.fromEmail = line.value; break;
    case SettingKey::PopServer: values.popServer = line.value; break;
    case SettingKey::SmtpServer: values.smtpServer = line.value; break;
    case SettingKey::IspUserName: values.ispUserName = line.value; break;
    // The password is shifted only to check its length and is not put into the values, so the
    // round trip does not cover it.
    case SettingKey::IspPassword:
        fuzz::Require(ShiftCharsDown(line.value).size() == line.value.size(), "shifted password changed length");
        break;
    case SettingKey::DeleteFromServer: values.deleteFromServer = settings::FlagFromValue(line.value); break;
    case SettingKey::PopSecurity:
        Follow(settings::SecurityFromValue(line.value), values.popSecurity, values.popPort, settings::DefaultPopPort);
        break;
    case SettingKey::SmtpSecurity:
        Follow(settings::SecurityFromValue(line.value), values.smtpSecurity, values.smtpPort,
               settings::DefaultSmtpPort);
        break;
    // A value that gives no port leaves the current one, which may be a default that an earlier
    // security line set.
    case SettingKey::PopPort: values.popPort = settings::PortFromValue(line.value).value_or(values.popPort); break;
    case SettingKey::SmtpPort: values.smtpPort = settings::PortFromValue(line.value).value_or(values.smtpPort); break;
    case SettingKey::SmtpAuth: values.smtpAuth = settings::FlagFromValue(line.value); break;
    case SettingKey::PopFingerprint: values.popFingerprint = settings::FingerprintFromValue(line.value); break;
    case SettingKey::SmtpFingerprint: values.smtpFingerprint = settings::FingerprintFromValue(line.value); break;
    }
}

void CheckLine(std::string_view line, const settings::SettingsLine& parsed)
{
    const std::string_view key = settings::KeyText(parsed.key);
    fuzz::Require(line.size() >= key.size(), "a key matched a shorter line");
    const size_t hash = line.find('#');
    // A line without "#" is expected whole as its value. With "key#a#b" the value is "a#b", and a
    // line that ends at its first "#" gives an empty one.
    const std::string_view value = hash == std::string_view::npos ? line : line.substr(hash + 1);
    fuzz::Require(parsed.value == value, "value is not what follows the first #");
}

// Starts from fresh defaults and skips lines that name no setting. The check flag turns on the
// comparison of each parsed line with its raw text.
settings::FileSettings ReadSettings(std::string_view file, bool check)
{
    settings::FileSettings values;
    for (const std::string& line : platform::SplitLines(file))
        if (const auto parsed = settings::ParseSettingsLine(line)) {
            if (check)
                CheckLine(line, *parsed);
            Apply(*parsed, values);
        }
    return values;
}

// The fields are listed by hand: a new setting is covered only once it is added both here and in
// Apply.
bool Same(const settings::FileSettings& a, const settings::FileSettings& b)
{
    return a.fromEmail == b.fromEmail && a.popServer == b.popServer && a.smtpServer == b.smtpServer
        && a.ispUserName == b.ispUserName && a.deleteFromServer == b.deleteFromServer
        && a.popSecurity == b.popSecurity && a.popPort == b.popPort && a.smtpSecurity == b.smtpSecurity
        && a.smtpPort == b.smtpPort && a.smtpAuth == b.smtpAuth && a.popFingerprint == b.popFingerprint
        && a.smtpFingerprint == b.smtpFingerprint;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const settings::FileSettings values = ReadSettings(file, true);
    const std::string saved = settings::SettingsFileText(values);
    // The second read starts from defaults again, so a saved port must stand where no later
    // security line moves it: a port equal to the starting security's default, written before a
    // different security, would read back changed.
    fuzz::Require(Same(ReadSettings(saved, false), values), "saved settings read back differently");
    return 0;
}
