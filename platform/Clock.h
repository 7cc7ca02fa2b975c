#pragma once
// The clock and the user's regional settings, behind one seam that tests can set.
#include <QDateTime>
#include <QLocale>
#include <optional>

namespace platform {

QDateTime Now();
// The user's regional settings: short date format, long time format, separators.
QLocale Regional();

// Test seams: a fixed clock and fixed regional settings (std::nullopt restores).
void SetNowForTesting(std::optional<QDateTime> now);
void SetRegionalForTesting(std::optional<QLocale> locale);

} // namespace platform
