/*
 * Counts openings under a mutex, so that the first registers the source and the last removes it. A
 * writer tests the flag under the same mutex but reports after releasing it.
 */
#include "Components/Common/Module/CountedEventSource.h"

#include "Platform/EventLog/EventLog.h"

namespace KELvo {

namespace Log = Platform::EventLog;

void CCountedEventSource::Open()
{
    std::lock_guard lock(mutex_);
    // Only the step from 0 to 1 registers; after a failure, later openings do not retry until the
    // count is back at 0.
    if (openings_++ == 0)
        open_ = Platform::SUCCEEDED(Log::RegisterSource(name_, Log::ThisModule()));
}

void CCountedEventSource::Close()
{
    std::lock_guard lock(mutex_);
    if (--openings_ == 0 && open_) {
        Log::UnregisterSource(name_);
        open_ = false;
    }
}

void CCountedEventSource::Write(std::uint16_t category, std::uint32_t id,
                                const std::vector<std::string>& inserts) noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return;
    }
    try {
        Log::ReportEvent(name_, Log::EventTypeFromId(id), category, id, inserts);
    } catch (...) {
        // An event that cannot be written must not turn into the caller's failure.
    }
}

} // namespace KELvo
