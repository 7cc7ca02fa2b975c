// Quoted-printable text both ways: the exact lines for the rules of RFC 2045 section
// 6.7, lenient reading, and round trips of arbitrary bytes.
#include "transport/mime/QuotedPrintable.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

using transport::DecodeQuotedPrintable;
using transport::EncodeQuotedPrintable;

namespace {

// One row type serves both directions: the encoder suite feeds text and expects encoded, the
// decoder suite feeds encoded and expects text. The row lists stay apart because lenient input
// such as "a= \t\r\nb" decodes to "ab", which the encoder would never write that way.
struct QpCase {
    const char* name;
    std::string text;
    std::string encoded;
};

// A line holds 76 characters, and a soft break needs the last one for its "=". So k75 + "b" stays
// whole at 76, while k75 + "bc" breaks after the 75th into k75 + "=" and "bc".
const std::string k75(75, 'a');

} // namespace

class EncodeQuotedPrintableTest : public testing::TestWithParam<QpCase> {};

TEST_P(EncodeQuotedPrintableTest, GivesTheExactLines)
{
    EXPECT_EQ(EncodeQuotedPrintable(GetParam().text), GetParam().encoded);
}

// An escape is three characters and moves whole: 73 + "=3D" makes 76 and fits, but 74 + "=C3"
// would make 77, so the break goes before it.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeQuotedPrintableTest,
    testing::Values(
        QpCase{"Empty", "", ""},
        QpCase{"PlainAsciiAsItIs", "Hello, world! (ok?) ~_~", "Hello, world! (ok?) ~_~"},
        QpCase{"EqualsSign", "a=b", "a=3Db"},
        QpCase{"Utf8Bytes", "caf\xC3\xA9", "caf=C3=A9"},
        QpCase{"InnerBlanksAndTabsStay", "a b\tc", "a b\tc"},
        QpCase{"TrailingBlank", "end ", "end=20"},
        QpCase{"TrailingTab", "end\t", "end=09"},
        QpCase{"BlankBeforeLineEnd", "a \r\nb", "a=20\r\nb"},
        QpCase{"HardBreaksKept", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        QpCase{"EmptyLinesKept", "\r\n\r\nx", "\r\n\r\nx"},
        QpCase{"LoneLfAndCrEscaped", "a\nb\rc", "a=0Ab=0Dc"},
        QpCase{"ControlAndDelEscaped", std::string("\x00\x01\x7F", 3), "=00=01=7F"},
        QpCase{"SeventySixFit", k75 + "b", k75 + "b"},
        QpCase{"SeventySevenBreakSoftly", k75 + "bc", k75 + "=\r\nbc"},
        QpCase{"LastEscapeMayReach76", std::string(73, 'a') + "=", std::string(73, 'a') + "=3D"},
        QpCase{"EscapeNeverSplit", std::string(74, 'a') + "\xC3\xA9", std::string(74, 'a') + "=\r\n=C3=A9"},
        QpCase{"BlankBeforeSoftBreakStays", std::string(74, 'a') + " bc", std::string(74, 'a') + " =\r\nbc"},
        QpCase{"EachHardLineBrokenOnItsOwn", k75 + "bc\r\n" + k75 + "b",
               k75 + "=\r\nbc\r\n" + k75 + "b"}),
    [](const auto& row) { return std::string(row.param.name); });

class DecodeQuotedPrintableTest : public testing::TestWithParam<QpCase> {};

TEST_P(DecodeQuotedPrintableTest, GivesTheBytes)
{
    EXPECT_EQ(DecodeQuotedPrintable(GetParam().encoded), GetParam().text);
}

// White space is dropped at a line end only when it is written literally; "=20" there survives.
// The malformed row ends in "=3D" because a bare "=" at the end is read as a soft break.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeQuotedPrintableTest,
    testing::Values(
        QpCase{"Empty", "", ""},
        QpCase{"SoftBreakCrLf", "abcdef", "abc=\r\ndef"},
        QpCase{"SoftBreakLf", "abcdef", "abc=\ndef"},
        QpCase{"SoftBreakAtTheEnd", "abc", "abc="},
        QpCase{"HardLineEndsAsWritten", "a\r\nb\nc\r\n", "a\r\nb\nc\r\n"},
        QpCase{"UpperAndLowerCaseHex", "caf\xC3\xA9", "caf=C3=a9"},
        QpCase{"TrailingWhiteSpaceDropped", "a\r\nb", "a  \t\r\nb"},
        QpCase{"WhiteSpaceAfterSoftBreakDropped", "ab", "a= \t\r\nb"},
        QpCase{"EscapedBlankKept", "a \r\nb", "a=20\r\nb"},
        QpCase{"EncodedLineEnds", "a\r\nb", "a=0D=0Ab"},
        QpCase{"MalformedEscapesKept", "=G1 =4 x=", "=G1 =4 x=3D"},
        QpCase{"LoneCrInsideALine", "a\rb", "a\rb"}),
    [](const auto& row) { return std::string(row.param.name); });

// Any bytes, with and without line ends among them, come back exactly, in lines of at
// most 76 printable ASCII characters none of which ends in white space.
TEST(QuotedPrintableRoundTrip, AnyBytesComeBackInSafeLines)
{
    // The fixed seed gives the same sequence on every run, so a failing round number can be
    // reproduced.
    std::mt19937 random(2045);
    for (int round = 0; round < 400; ++round) {
        std::string text(random() % 400, '\0');
        for (char& c : text) {
            // Of 16 picks one is CR, one LF and three (2 to 4) a blank, so that line ends, lone or
            // paired, and blanks before them turn up far more often than in evenly random bytes.
            const unsigned pick = random() % 16;
            c = pick == 0 ? '\r' : pick == 1 ? '\n' : pick < 5 ? ' ' : static_cast<char>(random() & 0xff);
        }
        const std::string encoded = EncodeQuotedPrintable(text);
        ASSERT_EQ(DecodeQuotedPrintable(encoded), text) << "round " << round;
        size_t start = 0;
        // Text ending in CRLF leaves start equal to the size, which still gives one last empty
        // line; after the final line start is size + 2 and the loop ends.
        for (size_t end; start <= encoded.size(); start = end + 2) {
            end = encoded.find("\r\n", start);
            if (end == std::string::npos)
                end = encoded.size();
            const std::string line = encoded.substr(start, end - start);
            ASSERT_LE(line.size(), 76u) << line;
            // The split is at CRLF only, so a lone CR or LF left unescaped fails here, as does a
            // byte above 126, whether char is signed or not.
            for (const char c : line)
                ASSERT_TRUE((c >= 33 && c <= 126) || c == ' ' || c == '\t') << line;
            // Consecutive line ends give empty lines, on which back() would be undefined.
            if (!line.empty()) {
                ASSERT_TRUE(line.back() != ' ' && line.back() != '\t') << line;
            }
        }
    }
}
