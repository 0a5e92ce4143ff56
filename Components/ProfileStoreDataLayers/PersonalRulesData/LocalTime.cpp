/*
 * Gives the local minute and weekday, from a replaceable process-wide source or else from the
 * machine's clock.
 */
#include "Components/ProfileStoreDataLayers/PersonalRulesData/LocalTime.h"

#include <atomic>
#include <ctime>

namespace KELvo::PersonalRules {

namespace {
std::atomic<LocalTimeSource> g_source{nullptr};
}

LocalMinute MachineLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_hour * 60 + local.tm_min, local.tm_wday};
}

void SetLocalTimeSource(LocalTimeSource source) noexcept
{
    g_source.store(source);
}

LocalMinute CurrentLocalTime()
{
    // Loaded once, so a concurrent SetLocalTimeSource(nullptr) cannot clear the pointer between
    // the test and the call.
    const LocalTimeSource source = g_source.load();
    return source ? source() : MachineLocalTime();
}

} // namespace KELvo::PersonalRules
