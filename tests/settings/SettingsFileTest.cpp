/*
 * Checks the text format of the settings file in both directions. Lines are parsed into a key and
 * a value, values are turned into a flag, a security, a port or a fingerprint, and a whole set of
 * settings is written out as text. One test joins the directions by splitting written text into
 * lines and parsing them again. Six lines are always written in a fixed order, with the password
 * line empty, and connection lines follow where a setting differs from its default. A value that
 * can't be understood reads as the default and is not an error.
 */
#include "platform/TextFile.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using settings::SettingKey;

struct LineCase {
    const char* name;
    std::string line;
    std::optional<SettingKey> key; // nothing: the line changes no setting
    std::string value;
};

class ParseSettingsLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ParseSettingsLineTest, KeyAtTheStartInAnyCaseValueAfterTheFirstHash)
{
    const std::optional<settings::SettingsLine> parsed = settings::ParseSettingsLine(GetParam().line);
    // Once this passes, either both sides hold a key or neither does, so after the early return
    // both can be dereferenced.
    ASSERT_EQ(parsed.has_value(), GetParam().key.has_value());
    if (!parsed)
        return;
    EXPECT_EQ(parsed->key, *GetParam().key);
    EXPECT_EQ(parsed->value, GetParam().value);
}

// The value starts after the first hash, whatever stands between it and the key:
// "[POPSERVER]=#a#b" gives "a#b" and "[smtpserver] #relay7" gives "relay7". Without a hash the
// value is the whole line, key included. The key must stand at the very start with both brackets,
// so one blank before it makes the line change nothing.
INSTANTIATE_TEST_SUITE_P(
    , ParseSettingsLineTest,
    testing::Values(
        LineCase{"FromEmail", "[FROMEMAIL]=#me@example.org", SettingKey::FromEmail, "me@example.org"},
        LineCase{"PopServer", "[POPSERVER]=#pop.example.org", SettingKey::PopServer, "pop.example.org"},
        LineCase{"SmtpServer", "[SMTPSERVER]=#relay7", SettingKey::SmtpServer, "relay7"},
        LineCase{"IspUserName", "[ISPUSERNAME]=#jo", SettingKey::IspUserName, "jo"},
        LineCase{"IspPassword", "[ISPPASSWORD]=#", SettingKey::IspPassword, ""},
        LineCase{"DeleteFromServer", "[DELETEFROMSERVER]=#Y", SettingKey::DeleteFromServer, "Y"},
        LineCase{"PopSecurity", "[POPSECURITY]=#TLS", SettingKey::PopSecurity, "TLS"},
        LineCase{"PopPort", "[POPPORT]=#995", SettingKey::PopPort, "995"},
        LineCase{"SmtpSecurity", "[SMTPSECURITY]=#STARTTLS", SettingKey::SmtpSecurity, "STARTTLS"},
        LineCase{"SmtpPort", "[smtpport]=#587", SettingKey::SmtpPort, "587"},
        LineCase{"SmtpAuth", "[SMTPAUTH]=#Y", SettingKey::SmtpAuth, "Y"},
        LineCase{"PopFingerprint", "[POPFINGERPRINT]=#ab:cd", SettingKey::PopFingerprint, "ab:cd"},
        LineCase{"SmtpFingerprint", "[SMTPFINGERPRINT]=#ab", SettingKey::SmtpFingerprint, "ab"},
        LineCase{"KeyInLowerCaseValueKeepsCase", "[fromemail]=#Relay7", SettingKey::FromEmail, "Relay7"},
        LineCase{"KeyInMixedCase", "[IspUserName]=#Jo", SettingKey::IspUserName, "Jo"},
        LineCase{"HashInTheValueKept", "[POPSERVER]=#a#b", SettingKey::PopServer, "a#b"},
        LineCase{"CharactersBeforeTheHashIgnored", "[smtpserver] #relay7", SettingKey::SmtpServer, "relay7"},
        LineCase{"NoHashGivesTheWholeLine", "[SMTPSERVER]relay7", SettingKey::SmtpServer, "[SMTPSERVER]relay7"},
        LineCase{"BareKeyGivesItself", "[FROMEMAIL]", SettingKey::FromEmail, "[FROMEMAIL]"},
        LineCase{"BlanksAtBothEndsOfTheValueKept", "[ISPUSERNAME]=# jo ", SettingKey::IspUserName, " jo "},
        LineCase{"EmptyValue", "[FROMEMAIL]=#", SettingKey::FromEmail, ""},
        LineCase{"EightBitBytesKept", "[fromemail]=#J\xe9r\xf4me", SettingKey::FromEmail, "J\xe9r\xf4me"},
        LineCase{"BlankBeforeTheKey", " [FROMEMAIL]=#x", std::nullopt, ""},
        LineCase{"EmptyLine", "", std::nullopt, ""},
        LineCase{"UnknownKey", "[REPLYTO]=#x", std::nullopt, ""},
        LineCase{"KeyCutShort", "[FROMEMAIL=#x", std::nullopt, ""},
        LineCase{"KeyWithoutBrackets", "FROMEMAIL=#x", std::nullopt, ""},
        LineCase{"KeyOnlyInsideTheLine", "x[FROMEMAIL]=#x", std::nullopt, ""}),
    [](const testing::TestParamInfo<LineCase>& row) { return row.param.name; });

