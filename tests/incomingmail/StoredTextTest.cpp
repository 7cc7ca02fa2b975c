// How the store keeps what showing a text needs: after the date, only when it changes
// what is shown, read back exactly, whatever a message declared.
#include "incomingmail/MessageDate.h"
#include "incomingmail/StoredText.h"

#include <gtest/gtest.h>

using namespace incomingmail;

namespace {

TMailMessage Message(std::vector<std::string> body, std::string charset, std::string encoding, size_t textLines)
{
    TMailMessage message;
    message.Body = std::move(body);
    message.TextCharset = std::move(charset);
    message.TextEncoding = std::move(encoding);
    message.TextLines = textLines;
    return message;
}

const std::string kDate = DateLine(36955.6020833333);

} // namespace

// Nothing is written where reading the body undeclared shows it the same: plain ASCII,
// UTF-8 declared as such, Latin-1 declared as such; the file stays as it always was.
TEST(StoredTextTest, KeepsNothingThatChangesNothing)
{
    for (const TMailMessage& message : {Message({"plain"}, "", "", 1), Message({"plain"}, "us-ascii", "7bit", 1),
                                        Message({"caf\xC3\xA9"}, "UTF-8", "8bit", 1),
                                        Message({"caf\xE9"}, "iso-8859-1", "", 1)}) {
        const TStoredText text = TextToKeep(message);
        EXPECT_FALSE(text.kept) << message.Body[0];
        EXPECT_EQ(StoredTextSuffix(text), "");
    }
    EXPECT_FALSE(ReadStoredText(kDate).kept);
    EXPECT_FALSE(ReadStoredText(kDate + " something else").kept);
}

TEST(StoredTextTest, KeepsWhatDecodingNeedsAndReadsItBack)
{
    const TMailMessage message = Message({"R3LDvMOfZQ0K", "", "File \"a.txt\" extracted"}, "utf-8", "base64", 1);
    const TStoredText text = TextToKeep(message);
    ASSERT_TRUE(text.kept);
    const std::string line = kDate + StoredTextSuffix(text);
    EXPECT_EQ(line, kDate + " text; charset=\"utf-8\"; encoding=\"base64\"; lines=1");
    EXPECT_EQ(ReadDateLine(line), ReadDateLine(kDate));
    const TStoredText read = ReadStoredText(line);
    EXPECT_TRUE(read.kept);
    EXPECT_EQ(read.charset, "utf-8");
    EXPECT_EQ(read.encoding, "base64");
    EXPECT_EQ(read.lines, 1u);
    // The notes after the text are shown as they are, not decoded with it.
    EXPECT_EQ(ShownBodyLines(message.Body, read),
              (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e", "", "File \"a.txt\" extracted"}));
}

// A charset a message made up cannot end the kept values early or add one of its own.
TEST(StoredTextTest, WhatAMessageDeclaredComesBackExactly)
{
    const std::string hostile = "x\"; lines=0; encoding=\\\"base64";
    const TStoredText text = TextToKeep(Message({"a=3Db\xE9"}, hostile, "quoted-printable", 1));
    ASSERT_TRUE(text.kept);
    const TStoredText read = ReadStoredText(kDate + StoredTextSuffix(text));
    EXPECT_EQ(read.charset, hostile);
    EXPECT_EQ(read.encoding, "quoted-printable");
    EXPECT_EQ(read.lines, 1u);
}

// More text lines kept than the file holds (a file edited by hand) shows what is there.
TEST(StoredTextTest, CountBeyondTheBodyShowsTheBody)
{
    TStoredText text = ReadStoredText(kDate + " text; charset=\"iso-8859-2\"; encoding=\"\"; lines=9");
    ASSERT_TRUE(text.kept);
    EXPECT_EQ(ShownBodyLines({"\xB1"}, text), std::vector<std::string>{"\xC4\x85"});
}
