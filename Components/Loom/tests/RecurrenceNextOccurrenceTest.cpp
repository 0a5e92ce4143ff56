#include "Components/Loom/Loom.h"
#include "Components/Loom/Recurrence/NextOccurrence.h"
#include "Platform/Com/DateTime.h"

#include "Testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

using namespace KELvo;
using Platform::DATE;

namespace {

constexpr std::int32_t kWeekdays = TSK_MONDAY | TSK_TUESDAY | TSK_WEDNESDAY | TSK_THURSDAY | TSK_FRIDAY; // 0x3E
constexpr std::int32_t kFixed = kFixedStartFlag;

// A local time; tests name every time they use by its calendar date.
DATE At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::optional<DATE> d = Platform::DateFromCalendar({year, month, day, hour, minute, second, 0});
    EXPECT_TRUE(d) << year << "-" << month << "-" << day;
    return d.value_or(0);
}

std::string Show(DATE d)
{
    if (d == 0)
        return "none";
    std::optional<Platform::CalendarTime> c = Platform::CalendarFromDate(d);
    if (!c)
        return std::to_string(d);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c->year, c->month, c->day, c->hour, c->minute,
                  c->second);
    return text;
}

ScheduleDescription Schedule(std::int32_t type, DATE start, std::int32_t flags, std::int32_t period = 0,
                             DATE end = 0)
{
    return ScheduleDescription{start, end, type, flags, period};
}

// The process's time zone for one case, handed back when it ends.
class FixedTimeZone {
public:
    explicit FixedTimeZone(const char* zone) { env_.emplace("TZ", zone); tzset(); }
    ~FixedTimeZone()
    {
        env_.reset();
        tzset();
    }

private:
    std::optional<Testing::ScopedEnv> env_;
};

} // namespace

