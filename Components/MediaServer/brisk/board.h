#pragma once
// The Brisk boards of the hardware configuration and their two trunks each. A board keeps its
// clock reference on a trunk whose line clock is present; a trunk enables itself, sends its
// hardware parameters, starts its incoming calls and hands them to its dial peers, and places
// the outgoing calls of its dial peers. Another program makes every resource re-send its
// hardware parameters by signalling the event "Global\KelvoMRPConfiguration".
#include "Components/MediaServer/brisk/resource.h"
#include "Components/MediaServer/isdn/isdn_port.h"

namespace BRisk {

class Board final : public Resource {
public:
    class ClockFound final : public utils::EventT<ClockFound> {
    public:
        explicit ClockFound(std::uint32_t t) : trunk(t) {}
        std::uint32_t trunk;
    };
    class ClockLost final : public utils::EventT<ClockLost> {
    public:
        explicit ClockLost(std::uint32_t t) : trunk(t) {}
        std::uint32_t trunk;
    };

    bool clock[2] = {false, false};
};

class Port final : public Resource, public Isdn::Port {
public:
    // One count serves both bases.
    void add_ref() noexcept override { Resource::add_ref(); }
    void release() noexcept override { Resource::release(); }

    cc::abstract_call_leg_ref make_call(const std::string& called, const std::string& calling,
                                        const std::string& calling_name, cc::call_leg_sink_ref sink) override;
};

inline void intrusive_ptr_add_ref(Port* port) noexcept { port->add_ref(); }
inline void intrusive_ptr_release(Port* port) noexcept { port->release(); }

// The 28-byte clock reference body that names a trunk of the board, or none (all zero).
void clock_reference_body(std::uint8_t (&body)[28], const Tag& board, const bool (&clock)[2]);

utils::ref<Board> create_board(const Tag& tag);
utils::ref<Port> create_port(const Tag& tag);
// One board for every board of group 1 of the hardware configuration.
void brisk_load_boards();
// Sends the hardware parameters of one resource, without waiting for replies.
void load_cti_configuration(const Tag& tag);

// Creates the named event and the fiber that watches it; a failure raises utils::win32_error.
void brisk_watch_configuration();
void brisk_unwatch_configuration();
inline constexpr const char* kConfigurationEvent = "Global\\KelvoMRPConfiguration";

// The trunk of card `card` (the board named "Card<card>"), or none.
utils::ref<Isdn::Port> brisk_find_port(std::int32_t card, std::int32_t trunk);

// The whole layer, as the E1 boards start and stop it; `library` names the runtime.
void brisk_start(const std::string& library);
void brisk_shutdown();

} // namespace BRisk
