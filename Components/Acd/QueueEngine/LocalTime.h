// The distributor's dates: state changes, last-state dates and activation times are local
// times as OLE DATEs (days since 1899-12-30). They come from one source, the machine's local
// time, which a test replaces with one tied to its virtual clock.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <functional>

namespace KELvo::Acd {

using Platform::DATE;

// The current local time as an OLE DATE.
DATE GetLocalDateTime();

// Replaces the source of GetLocalDateTime; an empty function restores the machine's local
// time. Only while nothing of the distributor reads the time.
void SetLocalDateSource(std::function<DATE()> source);

// The milliseconds from now until the local date `target`, for arming a timer: the time
// left plus 500, truncated, at most 0xFFFFFFFF; 500 when the target is not later than now.
std::uint32_t MillisecondsUntil(DATE target);

} // namespace KELvo::Acd
