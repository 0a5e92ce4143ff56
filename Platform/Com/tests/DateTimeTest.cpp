/*
 * Checks the conversions between calendar fields, DATE day counts, civil day numbers, Unix seconds
 * and local time. A DATE counts days from 1899-12-30, with the time of day as the fraction, and
 * the tables pair hand-fixed values with both directions of a conversion. The civil day numbers
 * share day 0 with DATE but reach years that a DATE refuses. The local-time cases change the
 * process's TZ through a scoped guard, so they depend on nothing else reading or setting the zone
 * while they run.
 */
#include "Platform/Com/DateTime.h"

#include "Testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <limits>

using namespace Platform;

namespace {

// One second as a fraction of a day: noon is 43200 * kSecond = 0.5.
constexpr double kSecond = 1.0 / 86400;

// Restores the process's time zone when the case ends, whatever TZ was.
class FixedTimeZone {
public:
    // The C library keeps its own parsed copy of TZ, so tzset must run after the variable changes.
    explicit FixedTimeZone(const char* zone) { env_.emplace("TZ", zone); tzset(); }
    ~FixedTimeZone()
    {
        // The variable has to be put back before tzset reads it again; in the other order the
        // library would keep the test's zone.
        env_.reset();
        tzset();
    }

private:
    // Optional so that the destructor can end the override in its body; a plain member would be
    // destroyed only after tzset had already run.
    std::optional<Testing::ScopedEnv> env_;
};

} // namespace

TEST(DateTime, CalendarAndDateBothWays)
{
    struct Case {
        // Source line of the row, shown by SCOPED_TRACE so that a failure points at its table
        // entry.
        int line;
        CalendarTime time; // year, month, day, hour, minute, second, weekday
        DATE date;
    };
    // The whole part is the day and the fraction the time: 45292.375 is 2024-01-01 plus 0.375 * 24
    // = 9 hours. With a negative date the two parts are read separately, so -1.25 is day -1 at
    // 06:00, not 30 hours before day 0. Weekdays count from Sunday as 0.
    const Case cases[] = {
        {__LINE__, {1899, 12, 30, 0, 0, 0, 6}, 0.0},
        {__LINE__, {1900, 1, 1, 0, 0, 0, 1}, 2.0},
        {__LINE__, {2024, 1, 1, 9, 0, 0, 1}, 45292.375},
        {__LINE__, {2000, 2, 29, 18, 0, 0, 2}, 36585.75},
        {__LINE__, {2024, 12, 31, 0, 0, 1, 2}, 45657 + kSecond},
        // Before day 0 the fraction still counts forward from midnight.
        {__LINE__, {1899, 12, 29, 6, 0, 0, 5}, -1.25},
        {__LINE__, {1899, 12, 30, 12, 0, 0, 6}, 0.5},
        {__LINE__, {100, 1, 1, 0, 0, 0, 5}, -657434.0},
        {__LINE__, {100, 1, 1, 13, 30, 0, 5}, -657434.5625},
        {__LINE__, {9999, 12, 31, 23, 59, 59, 5}, 2958465 + 86399 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<DATE> date = DateFromCalendar(c.time);
        ASSERT_TRUE(date);
        // 1e-9 of a day is about 86 microseconds, while neighbouring doubles near the year 9999
        // lie about 4.7e-10 apart, so the tolerance leaves room for rounding only.
        EXPECT_NEAR(*date, c.date, 1e-9);
        // Starts from the table's date rather than the computed one, so an error in one direction
        // can't cancel an error in the other.
        std::optional<CalendarTime> back = CalendarFromDate(c.date);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->year, c.time.year);
        EXPECT_EQ(back->month, c.time.month);
        EXPECT_EQ(back->day, c.time.day);
        EXPECT_EQ(back->hour, c.time.hour);
        EXPECT_EQ(back->minute, c.time.minute);
        EXPECT_EQ(back->second, c.time.second);
        EXPECT_EQ(back->dayOfWeek, c.time.dayOfWeek);
    }
}

