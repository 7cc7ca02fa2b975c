// Header texts beyond ASCII on the way out: RFC 2047 encoded words and the RFC 2231
// and quoted-string forms of parameters. Exact forms for short texts; for long ones,
// the line limits and the rule that no word or section splits a character.
#include "tests/support/Repeated.h"
#include "transport/mime/Charset.h"
#include "transport/mime/ParameterWriter.h"
#include "transport/mime/QuotedPrintable.h"
#include "transport/mime/UUCodec.h"
#include "transport/mime/WordEncoder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace transport;

namespace {

// These texts mix character widths: two-byte letters among ASCII here, then two-byte Greek,
// three-byte Chinese and a four-byte emoji. A cut made at a fixed number of bytes would soon land
// inside one of them.
const std::string kFrench = "R\xC3\xA9sum\xC3\xA9 de la r\xC3\xA9union du comit\xC3\xA9 \xC3\xA0 No\xC3\xABl";
// The literal is broken inside a character: CF ends the first part and 83 begins the second.
// Adjacent literals are joined, so the string still holds the whole letter.
const std::string kGreek = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\xBA\xCF\x8C\xCF"
                           "\x83\xCE\xBC\xCE\xB5";
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kEmoji = "\xF0\x9F\x98\x80";

// Splits at CRLF and leaves the blank that starts a continuation line in place, because callers
// check it and count it. The rest after the last CRLF is added even when empty, so the result has
// at least one element.
std::vector<std::string> Lines(const std::string& folded)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = folded.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(folded.substr(start, end - start));
    lines.push_back(folded.substr(start));
    return lines;
}

// Where the characters of a text end, as CharacterLength cuts it.
std::vector<size_t> CharacterEnds(const std::string& text)
{
    std::vector<size_t> ends;
    // The push runs after the body has added the length, so it records where a character ends, not
    // where it starts: C3 A9 followed by x gives 2 and 3. The loop relies on CharacterLength
    // giving at least 1.
    for (size_t at = 0; at < text.size(); ends.push_back(at))
        at += CharacterLength(text, at);
    return ends;
}

// The pieces join to the text, and each one ends where a character ends.
void ExpectWholeCharacters(const std::vector<std::string>& pieces, const std::string& text)
{
    const std::vector<size_t> ends = CharacterEnds(text);
    std::string joined;
    for (const std::string& piece : pieces) {
        joined += piece;
        // The running length of the joined pieces must be one of the recorded ends. An empty first
        // piece fails as well, since 0 is not among them.
        EXPECT_TRUE(std::find(ends.begin(), ends.end(), joined.size()) != ends.end()) << "cut inside a character";
    }
    EXPECT_EQ(joined, text);
}

// The bytes of one "=?UTF-8?X?...?=" word.
std::string WordBytes(const std::string& word)
{
    // These are EXPECT checks because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns a string.
    EXPECT_EQ(word.substr(0, 8), "=?UTF-8?");
    EXPECT_EQ(word.substr(word.size() - 2), "?=");
    // Ten characters come before the payload, the last two being the method letter at index 8 and
    // a question mark, and two come after it. In the 20-character word =?UTF-8?B?5Lit5paH?= that
    // leaves the 8 characters 5Lit5paH.
    const std::string payload = word.substr(10, word.size() - 12);
    if (word[8] == 'B')
        return DecodeBytes(payload, uuMime);
    std::string q = payload;
    // Underscores must become blanks before the hex is decoded. A real underscore is written =5F,
    // and in the other order it would turn into a blank too.
    for (char& c : q)
        if (c == '_')
            c = ' ';
    return DecodeQuotedPrintable(q);
}

// Turns %C3%A9 into =C3=A9 so that the quoted-printable decoder can read it. This works because an
// equals sign in the value is itself written %3D, so none appears bare in a section.
std::string PercentDecoded(const std::string& value)
{
    std::string q = value;
    for (char& c : q)
        if (c == '%')
            c = '=';
    return DecodeQuotedPrintable(q);
}

} // namespace

