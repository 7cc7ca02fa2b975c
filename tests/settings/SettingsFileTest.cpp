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
    ASSERT_EQ(parsed.has_value(), GetParam().key.has_value());
    if (!parsed)
        return;
    EXPECT_EQ(parsed->key, *GetParam().key);
    EXPECT_EQ(parsed->value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    , ParseSettingsLineTest,
    testing::Values(
        LineCase{"FromEmail", "[FROMEMAIL]=#me@example.org", SettingKey::FromEmail, "me@example.org"},
        LineCase{"PopServer", "[POPSERVER]=#pop.example.org", SettingKey::PopServer, "pop.example.org"},
        LineCase{"SmtpServer", "[SMTPSERVER]=#relay7", SettingKey::SmtpServer, "relay7"},
        LineCase{"IspUserName", "[ISPUSERNAME]=#jo", SettingKey::IspUserName, "jo"},
        LineCase{"IspPassword", "[ISPPASSWORD]=#", SettingKey::IspPassword, ""},
        LineCase{"DeleteFromServer", "[DELETEFROMSERVER]=#Y", SettingKey::DeleteFromServer, "Y"},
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
    const settings::FileSettings values{" me@example.org", "pop#1", "relay7 ", "Jo", true};
    EXPECT_EQ(settings::SettingsFileText(values), "[FROMEMAIL]=# me@example.org\r\n"
                                                  "[POPSERVER]=#pop#1\r\n"
                                                  "[SMTPSERVER]=#relay7 \r\n"
                                                  "[ISPUSERNAME]=#Jo\r\n"
                                                  "[ISPPASSWORD]=#\r\n"
                                                  "[DELETEFROMSERVER]=#Y\r\n");
    EXPECT_EQ(settings::SettingsFileText({}), "[FROMEMAIL]=#\r\n"
                                              "[POPSERVER]=#\r\n"
                                              "[SMTPSERVER]=#\r\n"
                                              "[ISPUSERNAME]=#\r\n"
                                              "[ISPPASSWORD]=#\r\n"
                                              "[DELETEFROMSERVER]=#N\r\n");
}

TEST(SettingsFileTextTest, WrittenFileReadsBackToTheSameValues)
{
    const settings::FileSettings values{"a#b", " x ", "[SMTPSERVER]", "=#", false};
    std::vector<std::pair<SettingKey, std::string>> reread;
    for (const std::string& line : platform::SplitLines(settings::SettingsFileText(values))) {
        const std::optional<settings::SettingsLine> parsed = settings::ParseSettingsLine(line);
        ASSERT_TRUE(parsed.has_value()) << line;
        reread.emplace_back(parsed->key, parsed->value);
    }
    EXPECT_EQ(reread, (std::vector<std::pair<SettingKey, std::string>>{{SettingKey::FromEmail, "a#b"},
                                                                       {SettingKey::PopServer, " x "},
                                                                       {SettingKey::SmtpServer, "[SMTPSERVER]"},
                                                                       {SettingKey::IspUserName, "=#"},
                                                                       {SettingKey::IspPassword, ""},
                                                                       {SettingKey::DeleteFromServer, "N"}}));
}

} // namespace
