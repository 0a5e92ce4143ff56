#include "Components/Switchboard/LineBridge/TspCounters.h"
#include "Components/Common/Module/CounterBlock.h"

#include <cstring>
#include <new>

namespace KELvo {

namespace {

// Made at module load, zeroed whoever made it; never unmapped, so an object destroyed while
// the process exits still counts into mapped memory.
CCounterBlock& Block()
{
    alignas(CCounterBlock) static unsigned char storage[sizeof(CCounterBlock)];
    static CCounterBlock& block = *[] {
        auto* b = new (storage) CCounterBlock;
        b->Open(kTspCountersName, kTspCountersSize);
        std::memset(b->Bytes(), 0, kTspCountersSize);
        return b;
    }();
    return block;
}

[[maybe_unused]] const bool g_madeAtLoad = (Block(), true);

} // namespace

TspCounter CounterOf(Platform::Telephony::ObjectKind kind)
{
    using K = Platform::Telephony::ObjectKind;
    switch (kind) {
    case K::BaseObject: return TspCounter::BaseObjects;
    case K::WorkItem: return TspCounter::WorkItems;
    case K::Device: return TspCounter::Devices;
    case K::Connection: return TspCounter::Connections;
    case K::Address: return TspCounter::Addresses;
    case K::Call: return TspCounter::Calls;
    case K::Line: return TspCounter::Lines;
    case K::Request: return TspCounter::Requests;
    case K::Registry: return TspCounter::RegistryEntries;
    case K::MspDriver: return TspCounter::MspDrivers;
    }
    return TspCounter::BaseObjects;
}

void ChangeTspCounter(TspCounter counter, int delta)
{
    auto* slot = reinterpret_cast<std::int32_t*>(Block().Bytes()) + static_cast<std::uint32_t>(counter);
    __atomic_add_fetch(slot, delta, __ATOMIC_RELAXED);
}

const std::int32_t* TspCounters()
{
    return reinterpret_cast<const std::int32_t*>(Block().Bytes());
}

} // namespace KELvo