TEST(DateTime, CalendarFieldsOutOfRangeAreRefused)
{
    // Rows sit just past a limit: 1900 is divisible by 100 but not by 400, so it has no February
    // 29, while 2000 has one.
    const CalendarTime refused[] = {
        {99, 12, 31, 0, 0, 0, 0},   {10000, 1, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0, 0},  {2024, 4, 0, 0, 0, 0, 0},  {2024, 4, 31, 0, 0, 0, 0},
        {2023, 2, 29, 0, 0, 0, 0},  {1900, 2, 29, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0},
        {2024, 1, 1, 0, 60, 0, 0},  {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, -1, 0, 0, 0},
    };
    for (const CalendarTime& t : refused)
        EXPECT_FALSE(DateFromCalendar(t)) << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
                                          << t.minute << ":" << t.second;
    // Leap days that exist.
    EXPECT_TRUE(DateFromCalendar({2000, 2, 29, 0, 0, 0, 0}));
    // This day was a Thursday, yet weekday 0 is accepted: the weekday is not checked on input.
    EXPECT_TRUE(DateFromCalendar({2024, 2, 29, 0, 0, 0, 0}));
}

TEST(DateTime, DatesOutsideTheYearsAreRefused)
{
    // The first two are one day beyond either end. The third lies within the last day, but 86399.6
    // seconds round up to midnight of year 10000. NaN compares false with every bound, so a check
    // for "too small or too large" alone would let it through.
    const DATE refused[] = {-657435.0, 2958466.0, 2958465 + 86399.6 * kSecond, std::nan(""),
                            std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()};
    for (DATE d : refused)
        EXPECT_FALSE(CalendarFromDate(d)) << d;
}

TEST(DateTime, RoundsToTheNearestSecondAcrossMidnight)
{
    std::optional<CalendarTime> t = CalendarFromDate(45292 + 0.4 * kSecond);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->second, 0);
    // 59.6 seconds round to 60, which must carry into the minute instead of showing as second 60.
    t = CalendarFromDate(45292 + 59.6 * kSecond);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->minute, 1);
    EXPECT_EQ(t->second, 0);
    // Half a second before midnight is the next day.
    t = CalendarFromDate(45292 + 86399.5 * kSecond);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->day, 2);
    EXPECT_EQ(t->hour, 0);
    EXPECT_EQ(t->dayOfWeek, 2);
}

TEST(DateTime, MonthLengths)
{
    struct Case {
        int year, month, days;
    };
    const Case cases[] = {{2024, 1, 31}, {2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29},
                          {2024, 4, 30}, {2024, 12, 31}, {9999, 2, 28}};
    for (const Case& c : cases)
        EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
    // A month outside 1 to 12 has no days, so the result is 0 rather than an error.
    EXPECT_EQ(DaysInMonth(2024, 0), 0);
    EXPECT_EQ(DaysInMonth(2024, 13), 0);
}

// Day numbers of any year, beyond the years a DATE converts: the stores keep dates from the
// year 1, and the day 0 and 1970-01-01 anchor both directions.
TEST(DateTime, DayNumbersOfTheCivilCalendarBothWays)
{
    struct Case {
        std::int64_t year;
        unsigned month, day;
        std::int64_t dayNumber;
    };
    // 1900-03-01 is 2 + 31 + 28 = 61, which would be 62 if 1900 were a leap year. Year 0 exists
    // and is a leap year: its March 1 comes 60 days after its January 1, and the day before that
    // January 1 belongs to year -1.
    const Case cases[] = {
        {1899, 12, 30, 0},      {1899, 12, 29, -1},       {1900, 1, 1, 2},       {1900, 3, 1, 61},
        {1970, 1, 1, 25569},    {2000, 2, 29, 36585},     {2024, 3, 1, 45352},   {100, 1, 1, -657434},
        {9999, 12, 31, 2958465}, {1, 1, 1, -693593},      {0, 3, 1, -693899},    {-1, 12, 31, -693960},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DayNumberFromCivil(c.year, c.month, c.day), c.dayNumber) << c.year << "-" << c.month << "-" << c.day;
        const CivilDate back = CivilFromDayNumber(c.dayNumber);
        EXPECT_EQ(back.year, c.year) << c.dayNumber;
        EXPECT_EQ(back.month, c.month) << c.dayNumber;
        EXPECT_EQ(back.day, c.day) << c.dayNumber;
    }
    // Every day of four centuries goes there and back, and each follows the one before.
    std::int64_t previous = DayNumberFromCivil(1899, 12, 31);
    // 400 years are 146097 days, one full cycle of the leap year rule.
    for (std::int64_t n = DayNumberFromCivil(1900, 1, 1); n < DayNumberFromCivil(2300, 1, 1); ++n) {
        const CivilDate d = CivilFromDayNumber(n);
        // ASSERT ends the test at the first bad day instead of reporting thousands.
        ASSERT_EQ(DayNumberFromCivil(d.year, d.month, d.day), n);
        ASSERT_EQ(n, previous + 1);
        previous = n;
        // Catches an impossible date such as February 30, which could still convert back to the
        // same number.
        ASSERT_LE(d.day, static_cast<unsigned>(DaysInMonth(static_cast<int>(d.year), static_cast<int>(d.month))));
    }
}

