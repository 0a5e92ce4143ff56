#include "Components/ProfileStoreDataLayers/MeetingBook/MeetingBookEvents.h"

#include "Components/Common/Module/CountedEventSource.h"

#include <cstdio>

namespace KELvo::Conferences {

void ReportComponentFailure(std::uint32_t id, std::string_view component, Platform::HRESULT hr) noexcept
{
    try {
        char code[16];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
        CCountedEventSource source(kMeetingBookEventSource);
        source.Open();
        source.Write(0, id, {std::string(component), code});
        source.Close();
    } catch (...) {
        // The creation failure is what the caller gets; a lost event must not replace it.
    }
}

} // namespace KELvo::Conferences
