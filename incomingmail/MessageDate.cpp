/*
 * Turns header dates, clock readings and stored date lines into one day-count number, and that
 * number back into calendar fields, a sort stamp or a stored line. On the way in, ParseHeaderDate
 * joins the folded field, lets DateReader consume it piece by piece and packs the result with
 * Compose. On the way out, CalendarOf splits and rounds the number for both ToQDateTime and
 * StampOf. Unreadable input raises nothing here: a header falls back to the clock, a stored line
 * to day 0. DateReader's position is the only state carried between calls, so its reads must
 * follow the order of the text.
 */
#include "incomingmail/MessageDate.h"

#include "platform/Clock.h"
#include "transport/mime/Ascii.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace incomingmail {
namespace {

constexpr double kMsecsPerDay = 86400000.0;
// 1 January 0001 and the day after 31 December 9999, as day numbers.
constexpr double kFirstDay = -693593.0;
constexpr double kDayAfterLast = 2958466.0;

QDate DayZero()
{
    return QDate(1899, 12, 30);
}

// Before day zero the time is subtracted, so the whole part stays the day number: day -2 at 18:00
// gives -2.75, which CalendarOf truncates back to -2. Adding it would give -1.25, a moment on
// another day.
TDateTime Compose(qint64 day, int msecsOfDay)
{
    const double time = msecsOfDay / kMsecsPerDay;
    return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The value of the first "Date:" field (RFC 5322 §3.6.1), its folded lines joined
// (§2.2.3: unfolding removes only the line breaks). The field name may be followed by
// blanks before the colon (§4.5.3, obsolete syntax). The header ends at its empty line.
std::optional<std::string> DateFieldValue(const std::vector<std::string>& header)
{
    for (size_t i = 0; i < header.size() && !header[i].empty(); ++i) {
        std::string_view line = header[i];
        if (line.size() < 4 || !transport::EqualsIgnoringAsciiCase(line.substr(0, 4), "date"))
            continue;
        size_t colon = 4;
        while (colon < line.size() && IsBlank(line[colon]))
            ++colon;
        if (colon >= line.size() || line[colon] != ':')
            continue;
        std::string value(line.substr(colon + 1));
        // The leading blank of a folded line stays in the value, so "5 Mar" and " 2001" do not run
        // together.
        for (size_t next = i + 1; next < header.size() && !header[next].empty() && IsBlank(header[next][0]); ++next)
            value += header[next];
        return value;
    }
    return std::nullopt;
}

// Reads the pieces of an RFC 5322 date-time from left to right.
class DateReader {
public:
    explicit DateReader(std::string_view text) : text_(text) {}

    // [day-name [","]] day month year hour ":" minute [":" second]; the zone and
    // anything after it are not read.
    std::optional<TDateTime> Read()
    {
        SkipSpaceAndComments();
        if (IsLetter(Peek())) {
            if (!IsDayName(Word()))
                return std::nullopt;
            SkipSpaceAndComments();
            if (Peek() == ',')
                ++pos_;
        }
        // Each call moves pos_ past its piece, so these must stay separate and in text order.
        // After a failed piece the later reads still run, but the test below discards them.
        const std::optional<int> day = Number(1, 2);
        const std::optional<int> month = Month();
        const std::optional<int> year = Year();
        const std::optional<int> hour = Number(2, 2);
        if (!day || !month || !year || !hour || !Colon())
            return std::nullopt;
        const std::optional<int> minute = Number(2, 2);
        if (!minute)
            return std::nullopt;
        // No second colon means no seconds, which is accepted; a colon without two digits after it
        // is not. The value itself is dropped, so a leap second of 60 passes.
        if (Colon() && !Number(2, 2))
            return std::nullopt;
        const QDate date(*year, *month, *day);
        if (!date.isValid() || *year < 1 || *year > 9999 || *hour > 23 || *minute > 59)
            return std::nullopt;
        // "Mon, 5 Mar 2001 14:27:31" gives day 36955 and (14 * 60 + 27) * 60000 = 52020000 ms, so
        // about 36955.6020833.
        return Compose(DayZero().daysTo(date), (*hour * 60 + *minute) * 60000);
    }

private:
    // The '\0' at the end is no letter, digit or colon, so the scanning loops stop there without a
    // length check of their own.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    // Blanks and (possibly nested) comments, which RFC 5322 allows between the pieces.
    void SkipSpaceAndComments()
    {
        // In "(a (b) \) c) 5" the depth goes 1, 2, 1, the escaped parenthesis is passed over, and
        // the last one brings it to 0, so reading stops at the 5. An unclosed comment swallows the
        // rest of the text.
        int depth = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '(')
                ++depth;
            else if (c == ')' && depth > 0)
                --depth;
            else if (c == '\\' && depth > 0 && pos_ + 1 < text_.size())
                ++pos_; // a quoted pair: the next character is part of the comment
            else if (depth == 0 && !IsBlank(c) && c != '\r' && c != '\n')
                return;
            ++pos_;
        }
    }