struct FlagCase {
    const char* name;
    std::string value;
    bool ticked;
};

class FlagFromValueTest : public testing::TestWithParam<FlagCase> {};

// Letter case counts here, unlike in the keys: "y" and "YES" leave the flag off, and so does a
// blank on either side of the "Y".
TEST_P(FlagFromValueTest, OnlyExactlyYTicks)
{
    EXPECT_EQ(settings::FlagFromValue(GetParam().value), GetParam().ticked);
}

INSTANTIATE_TEST_SUITE_P(, FlagFromValueTest,
                         testing::Values(FlagCase{"UpperY", "Y", true}, FlagCase{"LowerY", "y", false},
                                         FlagCase{"Yes", "YES", false}, FlagCase{"BlankBefore", " Y", false},
                                         FlagCase{"BlankAfter", "Y ", false}, FlagCase{"N", "N", false},
                                         FlagCase{"Empty", "", false}),
                         [](const testing::TestParamInfo<FlagCase>& row) { return row.param.name; });

TEST(SettingsFileTextTest, SixLinesInFixedOrderPasswordLineEmpty)
{
    // Blanks and hashes go into the file as they are, without trimming or escaping, which works
    // because the reader looks for the first hash only.
    const settings::FileSettings values{" me@example.org", "pop#1", "relay7 ", "Jo", true};
    EXPECT_EQ(settings::SettingsFileText(values), "[FROMEMAIL]=# me@example.org\r\n"
                                                  "[POPSERVER]=#pop#1\r\n"
                                                  "[SMTPSERVER]=#relay7 \r\n"
                                                  "[ISPUSERNAME]=#Jo\r\n"
                                                  "[ISPPASSWORD]=#\r\n"
                                                  "[DELETEFROMSERVER]=#Y\r\n");
    // Empty settings still give the six lines, and a flag that is off is written as "N" instead of
    // being left out.
    EXPECT_EQ(settings::SettingsFileText({}), "[FROMEMAIL]=#\r\n"
                                              "[POPSERVER]=#\r\n"
                                              "[SMTPSERVER]=#\r\n"
                                              "[ISPUSERNAME]=#\r\n"
                                              "[ISPPASSWORD]=#\r\n"
                                              "[DELETEFROMSERVER]=#N\r\n");
}

TEST(SettingsFileTextTest, WrittenFileReadsBackToTheSameValues)
{
    // Values picked to look like the format itself. The user name "=#" is written as
    // "[ISPUSERNAME]=#=#"; the first hash ends the key part, and "=#" comes back.
    const settings::FileSettings values{"a#b", " x ", "[SMTPSERVER]", "=#", false};
    std::vector<std::pair<SettingKey, std::string>> reread;
    for (const std::string& line : platform::SplitLines(settings::SettingsFileText(values))) {
        const std::optional<settings::SettingsLine> parsed = settings::ParseSettingsLine(line);
        // Stops at a line that does not parse, since the next statement dereferences the result.
        ASSERT_TRUE(parsed.has_value()) << line;
        reread.emplace_back(parsed->key, parsed->value);
    }
    // The password line reads back as an empty value and not as a missing line, which matters to a
    // reader that treats the two differently.
    EXPECT_EQ(reread, (std::vector<std::pair<SettingKey, std::string>>{{SettingKey::FromEmail, "a#b"},
                                                                       {SettingKey::PopServer, " x "},
                                                                       {SettingKey::SmtpServer, "[SMTPSERVER]"},
                                                                       {SettingKey::IspUserName, "=#"},
                                                                       {SettingKey::IspPassword, ""},
                                                                       {SettingKey::DeleteFromServer, "N"}}));
}

// One value is given to three readers. The port is empty where the value is no port, and the
// fingerprint flag tells whether the value is accepted as one.
struct ValueCase {
    const char* name;
    std::string value;
    TSecurity security;
    std::optional<int> port;
    bool fingerprint;
};

class ConnectionValueTest : public testing::TestWithParam<ValueCase> {};

