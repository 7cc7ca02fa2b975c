/*
 * Answers with the test override when one is set, otherwise asks the system afresh on each call.
 */
#include "platform/Clock.h"

namespace platform {
namespace {
std::optional<QDateTime> fixedNow;
std::optional<QLocale> fixedLocale;
} // namespace

QDateTime Now()
{
    return fixedNow ? *fixedNow : QDateTime::currentDateTime();
}

QLocale Regional()
{
    return fixedLocale ? *fixedLocale : QLocale::system();
}

QString LongTimeText(const QTime& time)
{
    // In Qt time formats "t" is the zone; taking it out of "HH:mm:ss t" leaves a trailing blank,
    // which trimmed() drops.
    QString format = Regional().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return Regional().toString(time, format.trimmed());
}

void SetNowForTesting(std::optional<QDateTime> now)
{
    fixedNow = std::move(now);
}

void SetRegionalForTesting(std::optional<QLocale> locale)
{
    fixedLocale = std::move(locale);
}

} // namespace platform
