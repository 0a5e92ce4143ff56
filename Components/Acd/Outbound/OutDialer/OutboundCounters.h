// The outbound counters shared by every process of the machine: ten 32-bit counters in the
// named shared-memory block "Global\OutboundCounters": the pacer's last dial and iteration
// times, its dial counts and the agents it follows, the connections started, the placed
// calls and the attempts given up for lack of a free line.
#pragma once
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <cstdint>

namespace KELvo::Outbound {

inline constexpr char kOutboundCountersName[] = "Global\\OutboundCounters";
inline constexpr std::size_t kOutboundCounterCount = 10;
inline constexpr std::size_t kLastDialDurationCounter = 0;
inline constexpr std::size_t kIterationTimeCounter = 1;
inline constexpr std::size_t kPredictiveDialsCounter = 2;
inline constexpr std::size_t kProgressiveDialsCounter = 3;
inline constexpr std::size_t kActivityAgentsCounter = 4;
inline constexpr std::size_t kOutboundConnectionsCounter = 6;
inline constexpr std::size_t kPlacedCallsCounter = 7;
inline constexpr std::size_t kNoFreeLineCounter = 8;

class COutboundCounters {
public:
    // Creates the block or opens the live one; when the name cannot be mapped the counters
    // live in process memory and its HRESULT is answered.
    Platform::HRESULT Open();
    bool IsOpen() const { return block_.Data() != nullptr; }
    // Sets every counter to 0.
    void Zero();
    // Adds one, as an interlocked increment.
    void Increment(std::size_t counter);
    void Set(std::size_t counter, std::uint32_t value);
    std::uint32_t Value(std::size_t counter) const;

private:
    std::atomic<std::uint32_t>* Counter(std::size_t counter) const;
    Platform::Sync::SharedMemory block_;
};

} // namespace KELvo::Outbound