// Each reader on the same value: what the security, port and fingerprint lines take.
TEST_P(ConnectionValueTest, UnknownValuesAreTheDefaults)
{
    EXPECT_EQ(settings::SecurityFromValue(GetParam().value), GetParam().security);
    EXPECT_EQ(settings::PortFromValue(GetParam().value), GetParam().port);
    // An accepted fingerprint comes back exactly as written, with its colons and letter case;
    // otherwise the result is an empty string.
    EXPECT_EQ(settings::FingerprintFromValue(GetParam().value), GetParam().fingerprint ? GetParam().value : "");
}

// 64 hex digits, two before the colon and 62 after it, in both letter cases. The colon is not
// counted, so dropping the first character in the last row leaves 63 digits and the value is
// refused.
const std::string kFingerprint = "AB:" + std::string(62, 'c');

// Security names match in any letter case but not with a blank added, so "TLS " means None. Ports
// run from 1 to 65535 in digits alone: 0, 65536, "+25" and " 25" all give no port.
INSTANTIATE_TEST_SUITE_P(
    , ConnectionValueTest,
    testing::Values(ValueCase{"Tls", "TLS", TSecurity::Tls, std::nullopt, false},
                    ValueCase{"StartTlsAnyCase", "StartTls", TSecurity::StartTls, std::nullopt, false},
                    ValueCase{"NoneWritten", "None", TSecurity::None, std::nullopt, false},
                    ValueCase{"TlsWithABlank", "TLS ", TSecurity::None, std::nullopt, false},
                    ValueCase{"Ssl", "SSL", TSecurity::None, std::nullopt, false},
                    ValueCase{"Port", "995", TSecurity::None, 995, false},
                    ValueCase{"HighestPort", "65535", TSecurity::None, 65535, false},
                    ValueCase{"PortZero", "0", TSecurity::None, std::nullopt, false},
                    ValueCase{"PortTooHigh", "65536", TSecurity::None, std::nullopt, false},
                    ValueCase{"PortWithSign", "+25", TSecurity::None, std::nullopt, false},
                    ValueCase{"PortWithABlank", " 25", TSecurity::None, std::nullopt, false},
                    ValueCase{"Empty", "", TSecurity::None, std::nullopt, false},
                    ValueCase{"Fingerprint", kFingerprint, TSecurity::None, std::nullopt, true},
                    ValueCase{"FingerprintCutShort", kFingerprint.substr(1), TSecurity::None, std::nullopt, false}),
    [](const testing::TestParamInfo<ValueCase>& row) { return row.param.name; });

// Each connection setting after the six lines, only when it differs from its default;
// a port against the default of the security chosen with it.
TEST(SettingsFileTextTest, ConnectionLinesOnlyWhereTheyDifferFromTheDefaults)
{
    const std::string six = settings::SettingsFileText({});
    settings::FileSettings values;
    values.popSecurity = TSecurity::Tls;
    // 995 is the default of the TLS chosen above, so no port line is expected for POP.
    values.popPort = 995;
    values.smtpSecurity = TSecurity::StartTls;
    // 25 is the default without security, but STARTTLS was chosen and its default is 587, so the
    // port must be written. Left out, it would be read back as 587.
    values.smtpPort = 25;
    values.smtpAuth = true;
    values.popFingerprint = kFingerprint;
    EXPECT_EQ(settings::SettingsFileText(values), six + "[POPSECURITY]=#TLS\r\n"
                                                        "[SMTPSECURITY]=#STARTTLS\r\n"
                                                        "[SMTPPORT]=#25\r\n"
                                                        "[SMTPAUTH]=#Y\r\n"
                                                        "[POPFINGERPRINT]=#" + kFingerprint + "\r\n");
    settings::FileSettings typedPort;
    // The security stays None with its default of 110, so the port line stands alone, without a
    // security line.
    typedPort.popPort = 2110;
    EXPECT_EQ(settings::SettingsFileText(typedPort), six + "[POPPORT]=#2110\r\n");
}

TEST(SettingsFileTextTest, DefaultPortsOfEachSecurity)
{
    // For POP, STARTTLS begins on the plain port and shares 110 with None, while TLS has a port of
    // its own. For SMTP the three choices have three different ports.
    EXPECT_EQ(settings::DefaultPopPort(TSecurity::None), 110);
    EXPECT_EQ(settings::DefaultPopPort(TSecurity::Tls), 995);
    EXPECT_EQ(settings::DefaultPopPort(TSecurity::StartTls), 110);
    EXPECT_EQ(settings::DefaultSmtpPort(TSecurity::None), 25);
    EXPECT_EQ(settings::DefaultSmtpPort(TSecurity::Tls), 465);
    EXPECT_EQ(settings::DefaultSmtpPort(TSecurity::StartTls), 587);
}

} // namespace