// 2024 is a leap year beginning on a Monday: January's Fridays are the 5th, 12th, 19th and
// 26th, February's the 2nd to the 23rd, March's the 1st to the 29th; 1 April is a Monday.
TEST(RecurrenceNextOccurrence, EveryTypeFromTheReferenceTime)
{
    struct Case {
        int line;
        ScheduleDescription schedule;
        DATE t;
        DATE expected; // 0: none
    };
    const DATE nine = At(2024, 1, 1, 9); // a Monday, 09:00
    const Case cases[] = {
        // ONCE: the fixed start as it is; otherwise its time of day on the reference day.
        {__LINE__, Schedule(TSK_RECURRENCE_ONCE, At(2024, 3, 10, 9), kFixed), At(2024, 3, 1, 12), At(2024, 3, 10, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_ONCE, At(2024, 3, 10, 9), kFixed), At(2024, 3, 10, 9, 0, 1), 0},
        {__LINE__, Schedule(TSK_RECURRENCE_ONCE, At(2020, 5, 5, 9), 0), At(2024, 3, 1, 8), At(2024, 3, 1, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_ONCE, At(2030, 5, 5, 9), 0), At(2024, 3, 1, 8), At(2024, 3, 1, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_ONCE, At(2020, 5, 5, 9), 0), At(2024, 3, 1, 10), 0},

        // DAILY: the first selected weekday at or after t; no weekday bit is every day.
        {__LINE__, Schedule(TSK_RECURRENCE_DAILY, nine, kWeekdays), At(2024, 1, 6, 10), At(2024, 1, 8, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_DAILY, nine, kWeekdays), At(2024, 1, 3, 8), At(2024, 1, 3, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_DAILY, nine, kWeekdays), At(2024, 1, 3, 9), At(2024, 1, 3, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_DAILY, nine, 0), At(2024, 1, 3, 10), At(2024, 1, 4, 9)},
        // The period does not thin the days out.
        {__LINE__, Schedule(TSK_RECURRENCE_DAILY, nine, 0, 3), At(2024, 1, 2, 10), At(2024, 1, 3, 9)},
        // With a period and a start that is a time alone, the walk begins at t itself.
        {__LINE__, Schedule(TSK_RECURRENCE_DAILY, 0.375, 0, 2), At(2024, 1, 2, 10), At(2024, 1, 2, 10)},
        // The end time stops the walk, times included.
        {__LINE__, Schedule(TSK_RECURRENCE_DAILY, nine, TSK_HAS_END_DATE, 0, At(2024, 1, 10, 12)), At(2024, 1, 5, 10),
         At(2024, 1, 6, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_DAILY, nine, TSK_HAS_END_DATE, 0, At(2024, 1, 10, 12)), At(2024, 1, 10, 10),
         0},

        // WEEKLY: the next selected weekday, whichever week it falls in.
        {__LINE__, Schedule(TSK_RECURRENCE_WEEKLY, nine, TSK_MONDAY, 2), At(2024, 1, 9, 10), At(2024, 1, 15, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_WEEKLY, nine, TSK_MONDAY | TSK_FRIDAY | TSK_HAS_END_DATE, 1,
                            At(2024, 1, 12, 8)),
         At(2024, 1, 9), 0},
        // Without a weekday it can never match.
        {__LINE__, Schedule(TSK_RECURRENCE_WEEKLY, nine, 0), At(2024, 1, 9), 0},
        // Past the last convertible date there is nothing.
        {__LINE__, Schedule(TSK_RECURRENCE_WEEKLY, At(9999, 12, 1, 9), TSK_MONDAY), At(9999, 12, 28), 0},

        // MONTHLYDATE: day 31 falls back to a short month's last day.
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2024, 1, 31, 9), 31 | kFixed), At(2024, 4, 2), At(2024, 4, 30, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2024, 1, 31, 9), 31 | kFixed), At(2024, 2, 1), At(2024, 2, 29, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2023, 1, 31, 9), 31 | kFixed), At(2023, 2, 1), At(2023, 2, 28, 9)},
        // Day 0 counts as the 1st; the period steps months from the start's month.
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2024, 1, 15, 9), kFixed), At(2024, 1, 20), At(2024, 2, 1, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2024, 1, 15, 9), 15 | kFixed, 3), At(2024, 2, 1),
         At(2024, 4, 15, 9)},
        // Without the fixed-start bit the months count from the reference month.
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2020, 1, 10, 9), 10), At(2024, 3, 5), At(2024, 3, 10, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2020, 1, 10, 9), 10), At(2024, 3, 10, 10), At(2024, 4, 10, 9)},
        // The end date compares whole days.
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2024, 1, 31, 9), 31 | kFixed | TSK_HAS_END_DATE, 0,
                            At(2024, 4, 29, 23)),
         At(2024, 4, 2), 0},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDATE, At(2024, 1, 31, 9), 31 | kFixed | TSK_HAS_END_DATE, 0,
                            At(2024, 4, 30)),
         At(2024, 4, 2), At(2024, 4, 30, 9)},

        // MONTHLYDOW: the n-th selected weekday, from the 1st or back from the last day.
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDOW, nine, TSK_FRIDAY | TSK_LAST | kFixed), At(2024, 2, 1),
         At(2024, 2, 23, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDOW, nine, TSK_FRIDAY | TSK_LAST | TSK_SECOND | kFixed), At(2024, 3, 1),
         At(2024, 3, 22, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDOW, At(2024, 4, 1, 9), TSK_MONDAY | TSK_WEDNESDAY | TSK_SECOND | kFixed),
         At(2024, 4, 1), At(2024, 4, 3, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDOW, nine, TSK_MONDAY | TSK_FIRST | kFixed), At(2024, 1, 1, 8), nine},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDOW, nine, TSK_MONDAY | TSK_FIRST | kFixed, 2), At(2024, 1, 2),
         At(2024, 3, 4, 9)},
        // Both a weekday and a week are needed.
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDOW, nine, TSK_FRIDAY | kFixed), At(2024, 2, 1), 0},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDOW, nine, TSK_LAST | kFixed), At(2024, 2, 1), 0},

        // YEARLYDOW: the fourth Thursday of November, one year on.
        {__LINE__, Schedule(TSK_RECURRENCE_YEARLYDOW, At(2024, 11, 1, 9), TSK_THURSDAY | TSK_FOURTH | kFixed),
         At(2024, 12, 1), At(2025, 11, 27, 9)},

        // YEARLYDATE: by whole days, so an occurrence earlier on t's day still counts.
        {__LINE__, Schedule(TSK_RECURRENCE_YEARLYDATE, At(2020, 7, 4, 9), kFixed), At(2024, 7, 5), At(2025, 7, 4, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_YEARLYDATE, At(2024, 2, 29, 9), kFixed), At(2024, 2, 29, 12), At(2024, 2, 29, 9)},
        // 29 February in a year without one ends the schedule; every four years it does not.
        {__LINE__, Schedule(TSK_RECURRENCE_YEARLYDATE, At(2024, 2, 29, 9), kFixed), At(2025, 3, 1), 0},
        {__LINE__, Schedule(TSK_RECURRENCE_YEARLYDATE, At(2024, 2, 29, 9), kFixed, 4), At(2025, 1, 1), At(2028, 2, 29, 9)},
        {__LINE__, Schedule(TSK_RECURRENCE_YEARLYDATE, At(2020, 7, 4, 9), kFixed | TSK_HAS_END_DATE, 0, At(2025, 7, 3, 23)),
         At(2024, 7, 5), 0},

        // An end time before t ends every type; an unknown type has no occurrence.
        {__LINE__, Schedule(TSK_RECURRENCE_ONCE, At(2024, 3, 10, 9), kFixed | TSK_HAS_END_DATE, 0, At(2024, 2, 1)),
         At(2024, 3, 1), 0},
        {__LINE__, Schedule(TSK_RECURRENCE_MONTHLYDOW, nine, TSK_FRIDAY | TSK_LAST | kFixed | TSK_HAS_END_DATE, 0,
                            At(2024, 2, 22, 23)),
         At(2024, 2, 1), 0},
        {__LINE__, Schedule(7, nine, kFixed), At(2023, 1, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Show(NextOccurrence(c.schedule, c.t)), Show(c.expected));
    }
}

