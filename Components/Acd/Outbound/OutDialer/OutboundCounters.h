// The outbound counters shared by every process of the machine: ten 32-bit counters in the
// named shared-memory block "Global\OutboundCounters". The eighth counts placed calls, the
// ninth the attempts given up for lack of a free line.
#pragma once
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <cstdint>

namespace KELvo::Outbound {

inline constexpr char kOutboundCountersName[] = "Global\\OutboundCounters";
inline constexpr std::size_t kOutboundCounterCount = 10;
inline constexpr std::size_t kPlacedCallsCounter = 7;
inline constexpr std::size_t kNoFreeLineCounter = 8;

class COutboundCounters {
public:
    // Creates the block or opens the live one; its HRESULT on failure.
    Platform::HRESULT Open();
    bool IsOpen() const { return block_.Data() != nullptr; }
    // Sets every counter to 0.
    void Zero();
    // Adds one, as an interlocked increment.
    void Increment(std::size_t counter);
    std::uint32_t Value(std::size_t counter) const;

private:
    std::atomic<std::uint32_t>* Counter(std::size_t counter) const;
    Platform::Sync::SharedMemory block_;
};

} // namespace KELvo::Outbound
