// The agent facade served to desktops over the client-access channel, for the end-to-end
// cases, as the distributor serves it: the desktops' facade engine the distributor starts is
// the channel's own accessor with the facade engine's broker published, signing clients on
// with the scripted package on a free port, and its connection monitor lists the desktops'
// connections; the agent facade's factory is registered in the process and named to the
// broker. Made before the call center, so its engine is the one the distributor finds. Kept
// apart from the call-center fixture, whose headers cannot meet the facade's and the
// channel's. Also the interface identifiers a desktop subscribes with.
#pragma once
#include "Platform/Com/Guid.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KELvo::Acd::Desk::Tests {

class DeskChannelService {
public:
    // Registers the engine's class and the factory; throws std::runtime_error on failure.
    DeskChannelService();
    // Stops the channel, then takes the classes back.
    ~DeskChannelService();
    DeskChannelService(const DeskChannelService&) = delete;
    DeskChannelService& operator=(const DeskChannelService&) = delete;

    // Stops the channel and lets go of the broker with the facades it made (before the
    // distributor goes).
    void Stop();
    // The channel's port once the distributor has started the engine; 0 before.
    std::uint16_t Port() const;
    // The name the broker is published under, and the factory identifier a desktop asks for.
    static std::u16string BrokerName();
    static std::u16string FactoryId();
    // The sign-on token of the user with that account and SID.
    static std::string Token(const std::string& account, const std::string& sid);

    static const Platform::GUID& RootEvents();
    static const Platform::GUID& AgentEvents();
    static const Platform::GUID& PhoneSessionEvents();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace KELvo::Acd::Desk::Tests
