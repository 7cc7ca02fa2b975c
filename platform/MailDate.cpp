/*
 * Builds the text from fixed English tables and the offset that the given time itself carries.
 */
#include "platform/MailDate.h"

#include "platform/Clock.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

std::string MailDate(const QDateTime& when)
{
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = when.date();
    const QTime time = when.time();
    // The sign is printed apart from the size, so -210 minutes becomes '-', 3 and 30, giving
    // "-0330".
    const int offsetMinutes = when.offsetFromUtc() / 60;
    const int offset = std::abs(offsetMinutes);
    char text[64];
    // dayOfWeek() and month() count from 1, hence the subtractions; an invalid date yields 0, so
    // the caller must pass a valid one.
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", days[date.dayOfWeek() - 1],
                  date.day(), months[date.month() - 1], date.year(), time.hour(), time.minute(), time.second(),
                  offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string MailDateNow()
{
    return MailDate(Now());
}

} // namespace platform
