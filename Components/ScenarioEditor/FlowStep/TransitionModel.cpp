/*
 * Converts between shown and real transition numbers by counting the enabled slots.
 */
#include "Components/ScenarioEditor/FlowStep/TransitionModel.h"

#include <algorithm>

namespace KELvo::FlowStep {

std::int32_t GetRealTransitionNumber(const TransitionFlags& flags, std::int32_t shown)
{
    if (shown < 0) return shown;
    for (std::size_t slot = 0; slot < flags.size(); ++slot) {
        if (flags[slot] == 0) continue;
        if (shown == 0) return static_cast<std::int32_t>(slot);
        --shown;
    }
    // With flags (1, 0, 1) and shown 3, slots 0 and 2 bring shown down to 1, and 3 + 1 gives real
    // 4.
    return static_cast<std::int32_t>(flags.size()) + shown;
}

std::int32_t GetShownTransitionNumber(const TransitionFlags& flags, std::int32_t real)
{
    if (real < 0) return real;
    const auto fixed = static_cast<std::int32_t>(flags.size());
    // Only the fixed slots before real are counted: with flags (1, 0, 1), real 4 gives 2 + (4 - 3)
    // = 3.
    const std::int32_t m = std::min(fixed, real);
    const auto enabled = static_cast<std::int32_t>(std::count_if(flags.begin(), flags.begin() + m,
                                                                 [](std::int32_t f) { return f != 0; }));
    return real <= fixed ? enabled : enabled + (real - fixed);
}

} // namespace KELvo::FlowStep
