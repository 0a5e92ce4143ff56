/*
 * Lays lock-free atomics directly over the shared block and sends every access through one checked
 * lookup, so without a block reads give 0 and writes do nothing.
 */
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"

namespace KELvo::Outbound {

// The mapped bytes are used as an array of atomics: each must have the size of the plain integer
// and need no lock, since a lock kept outside the block would not be shared between processes.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

Platform::HRESULT COutboundCounters::Open()
{
    constexpr std::size_t kSize = kOutboundCounterCount * sizeof(std::uint32_t);
    const Platform::HRESULT hr = Platform::Sync::SharedMemory::Create(kOutboundCountersName, kSize, block_);
    if (Platform::FAILED(hr)) Platform::Sync::SharedMemory::Create({}, kSize, block_);
    return hr;
}

std::atomic<std::uint32_t>* COutboundCounters::Counter(std::size_t counter) const
{
    // Index 9 is the last valid one; 10 gives null.
    if (!block_.Data() || counter >= kOutboundCounterCount) return nullptr;
    return static_cast<std::atomic<std::uint32_t>*>(block_.Data()) + counter;
}

void COutboundCounters::Zero()
{
    for (std::size_t i = 0; i < kOutboundCounterCount; ++i)
        if (auto* c = Counter(i)) c->store(0);
}

void COutboundCounters::Increment(std::size_t counter)
{
    if (auto* c = Counter(counter)) c->fetch_add(1);
}

void COutboundCounters::Set(std::size_t counter, std::uint32_t value)
{
    if (auto* c = Counter(counter)) c->store(value);
}

std::uint32_t COutboundCounters::Value(std::size_t counter) const
{
    auto* c = Counter(counter);
    return c ? c->load() : 0;
}

} // namespace KELvo::Outbound
