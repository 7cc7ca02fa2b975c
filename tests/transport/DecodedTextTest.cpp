// A received text as its reader sees it: transfer encodings undone, the declared charset
// read through iconv, U+FFFD where the bytes cannot be read, never an error.
#include "transport/mime/DecodedText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct DecodeCase {
    // Becomes the test's name through the lambda below, so it must be unique in the table and hold
    // only letters, digits and underscores, or gtest refuses it.
    const char* name;
    Lines lines;
    std::string charset;
    std::string encoding;
    Lines shown;
};

// UTF-8 bytes of U+FFFD, which the rows expect once for each unreadable byte.
const std::string kReplacement = "\xEF\xBF\xBD";

} // namespace

class DecodeTextLinesTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTextLinesTest, ShowsTheText)
{
    EXPECT_EQ(transport::DecodeTextLines(GetParam().lines, GetParam().charset, GetParam().encoding), GetParam().shown);
}

// Line ends inside the decoded bytes cut lines: b25lDQp0d28= decodes to one CRLF two and gives two
// lines. A CRLF at the very end of base64 adds no empty third line, as the KOI8-R row shows. With
// no charset declared, the byte E9 is read as Latin-1 and C3 A9 as UTF-8, so both rows show the
// same word. A declared set that is unknown gives U+FFFD for E9 instead, and the next line still
// reads normally.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeTextLinesTest,
    testing::Values(
        DecodeCase{"QuotedPrintableJoinsSoftBreaks", {"caf=C3=A9 au =", "lait", ""}, "utf-8", "quoted-printable",
                   {"caf\xC3\xA9 au lait", ""}},
        DecodeCase{"EncodedLineEndsBreakLines", {"a=0D=0Ab"}, "us-ascii", "quoted-printable", {"a", "b"}},
        DecodeCase{"Base64InKoi8r", {"8NLJ18XUDQrNydINCg=="}, "KOI8-R", "base64",
                   {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xBC\xD0\xB8\xD1\x80"}},
        DecodeCase{"Base64WithoutAFinalLineEnd", {"b25lDQp0d28="}, "", "base64", {"one", "two"}},
        DecodeCase{"EncodingNameInAnyCaseWithBlanks", {"=E9t=E9"}, "iso-8859-1", " Quoted-Printable ",
                   {"\xC3\xA9t\xC3\xA9"}},
        DecodeCase{"SevenBitLeftAsItIs", {"a=3Db"}, "", "7bit", {"a=3Db"}},
        DecodeCase{"Windows1252Quotes", {"\x93hi\x94 \x80"}, "windows-1252", "8bit",
                   {"\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x82\xAC"}},
        DecodeCase{"UndeclaredLatin1", {"caf\xE9"}, "", "", {"caf\xC3\xA9"}},
        DecodeCase{"UndeclaredUtf8", {"caf\xC3\xA9"}, "", "", {"caf\xC3\xA9"}},
        DecodeCase{"AsciiDeclaredButNot", {"caf\xE9"}, "us-ascii", "", {"caf" + kReplacement}},
        DecodeCase{"UnknownSet", {"caf\xE9", "ok"}, "x-no-such-set", "", {"caf" + kReplacement, "ok"}},
        DecodeCase{"BrokenUtf8", {"a\xC3 b\xFF"}, "UTF-8", "", {"a" + kReplacement + " b" + kReplacement}},
        DecodeCase{"Empty", {}, "utf-8", "quoted-printable", {}}),
    [](const auto& row) { return std::string(row.param.name); });
