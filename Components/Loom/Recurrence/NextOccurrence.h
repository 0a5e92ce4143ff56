// The next-occurrence rule of a schedule description.
#pragma once
#include "Components/Loom/Recurrence/ScheduleDescription.h"

#include <functional>

namespace KELvo {

// Where "now" comes from: the machine's local time unless a caller (a test) hands in its own.
using LocalTimeSource = std::function<Platform::DATE()>;

// The first occurrence of the description at or after t, or 0 when there is none;
// t = 0 asks about the current local time, read from `now`.
Platform::DATE NextOccurrence(const ScheduleDescription& description, Platform::DATE t,
                              const LocalTimeSource& now = {});

} // namespace KELvo
