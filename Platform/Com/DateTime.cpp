/*
 * Converts between DATE values, calendar fields and Unix seconds, mostly by way of whole day
 * numbers. Calendar dates pass through a count of days from 1970-01-01, which kEpochShift moves to
 * and from the DATE's own day 0, while the time of day travels separately as seconds until
 * ComposeDate joins the two. DateFromCalendar and CalendarFromDate check their input and answer
 * with an empty optional; the day-number functions and the Unix-seconds arithmetic check nothing.
 */
#include "Platform/Com/DateTime.h"

#include <cmath>
#include <cstdint>

namespace Platform {

namespace {

constexpr std::int64_t kEpochShift = -25569; // 1899-12-30 counted from 1970-01-01
constexpr double kMinDate = -657434.0;       // 100-01-01
constexpr double kMaxDate = 2958466.0;       // 10000-01-01, excluded
constexpr std::int64_t kSecondsInDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as months 10 and 11 of the year before, so a leap day ends the
    // counted year and needs no case of its own. For 1970-01-01, y becomes 1969, era 4, yoe 369,
    // doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate CivilFromDays(std::int64_t z)
{
    z += 719468;
    // Division truncates toward zero, so a negative count is first moved down to make era a floor:
    // z = -1 gives era -1 and doe 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    CivilDate date;
    date.day = doy - (153 * mp + 2) / 5 + 1;
    date.month = mp < 10 ? mp + 3 : mp - 9;
    date.year = static_cast<std::int64_t>(yoe) + era * 400 + (date.month <= 2);
    return date;
}

// A day number and the seconds into that day as a DATE: before day 0 the fraction is
// subtracted, since it still counts forward from midnight.
DATE ComposeDate(std::int64_t day, std::int64_t seconds)
{
    double fraction = static_cast<double>(seconds) / kSecondsInDay;
    return day < 0 ? static_cast<double>(day) - fraction : static_cast<double>(day) + fraction;
}

} // namespace

DATE DateFromUnixSeconds(double seconds)
{
    return kUnixEpochDate + seconds / kSecondsPerDay;
}

double UnixSecondsFromDate(DATE date)
{
    return (date - kUnixEpochDate) * kSecondsPerDay;
}

std::int64_t DayNumberFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    return DaysFromCivil(year, month, day) - kEpochShift;
}

CivilDate CivilFromDayNumber(std::int64_t dayNumber)
{
    return CivilFromDays(dayNumber + kEpochShift);
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

std::optional<DATE> DateFromCalendar(const CalendarTime& t)
{
    if (t.year < 100 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59)
        return std::nullopt;
    std::int64_t day = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kEpochShift;
    return ComposeDate(day, t.hour * 3600 + t.minute * 60 + t.second);
}

std::optional<CalendarTime> CalendarFromDate(DATE date)
{
    // Times of the first day lie below it: before day 0 the fraction is subtracted.
    if (std::isnan(date) || date <= kMinDate - 1.0 || date >= kMaxDate)
        return std::nullopt;
    // -1.25 splits into day -1 and 0.25 * 86400 = 21600 seconds, which is 06:00; fabs makes the
    // fraction count forward on both sides of day 0.
    double whole = std::trunc(date);
    std::int64_t day = static_cast<std::int64_t>(whole);
    std::int64_t seconds = std::llround(std::fabs(date - whole) * kSecondsInDay);
    if (seconds >= kSecondsInDay) { // rounds up into the next day
        seconds -= kSecondsInDay;
        // Adding a day is right for negative dates too: -1.999999 is the end of day -1 and becomes
        // day 0 at 00:00.
        ++day;
    }
    CalendarTime t;
    std::int64_t unixDay = day + kEpochShift;
    const CivilDate civil = CivilFromDays(unixDay);
    // The range test above lets 2958465.999999 through, which has by now rounded up to
    // 10000-01-01.
    if (civil.year > 9999)
        return std::nullopt;
    t.year = static_cast<int>(civil.year);
    t.month = static_cast<int>(civil.month);
    t.day = static_cast<int>(civil.day);
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    // The second remainder keeps the result in 0..6 for days before 1970: unixDay -1 gives 3, a
    // Wednesday.
    t.dayOfWeek = static_cast<int>(((unixDay + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
    return t;
}

double DayOf(DATE date)
{
    return std::trunc(date);
}

DATE LocalDateFromUnixTime(std::time_t moment)
{
    std::tm local{};
    localtime_r(&moment, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    std::int64_t day = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                     static_cast<unsigned>(local.tm_mday)) -
                       kEpochShift;
    // A leap second (tm_sec 60) counts as the last second of its minute.
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return ComposeDate(day, local.tm_hour * 3600 + local.tm_min * 60 + second);
}

DATE CurrentLocalDate()
{
    return LocalDateFromUnixTime(std::time(nullptr));
}

} // namespace Platform
