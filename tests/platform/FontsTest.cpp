#include "platform/Fonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <gtest/gtest.h>

// Columns of text meant to line up do line up: every character is as wide as another.
TEST(FontsTest, CourierStandInIsFixedPitch)
{
    const QFont courier = platform::CourierFont(10);
    EXPECT_TRUE(QFontInfo(courier).fixedPitch()) << QFontInfo(courier).family().toStdString();
    const QFontMetrics metrics(courier);
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")), metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW")));
}

TEST(FontsTest, ArialStandInIsProportional)
{
    const QFontMetrics metrics(platform::ArialFont(10));
    EXPECT_LT(metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")), metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW")));
}
