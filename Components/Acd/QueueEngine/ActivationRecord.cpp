/*
 * Works out from a recurrence rule and a daily time window when an owner is active. NextStart
 * finds a window's start by stepping through days, months or years; NextEnd puts the end time on a
 * day. ActivationAfter combines the two, asking from midnight so that a window already running is
 * found. NextActivation first raises the moment to RunAt, and ActivationState turns the results
 * into a state and the next moment to ask again. A 0 from NextStart or NextEnd means no such date.
 */
#include "Components/Acd/QueueEngine/ActivationRecord.h"

#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Platform/Com/DateTime.h"

#include <algorithm>
#include <cfloat>
#include <optional>

namespace KELvo::Acd {

namespace {
// Every weekday bit.
constexpr std::int32_t kWeekdayBits = 0x7F;

using Platform::CalendarFromDate;
using Platform::CalendarTime;
using Platform::DATE;
using Platform::DayOf;

// The DATE of a calendar time whose day may run past its month's end: the overflow goes
// into the next month (the 31st of April is 1 May, 29 February of a common year 1 March).
std::optional<DATE> Rolled(CalendarTime t)
{
    const int day = t.day;
    t.day = 1;
    const std::optional<DATE> first = Platform::DateFromCalendar(t);
    if (!first) return std::nullopt;
    // Counting from day 1 lets the day lie beyond the month: 31 April is 1 April + 30, which is 1
    // May. The time of day stays in the fraction.
    const DATE rolled = *first + (day - 1);
    // Callers dereference CalendarFromDate of the result unchecked, so a date it cannot convert
    // must end here.
    if (!CalendarFromDate(rolled)) return std::nullopt;
    return rolled;
}

bool WeekdaySelected(std::int32_t flags, DATE d)
{
    // Bit n selects dayOfWeek n, so flags 3 match 0 and 1. A date that cannot be converted matches
    // nothing.
    const std::optional<CalendarTime> t = CalendarFromDate(d);
    return t && (flags & (1 << t->dayOfWeek)) != 0;
}

// Day 1 of the month, or its last day.
std::optional<DATE> MonthEdge(CalendarTime t, bool last)
{
    t.day = last ? Platform::DaysInMonth(t.year, t.month) : 1;
    return Platform::DateFromCalendar(t);
}
} // namespace

bool ActivationRecord::IsEmpty() const
{
    // RunAt is left out on purpose of the test: a record with only RunAt set still counts as
    // having no rule, which IsExpired and ActivationAfter rely on.
    return recurrenceType == 0 && recurrenceFlags == 0 && recurrencePeriod == 0 && startTime == 0.0 && endTime == 0.0;
}

bool ActivationRecord::IsExpired(DATE now) const
{
    return now >= runAt && IsEmpty();
}

DATE ActivationRecord::NextStart(DATE base) const
{
    if (base == 0) base = GetLocalDateTime();
    const bool hasEnd = (recurrenceFlags & AT_RECURRENCE_FLAG_HAS_END_DATE) != 0;
    double limit = DBL_MAX;
    if (hasEnd) {
        limit = endTime;
        if (endTime < base) return 0;
    }
    DATE c = startTime;
    // Without a first day only the time of startTime counts, moved to base's day: start 0.375 with
    // base 45000.5 gives 45000.375.
    if (!(recurrenceFlags & AT_RECURRENCE_FLAG_HAS_START_DATE)) c = startTime + (DayOf(base) - DayOf(startTime));
    // A period below 1 counts as 1 for every rule: a negative one would make the monthly and
    // yearly rules step backwards for ever.
    const std::int32_t period = std::max(recurrencePeriod, 1);
    DATE result = 0;
    switch (recurrenceType) {
    case AT_RECURRENCE_ONCE:
        result = c >= base ? c : 0;
        break;
    case AT_RECURRENCE_DAILY:
    case AT_RECURRENCE_WEEKLY: {
        const double m = recurrenceType == AT_RECURRENCE_DAILY ? 1 : 7;
        if (period > 1) {
            c = DayOf(startTime) == 0 ? base : startTime;
            if (base > c) c = c + m * static_cast<double>(static_cast<std::int64_t>((base - startTime) / (period * m)));
        } else if (base > c) {
            // Skips the days already gone but keeps the time: 44990.375 with base 45000.5 becomes
            // 45000.375. That is still before base, so the walk below goes on to 45001.375.
            c = c + (DayOf(base) - DayOf(c));
        }
        const bool anyDay = recurrenceFlags == 0 && recurrenceType == AT_RECURRENCE_DAILY;
        // Without a selected weekday no day can match: the walk gives 0 after one period
        // rather than walking to the last representable date.
        if (!anyDay && (recurrenceFlags & kWeekdayBits) == 0) return 0;
        // Whole-day steps keep the time of day. The end limit is exclusive here, and without one
        // the conversion check stops the walk at the last representable date.
        for (; c < limit && CalendarFromDate(c); c += 1) {
            if (c >= base && (anyDay || WeekdaySelected(recurrenceFlags, c))) return c;
        }
        return 0;
    }
    case AT_RECURRENCE_MONTHLYDATE: {
        std::optional<CalendarTime> t = CalendarFromDate(c);
        if (!t || !CalendarFromDate(base)) return 0;
        // Months are numbered through the years so that adding a period carries over by itself:
        // December 2024 is 24299, and 24300 divides back into January 2025.
        std::int64_t k = static_cast<std::int64_t>(t->year) * 12 + t->month - 1;
        const int dayNumber = std::max(recurrenceFlags & 0x1F, 1);
        for (;;) {
            CalendarTime wanted = *t;
            wanted.day = dayNumber;
            std::optional<DATE> d = Rolled(wanted);
            if (!d) return 0;
            // A day past the month's end comes back to its last day.
            while (CalendarFromDate(*d)->month != wanted.month) *d -= 1;
            if (base <= *d) {
                result = *d;
                break;
            }
            k += period;
            t->year = static_cast<int>(k / 12);
            t->month = static_cast<int>(k % 12) + 1;
        }
        break;
    }
    case AT_RECURRENCE_MONTHLYDOW:
    case AT_RECURRENCE_YEARLYDOW: {
        const std::int32_t weekdays = recurrenceFlags & kWeekdayBits;
        const std::int32_t ordinals = recurrenceFlags & (AT_RECURRENCE_FLAG_FIRST | AT_RECURRENCE_FLAG_SECOND | AT_RECURRENCE_FLAG_THIRD | AT_RECURRENCE_FLAG_FOURTH | AT_RECURRENCE_FLAG_LAST);
        if (!weekdays || !ordinals) return 0;
        const std::int64_t step = recurrenceType == AT_RECURRENCE_YEARLYDOW ? std::int64_t{period} * 12 : period;
        // One ordinal is used, the lowest selected. The last-week flag has effect only when it
        // stands alone; the count then runs backwards from the month's end with ordinal 1.
        const int ordinal = (recurrenceFlags & AT_RECURRENCE_FLAG_FIRST) ? 1 : (recurrenceFlags & AT_RECURRENCE_FLAG_SECOND) ? 2 : (recurrenceFlags & AT_RECURRENCE_FLAG_THIRD) ? 3
                            : (recurrenceFlags & AT_RECURRENCE_FLAG_FOURTH)                                ? 4
                                                                                          : 1;
        const bool fromEnd = (recurrenceFlags & (AT_RECURRENCE_FLAG_FIRST | AT_RECURRENCE_FLAG_SECOND | AT_RECURRENCE_FLAG_THIRD | AT_RECURRENCE_FLAG_FOURTH)) == 0;
        std::optional<CalendarTime> t = CalendarFromDate(c);
        if (!t || !CalendarFromDate(base)) return 0;
        const DATE r = std::max(c, base);
        std::int64_t k = static_cast<std::int64_t>(t->year) * 12 + t->month - 1;
        for (;;) {
            CalendarTime month = *t;
            month.year = static_cast<int>(k / 12);
            month.month = static_cast<int>(k % 12) + 1;
            std::optional<DATE> s = MonthEdge(month, fromEnd);
            if (!s) return 0;
            DATE day = *s;
            // Counts matches of any selected weekday together: with two adjacent weekdays selected
            // and a month starting on the first of them, the second match is day 2. The check
            // above for an empty weekday mask is what lets this loop end.
            for (int count = 0;; day += fromEnd ? -1 : 1) {
                if (WeekdaySelected(weekdays, day) && ++count == ordinal) break;
            }
            const std::optional<CalendarTime> found = CalendarFromDate(day);
            if (!found) return 0;
            // The match must lie in the month being tried and not before the later of c and base;
            // otherwise the search moves on by a whole step.
            if (found->month == month.month && found->year == month.year && r <= day) {
                result = day;
                break;
            }
            k += step;
        }
        break;
    }
    case AT_RECURRENCE_YEARLYDATE: {
        result = c;
        while (DayOf(result) < DayOf(base)) {
            std::optional<CalendarTime> t = CalendarFromDate(result);
            if (!t) break;
            t->year += period;
            // Rolled handles a leap day: 29 February 2024 plus one year gives 1 March 2025.
            const std::optional<DATE> next = Rolled(*t);
            if (!next) return 0;
            result = *next;
        }
        break;
    }
    default:
        return 0;
    }
    // Days are compared, not times, so a start on the last day itself is kept: with endTime
    // 45010.75, 45010.9 passes and 45011.375 gives 0. The daily and weekly rules have returned
    // before this.
    if (hasEnd && result != 0 && DayOf(result) > DayOf(endTime)) return 0;
    return result;
}

DATE ActivationRecord::NextEnd(DATE base) const
{
    if (base == 0) base = GetLocalDateTime();
    if (recurrenceFlags & AT_RECURRENCE_FLAG_HAS_END_DATE) {
        if (base >= endTime) return base;
        if (recurrenceType == AT_RECURRENCE_ONCE) return endTime;
    }
    if (endTime == 0) return 0;
    // Puts the time of endTime on base's day: with end 0.75, base 45000.5 gives 45000.75, while
    // base 45000.8 is past it and gives 45001.75.
    const DATE e = endTime - DayOf(endTime) + DayOf(base);
    return base > e ? e + 1 : e;
}

DATE ActivationRecord::ActivationAfter(DATE x) const
{
    if (IsEmpty()) return x;
    // With a daily window from 0.375 to 0.75, x = 45000.5 gives s = 45000.375 and e = 45000.75, so
    // x itself is returned. At 45000.8 the window is over and the search restarts at midnight of
    // the next day, giving 45001.375.
    const DATE s = NextStart(DayOf(x)), e = NextEnd(DayOf(x));
    // The test e > s matters when the next start falls on a later day or after the day's end time:
    // that window has not closed yet, so s must not be skipped.
    if (e != 0 && x >= e && e > s) return NextStart(DayOf(x) + 1);
    return s > x ? s : x;
}

DATE ActivationRecord::NextActivation(DATE x) const
{
    return ActivationAfter(std::max(x, runAt));
}

int ActivationRecord::ActivationState(DATE now, DATE* next) const
{
    // Stands for no such moment; it is larger than any OLE DATE, so it loses every comparison for
    // the earliest.
    constexpr DATE kNever = 2147483647.0;
    *next = 0;
    // Without a rule the owner is active from RunAt on; before it, it waits for RunAt.
    if (IsExpired(now)) return 1;
    DATE s = NextActivation(now);
    if (s == 0) return 0;
    DATE e = NextEnd(now);
    if (e == 0) e = kNever;
    DATE d = (recurrenceFlags & AT_RECURRENCE_FLAG_HAS_END_DATE) && endTime != 0 ? endTime : kNever;
    // The last day's end outranks the window. NextActivation gives now itself inside a window, so
    // a later s means waiting.
    const int state = d <= now ? 0 : s > now ? 2 : 1;
    // Moments already reached cannot change the answer again. With a daily window from 0.375 to
    // 0.75, now = 45000.5 drops s and leaves 45000.75 as next; at 45000.2 the state is 2 and next
    // is 45000.375.
    for (DATE* v : {&s, &e, &d})
        if (*v <= now) *v = kNever;
    const DATE earliest = std::min({s, e, d});
    *next = earliest == kNever ? 0 : earliest;
    return state;
}

PropertyMap ActivationRecord::ToProperties() const
{
    // The names must match those in FromProperties, where a property that is not found silently
    // leaves its field at 0.
    return {{u"StartTime", Platform::Variant(startTime)},
            {u"EndTime", Platform::Variant(endTime)},
            {u"RecurrenceType", Platform::Variant(recurrenceType)},
            {u"RecurrencePeriod", Platform::Variant(recurrencePeriod)},
            {u"RecurrenceFlags", Platform::Variant(recurrenceFlags)},
            {u"RunAt", Platform::Variant(runAt)}};
}

ActivationRecord ActivationRecord::FromProperties(const CACDObjectProperties& properties)
{
    ActivationRecord r;
    auto date = [&](const char16_t* name, DATE& field) {
        const Platform::Variant v = properties.GetProperty(name);
        if (v.Type() == Platform::VT_R8) field = v.R8();
        if (v.Type() == Platform::VT_DATE) field = v.Dt();
    };
    auto number = [&](const char16_t* name, std::int32_t& field) {
        const Platform::Variant v = properties.GetProperty(name);
        switch (v.Type()) {
        case Platform::VT_I2: field = v.I2(); break;
        // Going through 16 signed bits makes 65535 read as -1.
        case Platform::VT_UI2: field = static_cast<std::int16_t>(v.UI2()); break;
        case Platform::VT_I4: field = v.I4(); break;
        case Platform::VT_UI4: field = static_cast<std::int32_t>(v.UI4()); break;
        default: break;
        }
    };
    date(u"StartTime", r.startTime);
    date(u"EndTime", r.endTime);
    number(u"RecurrenceType", r.recurrenceType);
    number(u"RecurrenceFlags", r.recurrenceFlags);
    number(u"RecurrencePeriod", r.recurrencePeriod);
    date(u"RunAt", r.runAt);
    return r;
}

} // namespace KELvo::Acd
