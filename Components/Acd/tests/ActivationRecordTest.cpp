// The activation-time arithmetic: next start, next end and the activation after a moment,
// for every recurrence, as one table.
#include "Components/Acd/QueueEngine/ActivationRecord.h"
#include "Platform/Com/DateTime.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace KELvo::Acd::Tests {
namespace {

using Platform::DATE;

// The result of DateFromCalendar is dereferenced without a test, so the arguments must name a real
// calendar moment. Hour and minute default to 0, so D(2026, 12, 1) is midnight at the start of
// that day.
DATE D(int year, int month, int day, int hour = 0, int minute = 0)
{
    return *Platform::DateFromCalendar({year, month, day, hour, minute, 0, 0});
}

// Turns a DATE into text so that a failed comparison shows a readable moment. A DATE of 0 is how
// the record says there is no such moment, so it becomes "never" before any calendar conversion.
// Seconds are dropped: two moments within the same minute give the same text.
std::string Text(DATE d)
{
    if (d == 0) return "never";
    const auto t = Platform::CalendarFromDate(d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", t->year, t->month, t->day, t->hour, t->minute);
    return buffer;
}

// Leaves runAt at the record's default, so a rule made here has no RunAt until a case sets one. A
// period of 0 is what the tables use for "every one", since daily and monthly rows give the very
// next occurrence with it.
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
    // Both times carry 5 January 2026, yet the rows expect results in December 2026 and later.
    // Without AT_RECURRENCE_FLAG_HAS_START_DATE or AT_RECURRENCE_FLAG_HAS_END_DATE only the time
    // of day counts.
    const DATE nine = D(2026, 1, 5, 9), five = D(2026, 1, 5, 17);
    struct Case {
        const char* what;
        ActivationRecord record;
        DATE base;
        const char* expected;
    };
    // The flags mean something else for each type: weekday bits for weekly rules (0x2 Monday, 0x20
    // Friday), the day of the month for monthly dates, an ordinal joined with a weekday bit for
    // monthly weekdays. A monthly day beyond the month is cut to its last day, so 31 gives 30
    // April, while a yearly 29 February moves on to 1 March in 2029 and 2030. A one-time rule
    // without its date takes base's day: asked on 20 December it gives 09:00 at 08:00 and nothing
    // at 10:00.
    const Case cases[] = {
        {"daily, after today's window", Rule(AT_RECURRENCE_DAILY, 0, nine, five), D(2026, 12, 15, 18), "2026-12-16 09:00"},
        {"daily, before today's window", Rule(AT_RECURRENCE_DAILY, 0, nine, five), D(2026, 12, 15, 8), "2026-12-15 09:00"},
        {"weekly Monday and Friday from a Saturday", Rule(AT_RECURRENCE_WEEKLY, 0x2 | 0x20, nine, five), D(2026, 12, 19, 10),
         "2026-12-21 09:00"},
        {"weekly without a weekday: never, at once", Rule(AT_RECURRENCE_WEEKLY, 0, nine, five), D(2026, 12, 19, 10), "never"},
        {"monthly on the 31st in April", Rule(AT_RECURRENCE_MONTHLYDATE, 31, nine, five), D(2027, 4, 2), "2027-04-30 09:00"},
        {"monthly on the 31st in a leap February", Rule(AT_RECURRENCE_MONTHLYDATE, 31, nine, five), D(2028, 2, 5),
         "2028-02-29 09:00"},
        {"monthly on the 10th, past this month's", Rule(AT_RECURRENCE_MONTHLYDATE, 10, nine, five), D(2026, 12, 15),
         "2027-01-10 09:00"},
        {"a negative period counts as 1", Rule(AT_RECURRENCE_MONTHLYDATE, 10, nine, five, -3), D(2026, 12, 15),
         "2027-01-10 09:00"},
        {"second Tuesday", Rule(AT_RECURRENCE_MONTHLYDOW, AT_RECURRENCE_FLAG_SECOND | 0x4, nine, five), D(2026, 12, 1), "2026-12-08 09:00"},
        {"last Friday", Rule(AT_RECURRENCE_MONTHLYDOW, AT_RECURRENCE_FLAG_LAST | 0x20, nine, five), D(2026, 12, 1), "2026-12-25 09:00"},
        {"last Friday, this month's gone", Rule(AT_RECURRENCE_MONTHLYDOW, AT_RECURRENCE_FLAG_LAST | 0x20, nine, five), D(2026, 12, 26),
         "2027-01-29 09:00"},
        {"by weekday without an ordinal", Rule(AT_RECURRENCE_MONTHLYDOW, 0x20, nine, five), D(2026, 12, 1), "never"},
        {"yearly from 29 February, next year", Rule(AT_RECURRENCE_YEARLYDATE, AT_RECURRENCE_FLAG_HAS_START_DATE, D(2028, 2, 29, 9), five),
         D(2029, 1, 10), "2029-03-01 09:00"},
        {"yearly from 29 February keeps 1 March", Rule(AT_RECURRENCE_YEARLYDATE, AT_RECURRENCE_FLAG_HAS_START_DATE, D(2028, 2, 29, 9), five),
         D(2030, 1, 10), "2030-03-01 09:00"},
        {"end date before base", Rule(AT_RECURRENCE_DAILY, AT_RECURRENCE_FLAG_HAS_END_DATE, D(2026, 11, 1, 9), D(2026, 12, 1, 17)),
         D(2026, 12, 15, 12), "never"},
        {"once, moved to base's day", Rule(AT_RECURRENCE_ONCE, 0, D(2026, 12, 15, 9), D(2026, 12, 15, 17)), D(2026, 12, 20, 8),
         "2026-12-20 09:00"},
        {"once, past", Rule(AT_RECURRENCE_ONCE, 0, D(2026, 12, 15, 9), D(2026, 12, 15, 17)), D(2026, 12, 20, 10), "never"},
        {"once with its date", Rule(AT_RECURRENCE_ONCE, AT_RECURRENCE_FLAG_HAS_START_DATE, D(2026, 12, 15, 9), D(2026, 12, 15, 17)),
         D(2026, 12, 10), "2026-12-15 09:00"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Text(k.record.NextStart(k.base)), k.expected);
    }
}

TEST(ActivationRecordTest, NextEndAndTheActivationAfterAMoment)
{
    // A window from 09:00 to 17:00 every day, with no date flags. The moments asked below lie
    // before it (08:00), inside it (12:00) and after it (18:00).
    const ActivationRecord daily = Rule(AT_RECURRENCE_DAILY, 0, D(2026, 1, 5, 9), D(2026, 1, 5, 17));
    EXPECT_EQ(Text(daily.NextEnd(D(2026, 12, 15, 12))), "2026-12-15 17:00");
    // At 18:00 the end at 17:00 has passed, so the answer moves to the next day's end.
    EXPECT_EQ(Text(daily.NextEnd(D(2026, 12, 15, 18))), "2026-12-16 17:00");
    EXPECT_EQ(Text(daily.ActivationAfter(D(2026, 12, 15, 12))), "2026-12-15 12:00") << "inside the window";
    EXPECT_EQ(Text(daily.ActivationAfter(D(2026, 12, 15, 8))), "2026-12-15 09:00");
    EXPECT_EQ(Text(daily.ActivationAfter(D(2026, 12, 15, 18))), "2026-12-16 09:00") << "today's window is over";

    ActivationRecord later = daily;
    // RunAt lies five days after the moment asked and inside that day's window. The moment asked
    // is itself inside a window, so without RunAt the answer would be 15 December 12:00; with it
    // the answer is RunAt's own 13:00, not that day's 09:00.
    later.runAt = D(2026, 12, 20, 13);
    ActivationRecord runAtOnly;
    runAtOnly.runAt = D(2026, 12, 20, 13);
    EXPECT_EQ(Text(later.NextActivation(D(2026, 12, 15, 12))), "2026-12-20 13:00");

    const ActivationRecord ended = Rule(AT_RECURRENCE_DAILY, AT_RECURRENCE_FLAG_HAS_END_DATE, D(2026, 11, 1, 9), D(2026, 12, 1, 17));
    // A rule past its end date answers NextEnd with the base it was given, while NextStart of the
    // same rule gives 0. A caller cannot test NextEnd for 0 to learn that the rule is over.
    EXPECT_EQ(ended.NextEnd(D(2026, 12, 15, 12)), D(2026, 12, 15, 12)) << "base itself";
    // With both date flags the one-time rule keeps its own day, so asking on 10 December gives the
    // end on the 15th.
    const ActivationRecord once = Rule(AT_RECURRENCE_ONCE, AT_RECURRENCE_FLAG_HAS_END_DATE | AT_RECURRENCE_FLAG_HAS_START_DATE, D(2026, 12, 15, 9), D(2026, 12, 15, 17));
    EXPECT_EQ(Text(once.NextEnd(D(2026, 12, 10))), "2026-12-15 17:00");

    ActivationRecord empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.ActivationAfter(D(2026, 12, 15, 12)), D(2026, 12, 15, 12)) << "always active";
    // With no recurrence, RunAt alone decides expiry, and its own minute already counts as
    // expired: false at 11:00, true at 12:00.
    empty.runAt = D(2026, 12, 15, 12);
    EXPECT_FALSE(empty.IsExpired(D(2026, 12, 15, 11)));
    EXPECT_TRUE(empty.IsExpired(D(2026, 12, 15, 12)));
    EXPECT_FALSE(daily.IsExpired(D(2030, 1, 1)));
}

