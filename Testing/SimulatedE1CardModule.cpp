// The simulated E1 card as the media service loads a device provider: a shared library whose
// entry point gives the provider. The argument is the number of port pairs ("1" when empty),
// or "make:PATH" and "join:PATH" for one port cabled to another process's card through the
// Unix socket at PATH (the first makes the socket, the second connects to it). The card
// paces its blocks on the steady clock and lives until the process ends.
#include "Testing/SimulatedE1Card.h"

#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" __attribute__((visibility("default"))) Digium::DeviceProvider* kelvo_e1_device_provider(const char* argument)
{
    static Platform::Sync::SteadyClock clock;
    static std::unique_ptr<Testing::SimulatedE1Card> card;
    if (!card) {
        using End = Testing::SimulatedE1Card::CableEnd;
        const std::string_view text = argument ? argument : "";
        try {
            if (text.starts_with("make:"))
                card = std::make_unique<Testing::SimulatedE1Card>(clock, text.substr(5), End::make);
            else if (text.starts_with("join:"))
                card = std::make_unique<Testing::SimulatedE1Card>(clock, text.substr(5), End::join);
            else {
                const long pairs = text.empty() ? 1 : std::strtol(argument, nullptr, 10);
                if (pairs < 1 || pairs > 16)
                    return nullptr;
                card = std::make_unique<Testing::SimulatedE1Card>(clock, static_cast<unsigned>(pairs));
            }
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return card.get();
}