TEST(DateTime, SecondsSinceTheSystemEpochBothWays)
{
    EXPECT_EQ(kUnixEpochDate, static_cast<double>(DayNumberFromCivil(1970, 1, 1)));
    EXPECT_EQ(DateFromUnixSeconds(0), 25569.0);
    // 129600 seconds are 1.5 days; halves are exact in a double, so these values compare with
    // EXPECT_EQ.
    EXPECT_EQ(DateFromUnixSeconds(86400.0 * 1.5), 25570.5);
    EXPECT_EQ(DateFromUnixSeconds(-25569.0 * 86400.0), 0.0);
    // The fraction of a second is kept, not rounded to the second.
    EXPECT_NEAR(DateFromUnixSeconds(0.25), 25569.0 + 0.25 / 86400.0, 1e-12);
    EXPECT_EQ(UnixSecondsFromDate(25569.0), 0.0);
    EXPECT_EQ(UnixSecondsFromDate(25570.5), 129600.0);
    EXPECT_EQ(UnixSecondsFromDate(0.0), -25569.0 * 86400.0);
    // 2024-03-01 12:00:00 UTC, as the calendar and the clock name it.
    const double noon = *DateFromCalendar({2024, 3, 1, 12, 0, 0});
    // 1709294400 / 86400 = 19783.5 days, and 25569 + 19783.5 = 45352.5.
    EXPECT_NEAR(UnixSecondsFromDate(noon), 1709294400.0, 1e-4);
    EXPECT_NEAR(DateFromUnixSeconds(1709294400.0), noon, 1e-9);
}

TEST(DateTime, LocalTimeFollowsTheTimeZone)
{
    // 2024-01-01 09:00:00 UTC.
    const std::time_t moment = 1704099600;
    struct Case {
        const char* zone;
        DATE local;
    };
    // POSIX zone strings give the offset to add to local time to reach UTC, so "-3" is three hours
    // ahead: 09:00 becomes 12:00, or .5. "10" is ten hours behind, which falls on 23:00 of the
    // previous day, 45291.
    const Case cases[] = {
        {"UTC0", 45292.375},
        {"<+03>-3", 45292.5},
        {"<-10>10", 45291 + 23.0 / 24},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so the earlier zone is undone before the next one is set.
        FixedTimeZone zone(c.zone);
        EXPECT_NEAR(LocalDateFromUnixTime(moment), c.local, 1e-9) << c.zone;
    }
}

TEST(DateTime, CurrentLocalDateIsTheClockInTheZone)
{
    FixedTimeZone zone("<+05>-5");
    std::time_t before = std::time(nullptr);
    DATE now = CurrentLocalDate();
    std::time_t after = std::time(nullptr);
    EXPECT_GE(now, LocalDateFromUnixTime(before) - 1e-9);
    EXPECT_LE(now, LocalDateFromUnixTime(after) + 1e-9);
    // The two bounds above rely on LocalDateFromUnixTime itself; this compares it with plain
    // arithmetic, five hours being 5 * 3600 seconds.
    EXPECT_NEAR(LocalDateFromUnixTime(before), 25569 + (before + 5 * 3600) / 86400.0, 1e-9);
}
