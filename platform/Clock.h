#pragma once
// The clock and the user's regional settings, behind one seam that tests can set.
#include <QDateTime>
#include <QLocale>
#include <optional>

namespace platform {

QDateTime Now();
// The user's regional settings: short date format, long time format, separators.
QLocale Regional();

// The user's long time format as a time of day, without a time-zone part (a clock
// reading such as "09:05:42" or "9:05:42 AM").
QString LongTimeText(const QTime& time);

// Test seams: a fixed clock and fixed regional settings (std::nullopt restores).
void SetNowForTesting(std::optional<QDateTime> now);
void SetRegionalForTesting(std::optional<QLocale> locale);

} // namespace platform
