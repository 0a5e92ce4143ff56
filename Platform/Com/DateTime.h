// Automation dates (DATE) and the calendar: the broken-down form callers compute with
// (month arithmetic, weekdays, the last day of a month), and the local time now.
//
// A DATE counts days since 1899-12-30 with the time of day as the fraction; before that day
// it is negative and its fraction still counts forward from midnight (-1.25 is 1899-12-29
// 06:00). Conversions cover the years 100 to 9999 and work to the second.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <ctime>
#include <optional>

namespace Platform {

struct CalendarTime {
    int year = 0;
    int month = 0;     // 1..12
    int day = 0;       // 1..the month's last day
    int hour = 0;      // 0..23
    int minute = 0;    // 0..59
    int second = 0;    // 0..59
    int dayOfWeek = 0; // 0 Sunday .. 6 Saturday; filled in from a DATE, ignored towards one
};

// The DATE of 1970-01-01 00:00, where the system clock's seconds start.
inline constexpr double kUnixEpochDate = 25569.0;
inline constexpr double kSecondsPerDay = 86400.0;

// A count of seconds since 1970-01-01 00:00 (UTC, or a local time counted as if it were UTC)
// as a DATE, the fraction of a second kept; and back. Plain arithmetic: no range check, no
// rounding, and before 1899-12-30 the result is the signed count, not the DATE of that day.
DATE DateFromUnixSeconds(double seconds);
double UnixSecondsFromDate(DATE date);

// A date of the proleptic Gregorian calendar, any year.
struct CivilDate {
    std::int64_t year = 0;
    unsigned month = 0; // 1..12
    unsigned day = 0;   // 1..31
};
// The day number of a date: days since 1899-12-30 (negative before it). The month must be
// 1..12 and the day 1..31; an impossible day (30 February) counts on into the next month.
std::int64_t DayNumberFromCivil(std::int64_t year, unsigned month, unsigned day);
// The date of a day number.
CivilDate CivilFromDayNumber(std::int64_t dayNumber);

// Whether the year is a leap year of the Gregorian calendar (applied to every year).
bool IsLeapYear(int year);
// The number of days of the month (1..12) of the year; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// The DATE of a calendar time; none when a field is out of its range (the 31st of a month
// of 30 days, 29 February of a year that has none) or the year is outside 100..9999.
std::optional<DATE> DateFromCalendar(const CalendarTime& time);
// The calendar time of a DATE rounded to the nearest second, weekday included; none for a
// DATE outside the years 100 to 9999 (or not a number).
std::optional<CalendarTime> CalendarFromDate(DATE date);

// The whole-day part of a DATE, truncated toward zero.
double DayOf(DATE date);

// The local time of the process's time zone (TZ) at a moment given in seconds since
// 1970-01-01 UTC, as a DATE to the second.
DATE LocalDateFromUnixTime(std::time_t moment);
// The local time now, to the second.
DATE CurrentLocalDate();

} // namespace Platform
