// The provider's instance counters for observers on the machine: twelve 32-bit values in
// the shared block "Global\KelvoTspCounters", zeroed when the module loads (also when
// another process made the block) and changed by atomic increment and decrement. The
// module never reads them back. A block that cannot be shared is replaced by a private
// one, so counting goes on inside the process.
#pragma once
#include "Platform/Telephony/BaseObject.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace KELvo {

inline constexpr std::string_view kTspCountersName = "Global\\KelvoTspCounters";
inline constexpr std::size_t kTspCountersSize = 48;

// Positions 0 to 9 follow the kit's object kinds; 10 and 11 stay 0.
enum class TspCounter : std::uint32_t {
    BaseObjects = 0,
    WorkItems = 1,
    Devices = 2,
    Connections = 3,
    Addresses = 4,
    Calls = 5,
    Lines = 6,
    Requests = 7,
    RegistryEntries = 8,
    MspDrivers = 9,
};

TspCounter CounterOf(Platform::Telephony::ObjectKind kind);
void ChangeTspCounter(TspCounter counter, int delta);
// The block as this process maps it (for the module's own tests).
const std::int32_t* TspCounters();

} // namespace KELvo
