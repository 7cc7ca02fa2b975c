// Message dates: the first line of a message file, the stamp, and the date read from
// a message's header.
#include "incomingmail/MessageDate.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace incomingmail;

namespace {

// Seconds and milliseconds are set on purpose: a result equal to this moment can only be the
// current date, since a date read from a header ends at the minute.
const QDateTime kNow(QDate(2024, 12, 21), QTime(9, 5, 42, 123));
// Has no seconds, although many rows below give 14:27:31. Such a row passes only if the parser
// drops the seconds. The same moment is day 36955 plus 0.60208, as 14:27 is 867 of the 1440
// minutes of a day.
const QDateTime kMarch5(QDate(2001, 3, 5), QTime(14, 27));

// Holds the clock at kNow for one test, so a fallback to the current date can be compared exactly
// instead of racing the real time.
class ClockFixed : public testing::Test {
protected:
    ClockFixed() { platform::SetNowForTesting(kNow); }
    // The override outlives the fixture object unless it is lifted here, and later tests would
    // then still run at kNow.
    ~ClockFixed() override { platform::SetNowForTesting(std::nullopt); }
};

} // namespace

// The width comes to 1 for the sign or blank, 16 for the digits with their point, and 6 for the
// exponent from E on, which makes 23. Positive numbers and zero take a blank in the sign's place,
// so negative ones are no longer.
TEST(DateLineTest, IsTwentyThreeCharactersInTheFixedForm)
{
    EXPECT_EQ(DateLine(DateTimeOf(kMarch5)), " 3.69556020833333E+0004");
    EXPECT_EQ(DateLine(0), " 0.00000000000000E+0000");
    EXPECT_EQ(DateLine(0.5), " 5.00000000000000E-0001");
    EXPECT_EQ(DateLine(-1.25), "-1.25000000000000E+0000");
    // The last day has seven digits before the point, yet the length stays the same because the
    // size goes into the exponent.
    EXPECT_EQ(DateLine(DateTimeOf(QDateTime(QDate(9999, 12, 31), QTime(23, 59)))).size(), 23u);
}

