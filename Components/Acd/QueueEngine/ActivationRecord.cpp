#include "Components/Acd/QueueEngine/ActivationRecord.h"

#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Platform/Com/DateTime.h"

#include <algorithm>
#include <cfloat>
#include <optional>

namespace KELvo::Acd {

namespace {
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
    const DATE rolled = *first + (day - 1);
    if (!CalendarFromDate(rolled)) return std::nullopt;
    return rolled;
}

bool WeekdaySelected(std::int32_t flags, DATE d)
{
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
    return recurrenceType == 0 && recurrenceFlags == 0 && recurrencePeriod == 0 && startTime == 0.0 && endTime == 0.0;
}

bool ActivationRecord::IsExpired(DATE now) const
{
    return now >= runAt && IsEmpty();
}

DATE ActivationRecord::NextStart(DATE base) const
{
    if (base == 0) base = GetLocalDateTime();
    const bool hasEnd = (recurrenceFlags & kHasEndDate) != 0;
    double limit = DBL_MAX;
    if (hasEnd) {
        limit = endTime;
        if (endTime < base) return 0;
    }
    DATE c = startTime;
    if (!(recurrenceFlags & kHasStartDate)) c = startTime + (DayOf(base) - DayOf(startTime));
    // A period below 1 counts as 1 for every rule: a negative one would make the monthly and
    // yearly rules step backwards for ever.
    const std::int32_t period = std::max(recurrencePeriod, 1);
    DATE result = 0;
    switch (recurrenceType) {
    case kRecurrenceOnce:
        result = c >= base ? c : 0;
        break;
    case kRecurrenceDaily:
    case kRecurrenceWeekly: {
        const double m = recurrenceType == kRecurrenceDaily ? 1 : 7;
        if (period > 1) {
            c = DayOf(startTime) == 0 ? base : startTime;
            if (base > c) c = c + m * static_cast<double>(static_cast<std::int64_t>((base - startTime) / (period * m)));
        } else if (base > c) {
            c = c + (DayOf(base) - DayOf(c));
        }
        const bool anyDay = recurrenceFlags == 0 && recurrenceType == kRecurrenceDaily;
        // Without a selected weekday no day can match: the walk gives 0 after one period
        // rather than walking to the last representable date.
        if (!anyDay && (recurrenceFlags & kWeekdayBits) == 0) return 0;
        for (; c < limit && CalendarFromDate(c); c += 1) {
            if (c >= base && (anyDay || WeekdaySelected(recurrenceFlags, c))) return c;
        }
        return 0;
    }
    case kRecurrenceMonthlyDate: {
        std::optional<CalendarTime> t = CalendarFromDate(c);
        if (!t || !CalendarFromDate(base)) return 0;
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
    case kRecurrenceMonthlyDow:
    case kRecurrenceYearlyDow: {
        const std::int32_t weekdays = recurrenceFlags & kWeekdayBits;
        const std::int32_t ordinals = recurrenceFlags & (kFirst | kSecond | kThird | kFourth | kLast);
        if (!weekdays || !ordinals) return 0;
        const std::int64_t step = recurrenceType == kRecurrenceYearlyDow ? std::int64_t{period} * 12 : period;
        const int ordinal = (recurrenceFlags & kFirst) ? 1 : (recurrenceFlags & kSecond) ? 2 : (recurrenceFlags & kThird) ? 3
                            : (recurrenceFlags & kFourth)                                ? 4
                                                                                          : 1;
        const bool fromEnd = (recurrenceFlags & (kFirst | kSecond | kThird | kFourth)) == 0;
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
            for (int count = 0;; day += fromEnd ? -1 : 1) {
                if (WeekdaySelected(weekdays, day) && ++count == ordinal) break;
            }
            const std::optional<CalendarTime> found = CalendarFromDate(day);
            if (!found) return 0;
            if (found->month == month.month && found->year == month.year && r <= day) {
                result = day;
                break;
            }
            k += step;
        }
        break;
    }
    case kRecurrenceYearlyDate: {
        result = c;
        while (DayOf(result) < DayOf(base)) {
            std::optional<CalendarTime> t = CalendarFromDate(result);
            if (!t) break;
            t->year += period;
            const std::optional<DATE> next = Rolled(*t);
            if (!next) return 0;
            result = *next;
        }
        break;
    }
    default:
        return 0;
    }
    if (hasEnd && result != 0 && DayOf(result) > DayOf(endTime)) return 0;
    return result;
}

DATE ActivationRecord::NextEnd(DATE base) const
{
    if (base == 0) base = GetLocalDateTime();
    if (recurrenceFlags & kHasEndDate) {
        if (base >= endTime) return base;
        if (recurrenceType == kRecurrenceOnce) return endTime;
    }
    if (endTime == 0) return 0;
    const DATE e = endTime - DayOf(endTime) + DayOf(base);
    return base > e ? e + 1 : e;
}

DATE ActivationRecord::ActivationAfter(DATE x) const
{
    if (IsEmpty()) return x;
    const DATE s = NextStart(DayOf(x)), e = NextEnd(DayOf(x));
    if (e != 0 && x >= e && e > s) return NextStart(DayOf(x) + 1);
    return s > x ? s : x;
}

DATE ActivationRecord::NextActivation(DATE x) const
{
    return ActivationAfter(std::max(x, runAt));
}

} // namespace KELvo::Acd
