/*
 * Decides which of two requests goes first and how many requests a queue keeps loaded. The
 * comparison gives the sorted request list its order. The limits start from built-in defaults, are
 * overridden by registry values, and grow with the number of agents.
 */
#include "Components/Acd/QueueEngine/RequestOrder.h"

#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Platform/Registry/Key.h"

#include <algorithm>

namespace KELvo::Acd {

bool RequestKeyBefore(const RequestKey& a, const RequestKey& b)
{
    // When just one is scheduled, a goes first exactly if b is the scheduled one. Equal keys yield
    // false both ways, as std::map requires.
    if (a.scheduled != b.scheduled) return b.scheduled;
    if (a.priority > b.priority) return true;
    if (a.priority < b.priority) return false;
    return a.sessionNumber < b.sessionNumber;
}

CRequestSettings CRequestSettings::Read()
{
    namespace Reg = Platform::Registry;
    CRequestSettings settings;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kAcdSettingsKeyPath, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return settings;
    const std::pair<const char*, std::uint32_t*> values[] = {
        {"MinimumQueuedItems", &settings.minimumQueuedItems},
        {"MaximumQueuedItems", &settings.maximumQueuedItems},
        {"MinimumQueuedItemsPerAgent", &settings.minimumQueuedItemsPerAgent},
        {"MaximumQueuedItemsPerAgent", &settings.maximumQueuedItemsPerAgent},
        {"LoadStoppedQueues", &settings.loadStoppedQueues},
        {"ForceRequestEndTime", &settings.forceRequestEndTime},
    };
    for (auto [name, field] : values) {
        std::uint32_t value = 0;
        // A value that cannot be read leaves its default; one that can is taken as it is, zero
        // included.
        if (key.QueryDword(name, value) == Reg::ERROR_SUCCESS) *field = value;
    }
    return settings;
}

std::uint32_t CRequestSettings::LowWatermark(std::uint32_t agents, bool enabled) const
{
    if (!enabled && loadStoppedQueues == 0) return 0;
    // With the defaults, 10 agents give max(100, 80) = 100 and 20 agents give 160.
    return std::max(minimumQueuedItems, agents * minimumQueuedItemsPerAgent);
}

std::uint32_t CRequestSettings::HighWatermark(std::uint32_t agents, bool enabled) const
{
    if (!enabled && loadStoppedQueues == 0) return 0;
    // With the defaults, 10 agents give max(200, 120) = 200 and 20 agents give 240.
    return std::max(maximumQueuedItems, agents * maximumQueuedItemsPerAgent);
}

} // namespace KELvo::Acd
