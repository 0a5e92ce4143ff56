// Activation times: when a request may be distributed or a queue is enabled. A record is a
// window of the day (StartTime to EndTime, their time parts) on the days a recurrence rule
// selects, optionally bounded by a first and a last day, plus an earliest activation (RunAt).
// Dates are local times as OLE DATEs; "now" is GetLocalDateTime.
#pragma once
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Variant.h"

#include <cstdint>

namespace KELvo::Acd {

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
    // Whether the owner may be active at `now`: 1 active (always, for an empty record whose
    // RunAt has passed), 2 waiting for a start or for RunAt, 0 never again; *next is when the
    // answer can next change (0: no such moment).
    int ActivationState(Platform::DATE now, Platform::DATE* next) const;

    // Kept as six persistent properties of the owner: "StartTime", "EndTime" (VT_R8),
    // "RecurrenceType", "RecurrencePeriod", "RecurrenceFlags" (VT_I4), "RunAt" (VT_R8). Read
    // from an all-zero record: dates from VT_R8 or VT_DATE, numbers from VT_I2, VT_UI2 (both
    // signed 16-bit), VT_I4 or VT_UI4; a missing property or another type leaves the field.
    PropertyMap ToProperties() const;
    static ActivationRecord FromProperties(const CACDObjectProperties& properties);
};

} // namespace KELvo::Acd
