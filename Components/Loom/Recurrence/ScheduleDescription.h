// A schedule description: when something happens, once or repeatedly by day, week, month
// or year. The task scheduler keeps one with every task and the conference store with
// every conference; both compute their dates from it with NextOccurrence.
//
// All times are local times as DATE values. The recurrence type is a TSK_RECURRENCE_TYPE
// value and the flags are TSK_FLAGS bits of the Loom type library, except that for
// TSK_RECURRENCE_MONTHLYDATE the low five bits hold the day of the month, and
// kFixedStartFlag, which the enumeration does not name.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>

namespace KELvo {

// StartTime is taken as it is; without this bit the start is first moved to the day of
// the time asked about, keeping its time of day.
inline constexpr std::int32_t kFixedStartFlag = 0x2000;

struct ScheduleDescription {
    Platform::DATE StartTime = 0;     // first occurrence or anchor; its time of day is every occurrence's
    Platform::DATE EndTime = 0;       // last moment, when the flags have TSK_HAS_END_DATE
    std::int32_t RecurrenceType = 0;  // TSK_RECURRENCE_TYPE
    std::int32_t RecurrenceFlags = 0; // TSK_FLAGS bits, the day of the month, kFixedStartFlag
    std::int32_t RecurrencePeriod = 0; // step in the type's unit; 0 counts as 1

    friend bool operator==(const ScheduleDescription&, const ScheduleDescription&) = default;
};

} // namespace KELvo
