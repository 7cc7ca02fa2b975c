/*
 * Runs string helpers against tables of input and expected output. The trimming helpers change the
 * string they are given, so the test hands them copies, while the shifting helper returns its
 * result. The rows include empty input, tabs, NUL and bytes above 127, which show up a helper that
 * takes other white space for a blank or stops at a NUL.
 */
#include "settings/TextRoutines.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::string_literals;

namespace {

struct BlanksCase {
    const char* name;
    std::string text;
    std::string trimmed;  // after TrimTrailingBlanks
    std::string stripped; // after StripLeadingBlanks
};

class BlanksTest : public testing::TestWithParam<BlanksCase> {};

TEST_P(BlanksTest, OnlySpacesAtTheRightEndGo)
{
    std::string trimmed = GetParam().text;
    TrimTrailingBlanks(trimmed);
    EXPECT_EQ(trimmed, GetParam().trimmed);

    // Starts again from the row's text, so this check does not depend on what the first helper
    // removed.
    std::string stripped = GetParam().text;
    StripLeadingBlanks(stripped);
    EXPECT_EQ(stripped, GetParam().stripped);
}

// Row names must be unique and made of letters, digits or underscores, or GoogleTest rejects them.
// The NUL row needs the s suffix: a plain literal would end at the NUL and leave a single blank.
INSTANTIATE_TEST_SUITE_P(, BlanksTest,
                         testing::Values(BlanksCase{"Empty", "", "", ""},
                                         BlanksCase{"OnlyBlanks", "   ", "", ""},
                                         BlanksCase{"BlanksBothEnds", "  Mon, 3 Jun  ", "  Mon, 3 Jun", "Mon, 3 Jun  "},
                                         BlanksCase{"InnerBlanksStay", "a  b", "a  b", "a  b"},
                                         BlanksCase{"TabsAreNotBlanks", "\t a \t", "\t a \t", "\t a \t"},
                                         BlanksCase{"TabBehindTheBlanks", "  \tx\t  ", "  \tx\t", "\tx\t  "},
                                         BlanksCase{"NulIsNotABlank", " \0 "s, " \0"s, "\0 "s}),
                         [](const testing::TestParamInfo<BlanksCase>& row) { return row.param.name; });

struct ShiftCase {
    const char* name;
    std::string text;
    std::string shifted;
};

class ShiftCharsDownTest : public testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftCharsDownTest, EveryByteOneLowerWithZeroWrappingTo255)
{
    EXPECT_EQ(ShiftCharsDown(GetParam().text), GetParam().shifted);
}

// In ZeroWrapsTo255 the bytes 61 00 62 become 60 FF 61. The expected literal is split because the
// a would otherwise be read as one more hex digit of \xff.
INSTANTIATE_TEST_SUITE_P(, ShiftCharsDownTest,
                         testing::Values(ShiftCase{"Empty", "", ""},
                                         ShiftCase{"Letters", "tfdsfu", "secret"},
                                         ShiftCase{"BlankFromBang", "!b!", " a "},
                                         ShiftCase{"OneToZero", "\x01"s, "\0"s},
                                         ShiftCase{"ZeroWrapsTo255", "a\0b"s, "`\xff" "a"s},
                                         ShiftCase{"HighBytes", "\xff\x81", "\xfe\x80"}),
                         [](const testing::TestParamInfo<ShiftCase>& row) { return row.param.name; });

} // namespace
