#pragma once
// Message dates as the store keeps them. A date-time is a number of days since
// 30 December 1899 00:00 local time, its fraction the time of day; for days before
// that one the fraction still counts from midnight (-1.25 is 29 December 1899 06:00).
// Broken into calendar fields, a value is first taken to the nearest millisecond, so a
// stored value a hair below a whole minute still shows that minute.
#include <QDateTime>
#include <string>
#include <string_view>
#include <vector>

namespace incomingmail {

using TDateTime = double;

TDateTime DateTimeOf(const QDateTime& moment); // local date and time of the moment
QDateTime ToQDateTime(TDateTime value);        // local; out-of-range values give day 0
TDateTime CurrentDateTime();                   // the platform clock, milliseconds included

// Whether the value names a moment between the years 1 and 9999.
bool InCalendarRange(TDateTime value);

// "yyyymmddhhmm": the sort key of the message list.
std::string StampOf(TDateTime value);

// A message file's first line: 23 characters, a blank (or "-"), one digit, a point,
// 14 digits, "E", the exponent's sign and four digits: " 3.69556020833333E+0004".
std::string DateLine(TDateTime value);
// Reads the number at the start of a first line (blanks before it skipped, anything
// after it ignored). A line with no number, or one outside the calendar, gives 0.
TDateTime ReadDateLine(std::string_view line);

// The date of the header's "Date:" field (RFC 5322 §3.3, with the obsolete two- and
// three-digit years of §4.3), at the hour and minute as written: the zone is ignored,
// seconds count as 0. A header without a readable date gives the current date-time.
TDateTime ParseHeaderDate(const std::vector<std::string>& header);

} // namespace incomingmail
