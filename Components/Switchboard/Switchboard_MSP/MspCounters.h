// The media stream provider's stream counters for observers on the machine: four unsigned
// 32-bit values in the shared block "Global\KelvoSwitchboardMSPCounters", which every
// process that loads the module maps, so they count the streams of all of them. A block
// made here starts zeroed; the counters are cleared once more per process when its first
// MSP address connects to the Switchboard. Streams change them only by atomic increment
// and decrement. A block that cannot be shared is replaced by a private one, so counting
// goes on inside the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace KELvo::Msp {

inline constexpr std::string_view kMspCountersName = "Global\\KelvoSwitchboardMSPCounters";
inline constexpr std::size_t kMspCountersSize = 16;

// Each counter's byte offset divided by 4.
enum class MspCounter : std::uint32_t {
    RenderRunning = 0,
    RenderPaused = 1,
    CaptureRunning = 2,
    CapturePaused = 3,
};

void IncrementMspCounter(MspCounter counter);
void DecrementMspCounter(MspCounter counter);
// Clears the four counters the first time it is called in the process; later calls do nothing.
void ClearMspCountersOnce();
// The block as this process maps it.
const std::uint32_t* MspCounters();

} // namespace KELvo::Msp