// Day 0 is 1899-12-30. In a negative value only the whole part counts backwards: -1.25 is one day
// earlier, then a quarter of a day forward, so 06:00 on the 29th. Plain arithmetic on the number
// would give 18:00 on the 28th.
TEST(DateLineTest, DaysBeforeDayZeroCountTheirTimeForward)
{
    EXPECT_EQ(ToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_EQ(DateTimeOf(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    // A year below 1000 is padded to four digits, which keeps stamps twelve characters long and
    // lets them sort as text.
    EXPECT_EQ(StampOf(DateTimeOf(QDateTime(QDate(1, 1, 1), QTime(0, 1)))), "000101010001");
}

// Fifteen significant digits hold most times only nearly; the stamp is taken after
// rounding to the millisecond, so every minute reads back as itself.
TEST(DateLineTest, EveryMinuteReadsBackToItsStamp)
{
    // The last day is the hardest. With seven digits before the point, only eight decimals remain,
    // a step of 0.864 ms. Rounding is then off by at most 0.432 ms, just under the half
    // millisecond that would shift the result.
    for (const QDate day : {QDate(1950, 1, 1), QDate(2001, 3, 5), QDate(2038, 1, 19), QDate(9999, 12, 31)}) {
        for (int minute = 0; minute < 24 * 60; ++minute) {
            const TDateTime value = DateTimeOf(QDateTime(day, QTime(minute / 60, minute % 60)));
            const std::string expected = day.toString(QStringLiteral("yyyyMMdd")).toStdString()
                + QTime(minute / 60, minute % 60).toString(QStringLiteral("hhmm")).toStdString();
            // Stops at the first minute that fails, and prints its date line, rather than
            // reporting up to 1440 failures for each day.
            ASSERT_EQ(StampOf(ReadDateLine(DateLine(value))), expected) << DateLine(value);
        }
    }
}

// The first value lies about 0.03 ms before 14:27 and must not show as 14:26. The second lies
// under 0.001 ms before midnight, so rounding has to carry into the next day as well.
TEST(DateLineTest, AValueAHairBelowAMinuteShowsThatMinute)
{
    EXPECT_EQ(StampOf(36955.6020833330), "200103051427");
    EXPECT_EQ(StampOf(36955.99999999999), "200103060000");
}

// One text for ReadDateLine and the number expected from it. Text that yields no usable date is
// expected to give 0, which is also what an empty line gives.
struct DateLineReadCase {
    const char* name;
    std::string line;
    double value;
};

// googletest finds this overload through the type's own namespace, so it has to stay beside the
// struct. Without it a failing row would be printed as raw bytes.
void PrintTo(const DateLineReadCase& row, std::ostream* out)
{
    *out << row.name;
}

class DateLineReadTest : public testing::TestWithParam<DateLineReadCase> {};

TEST_P(DateLineReadTest, ReadsTheNumberAtTheStart)
{
    // An exact comparison is right here: the text and the literal in the row spell the same
    // decimal number and so must give the same double.
    EXPECT_EQ(ReadDateLine(GetParam().line), GetParam().value);
}

// The out-of-range rows lie beyond both ends of the calendar: day 3000000 falls after the year
// 9999 and day -700000 before the year 1. "nan" and "inf" are there because the C library's number
// parsing accepts them. Row names become test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, DateLineReadTest,
    testing::Values(
        DateLineReadCase{"AsWritten", " 3.69556020833333E+0004", 36955.6020833333},
        DateLineReadCase{"BlanksBeforeAndTextAfter", "  \t12.5 and more", 12.5},
        DateLineReadCase{"Negative", "-1.25000000000000E+0000", -1.25},
        DateLineReadCase{"Empty", "", 0},
        DateLineReadCase{"NoNumber", "Mon, 5 Mar 2001", 0},
        DateLineReadCase{"TooLarge", "1E+400", 0},
        DateLineReadCase{"PastTheCalendar", "3000000", 0},
        DateLineReadCase{"BeforeTheCalendar", "-700000", 0},
        DateLineReadCase{"NotANumber", "nan", 0},
        DateLineReadCase{"Infinite", "inf", 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The header is given as lines without their line ends. A folded field is several lines, the later
// ones starting with a blank or tab.
struct HeaderDateCase {
    const char* name;
    std::vector<std::string> header;
    std::optional<QDateTime> date; // nullopt: the current date and time
};

void PrintTo(const HeaderDateCase& row, std::ostream* out)
{
    *out << row.name;
}

// Takes the parameter through WithParamInterface because ClockFixed already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class HeaderDateTest : public ClockFixed, public testing::WithParamInterface<HeaderDateCase> {};

TEST_P(HeaderDateTest, ReadsTheDateField)
{
    const TDateTime read = ParseHeaderDate(GetParam().header);
    // A row without a date expects the full kNow, down to its milliseconds.
    EXPECT_EQ(ToQDateTime(read), GetParam().date.value_or(kNow));
}

// Builds an expected date to the minute, as written in the header and without applying the zone.
// Short years are expected to follow the rows below: 49 gives 2049, 50 gives 1950, and 101 gives
// 1900 + 101 = 2001.
QDateTime At(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// The rows marked "changed" read a date where a search for the first "DATE" anywhere in
// the upper-cased header, with four-digit years and day fields at fixed offsets, gave
// the current date and time.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderDateTest,
    testing::Values(
        HeaderDateCase{"WeekdayAndZone", {"From: a", "Date: Mon, 5 Mar 2001 14:27:31 +0100", ""}, kMarch5},
        HeaderDateCase{"NoWeekdayGmt", {"Date: 05 Mar 2001 14:27:31 GMT"}, kMarch5},
        HeaderDateCase{"TwoDigitYearChanged", {"Date: Mon, 5 Mar 01 14:27:31"}, kMarch5},
        HeaderDateCase{"OneDigitHourIsNoTime", {"Date: Mon, 5 Mar 2001 9:27:31"}, std::nullopt},
        HeaderDateCase{"OneDigitDayAtTheStartChanged", {"Date: 5 Mar 2001 14:27:31"}, kMarch5},
        HeaderDateCase{"NoDateField", {"Subject: hello", "From: a", ""}, std::nullopt},
        HeaderDateCase{"DateInsideAnEarlierLineChanged",
                       {"Subject: Update", "Date: Mon, 5 Mar 2001 14:27:31 +0100", ""}, kMarch5},
        HeaderDateCase{"ObsoleteYear99", {"Date: Fri, 31 Dec 99 23:59:59"}, At(1999, 12, 31, 23, 59)},
        HeaderDateCase{"ObsoleteYear49", {"Date: 1 Jan 49 00:00"}, At(2049, 1, 1, 0, 0)},
        HeaderDateCase{"ObsoleteYear50", {"Date: 1 Jan 50 00:00"}, At(1950, 1, 1, 0, 0)},
        HeaderDateCase{"ObsoleteThreeDigitYear", {"Date: 1 Jan 101 00:00"}, At(2001, 1, 1, 0, 0)},
        HeaderDateCase{"NoSeconds", {"Date: Tue, 6 Mar 2001 08:05 -0500"}, At(2001, 3, 6, 8, 5)},
        HeaderDateCase{"LeapSecond", {"Date: Sat, 31 Dec 2016 23:59:60 +0000"}, At(2016, 12, 31, 23, 59)},
        HeaderDateCase{"ZoneIgnoredTimeAsWritten", {"Date: Mon, 5 Mar 2001 23:30:00 -1200"}, At(2001, 3, 5, 23, 30)},
        HeaderDateCase{"AnyCase", {"DATE: mon, 5 MAR 2001 14:27:31"}, kMarch5},
        HeaderDateCase{"BlankBeforeColon", {"Date : Mon, 5 Mar 2001 14:27:31"}, kMarch5},
        HeaderDateCase{"Folded", {"Date: Mon,", " 5 Mar 2001", "\t14:27:31 +0100"}, kMarch5},
        HeaderDateCase{"TabsAndComments", {"Date:\tMon (Monday),\t5 Mar (month) 2001 14 : 27 (CET)"}, kMarch5},
        HeaderDateCase{"WeekdayWithoutComma", {"Date: Mon 5 Mar 2001 14:27"}, kMarch5},
        HeaderDateCase{"FirstDateFieldWins", {"Date: Mon, 5 Mar 2001 14:27", "Date: Tue, 6 Mar 2001 10:00"}, kMarch5},
        HeaderDateCase{"OtherFieldsNamedDateLater",
                       {"Resent-Date: Tue, 6 Mar 2001 10:00", "X-Date: 7 Mar 2001 10:00", "Date: 5 Mar 2001 14:27"},
                       kMarch5},
        HeaderDateCase{"LongerFieldName", {"Dated: 5 Mar 2001 14:27"}, std::nullopt},
        HeaderDateCase{"BodyAfterTheHeaderNotRead", {"Subject: x", "", "Date: 5 Mar 2001 14:27"}, std::nullopt},
        HeaderDateCase{"EmptyValue", {"Date:"}, std::nullopt},
        HeaderDateCase{"NoCalendarDate", {"Date: 30 Feb 2001 10:00"}, std::nullopt},
        HeaderDateCase{"HourPastTheDay", {"Date: 5 Mar 2001 24:00"}, std::nullopt},
        HeaderDateCase{"MinutePastTheHour", {"Date: 5 Mar 2001 10:60"}, std::nullopt},
        HeaderDateCase{"NoMinutes", {"Date: 5 Mar 2001 10"}, std::nullopt},
        HeaderDateCase{"UnknownMonth", {"Date: 5 Mrz 2001 10:00"}, std::nullopt},
        HeaderDateCase{"FullMonthName", {"Date: 5 March 2001 10:00"}, std::nullopt},
        HeaderDateCase{"UnknownWeekday", {"Date: Xyz, 5 Mar 2001 10:00"}, std::nullopt},
        HeaderDateCase{"ThreeDigitDay", {"Date: 005 Mar 2001 10:00"}, std::nullopt},
        HeaderDateCase{"YearZero", {"Date: 5 Mar 0000 10:00"}, std::nullopt},
        HeaderDateCase{"YearPastTheCalendar", {"Date: 5 Mar 10000 10:00"}, std::nullopt},
        HeaderDateCase{"EightBitGarbage", {"Date: \xff\xfe 5 Mar 2001 10:00"}, std::nullopt},
        HeaderDateCase{"QuotedPairInAComment", {"Date: 5 (a \\) b) Mar 2001 10:00"}, At(2001, 3, 5, 10, 0)},
        // Found by the store fuzzer: a comment that ends the text with its backslash.
        HeaderDateCase{"FuzzCommentEndingInABackslash", {"Date: ", " 4(D\\", ""}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ClockFixed, TheCurrentDateKeepsItsSecondsAndMilliseconds)
{
    EXPECT_EQ(CurrentDateTime(), DateTimeOf(kNow));
    EXPECT_EQ(ToQDateTime(ParseHeaderDate({})), kNow);
    // The stamp cuts off the 42.123 seconds and does not round them to the nearest minute: 09:05,
    // not 09:06.
    EXPECT_EQ(StampOf(ParseHeaderDate({})), "202412210905");
}
