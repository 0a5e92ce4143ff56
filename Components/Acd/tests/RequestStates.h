// The request states the live-object cases register, and the directory that names them.
#pragma once
#include "Components/Acd/QueueEngine/CustomerSession.h"

#include <cstdint>

namespace KELvo::Acd::Tests {

// This is the one value outside the 0x40000000 range that the other states share.
inline constexpr std::int32_t kLogoff = 0x20000001;
// The values must stay distinct, or a test could not tell which state a request was given. They
// are not contiguous: kForceEnded follows kDelayed after a gap.
inline constexpr std::int32_t kUnknown = 0x40000001, kEntered = 0x40000002, kWaiting = 0x40000003,
                              kWaitingStopped = 0x40000004, kScheduled = 0x40000005, kUnloaded = 0x40000006,
                              kEnded = 0x40000007, kRestored = 0x40000008, kLeftQueue = 0x40000009,
                              kDistributed = 0x4000000A, kConnected = 0x4000000B, kDisconnected = 0x4000000C,
                              kDelayed = 0x4000000D, kForceEnded = 0x40000010;

// Writes into the caller's directory and touches no other field of it. A state added above reaches
// the directory only once it is also assigned here.
inline void UseRequestStates(CRequestDirectory& requests)
{
    requests.agentLogoff = kLogoff;
    requests.unknown = kUnknown;
    requests.entered = kEntered;
    requests.waiting = kWaiting;
    requests.waitingStopped = kWaitingStopped;
    requests.scheduled = kScheduled;
    requests.unloaded = kUnloaded;
    requests.ended = kEnded;
    requests.restored = kRestored;
    requests.leftQueue = kLeftQueue;
    requests.distributed = kDistributed;
    requests.connected = kConnected;
    requests.disconnected = kDisconnected;
    requests.delayed = kDelayed;
    requests.forceEnded = kForceEnded;
}

} // namespace KELvo::Acd::Tests
