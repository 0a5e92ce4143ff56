// The activation-time arithmetic: next start, next end and the activation after a moment,
// for every recurrence, as one table.
#include "Components/Acd/QueueEngine/ActivationRecord.h"
#include "Platform/Com/DateTime.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace KELvo::Acd::Tests {
namespace {

using Platform::DATE;

DATE D(int year, int month, int day, int hour = 0, int minute = 0)
{
    return *Platform::DateFromCalendar({year, month, day, hour, minute, 0, 0});
}

std::string Text(DATE d)
{
    if (d == 0) return "never";
    const auto t = Platform::CalendarFromDate(d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", t->year, t->month, t->day, t->hour, t->minute);
    return buffer;
}

ActivationRecord Rule(std::int32_t type, std::int32_t flags, DATE start, DATE end, std::int32_t period = 0)
{
    ActivationRecord r;
    r.recurrenceType = type;
    r.recurrenceFlags = flags;
    r.startTime = start;
    r.endTime = end;
    r.recurrencePeriod = period;
    return r;
}

TEST(ActivationRecordTest, NextStartOfEveryRecurrence)
{
    const DATE nine = D(2026, 1, 5, 9), five = D(2026, 1, 5, 17);
    struct Case {
        const char* what;
        ActivationRecord record;
        DATE base;
        const char* expected;
    };
    const Case cases[] = {
        {"daily, after today's window", Rule(kRecurrenceDaily, 0, nine, five), D(2026, 12, 15, 18), "2026-12-16 09:00"},
        {"daily, before today's window", Rule(kRecurrenceDaily, 0, nine, five), D(2026, 12, 15, 8), "2026-12-15 09:00"},
        {"weekly Monday and Friday from a Saturday", Rule(kRecurrenceWeekly, 0x2 | 0x20, nine, five), D(2026, 12, 19, 10),
         "2026-12-21 09:00"},
        {"weekly without a weekday: never, at once", Rule(kRecurrenceWeekly, 0, nine, five), D(2026, 12, 19, 10), "never"},
        {"monthly on the 31st in April", Rule(kRecurrenceMonthlyDate, 31, nine, five), D(2027, 4, 2), "2027-04-30 09:00"},
        {"monthly on the 31st in a leap February", Rule(kRecurrenceMonthlyDate, 31, nine, five), D(2028, 2, 5),
         "2028-02-29 09:00"},
        {"monthly on the 10th, past this month's", Rule(kRecurrenceMonthlyDate, 10, nine, five), D(2026, 12, 15),
         "2027-01-10 09:00"},
        {"a negative period counts as 1", Rule(kRecurrenceMonthlyDate, 10, nine, five, -3), D(2026, 12, 15),
         "2027-01-10 09:00"},
        {"second Tuesday", Rule(kRecurrenceMonthlyDow, kSecond | 0x4, nine, five), D(2026, 12, 1), "2026-12-08 09:00"},
        {"last Friday", Rule(kRecurrenceMonthlyDow, kLast | 0x20, nine, five), D(2026, 12, 1), "2026-12-25 09:00"},
        {"last Friday, this month's gone", Rule(kRecurrenceMonthlyDow, kLast | 0x20, nine, five), D(2026, 12, 26),
         "2027-01-29 09:00"},
        {"by weekday without an ordinal", Rule(kRecurrenceMonthlyDow, 0x20, nine, five), D(2026, 12, 1), "never"},
        {"yearly from 29 February, next year", Rule(kRecurrenceYearlyDate, kHasStartDate, D(2028, 2, 29, 9), five),
         D(2029, 1, 10), "2029-03-01 09:00"},
        {"yearly from 29 February keeps 1 March", Rule(kRecurrenceYearlyDate, kHasStartDate, D(2028, 2, 29, 9), five),
         D(2030, 1, 10), "2030-03-01 09:00"},
        {"end date before base", Rule(kRecurrenceDaily, kHasEndDate, D(2026, 11, 1, 9), D(2026, 12, 1, 17)),
         D(2026, 12, 15, 12), "never"},
        {"once, moved to base's day", Rule(kRecurrenceOnce, 0, D(2026, 12, 15, 9), D(2026, 12, 15, 17)), D(2026, 12, 20, 8),
         "2026-12-20 09:00"},
        {"once, past", Rule(kRecurrenceOnce, 0, D(2026, 12, 15, 9), D(2026, 12, 15, 17)), D(2026, 12, 20, 10), "never"},
        {"once with its date", Rule(kRecurrenceOnce, kHasStartDate, D(2026, 12, 15, 9), D(2026, 12, 15, 17)),
         D(2026, 12, 10), "2026-12-15 09:00"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Text(k.record.NextStart(k.base)), k.expected);
    }
}

TEST(ActivationRecordTest, NextEndAndTheActivationAfterAMoment)
{
    const ActivationRecord daily = Rule(kRecurrenceDaily, 0, D(2026, 1, 5, 9), D(2026, 1, 5, 17));
    EXPECT_EQ(Text(daily.NextEnd(D(2026, 12, 15, 12))), "2026-12-15 17:00");
    EXPECT_EQ(Text(daily.NextEnd(D(2026, 12, 15, 18))), "2026-12-16 17:00");
    EXPECT_EQ(Text(daily.ActivationAfter(D(2026, 12, 15, 12))), "2026-12-15 12:00") << "inside the window";
    EXPECT_EQ(Text(daily.ActivationAfter(D(2026, 12, 15, 8))), "2026-12-15 09:00");
    EXPECT_EQ(Text(daily.ActivationAfter(D(2026, 12, 15, 18))), "2026-12-16 09:00") << "today's window is over";

    ActivationRecord later = daily;
    later.runAt = D(2026, 12, 20, 13);
    EXPECT_EQ(Text(later.NextActivation(D(2026, 12, 15, 12))), "2026-12-20 13:00");

    const ActivationRecord ended = Rule(kRecurrenceDaily, kHasEndDate, D(2026, 11, 1, 9), D(2026, 12, 1, 17));
    EXPECT_EQ(ended.NextEnd(D(2026, 12, 15, 12)), D(2026, 12, 15, 12)) << "base itself";
    const ActivationRecord once = Rule(kRecurrenceOnce, kHasEndDate | kHasStartDate, D(2026, 12, 15, 9), D(2026, 12, 15, 17));
    EXPECT_EQ(Text(once.NextEnd(D(2026, 12, 10))), "2026-12-15 17:00");

    ActivationRecord empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.ActivationAfter(D(2026, 12, 15, 12)), D(2026, 12, 15, 12)) << "always active";
    empty.runAt = D(2026, 12, 15, 12);
    EXPECT_FALSE(empty.IsExpired(D(2026, 12, 15, 11)));
    EXPECT_TRUE(empty.IsExpired(D(2026, 12, 15, 12)));
    EXPECT_FALSE(daily.IsExpired(D(2030, 1, 1)));
}

} // namespace
} // namespace KELvo::Acd::Tests
