// The event source "KelvoMeetingBook": registered for one report and removed after it, as
// the store writes only when it cannot make one of its components.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <string_view>

namespace KELvo::Conferences {

inline constexpr char kMeetingBookEventSource[] = "KelvoMeetingBook";

// The components, as the events name them.
inline constexpr char kPropertyManagerComponent[] = "ProfileStore";
inline constexpr char kTaskSchedulerComponent[] = "Task Scheduler";
inline constexpr char kLocatorComponent[] = "Locus";

// Writes the error event `id` (category 0) with the component's name and the code in
// lower-case hexadecimal without prefix; a failure to write it is not the caller's.
void ReportComponentFailure(std::uint32_t id, std::string_view component, Platform::HRESULT hr) noexcept;

} // namespace KELvo::Conferences
