// The manager's bound on calls into other processes, for the processes that serve the
// active objects (the manager's program and its hosts): "CallTimeout", a DWORD of
// milliseconds under the manager's settings key (HKLM Software\VORQUEN\Kelvo Communications
// Suite\CurrentVersion\ORB). A call whose peer neither answers nor dies within it fails with
// RPC_E_TIMEOUT, so a subscriber that stops answering holds up its event or commit vote
// only that long and is then dropped as a dead one is. 0 waits for as long as the peer
// lives. Missing or not a DWORD, it is 30000 and written so (as the manager's other
// settings are), or read so when the key cannot be written.
#pragma once
#include <chrono>
#include <cstdint>

namespace KELvo::Orb {

inline constexpr std::uint32_t kDefaultCallTimeoutMs = 30000;

std::chrono::milliseconds ReadCallTimeoutSetting();
// Reads the setting and bounds this process's calls with it; at the start of a serving
// process, before it takes any call.
void ApplyCallTimeoutSetting();

} // namespace KELvo::Orb
