/*
 * Checks that a time is written as the chosen region writes it, and that the program's clock can
 * be fixed for a test and then released.
 */
#include "platform/Clock.h"
#include "tests/support/WorkingFolder.h"

class ClockTest : public WorkingFolderTest {};

TEST_F(ClockTest, LongTimeIsAClockReadingWithoutTimeZone)
{
    platform::SetRegionalForTesting(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(platform::LongTimeText(QTime(9, 5, 42)), QStringLiteral("09:05:42"));
    platform::SetRegionalForTesting(QLocale(QLocale::English, QLocale::UnitedStates));
    // Locale data may put U+202F or a plain space before PM, so both are removed before comparing.
    EXPECT_EQ(platform::LongTimeText(QTime(21, 5, 42)).remove(QChar(0x202F)).remove(QLatin1Char(' ')),
              QStringLiteral("9:05:42PM"));
}

TEST_F(ClockTest, FixedClockStandsForTheSystemClock)
{
    const QDateTime fixed(QDate(2024, 12, 21), QTime(9, 5));
    platform::SetNowForTesting(fixed);
    EXPECT_EQ(platform::Now(), fixed);
    platform::SetNowForTesting(std::nullopt);
    EXPECT_GT(platform::Now(), fixed);
}
