/*
 * Checks the conversions between stored bytes and shown text, and the line edit helpers built
 * around them. Bytes that form valid UTF-8 are read as UTF-8, others as Latin-1 with one character
 * per byte, and text going back comes out as UTF-8. Widths count shown characters, not bytes.
 */
#include "platform/Fields.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

TEST(TextTest, Utf8ShowsAsUtf8AndOtherBytesAsLatin1)
{
    EXPECT_EQ(platform::ToQString("Gr\xc3\xbc\xc3\x9f"), QString::fromUtf8("Grüß"));
    EXPECT_EQ(platform::ToQString("Gr\xfc\xdf"), QString::fromUtf8("Grüß"));
    EXPECT_EQ(platform::ToQString(std::string("\x80\xff", 2)).size(), 2);
}

TEST(TextTest, TypedTextComesBackAsUtf8)
{
    EXPECT_EQ(platform::FromQString(QString::fromUtf8("Zoë")), "Zo\xc3\xab");
    EXPECT_EQ(platform::FromQString(platform::ToQString("plain ascii")), "plain ascii");
}

TEST(TextTest, WidthsCountShownCharacters)
{
    EXPECT_EQ(platform::ShownLength("Gr\xc3\xbc\xc3\x9f"), 4u);
    EXPECT_EQ(platform::ShownLength("Gr\xfc\xdf"), 4u);
    // Six bytes but four shown characters, so two blanks are added to reach the width of 6.
    EXPECT_EQ(platform::FitToWidth("Gr\xc3\xbc\xc3\x9f", 6), "Gr\xc3\xbc\xc3\x9f  ");
    EXPECT_EQ(platform::FitToWidth("Gr\xfc\xdf", 3), "Gr\xfc");
    EXPECT_EQ(platform::FitToWidth("abcdef", 3), "abc");
    // An emoji (two UTF-16 units) and a letter with a combining mark are one character
    // each, and a cut never falls inside one.
    EXPECT_EQ(platform::ShownLength("a\xF0\x9F\x98\x80" "e\xCC\x81"), 3u);
    // The literal is split before "e" because that letter would be read as one more hex digit of
    // the escape.
    EXPECT_EQ(platform::FitToWidth("a\xF0\x9F\x98\x80" "e\xCC\x81z", 2), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(platform::FitToWidth("\xF0\x9F\x98\x80" "e\xCC\x81", 3), "\xF0\x9F\x98\x80" "e\xCC\x81 ");
}

TEST(FieldsTest, UntouchedFieldGivesBackItsBytesAndAnEditedOneUtf8)
{
    QLineEdit field;
    platform::SetFieldBytes(field, "pa\xdf" "wort");
    EXPECT_EQ(field.text(), QString::fromUtf8("paßwort"));
    EXPECT_EQ(platform::FieldBytes(field), "pa\xdf" "wort");
    // The text no longer matches the bytes that were set, so the field answers with the UTF-8 of
    // what it shows: the single byte df becomes c3 9f.
    field.setText(QString::fromUtf8("paßwort!"));
    EXPECT_EQ(platform::FieldBytes(field), "pa\xc3\x9f" "wort!");
    QLineEdit typed;
    typed.setText(QStringLiteral("relay7"));
    EXPECT_EQ(platform::FieldBytes(typed), "relay7");
}
