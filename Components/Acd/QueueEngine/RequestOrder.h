// How a queue orders its requests and how many it keeps loaded: the key of a request (not
// scheduled before scheduled, then higher priority, then the smaller session number) and the
// watermarks of the loaded requests, from the distributor's settings and the queue's members.
#pragma once
#include <cstdint>

namespace KELvo::Acd {

struct RequestKey {
    bool scheduled = false;
    // RelativePriority × 365 + 100000 − StartTime: one step of relative priority weighs as
    // much as 365 days of waiting.
    double priority = 0.0;
    std::int32_t sessionNumber = 2147483647;

    // The key of no request: what the unload boundary holds while nothing is unloaded.
    bool IsEmpty() const { return !scheduled && priority == 0.0 && sessionNumber == 2147483647; }
};

// Whether a comes before b. Priorities that are equal, or not numbers, leave the order to
// the session numbers.
bool RequestKeyBefore(const RequestKey& a, const RequestKey& b);

struct RequestKeyLess {
    bool operator()(const RequestKey& a, const RequestKey& b) const { return RequestKeyBefore(a, b); }
};

// The settings under the distributor's registry key, read once at engine start.
struct CRequestSettings {
    std::uint32_t minimumQueuedItems = 100;
    std::uint32_t maximumQueuedItems = 200;
    std::uint32_t minimumQueuedItemsPerAgent = 8;
    std::uint32_t maximumQueuedItemsPerAgent = 12;
    std::uint32_t loadStoppedQueues = 0;
    std::uint32_t forceRequestEndTime = 900000; // milliseconds

    // The values present under the key; the defaults for the others.
    static CRequestSettings Read();

    // The fewest and the most requests a queue of `agents` members keeps loaded; none for a
    // disabled queue unless stopped queues load.
    std::uint32_t LowWatermark(std::uint32_t agents, bool enabled) const;
    std::uint32_t HighWatermark(std::uint32_t agents, bool enabled) const;
};

} // namespace KELvo::Acd