TEST(ActivationRecordTest, TheActivationStateAndWhenItCanNextChange)
{
    const ActivationRecord daily = Rule(AT_RECURRENCE_DAILY, 0, D(2026, 1, 5, 9), D(2026, 1, 5, 17));
    ActivationRecord later = daily;
    later.runAt = D(2026, 12, 20, 13);
    ActivationRecord runAtOnly;
    runAtOnly.runAt = D(2026, 12, 20, 13);
    // This rule and the next differ only in the end day. At noon on 15 December the one that ended
    // on 1 December is over (0), while the one ending on the 15th is still active (1) until 17:00.
    const ActivationRecord ended =
        Rule(AT_RECURRENCE_DAILY, AT_RECURRENCE_FLAG_HAS_END_DATE, D(2026, 11, 1, 9), D(2026, 12, 1, 17));
    const ActivationRecord lastDay =
        Rule(AT_RECURRENCE_DAILY, AT_RECURRENCE_FLAG_HAS_END_DATE, D(2026, 11, 1, 9), D(2026, 12, 15, 17));
    struct Case {
        const char* what;
        ActivationRecord record;
        DATE now;
        int state;
        const char* next;
    };
    // State 1 is active, 2 is waiting and 0 is over for good. The last column is when the caller
    // has to look again, which need not be when the record becomes active: with RunAt on 20
    // December the row still expects 15 December 17:00, the end of the current window.
    const Case cases[] = {
        {"no rule", ActivationRecord{}, D(2026, 12, 15, 12), 1, "never"},
        {"no rule but a RunAt to come: waits for it", runAtOnly, D(2026, 12, 15, 12), 2, "2026-12-20 13:00"},
        {"no rule and its RunAt reached", runAtOnly, D(2026, 12, 20, 13), 1, "never"},
        {"no rule and its RunAt past", runAtOnly, D(2026, 12, 21, 8), 1, "never"},
        {"inside the window", daily, D(2026, 12, 15, 12), 1, "2026-12-15 17:00"},
        {"after the window", daily, D(2026, 12, 15, 18), 2, "2026-12-16 09:00"},
        {"before the window", daily, D(2026, 12, 15, 8), 2, "2026-12-15 09:00"},
        {"RunAt later: looks again at the end of the window", later, D(2026, 12, 15, 12), 2, "2026-12-15 17:00"},
        {"past its end date", ended, D(2026, 12, 15, 12), 0, "never"},
        {"on its last day", lastDay, D(2026, 12, 15, 12), 1, "2026-12-15 17:00"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Starts at a value that is not 0, because Text would show an out value left untouched as
        // "never" and hide the missing write.
        DATE next = -1;
        EXPECT_EQ(k.record.ActivationState(k.now, &next), k.state);
        EXPECT_EQ(Text(next), k.next);
    }
}

TEST(ActivationRecordTest, SixPropertiesBothWaysAndTheTypesAReadTakes)
{
    // Every field gets a value of its own, other than its default, so a property left out or
    // written under another field's name breaks the equality after the round trip.
    ActivationRecord r = Rule(AT_RECURRENCE_MONTHLYDOW, AT_RECURRENCE_FLAG_LAST | 0x20, D(2026, 1, 5, 9), D(2026, 1, 5, 17), 2);
    r.runAt = D(2026, 12, 20, 13);
    CWorkstationRecord owner;
    for (auto& [name, value] : r.ToProperties()) owner.PutProperty(name, value);
    EXPECT_EQ(ActivationRecord::FromProperties(owner), r);
    // Pins the stored types: a number goes out as a 32-bit integer and RunAt as a plain double,
    // not as VT_DATE.
    EXPECT_EQ(r.ToProperties().at(u"RecurrenceType").Type(), Platform::VT_I4);
    EXPECT_EQ(r.ToProperties().at(u"RunAt").Type(), Platform::VT_R8);

    CWorkstationRecord typed;
    Platform::Variant small;
    // The 16 bits 0xFFFF are 65535 unsigned, but the read takes them as signed and gives -1.
    small.SetUI2(0xFFFF);
    typed.PutProperty(u"RecurrenceType", small);
    Platform::Variant word;
    word.SetI2(3);
    typed.PutProperty(u"RecurrencePeriod", word);
    typed.PutProperty(u"StartTime", Platform::Variant::Date(D(2026, 1, 5, 9)));
    // A text is not parsed into a time: "17:00" leaves endTime at 0, although the VT_DATE given
    // for StartTime is taken.
    typed.PutProperty(u"EndTime", Platform::Variant(Platform::Bstr(u"17:00")));
    const ActivationRecord read = ActivationRecord::FromProperties(typed);
    EXPECT_EQ(read.recurrenceType, -1) << "a 16-bit number is signed";
    EXPECT_EQ(read.recurrencePeriod, 3);
    EXPECT_EQ(read.startTime, D(2026, 1, 5, 9));
    EXPECT_EQ(read.endTime, 0.0) << "a text leaves the field";
    EXPECT_EQ(read.recurrenceFlags, 0) << "missing";
}

} // namespace
} // namespace KELvo::Acd::Tests
