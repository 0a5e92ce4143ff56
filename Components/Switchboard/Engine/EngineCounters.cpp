#include "Components/Switchboard/Engine/EngineCounters.h"

#include <cstring>
#include <new>
#include <mutex>

namespace KELvo {

CCounterBlock& EngineCountersBlock()
{
    // Never unmapped: a step of the crew that is still running while the process exits
    // counts into it after the static destructors have run. The kernel lets go of the
    // mapping and of the object's hold at exit; it lives in static storage, not on the heap,
    // so a module unloaded before then leaves no allocation behind.
    alignas(CCounterBlock) static unsigned char storage[sizeof(CCounterBlock)];
    static CCounterBlock& block = *[] {
        auto* b = new (storage) CCounterBlock;
        b->Open(kEngineCountersName, kEngineCountersSize);
        return b;
    }();
    return block;
}

namespace {

std::int32_t* Slot(EngineCounter c)
{
    return reinterpret_cast<std::int32_t*>(EngineCountersBlock().Bytes()) + static_cast<std::uint32_t>(c);
}

} // namespace

void ResetEngineCounters()
{
    std::memset(EngineCountersBlock().Bytes(), 0, kEngineCountersSize);
}

void IncrementCounter(EngineCounter c) { __atomic_add_fetch(Slot(c), 1, __ATOMIC_RELAXED); }
void DecrementCounter(EngineCounter c) { __atomic_sub_fetch(Slot(c), 1, __ATOMIC_RELAXED); }
void StoreCounter(EngineCounter c, std::int32_t value) { __atomic_store_n(Slot(c), value, __ATOMIC_RELAXED); }
std::int32_t ReadCounter(EngineCounter c) { return __atomic_load_n(Slot(c), __ATOMIC_RELAXED); }

} // namespace KELvo
