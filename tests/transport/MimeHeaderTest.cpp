// The MIME header rules: character sets, RFC 2047 encoded words, RFC 2045/2231
// parameters and safe file names.
#include "tests/support/Repeated.h"
#include "transport/mime/Charset.h"
#include "transport/mime/EncodedWords.h"
#include "transport/mime/Parameters.h"
#include "transport/mime/SafeFileName.h"

#include <gtest/gtest.h>
#include <random>

namespace {


// U+FFFD in UTF-8. How often it appears in a row tells how the unreadable bytes were counted.
const std::string kReplacement = "\xEF\xBF\xBD";

// Names the tests of the four tables in this file. It needs a row type with a name member, and
// gtest needs those names to be unique and made of letters, digits and underscores.
template <typename Row> std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

// ---- Charset ---------------------------------------------------------------------

struct CharsetRow {
    const char* name;
    std::string bytes;
    std::string charset;
    std::string utf8;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the row type.
// Without it a failure would print the row as raw bytes.
void PrintTo(const CharsetRow& row, std::ostream* out)
{
    *out << row.name;
}

class CharsetTest : public testing::TestWithParam<CharsetRow> {};

TEST_P(CharsetTest, ConvertsToUtf8)
{
    EXPECT_EQ(transport::ToUtf8(GetParam().bytes, GetParam().charset), GetParam().utf8);
}

// Malformed UTF-8 gives one U+FFFD per byte: two for the overlong C0 AF, three for the surrogate
// ED A0 80. ISO-2022-JP switches sets by escape sequences, so its bytes 24 22 mean a Japanese
// letter only after ESC $ B. An unknown or empty set keeps valid UTF-8 and reads other bytes as
// Latin-1; a name with iconv options lands there as well. The literal "\xFF" "b" is split because
// the hex escape would otherwise swallow the b.
INSTANTIATE_TEST_SUITE_P(
    Rows, CharsetTest,
    testing::Values(CharsetRow{"Latin1", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
                    CharsetRow{"Latin1AnyCase", "caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
                    CharsetRow{"Latin9Euro", "\xA4", "Iso-8859-15", "\xE2\x82\xAC"},
                    CharsetRow{"Windows1252Euro", "\x80", "windows-1252", "\xE2\x82\xAC"},
                    CharsetRow{"Koi8r", "\xF0\xD2\xC9\xD7\xC5\xD4", "KOI8-R",
                               "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
                    CharsetRow{"ShiftJis", "\x82\xA0", "Shift_JIS", "\xE3\x81\x82"},
                    CharsetRow{"Iso2022JpIsStateful", "\x1B$B$\"\x1B(B", "ISO-2022-JP", "\xE3\x81\x82"},
                    CharsetRow{"ShiftJisCutShort", "a\x82", "Shift_JIS", "a" + kReplacement},
                    CharsetRow{"AsciiWithAnEightBitByte", "a\xE9z", "us-ascii", "a" + kReplacement + "z"},
                    CharsetRow{"Utf8Valid", "\xC3\xA9t\xC3\xA9", "UTF-8", "\xC3\xA9t\xC3\xA9"},
                    CharsetRow{"Utf8BrokenByte", "a\xFF" "b", "utf-8", "a" + kReplacement + "b"},
                    CharsetRow{"Utf8Overlong", "\xC0\xAF", "utf8", kReplacement + kReplacement},
                    CharsetRow{"Utf8Surrogate", "\xED\xA0\x80", "UTF-8", Repeated(kReplacement, 3)},
                    CharsetRow{"Utf8CutShort", "a\xE2\x82", "UTF-8", "a" + kReplacement + kReplacement},
                    CharsetRow{"LanguageSuffix", "hi", "utf-8*en", "hi"},
                    CharsetRow{"UnknownSetValidUtf8", "\xC3\xA9", "x-unknown", "\xC3\xA9"},
                    CharsetRow{"UnknownSetAsLatin1", "caf\xE9", "x-unknown", "caf\xC3\xA9"},
                    CharsetRow{"EmptySetAsLatin1", "caf\xE9", "", "caf\xC3\xA9"},
                    // No text from a message reaches iconv's options.
                    CharsetRow{"IconvOptionsRefused", "caf\xE9", "ASCII//TRANSLIT", "caf\xC3\xA9"}),
    RowName<CharsetRow>);

TEST(CharsetTest, TellsWellFormedUtf8)
{
    EXPECT_TRUE(transport::IsUtf8(""));
    EXPECT_TRUE(transport::IsUtf8("plain"));
    EXPECT_TRUE(transport::IsUtf8("\xF0\x9F\x98\x80"));
    // These bytes would stand for U+110000, the first value beyond the limit.
    EXPECT_FALSE(transport::IsUtf8("\xF4\x90\x80\x80")); // past U+10FFFF
    // Three bytes that spell U+0000, which has a one-byte form.
    EXPECT_FALSE(transport::IsUtf8("\xE0\x80\x80"));     // overlong
    // E9 announces a three-byte character, but nothing follows it.
    EXPECT_FALSE(transport::IsUtf8("caf\xE9"));
}

// ---- Encoded words -----------------------------------------------------------------

struct WordsRow {
    const char* name;
    std::string text;
    std::string decoded;
};

void PrintTo(const WordsRow& row, std::ostream* out)
{
    *out << row.name;
}

class EncodedWordsTest : public testing::TestWithParam<WordsRow> {};

TEST_P(EncodedWordsTest, Decodes)
{
    EXPECT_EQ(transport::DecodeEncodedWords(GetParam().text), GetParam().decoded);
}

// Blanks and folds vanish only between two encoded words; next to ordinary text they stay. In
// CharacterSplitAcrossWords the words decode to C3 and A9, which are unreadable apart, so
// neighbours in the same charset must be joined as bytes before conversion. Neighbours in
// different sets are converted separately. A malformed word is kept whole as written, not half
// decoded, and the search goes on after it. Bytes beyond ASCII outside the words are converted
// too, so a bare E9 is read as Latin-1.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodedWordsTest,
    testing::Values(
        WordsRow{"PlainText", "Hello world", "Hello world"},
        WordsRow{"Base64", "=?UTF-8?B?w6l0w6k=?=", "\xC3\xA9t\xC3\xA9"},
        WordsRow{"Base64WithoutPadding", "=?UTF-8?B?w6l0w6k?=", "\xC3\xA9t\xC3\xA9"},
        WordsRow{"QuotedLatin1", "=?ISO-8859-1?Q?caf=E9_au_lait?=", "caf\xC3\xA9 au lait"},
        WordsRow{"LowerCaseMethods", "=?utf-8?q?a=C3=A9?= =?utf-8?b?w6k=?=", "a\xC3\xA9\xC3\xA9"},
        WordsRow{"AmongText", "Re: =?UTF-8?Q?caf=C3=A9?= time", "Re: caf\xC3\xA9 time"},
        WordsRow{"BlankBetweenWordsDropped", "=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},
        WordsRow{"FoldBetweenWordsDropped", "=?UTF-8?Q?a?=\r\n\t=?UTF-8?Q?b?=", "ab"},
        WordsRow{"TextBetweenWordsKept", "=?UTF-8?Q?a?= x =?UTF-8?Q?b?=", "a x b"},
        WordsRow{"CharacterSplitAcrossWords", "=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "\xC3\xA9"},
        WordsRow{"DifferentSetsSideBySide", "=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=", "\xC3\xA9\xC3\xA9"},
        WordsRow{"LanguageInCharset", "=?UTF-8*en?Q?hi?=", "hi"},
        WordsRow{"UnknownSet", "=?x-foo?Q?caf=E9?=", "caf\xC3\xA9"},
        WordsRow{"EightBitTextOutsideWords", "caf\xE9 =?UTF-8?Q?=C3=A9?=", "caf\xC3\xA9 \xC3\xA9"},
        WordsRow{"UnknownMethodKept", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        WordsRow{"UnfinishedKept", "=?UTF-8?Q?unfinished", "=?UTF-8?Q?unfinished"},
        WordsRow{"BadBase64Kept", "=?UTF-8?B?@@@?=", "=?UTF-8?B?@@@?="},
        WordsRow{"BadHexKept", "=?UTF-8?Q?a=ZZ?=", "=?UTF-8?Q?a=ZZ?="},
        WordsRow{"CutHexKept", "=?UTF-8?Q?a=?=", "=?UTF-8?Q?a=?="},
        WordsRow{"BlankInsideKept", "=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
        WordsRow{"EmptyCharsetKept", "=??Q?a?=", "=??Q?a?="},
        WordsRow{"MalformedThenWellFormed", "=?= =?UTF-8?Q?ok?=", "=?= ok"}),
    RowName<WordsRow>);

// ---- Parameters --------------------------------------------------------------------

struct ParameterRow {
    const char* name;
    std::string field;
    std::string parameter;
    // An empty string is a different answer from nullopt: filename="" is found with an empty
    // value.
    std::optional<std::string> value; // nullopt: not found
    // The value before its percent escapes and charset are undone. For sections it is their joined
    // text, as in the Mixed row, where the charset and language marks of section 0 are still in
    // front.
    std::string written = {};         // checked when not empty
    // Compared even when a row leaves it out, so the plain rows also check that they are not
    // reported as extended.
    bool extended = false;
};

void PrintTo(const ParameterRow& row, std::ostream* out)
{
    *out << row.name;
}

class ParametersTest : public testing::TestWithParam<ParameterRow> {};

TEST_P(ParametersTest, FindsTheValue)
{
    const ParameterRow& row = GetParam();
    const std::optional<transport::TMimeParameter> found = transport::FindParameter(row.field, row.parameter);
    // Fails when only one side has a value. Past this point an empty result means the row expected
    // none, and the return below keeps it from being dereferenced.
    ASSERT_EQ(found.has_value(), row.value.has_value());
    if (!found)
        return;
    EXPECT_EQ(found->Value, *row.value);
    EXPECT_EQ(found->Extended, row.extended);
    // An empty string here means the row makes no claim, so that the other rows need not spell the
    // text out.
    if (!row.written.empty()) {
        EXPECT_EQ(found->Written, row.written);
    }
}

// The part before the first semicolon is the type, so "filename=x; size=3" has no filename. A
// semicolon inside quotes separates nothing, and a missing closing quote lets the value run to the
// end. The starred form wins over the plain one whichever comes first. Sections are joined by
// number, not by position. A percent sign without two hex digits stays as it is: 100%25%zz%4
// becomes 100%%zz%4. A section number too large to use is ignored, and with no other section the
// name is not found.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParametersTest,
    testing::Values(
        ParameterRow{"Quoted", R"( attachment; filename="a b.pdf")", "filename", "a b.pdf"},
        ParameterRow{"Token", " text/plain; charset=us-ascii", "charset", "us-ascii"},
        ParameterRow{"NameInAnyCase", R"(attachment; FileName="x")", "FILENAME", "x"},
        ParameterRow{"BlanksAroundEquals", "attachment;  filename = \"x.pdf\" ", "filename", "x.pdf"},
        ParameterRow{"CommentBeforeAttribute", "text/plain; (note) charset=utf-8", "charset", "utf-8"},
        ParameterRow{"QuotedPairs", R"(attachment; filename="a\"b\\c")", "filename", R"(a"b\c)"},
        ParameterRow{"SemicolonInsideQuotes", R"(attachment; filename="a;b"; size=3)", "size", "3"},
        ParameterRow{"SemicolonInsideQuotesValue", R"(attachment; filename="a;b"; size=3)", "filename", "a;b"},
        ParameterRow{"UnquotedRunsToTheNextSemicolon", "attachment; filename=my file.pdf ; size=3", "filename",
                     "my file.pdf"},
        ParameterRow{"MissingClosingQuote", R"(attachment; filename="abc)", "filename", "abc"},
        ParameterRow{"EmptyValue", R"(attachment; filename="")", "filename", ""},
        ParameterRow{"Absent", "attachment; size=3", "filename", std::nullopt},
        ParameterRow{"NoParameters", "attachment", "filename", std::nullopt},
        ParameterRow{"TypeIsNoParameter", "filename=x; size=3", "filename", std::nullopt},
        ParameterRow{"Extended", "attachment; filename*=UTF-8''%C3%A9t%C3%A9.pdf", "filename",
                     "\xC3\xA9t\xC3\xA9.pdf", "UTF-8''%C3%A9t%C3%A9.pdf", true},
        // The examples of RFC 2231 sections 3 to 5.
        ParameterRow{"Rfc2231Continuation",
                     "message/external-body; access-type=URL;\r\n URL*0=\"ftp://\";\r\n "
                     "URL*1=\"cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar\"",
                     "url", "ftp://cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar"},
        ParameterRow{"Rfc2231Language",
                     "application/x-stuff; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A", "title",
                     "This is ***fun***", "", true},
        ParameterRow{"Rfc2231Mixed",
                     "application/x-stuff; title*0*=us-ascii'en'This%20is%20even%20more%20;\r\n "
                     "title*1*=%2A%2A%2Afun%2A%2A%2A%20;\r\n title*2=\"isn't it!\"",
                     "title", "This is even more ***fun*** isn't it!",
                     "us-ascii'en'This%20is%20even%20more%20%2A%2A%2Afun%2A%2A%2A%20isn't it!", true},
        ParameterRow{"SectionsOutOfOrder", "a; name*1=\"b\"; name*0=\"a\"", "name", "ab"},
        ParameterRow{"ExtendedAfterPlain", "a; filename=\"plain\"; filename*=UTF-8''%C3%A9", "filename", "\xC3\xA9",
                     "", true},
        ParameterRow{"ExtendedBeforePlain", "a; filename*=UTF-8''%C3%A9; filename=\"plain\"", "filename",
                     "\xC3\xA9", "", true},
        ParameterRow{"ExtendedLatin1", "a; filename*=iso-8859-1''caf%E9", "filename", "caf\xC3\xA9", "", true},
        ParameterRow{"ExtendedWithoutCharsetMarks", "a; filename*=%41%42", "filename", "AB", "%41%42", true},
        ParameterRow{"ExtendedBadPercent", "a; filename*=UTF-8''100%25%zz%4", "filename", "100%%zz%4", "", true},
        ParameterRow{"HugeSectionNumberIgnored", "a; name*99999999999=\"x\"", "name", std::nullopt}),
    RowName<ParameterRow>);

// Here x appears first and keeps its place, but x*=''3 with empty charset and language replaces
// its value 1. The two sections of y join to 24 although another parameter stands between them.
// The lone z has no equals sign and is left out, so two entries remain.
TEST(ParametersTest, ListsEachNameOnceInOrderOfAppearance)
{
    const std::vector<transport::TMimeParameter> parameters =
        transport::ParseParameters("a; x=1; y*0=2; x*=''3; y*1=4; z");
    // Must be an ASSERT, since the lines below index both entries.
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].Name, "x");
    EXPECT_EQ(parameters[0].Value, "3");
    EXPECT_EQ(parameters[1].Name, "y");
    EXPECT_EQ(parameters[1].Value, "24");
}

// ---- Safe file names ---------------------------------------------------------------

struct SafeNameRow {
    const char* name;
    std::string asked;
    std::string safe;
};

void PrintTo(const SafeNameRow& row, std::ostream* out)
{
    *out << row.name;
}

class SafeFileNameTest : public testing::TestWithParam<SafeNameRow> {};

TEST_P(SafeFileNameTest, StaysInTheFolder)
{
    EXPECT_EQ(transport::SafeFileName(GetParam().asked), GetParam().safe);
}

// Only what follows the last slash or backslash counts, and a result that is empty, "." or ".."
// becomes text.tmp. Control characters go before that decision: ".", 01, "." turns into ".." and
// so into text.tmp. The limit is 200 bytes. With 296 letters and .pdf, 196 letters stay so that
// the extension fits, but an extension of 250 is cut like any other text. In the accented row 1 +
// 99 * 2 makes 199, because half a character more is not allowed. The explicit length 11 keeps the
// NUL inside its string.
INSTANTIATE_TEST_SUITE_P(
    Rows, SafeFileNameTest,
    testing::Values(SafeNameRow{"Plain", "report.pdf", "report.pdf"},
                    SafeNameRow{"Hidden", ".profile", ".profile"},
                    SafeNameRow{"ParentFolders", "../../x", "x"},
                    SafeNameRow{"AbsolutePath", "/etc/x", "x"},
                    SafeNameRow{"Backslashes", "a\\..\\b", "b"},
                    SafeNameRow{"DriveLetter", "C:\\Users\\ann\\x.txt", "x.txt"},
                    SafeNameRow{"DotDot", "..", "text.tmp"},
                    SafeNameRow{"Dot", ".", "text.tmp"},
                    SafeNameRow{"Empty", "", "text.tmp"},
                    SafeNameRow{"TrailingSlash", "dir/", "text.tmp"},
                    SafeNameRow{"DotsAroundAControl", ".\x01.", "text.tmp"},
                    SafeNameRow{"SlashBehindAControl", "..\x05/x", "x"},
                    SafeNameRow{"ControlCharacters", std::string("a\0b\x1b\x7f\tc.txt", 11), "abc.txt"},
                    SafeNameRow{"C1Controls", "a\xC2\x85" "b\xC2\x9F", "ab"},
                    SafeNameRow{"NoBreakSpaceKept", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
                    SafeNameRow{"LongWithoutExtension", std::string(300, 'a'), std::string(200, 'a')},
                    SafeNameRow{"LongKeepsItsExtension", std::string(296, 'n') + ".pdf", std::string(196, 'n') + ".pdf"},
                    SafeNameRow{"LongExtensionCutAsAWhole", "a." + std::string(250, 'x'), "a." + std::string(198, 'x')},
                    SafeNameRow{"LongUtf8CutBetweenCharacters", "x" + Repeated("\xC3\xA9", 150),
                                "x" + Repeated("\xC3\xA9", 99)}),
    RowName<SafeNameRow>);

// Whatever the bytes, the name holds no separator or control character, is never "."
// or "..", and is at most 200 bytes long.
TEST(SafeFileNameTest, NoNameLeavesTheFolder)
{
    // The bytes are separators, dots, controls and pieces of two-byte characters, with a few
    // letters. The array holds a NUL, so the string is built with an explicit length; from the
    // pointer alone it would end after the backslash. Subtracting 1 drops the literal's own
    // terminator.
    static const char kAlphabet[] = "./\\\0\x01\x1f\x7f\xc2\x85\x9f" "ab.";
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    // The fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string asked;
        // Most names have 0 to 11 bytes, where results like "." and ".." come up often. Every
        // tenth round allows up to 399, which is enough to reach the length limit.
        const size_t length = random() % (round % 10 == 0 ? 400 : 12);
        for (size_t i = 0; i < length; ++i)
            asked += alphabet[random() % alphabet.size()];
        const std::string safe = transport::SafeFileName(asked);
        EXPECT_FALSE(safe.empty());
        EXPECT_NE(safe, ".");
        EXPECT_NE(safe, "..");
        EXPECT_LE(safe.size(), transport::kMaxFileNameBytes);
        // The cast matters where char is signed: bytes from 80 up would be negative there and
        // count as below 20 hex, failing names that hold them. A failure stops the test at once
        // and prints the name that was asked for.
        for (const char c : safe)
            ASSERT_FALSE(c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << asked;
    }
}

} // namespace
