// Activation times: when a request may be distributed or a queue is enabled. A record is a
// window of the day (StartTime to EndTime, their time parts) on the days a recurrence rule
// selects, optionally bounded by a first and a last day, plus an earliest activation (RunAt).
// Dates are local times as OLE DATEs; "now" is GetLocalDateTime.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>

namespace KELvo::Acd {

enum ActivationRecurrence : std::int32_t {
    kRecurrenceOnce = 0,
    kRecurrenceDaily = 1,
    kRecurrenceWeekly = 2,
    kRecurrenceMonthlyDate = 3,
    kRecurrenceMonthlyDow = 4,
    kRecurrenceYearlyDate = 5,
    kRecurrenceYearlyDow = 6,
};

// Recurrence flags: a weekday bit per day (Sunday 0x1 .. Saturday 0x40), the ordinal of the
// weekday in its month, and whether the start's and end's dates bound the recurrence. For a
// monthly rule by date the low 5 bits hold the day of the month instead.
inline constexpr std::int32_t kWeekdayBits = 0x7F;
inline constexpr std::int32_t kFirst = 0x80, kSecond = 0x100, kThird = 0x200, kFourth = 0x400, kLast = 0x800;
inline constexpr std::int32_t kHasEndDate = 0x1000, kHasStartDate = 0x2000;

struct ActivationRecord {
    Platform::DATE startTime = 0, endTime = 0;
    std::int32_t recurrenceType = 0, recurrenceFlags = 0, recurrencePeriod = 0;
    Platform::DATE runAt = 0;

    bool operator==(const ActivationRecord&) const = default;

    // No rule at all (RunAt aside).
    bool IsEmpty() const;
    // Past its earliest activation with no rule left.
    bool IsExpired(Platform::DATE now) const;
    // The first window start at or after `base` (0: now); 0 when there is none.
    Platform::DATE NextStart(Platform::DATE base) const;
    // The end of the window of base's day, or of the next day when that one is over (0:
    // now); 0 without an end time.
    Platform::DATE NextEnd(Platform::DATE base) const;
    // When the owner is active at or after x: x itself when inside a window (or without a
    // rule), else the next start.
    Platform::DATE ActivationAfter(Platform::DATE x) const;
    // ActivationAfter the later of x and RunAt.
    Platform::DATE NextActivation(Platform::DATE x) const;
};

} // namespace KELvo::Acd
