#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"

#include "Components/Common/Module/CounterBlock.h"

#include <cstring>
#include <mutex>
#include <new>

namespace KELvo::Msp {

namespace {

// Made on first use (the module's load, once it has one; not a static initialiser, which in a
// program linking the objects would run before the program set up its state root); never
// unmapped, so a stream destroyed while the process exits still counts into mapped memory.
CCounterBlock& Block()
{
    alignas(CCounterBlock) static unsigned char storage[sizeof(CCounterBlock)];
    static CCounterBlock& block = *[] {
        auto* b = new (storage) CCounterBlock;
        b->Open(kMspCountersName, kMspCountersSize);
        return b;
    }();
    return block;
}

std::uint32_t* Slot(MspCounter counter)
{
    return reinterpret_cast<std::uint32_t*>(Block().Bytes()) + static_cast<std::uint32_t>(counter);
}

} // namespace

void IncrementMspCounter(MspCounter counter)
{
    __atomic_add_fetch(Slot(counter), 1u, __ATOMIC_RELAXED);
}

void DecrementMspCounter(MspCounter counter)
{
    __atomic_sub_fetch(Slot(counter), 1u, __ATOMIC_RELAXED);
}

void ClearMspCountersOnce()
{
    static std::once_flag cleared;
    std::call_once(cleared, [] {
        for (std::uint32_t i = 0; i < kMspCountersSize / 4; ++i)
            __atomic_store_n(Slot(static_cast<MspCounter>(i)), 0u, __ATOMIC_RELAXED);
    });
}

const std::uint32_t* MspCounters()
{
    return reinterpret_cast<const std::uint32_t*>(Block().Bytes());
}

} // namespace KELvo::Msp
