/*
 * Checks a list of header lines that can be searched and changed by field name as well as by
 * position. ListOf fills a list through Add, and the two table-driven suites start from it: one
 * compares the position IndexOfHeader gives, the other compares every line left after SetHeader,
 * so damage to a neighbouring line fails too. Two plain tests then cover the positional calls, the
 * joined text and the exception raised for an index outside the list.
 */
#include "platform/Exception.h"
#include "transport/mime/ExStrings.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using transport::TExStringList;
using Lines = std::vector<std::string>;

namespace {

// Keeps the order, duplicates and empty lines of its input, so a position in the row's braces is
// the position in the list.
TExStringList ListOf(const Lines& lines)
{
    TExStringList list;
    for (const std::string& line : lines)
        list.Add(line);
    return list;
}

} // namespace

struct IndexCase {
    const char* name;
    Lines lines;
    std::string wanted;
    // Counted from 0; -1 means no line has that name.
    int index;
};

class IndexOfHeaderTest : public testing::TestWithParam<IndexCase> {};

TEST_P(IndexOfHeaderTest, FindsTheFirstLineOfThatName)
{
    EXPECT_EQ(ListOf(GetParam().lines).IndexOfHeader(GetParam().wanted), GetParam().index);
}

// A line's name is what stands before its first colon, compared without regard to ASCII case. For
// "Date: 12:30:00" the name is "Date", so asking for "Date: 12" gives -1. A line without a colon
// has no name at all, not an empty one: the empty name matches ": anonymous" only. Bytes beyond
// ASCII are not case-folded, so E9 and C9 differ.
INSTANTIATE_TEST_SUITE_P(Cases, IndexOfHeaderTest,
    testing::Values(
        IndexCase{"EmptyList", {}, "Subject", -1},
        IndexCase{"SameCase", {"From: a", "Subject: hi"}, "Subject", 1},
        IndexCase{"LowerCaseLine", {"subject: hi"}, "Subject", 0},
        IndexCase{"UpperCaseWanted", {"Reply-To: a@b"}, "REPLY-TO", 0},
        IndexCase{"TrailingBlankInLineNameDiffers", {"Subject : hi"}, "Subject", -1},
        IndexCase{"PrefixIsNotTheName", {"Subjects: hi"}, "Subject", -1},
        IndexCase{"FirstOfTwo", {"X-A: 1", "x-a: 2"}, "X-A", 0},
        IndexCase{"LinesWithoutColonPassedOver", {"Subject hi", "", "Subject: hi"}, "Subject", 2},
        IndexCase{"NameEndsAtFirstColon", {"Date: 12:30:00"}, "Date", 0},
        IndexCase{"ValueIsNoName", {"Date: 12:30:00"}, "Date: 12", -1},
        IndexCase{"EmptyName", {"From: a", ": anonymous"}, "", 1},
        IndexCase{"EightBitBytesCompareExactly", {"X-\xe9: 1"}, "X-\xc9", -1}),
    [](const auto& row) { return std::string(row.param.name); });

struct SetCase {
    const char* name;
    Lines before;
    std::string header;
    // An empty value asks for the field to be deleted.
    std::string value;
    Lines after;
};

class SetHeaderTest : public testing::TestWithParam<SetCase> {};

TEST_P(SetHeaderTest, LeavesTheLines)
{
    TExStringList list = ListOf(GetParam().before);
    list.SetHeader(GetParam().header, GetParam().value);
    EXPECT_EQ(list.Lines(), GetParam().after);
}

// A replaced line takes the caller's spelling of the name, so "subject: old" becomes "Subject:
// new". The value is not trimmed: " Re: a:b " follows the colon and its own blank, which leaves
// two blanks.
INSTANTIATE_TEST_SUITE_P(Cases, SetHeaderTest,
    testing::Values(
        SetCase{"AddsAtTheEnd", {"From: a"}, "Subject", "hi", {"From: a", "Subject: hi"}},
        SetCase{"AddsToEmptyList", {}, "X-Mailer", "Velmora Postvane", {"X-Mailer: Velmora Postvane"}},
        SetCase{"ReplacesInPlaceWithGivenName", {"subject: old", "To: b"}, "Subject", "new",
                {"Subject: new", "To: b"}},
        SetCase{"ReplacesOnlyTheFirst", {"X-A: 1", "X-A: 2"}, "X-A", "3", {"X-A: 3", "X-A: 2"}},
        SetCase{"EmptyValueDeletes", {"From: a", "Reply-To: r", "To: b"}, "reply-to", "", {"From: a", "To: b"}},
        SetCase{"EmptyValueDeletesOnlyTheFirst", {"X-A: 1", "X-A: 2"}, "X-A", "", {"X-A: 2"}},
        SetCase{"EmptyValueOnMissingNameChangesNothing", {"From: a", "no colon"}, "Date", "",
                {"From: a", "no colon"}},
        SetCase{"ValueKeptAsGiven", {}, "Subject", " Re: a:b ", {"Subject:  Re: a:b "}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ExStringListTest, LineOperationsAndText)
{
    TExStringList list;
    EXPECT_EQ(list.Text(), "");
    EXPECT_EQ(list.Add("From: a"), 0);
    EXPECT_EQ(list.Add(""), 1);
    EXPECT_EQ(list.Add("To: b"), 2);
    list.Put(1, "Subject: s");
    // Later lines move up by one, so "To: b", added at 2, is read at 1 below.
    list.Delete(0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], "Subject: s");
    EXPECT_EQ(list.Get(1), "To: b");
    // The last line gets its CRLF as well, while the empty list above gives no text at all.
    EXPECT_EQ(list.Text(), "Subject: s\r\nTo: b\r\n");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(ExStringListTest, IndexOutsideTheListRaises)
{
    TExStringList list = ListOf({"a"});
    EXPECT_THROW(list.Get(1), platform::Exception);
    EXPECT_THROW(list.Get(-1), platform::Exception);
    EXPECT_THROW(list.Put(1, "x"), platform::Exception);
    EXPECT_THROW(list.Delete(1), platform::Exception);
    // The refused Put and Delete must leave the list as it was.
    EXPECT_EQ(list.Lines(), Lines{"a"});
}