TEST(RecurrenceNextOccurrence, ZeroAsksTheLocalTimeSource)
{
    const ScheduleDescription daily = Schedule(TSK_RECURRENCE_DAILY, At(2024, 1, 1, 9), 0);
    int asked = 0;
    LocalTimeSource now = [&] {
        ++asked;
        return At(2024, 1, 6, 10);
    };
    EXPECT_EQ(Show(NextOccurrence(daily, 0, now)), Show(At(2024, 1, 7, 9)));
    EXPECT_EQ(asked, 1);
    // A time given is used as it is.
    EXPECT_EQ(Show(NextOccurrence(daily, At(2024, 1, 6, 8), now)), Show(At(2024, 1, 6, 9)));
    EXPECT_EQ(asked, 1);
}

TEST(RecurrenceNextOccurrence, ZeroWithoutASourceIsTheMachineLocalTime)
{
    FixedTimeZone zone("<+14>-14");
    // Every day at midnight: the coming midnight of the zone's day.
    const ScheduleDescription daily = Schedule(TSK_RECURRENCE_DAILY, At(2024, 1, 1), 0);
    DATE before = Platform::CurrentLocalDate();
    DATE next = NextOccurrence(daily, 0);
    DATE after = Platform::CurrentLocalDate();
    EXPECT_GE(next, Platform::DayOf(before));
    EXPECT_LE(next, Platform::DayOf(after) + 1);
    EXPECT_EQ(next, Platform::DayOf(next));
    EXPECT_GE(next, before);
}
