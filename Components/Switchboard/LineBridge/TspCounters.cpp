#include "Components/Switchboard/LineBridge/TspCounters.h"
#include "Platform/Sync/KernelObjects.h"

#include <cstring>
#include <new>

namespace KELvo {

namespace {

struct CounterBlock {
    CounterBlock()
    {
        if (Platform::FAILED(Platform::Sync::SharedMemory::Create(kTspCountersName, kTspCountersSize, memory)))
            Platform::Sync::SharedMemory::Create({}, kTspCountersSize, memory);
        // Every load starts from zero, whoever made the block.
        std::memset(memory.Data(), 0, kTspCountersSize);
    }
    Platform::Sync::SharedMemory memory;
};

// Made at module load; never unmapped, so an object destroyed while the process exits
// still counts into mapped memory.
CounterBlock& Block()
{
    alignas(CounterBlock) static unsigned char storage[sizeof(CounterBlock)];
    static CounterBlock& block = *new (storage) CounterBlock;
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
    auto* slot = static_cast<std::int32_t*>(Block().memory.Data()) + static_cast<std::uint32_t>(counter);
    __atomic_add_fetch(slot, delta, __ATOMIC_RELAXED);
}

const std::int32_t* TspCounters()
{
    return static_cast<const std::int32_t*>(Block().memory.Data());
}

} // namespace KELvo
