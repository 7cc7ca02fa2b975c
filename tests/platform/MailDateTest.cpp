/*
 * Checks the date text used in mail headers: its layout, its English names and its time zone
 * offset, and that the current date comes from the clock a test can fix.
 */
#include "platform/Clock.h"
#include "platform/MailDate.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

QDateTime At(int year, int month, int day, int hour, int minute, int second, int offsetSeconds)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone(offsetSeconds));
}

TEST(MailDate, WrittenAsRfc5322DoesWithTheOffsetOfTheTime)
{
    EXPECT_EQ(platform::MailDate(At(2026, 12, 22, 7, 14, 28, 3600)), "Tue, 22 Dec 2026 07:14:28 +0100");
    // The offset counts seconds east of UTC: -5 * 3600 - 1800 = -19800, five and a half hours
    // west, hence -0530.
    EXPECT_EQ(platform::MailDate(At(2027, 1, 3, 23, 5, 9, -5 * 3600 - 1800)), "Sun, 3 Jan 2027 23:05:09 -0530");
    EXPECT_EQ(platform::MailDate(At(2024, 2, 29, 0, 0, 0, 0)), "Thu, 29 Feb 2024 00:00:00 +0000");
}

TEST(MailDate, EnglishNamesWhateverTheLanguage)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(platform::MailDate(At(2026, 5, 4, 12, 0, 0, 7200)), "Mon, 4 May 2026 12:00:00 +0200");
    // The default locale belongs to the whole process, so later tests would inherit German.
    QLocale::setDefault(previous);
}

TEST(MailDate, NowIsTheClockSeamsLocalTime)
{
    const QDateTime fixed(QDate(2026, 12, 22), QTime(7, 14, 28));
    platform::SetNowForTesting(fixed);
    EXPECT_EQ(platform::MailDateNow(), platform::MailDate(fixed));
    platform::SetNowForTesting(std::nullopt);
}

} // namespace
