// The next-occurrence rule. Every computation that leaves the years 100 to 9999 ends with
// "no occurrence" (0), which is also what bounds the walks over days and months: a
// description that can never match runs into the last convertible date and stops there.
#include "Components/Loom/Recurrence/NextOccurrence.h"

#include "Components/Loom/Loom.h"
#include "Platform/Com/DateTime.h"

#include <algorithm>
#include <cfloat>
#include <optional>

namespace KELvo {

using Platform::CalendarTime;
using Platform::DATE;
using Platform::DayOf;

namespace {

constexpr std::int32_t kWeekdayBits = 0x7F;
constexpr std::int32_t kWeekBits = TSK_FIRST | TSK_SECOND | TSK_THIRD | TSK_FOURTH | TSK_LAST;
constexpr std::int32_t kMonthDayBits = 0x1F;

bool HasWeekday(std::int32_t flags, int dayOfWeek)
{
    return (flags & (1 << dayOfWeek)) != 0;
}

int MonthIndex(const CalendarTime& c)
{
    return c.year * 12 + c.month - 1;
}

// The calendar time moved to month index m, keeping day and time (the day may then not
// exist in that month: the caller sets it).
CalendarTime InMonth(CalendarTime c, long long m)
{
    c.year = static_cast<int>(m / 12);
    c.month = static_cast<int>(m % 12) + 1;
    return c;
}

bool InCalendarRange(long long monthIndex)
{
    return monthIndex >= 100 * 12 && monthIndex < 10000 * 12;
}

// DAILY and WEEKLY: the first selected weekday at or after t, at one time of day, before
// the limit. The period does not thin the occurrences out.
DATE WalkDays(const ScheduleDescription& d, DATE t, DATE s, DATE limit)
{
    const std::int32_t flags = d.RecurrenceFlags;
    const bool anyWeekday = (flags & kWeekdayBits) != 0;
    // Nothing can ever match: stop here rather than walk to the last convertible date.
    if (!anyWeekday && d.RecurrenceType == TSK_RECURRENCE_WEEKLY)
        return 0;
    DATE p = s;
    if (d.RecurrencePeriod > 1)
        p = DayOf(d.StartTime) == 0 ? t : d.StartTime;
    if (p < t)
        p += DayOf(t) - DayOf(p);
    for (; p < limit; p += 1) {
        std::optional<CalendarTime> c = Platform::CalendarFromDate(p);
        if (!c)
            return 0;
        if (p >= t && (HasWeekday(flags, c->dayOfWeek) || !anyWeekday))
            return p;
    }
    return 0;
}

// MONTHLYDATE: the day of the month in the flags (past the month's end: its last day),
// every step months from s's month.
DATE MonthlyByDate(const ScheduleDescription& d, DATE t, DATE s)
{
    const long long step = d.RecurrencePeriod == 0 ? 1 : d.RecurrencePeriod;
    std::optional<CalendarTime> start = Platform::CalendarFromDate(s);
    std::optional<CalendarTime> asked = Platform::CalendarFromDate(t);
    if (!start || !asked)
        return 0;
    std::optional<DATE> reference = Platform::DateFromCalendar(*asked);
    if (!reference)
        return 0;
    const int wanted = (d.RecurrenceFlags & kMonthDayBits) == 0 ? 1 : d.RecurrenceFlags & kMonthDayBits;
    for (long long m = MonthIndex(*start); InCalendarRange(m); m += step) {
        CalendarTime c = InMonth(*start, m);
        c.day = std::min(wanted, Platform::DaysInMonth(c.year, c.month));
        std::optional<DATE> candidate = Platform::DateFromCalendar(c);
        if (!candidate)
            return 0;
        if (*reference <= *candidate)
            return *candidate;
    }
    return 0;
}

// The week of the month the flags select: 1 to 4 from the lowest of TSK_FIRST..TSK_FOURTH,
// 1 when only TSK_LAST is set (which then counts from the month's end).
int WeekOrdinal(std::int32_t flags)
{
    const std::int32_t ordinals[] = {TSK_FIRST, TSK_SECOND, TSK_THIRD, TSK_FOURTH};
    for (int i = 0; i < 4; ++i)
        if (flags & ordinals[i])
            return i + 1;
    return 1;
}

// MONTHLYDOW and YEARLYDOW: the n-th selected weekday of the month, counted from its first
// day or, with TSK_LAST, back from its last day; every step months from s's month.
DATE NthWeekdayOfMonth(const ScheduleDescription& d, DATE t, DATE s)
{
    const std::int32_t flags = d.RecurrenceFlags;
    if ((flags & kWeekdayBits) == 0 || (flags & kWeekBits) == 0)
        return 0;
    long long step = d.RecurrencePeriod == 0 ? 1 : d.RecurrencePeriod;
    if (d.RecurrenceType == TSK_RECURRENCE_YEARLYDOW)
        step *= 12;
    const int n = WeekOrdinal(flags);
    const bool backwards = (flags & TSK_LAST) != 0;

    std::optional<CalendarTime> start = Platform::CalendarFromDate(s);
    std::optional<CalendarTime> asked = Platform::CalendarFromDate(t);
    if (!start || !asked)
        return 0;
    std::optional<DATE> startDate = Platform::DateFromCalendar(*start);
    std::optional<DATE> askedDate = Platform::DateFromCalendar(*asked);
    if (!startDate || !askedDate)
        return 0;
    const DATE reference = *startDate <= *askedDate ? *askedDate : *startDate;

    for (long long m = MonthIndex(*start); InCalendarRange(m); m += step) {
        CalendarTime c = InMonth(*start, m);
        const int lastDay = Platform::DaysInMonth(c.year, c.month);
        c.day = backwards ? lastDay : 1;
        // The weekday of the day the walk starts from.
        std::optional<DATE> from = Platform::DateFromCalendar(c);
        std::optional<CalendarTime> normal = from ? Platform::CalendarFromDate(*from) : std::nullopt;
        if (!normal)
            return 0;
        // n is at most 4 and a weekday is selected, so the n-th match lies within 28 days
        // of either end: always inside the month.
        int found = 0;
        for (int k = 0; k < lastDay; ++k) {
            int dayOfWeek = ((normal->dayOfWeek + (backwards ? -k : k)) % 7 + 7) % 7;
            if (!HasWeekday(flags, dayOfWeek) || ++found < n)
                continue;
            c.day = backwards ? lastDay - k : 1 + k;
            std::optional<DATE> candidate = Platform::DateFromCalendar(c);
            if (!candidate)
                return 0;
            if (reference <= *candidate)
                return *candidate;
            break;
        }
    }
    return 0;
}

// YEARLYDATE: the same calendar date every step years; compared by whole days, so the
// result can lie earlier than t on t's own day. A date the target year lacks (29 February)
// ends the search.
DATE YearlyByDate(const ScheduleDescription& d, DATE t, DATE s)
{
    const long long step = d.RecurrencePeriod == 0 ? 1 : d.RecurrencePeriod;
    DATE r = s;
    while (DayOf(t) > DayOf(r)) {
        std::optional<CalendarTime> c = Platform::CalendarFromDate(r);
        if (!c)
            return 0;
        long long year = c->year + step;
        if (year < 100 || year > 9999)
            return 0;
        c->year = static_cast<int>(year);
        std::optional<DATE> next = Platform::DateFromCalendar(*c);
        if (!next)
            return 0;
        r = *next;
    }
    return r;
}

} // namespace

DATE NextOccurrence(const ScheduleDescription& d, DATE t, const LocalTimeSource& now)
{
    if (t == 0)
        t = now ? now() : Platform::CurrentLocalDate();

    const bool hasEnd = (d.RecurrenceFlags & TSK_HAS_END_DATE) != 0;
    DATE limit = DBL_MAX;
    if (hasEnd) {
        limit = d.EndTime;
        if (d.EndTime < t)
            return 0;
    }

    DATE s = d.StartTime;
    if ((d.RecurrenceFlags & kFixedStartFlag) == 0)
        s = d.StartTime + (DayOf(t) - DayOf(d.StartTime));

    DATE result = 0;
    switch (d.RecurrenceType) {
    case TSK_RECURRENCE_ONCE:
        result = s >= t ? s : 0;
        break;
    case TSK_RECURRENCE_DAILY:
    case TSK_RECURRENCE_WEEKLY:
        // These stop at the limit themselves.
        return WalkDays(d, t, s, limit);
    case TSK_RECURRENCE_MONTHLYDATE:
        result = MonthlyByDate(d, t, s);
        break;
    case TSK_RECURRENCE_MONTHLYDOW:
    case TSK_RECURRENCE_YEARLYDOW:
        result = NthWeekdayOfMonth(d, t, s);
        break;
    case TSK_RECURRENCE_YEARLYDATE:
        result = YearlyByDate(d, t, s);
        break;
    default:
        return 0;
    }
    if (hasEnd && DayOf(d.EndTime) < DayOf(result))
        return 0;
    return result;
}

} // namespace KELvo