struct WordsCase {
    const char* name;
    std::string text;
    // Characters already on the line before the first word, such as 9 for "Subject: ".
    size_t column;
    std::string words;
};

class EncodeWordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(EncodeWordsTest, GivesTheExactWords)
{
    EXPECT_EQ(EncodeWords(GetParam().text, GetParam().column), GetParam().words);
}

// The expected method is the one with the shorter payload. The first text has 26 bytes, which take
// 36 characters in base64 but 32 in Q. The five bytes of the accented word alone take 8 in base64
// and 9 in Q. In Q a blank becomes an underscore, so a real underscore has to be escaped as =5F.
// An empty text gives no word at all.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeWordsTest,
    testing::Values(
        WordsCase{"MostlyAsciiGoesQ", "Re: caf\xC3\xA9 meeting tomorrow", 9,
                  "=?UTF-8?Q?Re=3A_caf=C3=A9_meeting_tomorrow?="},
        WordsCase{"QEscapesWhatAPhraseMayNotHold", "\"a_b?=c\" \xC3\xA9 and then some more plain words", 6,
                  "=?UTF-8?Q?=22a=5Fb=3F=3Dc=22_=C3=A9_and_then_some_more_plain_words?="},
        WordsCase{"ShortAccentedWordGoesB", "caf\xC3\xA9", 9, "=?UTF-8?B?Y2Fmw6k=?="},
        WordsCase{"Chinese", kChinese, 9, "=?UTF-8?B?5Lit5paH?="},
        WordsCase{"Emoji", kEmoji, 9, "=?UTF-8?B?8J+YgA==?="},
        WordsCase{"Empty", "", 9, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Shared by the long encoded-word rows and the long parameter rows.
struct LongWordsCase {
    const char* name;
    std::string text;
    size_t column;
    // Characters to keep free at the end of the last line, such as 1 for a closing quote. The
    // parameter test does not read it.
    size_t reserve;
};

class EncodeLongWordsTest : public testing::TestWithParam<LongWordsCase> {};

// Folded words: no line over 76 (the first counted from its column, the last with room
// for what follows), no word over 75, every word whole characters, the text intact.
TEST_P(EncodeLongWordsTest, FoldsWithinTheLimitsWithoutSplittingACharacter)
{
    const LongWordsCase& row = GetParam();
    const std::vector<std::string> lines = Lines(EncodeWords(row.text, row.column, row.reserve));
    // Makes sure the row really folds; a single line would never reach the checks on continuation
    // lines.
    ASSERT_GT(lines.size(), 1u);
    std::vector<std::string> pieces;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string word = lines[i];
        if (i > 0) {
            ASSERT_EQ(word.front(), ' ');
            // The fold's blank is no part of the word, so it is taken off before the 75 limit and
            // the decoding. The line length below still counts it: a word of 75 after its blank
            // fills the line of 76.
            word.erase(0, 1);
        }
        // For a row that starts at column 55, 21 characters are left on the first line. The word's
        // frame takes 12 of them, so 9 remain for the payload.
        const size_t used = (i == 0 ? row.column : 0) + lines[i].size() + (i + 1 == lines.size() ? row.reserve : 0);
        EXPECT_LE(used, kMaxEncodedLine) << lines[i];
        EXPECT_LE(word.size(), 75u) << word;
        // Each word is decoded by itself, so a character shared between two words shows up as a
        // bad cut.
        pieces.push_back(WordBytes(word));
    }
    ExpectWholeCharacters(pieces, row.text);
}

// The last row repeats FF, which begins no UTF-8 character. It must still pass through the
// splitting and come back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeLongWordsTest,
    testing::Values(
        LongWordsCase{"FrenchSubject", Repeated(kFrench + " ", 4), 9, 0},
        LongWordsCase{"GreekSubject", Repeated(kGreek + " ", 5), 9, 0},
        LongWordsCase{"ChineseSubject", Repeated(kChinese, 40), 9, 0},
        LongWordsCase{"EmojiSubject", Repeated(kEmoji, 30), 9, 0},
        LongWordsCase{"MixedScripts", Repeated(kFrench + kGreek + kChinese + kEmoji, 3), 6, 0},
        LongWordsCase{"QuotedNameLateOnItsLine", Repeated(kEmoji + "x", 20), 55, 1},
        LongWordsCase{"ByteThatStartsNoCharacter", Repeated("ab\xFF" + kChinese, 30), 9, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NeedsEncodedWords, OnlyBytesBeyondAscii)
{
    // The look of an encoded word does not count, nor do a tab or a tilde: all of these are ASCII.
    EXPECT_FALSE(NeedsEncodedWords("Plain subject =?not a word?= \t~"));
    EXPECT_TRUE(NeedsEncodedWords("caf\xC3\xA9"));
    EXPECT_TRUE(NeedsEncodedWords("\xFF"));
}

struct PlainValueCase {
    const char* name;
    std::string value;
    bool plain;
};

class PlainParameterValueTest : public testing::TestWithParam<PlainValueCase> {};

TEST_P(PlainParameterValueTest, TellsWhatAQuotedStringHoldsAsItIs)
{
    EXPECT_EQ(IsPlainParameterValue(GetParam().value), GetParam().plain);
}

// Blanks, semicolons, parentheses and equals signs are harmless between quotes. A double quote or
// backslash would need escaping, and control characters such as tab and DEL are refused along with
// bytes beyond ASCII.
INSTANTIATE_TEST_SUITE_P(Cases, PlainParameterValueTest,
    testing::Values(
        PlainValueCase{"Simple", "report.pdf", true},
        PlainValueCase{"BlanksAndSpecials", "my file; (v2) = final.txt", true},
        PlainValueCase{"Empty", "", true},
        PlainValueCase{"DoubleQuote", "x\"; name=\"evil.exe", false},
        PlainValueCase{"Backslash", "a\\b.txt", false},
        PlainValueCase{"Tab", "a\tb.txt", false},
        PlainValueCase{"Del", "a\x7F.txt", false},
        PlainValueCase{"BeyondAscii", "caf\xC3\xA9.txt", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(QuotedString, EscapesQuotesAndBackslashes)
{
    EXPECT_EQ(QuotedString("plain name.txt"), "\"plain name.txt\"");
    // Each quote and each backslash gains one backslash in front, so a quote inside the value
    // cannot end the string early.
    EXPECT_EQ(QuotedString("x\"; name=\"a\\b"), "\"x\\\"; name=\\\"a\\\\b\"");
}

struct ParameterCase {
    const char* name;
    std::string value;
    size_t column;
    std::string written;
};

class ExtendedParameterTest : public testing::TestWithParam<ParameterCase> {};

TEST_P(ExtendedParameterTest, GivesTheExactForm)
{
    EXPECT_EQ(ExtendedParameter("filename", GetParam().value, GetParam().column), GetParam().written);
}

// In the last row the one-line form needs 1 for the column, 17 for filename*=UTF-8'' and 59 for
// the value, 77 in all and one too many. Split, the first line holds 1 + 19 + 55 and a semicolon,
// exactly 76, and the other four letters go to section 1. Percent, star and apostrophe are escaped
// because they have a meaning of their own in this form.
INSTANTIATE_TEST_SUITE_P(Cases, ExtendedParameterTest,
    testing::Values(
        ParameterCase{"Accented", "\xC3\xA9t\xC3\xA9.txt", 1, "filename*=UTF-8''%C3%A9t%C3%A9.txt"},
        ParameterCase{"HostileQuote", "x\"; name=\"evil.exe", 1, "filename*=UTF-8''x%22%3B%20name%3D%22evil.exe"},
        ParameterCase{"BackslashAndTab", "a\\b\tc", 1, "filename*=UTF-8''a%5Cb%09c"},
        ParameterCase{"AttributeCharsAsTheyAre", "A-z_0.9!#$&+^`|~", 1, "filename*=UTF-8''A-z_0.9!#$&+^`|~"},
        ParameterCase{"PercentStarAndApostrophe", "50%*'", 1, "filename*=UTF-8''50%25%2A%27"},
        ParameterCase{"JustTooLongForOneLine", std::string(59, 'a'), 1,
                      "filename*0*=UTF-8''" + std::string(55, 'a') + ";\r\n filename*1*=aaaa"}),
    [](const auto& row) { return std::string(row.param.name); });

class LongExtendedParameterTest : public testing::TestWithParam<LongWordsCase> {};

// Sections numbered from 0, one a line of at most 76, each of whole characters, the
// charset only on the first, the value intact.
TEST_P(LongExtendedParameterTest, SplitsIntoSectionsOfWholeCharacters)
{
    const LongWordsCase& row = GetParam();
    const std::vector<std::string> lines = Lines(ExtendedParameter("filename", row.text, row.column));
    ASSERT_GT(lines.size(), 1u);
    std::vector<std::string> pieces;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE((i == 0 ? row.column : 0) + lines[i].size(), kMaxEncodedLine) << lines[i];
        std::string section = lines[i];
        // Rebuilds the exact start of each line: filename*0*=UTF-8'' for the first, then a blank
        // and filename*1*= for the second. A skipped number or a repeated charset therefore fails.
        const std::string lead = (i == 0 ? "" : " ") + std::string("filename*") + std::to_string(i) + "*="
                                 + (i == 0 ? "UTF-8''" : "");
        ASSERT_EQ(section.substr(0, lead.size()), lead);
        section.erase(0, lead.size());
        // A semicolon ends each section but the last. It is removed here so that it does not count
        // as part of the value.
        if (i + 1 < lines.size()) {
            ASSERT_EQ(section.back(), ';');
            section.pop_back();
        }
        ASSERT_FALSE(section.empty());
        pieces.push_back(PercentDecoded(section));
    }
    ExpectWholeCharacters(pieces, row.text);
}

// Each Chinese character takes 9 characters once escaped. Starting at column 30, the first line
// has 46 left, less 19 for the lead and 1 for the semicolon, so 26 remain and two characters fit.
INSTANTIATE_TEST_SUITE_P(Cases, LongExtendedParameterTest,
    testing::Values(
        LongWordsCase{"French", Repeated(kFrench, 3) + ".pdf", 1, 0},
        LongWordsCase{"Chinese", Repeated(kChinese, 30) + ".txt", 1, 0},
        LongWordsCase{"Emoji", Repeated(kEmoji, 12) + ".png", 1, 0},
        LongWordsCase{"Greek", Repeated(kGreek, 3) + ".doc", 1, 0},
        LongWordsCase{"StartingLateOnItsLine", Repeated(kChinese, 10), 30, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(EncodedWordsParameter, QuotesTheWordsAndFoldsBetweenThem)
{
    EXPECT_EQ(EncodedWordsParameter("name", "\xC3\xA9.txt", 1), "name=\"=?UTF-8?B?w6kudHh0?=\"");
    // The value is plain ASCII and is encoded all the same, which keeps its quotes out of the
    // quoted string.
    EXPECT_EQ(EncodedWordsParameter("name", "x\"; name=\"evil.exe", 1),
              "name=\"=?UTF-8?B?eCI7IG5hbWU9ImV2aWwuZXhl?=\"");
    const std::vector<std::string> lines = Lines(EncodedWordsParameter("name", Repeated(kChinese, 30), 1));
    ASSERT_GT(lines.size(), 1u);
    // One pair of quotes encloses the whole run of words, so the opening quote is on the first
    // line and the closing one on the last.
    EXPECT_EQ(lines.front().substr(0, 16), "name=\"=?UTF-8?B?");
    EXPECT_EQ(lines.back().substr(lines.back().size() - 3), "?=\"");
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_LE((i == 0 ? 1 : 0) + lines[i].size(), kMaxEncodedLine) << lines[i];
}
