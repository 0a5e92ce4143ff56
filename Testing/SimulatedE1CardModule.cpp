// The simulated E1 card as the media service loads a device provider: a shared library whose
// entry point gives the provider. The argument is the number of port pairs ("1" when empty);
// the card paces its blocks on the steady clock and lives until the process ends.
#include "Testing/SimulatedE1Card.h"

#include <cstdlib>
#include <memory>

extern "C" __attribute__((visibility("default"))) Digium::DeviceProvider* kelvo_e1_device_provider(const char* argument)
{
    static Platform::Sync::SteadyClock clock;
    static std::unique_ptr<Testing::SimulatedE1Card> card;
    if (!card) {
        const long pairs = argument && *argument ? std::strtol(argument, nullptr, 10) : 1;
        if (pairs < 1 || pairs > 16)
            return nullptr;
        card = std::make_unique<Testing::SimulatedE1Card>(clock, static_cast<unsigned>(pairs));
    }
    return card.get();
}