    std::string_view Word()
    {
        const size_t start = pos_;
        while (IsLetter(Peek()))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    static bool IsDayName(std::string_view word)
    {
        for (const char* name : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
            if (transport::EqualsIgnoringAsciiCase(word, name))
                return true;
        }
        return false;
    }

    // A run of digits of an allowed length, after blanks and comments.
    std::optional<int> Number(size_t fewest, size_t most, size_t* length = nullptr)
    {
        SkipSpaceAndComments();
        const size_t start = pos_;
        while (IsDigit(Peek()))
            ++pos_;
        // The whole run is consumed before its length is judged, so "123" fails as a day instead
        // of being read as 12. The callers allow at most five digits, which always fit an int.
        const size_t digits = pos_ - start;
        if (digits < fewest || digits > most)
            return std::nullopt;
        if (length)
            *length = digits;
        int value = 0;
        std::from_chars(text_.data() + start, text_.data() + pos_, value);
        return value;
    }

    std::optional<int> Month()
    {
        SkipSpaceAndComments();
        const std::string_view word = Word();
        static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        for (int month = 1; month <= 12; ++month) {
            if (transport::EqualsIgnoringAsciiCase(word, kNames[month - 1]))
                return month;
        }
        return std::nullopt;
    }

    // Four digits or more; RFC 5322 §4.3: two digits 00-49 are 2000-2049, 50-99 are
    // 1950-1999, and three digits count from 1900.
    std::optional<int> Year()
    {
        size_t digits = 0;
        const std::optional<int> year = Number(2, 5, &digits);
        if (!year)
            return std::nullopt;
        // The digit count decides, not the value: "01" becomes 2001 and "101" also 2001, while
        // "0099" stays year 99.
        if (digits == 2)
            return *year + (*year < 50 ? 2000 : 1900);
        if (digits == 3)
            return *year + 1900;
        return year;
    }

    bool Colon()
    {
        SkipSpaceAndComments();
        if (Peek() != ':')
            return false;
        ++pos_;
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

} // namespace

TDateTime DateTimeOf(const QDateTime& moment)
{
    return Compose(DayZero().daysTo(moment.date()), moment.time().msecsSinceStartOfDay());
}

bool InCalendarRange(TDateTime value)
{
    // The lower bound lies one day below kFirstDay because times on negative days count downwards:
    // noon on the first day is -693593.5.
    return std::isfinite(value) && value > kFirstDay - 1.0 && value < kDayAfterLast;
}

namespace {

// The calendar day and the time of day of a value, to the nearest millisecond.
struct CalendarMoment {
    QDate date;
    QTime time;
};

CalendarMoment CalendarOf(TDateTime value)
{
    if (!InCalendarRange(value))
        value = 0;
    const double day = std::trunc(value);
    // Rounding repairs digits lost in storage: 36955.6020833333 yields 52019999.997 ms, which
    // becomes 52020000, exactly 14:27. It can also reach a full day, which the next step carries
    // into the date.
    auto msecs = static_cast<qint64>(std::llround(std::fabs(value - day) * kMsecsPerDay));
    QDate date = DayZero().addDays(static_cast<qint64>(day));
    if (msecs >= static_cast<qint64>(kMsecsPerDay)) {
        msecs -= static_cast<qint64>(kMsecsPerDay);
        date = date.addDays(1);
    }
    // The carry can push the last instant of 9999 into year 10000, which would break the
    // four-digit year of StampOf.
    if (date.year() > 9999)
        return {DayZero(), QTime(0, 0)};
    return {date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs))};
}

} // namespace

QDateTime ToQDateTime(TDateTime value)
{
    const CalendarMoment moment = CalendarOf(value);
    return QDateTime(moment.date, moment.time);
}

TDateTime CurrentDateTime()
{
    return DateTimeOf(platform::Now());
}

std::string StampOf(TDateTime value)
{
    const auto [date, time] = CalendarOf(value);
    char stamp[32];
    // Fixed widths with leading zeros make text order equal time order: 36955.6020833333 gives
    // "200103051427".
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", date.year(), date.month(), date.day(), time.hour(),
                  time.minute());
    return stamp;
}

std::string DateLine(TDateTime value)
{
    // An infinity or NaN prints without the exponent that the code below looks for.
    if (!std::isfinite(value))
        value = 0;
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.14E", std::fabs(value)); // "3.69556020833333E+04"
    const std::string_view text(printed);
    const size_t e = text.find('E');
    const int exponent = std::atoi(printed + e + 1);
    char line[64];
    // The number is printed without its sign, and the sign position is always filled, so positive
    // and negative lines have the same length. The exponent is rewritten with four digits: "E+04"
    // becomes "E+0004".
    std::snprintf(line, sizeof line, "%c%.*sE%c%04d", value < 0 ? '-' : ' ', static_cast<int>(e), printed,
                  exponent < 0 ? '-' : '+', std::abs(exponent));
    return line;
}

TDateTime ReadDateLine(std::string_view line)
{
    size_t start = 0;
    // std::from_chars does not skip blanks, and DateLine puts one before every number that is not
    // negative.
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    double value = 0;
    const std::from_chars_result read = std::from_chars(line.data() + start, line.data() + line.size(), value);
    if (read.ec != std::errc() || !InCalendarRange(value))
        return 0;
    return value;
}

TDateTime ParseHeaderDate(const std::vector<std::string>& header)
{
    // DateReader only views the string, so value has to outlive the Read call. If the first Date
    // field is unreadable, no later one is tried.
    if (const std::optional<std::string> value = DateFieldValue(header)) {
        if (const std::optional<TDateTime> date = DateReader(*value).Read())
            return *date;
    }
    return CurrentDateTime();
}

} // namespace incomingmail
