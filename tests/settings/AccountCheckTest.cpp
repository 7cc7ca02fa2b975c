/*
 * Checks the warnings given for doubtful account values. Each row holds a set of values and a
 * piece of each expected warning; the test asks for the warnings and compares number, order and
 * wording. The address needs exactly one "@" with text on both sides, and a server name with a
 * blank in it is pointed out, while an empty one is not.
 */
#include "settings/AccountCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

struct CheckCase {
    const char* name;
    settings::FileSettings values;
    std::vector<std::string> warnings; // a piece of each warning, in order
};

class AccountCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(AccountCheckTest, PointsOutEachDoubtfulValue)
{
    const std::vector<std::string> warnings = settings::AccountWarnings(GetParam().values);
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(warnings.size(), GetParam().warnings.size()) << testing::PrintToString(warnings);
    for (size_t i = 0; i < warnings.size(); ++i)
        EXPECT_THAT(warnings[i], testing::HasSubstr(GetParam().warnings[i]));
}

const char* const kAddress = "Your email address should have one \"@\"";

settings::FileSettings Account(std::string address, std::string pop = "pop.example.org",
                               std::string smtp = "smtp.example.org")
{
    // The user name and the delete flag are the same in all rows, which vary the address and the
    // two servers.
    return {std::move(address), std::move(pop), std::move(smtp), "jo", false};
}

// The last row fixes the order: address first, then the POP server, then the SMTP server. Blanks
// around the address bring no warning, but a single trailing blank in a server name does.
INSTANTIATE_TEST_SUITE_P(
    , AccountCheckTest,
    testing::Values(
        CheckCase{"AllRight", Account("me@example.org"), {}},
        CheckCase{"BlanksAroundTheAddressAreText", Account(" me@example.org "), {}},
        CheckCase{"EmptyServersAreNoBlanks", Account("me@example.org", "", ""), {}},
        CheckCase{"EmptyAddress", Account(""), {kAddress}},
        CheckCase{"NoAt", Account("me.example.org"), {kAddress}},
        CheckCase{"TwoAts", Account("me@home@example.org"), {kAddress}},
        CheckCase{"NothingBeforeTheAt", Account("@example.org"), {kAddress}},
        CheckCase{"NothingAfterTheAt", Account("me@"), {kAddress}},
        CheckCase{"BlankInThePopServer", Account("me@example.org", "pop example.org"),
                  {"Pop Server \"pop example.org\" holds a blank"}},
        CheckCase{"TrailingBlankInTheSmtpServer", Account("me@example.org", "pop.example.org", "smtp.example.org "),
                  {"SMTP address \"smtp.example.org \" holds a blank"}},
        CheckCase{"EverythingAtOnce", Account("me", " pop", "smtp "), {kAddress, "Pop Server", "SMTP address"}}),
    [](const testing::TestParamInfo<CheckCase>& row) { return row.param.name; });

} // namespace
