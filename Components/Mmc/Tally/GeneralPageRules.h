// The rules of a filter's General page without its window: what the pickers show for the
// intervals that follow the clock, how the duration boxes read, and the checks before Apply.
#pragma once
#include "Platform/Com/DateTime.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace KELvo::Tally {

// The interval values of the page's radio buttons.
enum FilterInterval : std::int32_t { kAllCalls = 0, kToday = 1, kThisWeek = 2, kThisMonth = 3, kPeriod = 4 };

// What the four pickers show for Today, This week and This month at the local time `now`:
// from the start of the first day (weeks start on Monday) to 23:59:59 of today. None for
// the other intervals, and for a `now` outside the calendar.
struct PickerRange {
    Platform::DATE from = 0;
    Platform::DATE to = 0;
};
std::optional<PickerRange> IntervalRange(std::int32_t interval, Platform::DATE now);

// A date picker's day with a time picker's time of day.
Platform::DATE CombineDateTime(Platform::DATE date, Platform::DATE timeOfDay);

// The most characters a duration box takes.
inline constexpr std::size_t kDurationWidth = 4;
// Up and down in a duration box keep it in this range.
inline constexpr std::int32_t kDurationMin = 1, kDurationMax = 9999;

// A duration box's value: its first four characters read as a decimal integer (leading
// spaces and a sign allowed, reading stops at the first other character); text that is no
// number, and an empty box, read 0.
std::int32_t DurationFromText(std::u16string_view text);

// What the page holds when Apply or OK validates it.
struct GeneralPageValues {
    std::int32_t interval = kAllCalls;
    Platform::DATE from = 0, to = 0; // combined from the pickers; read only for kPeriod
    bool ed = false, edMax = false;
    std::u16string_view duration, durationMax;
};

// The string-table id of the message that refuses the values (154: the period ends before it
// starts; 167: the upper duration bound is not above the lower one), or 0 when they pass.
unsigned ValidateGeneralPage(const GeneralPageValues& values);

// The captions of the two lists of the Parties or Numbers page by the direction flags.
struct ListCaptions {
    unsigned one, two;
};
enum class ListPage { Parties, Numbers };
ListCaptions ListCaptionIds(ListPage page, bool considerDirection, bool inverse);

} // namespace KELvo::Tally
