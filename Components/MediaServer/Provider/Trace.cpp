/*
 * Keeps one log handle in an atomic pointer that opening and closing swap and delete, and hands it
 * out only while it is open and enabled.
 */
#include "Components/MediaServer/Provider/Trace.h"

#include <atomic>

namespace VoxcoreBridge {

namespace {
std::atomic<utils::log*> gTrace{nullptr};
}

void OpenRpTrace()
{
    delete gTrace.exchange(new utils::log("rp"), std::memory_order_acq_rel);
}

void CloseRpTrace()
{
    delete gTrace.exchange(nullptr, std::memory_order_acq_rel);
}

const utils::log* RpTrace()
{
    const utils::log* trace = gTrace.load(std::memory_order_acquire);
    return trace && trace->enabled() ? trace : nullptr;
}

} // namespace VoxcoreBridge
