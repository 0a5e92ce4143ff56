// What the binding hands a phone handler of Ann's session in the monitor's tests: her
// session, line and distributor connection, her service context and the user locator, with
// her record assistant 7201, dial-assistant line "L-DA", address 201 and user "U-ANN".
#pragma once
#include "Components/Acd/AgentWatch/SessionHandler.h"

namespace Testing {

inline KELvo::Acd::CHandlerStart AnnsHandlerStart(KELvo::Acd::IACDAgentSession* session,
                                                   KELvo::ISwitchboardPrivateLine* line,
                                                   KELvo::Acd::IACDConnection* connection,
                                                   Platform::ComPtr<Platform::IDispatchEx> context,
                                                   Platform::ComPtr<KELvo::ILocationManager> locator,
                                                   const char16_t* recordAssistant = u"7201", bool loggedOn = false)
{
    return KELvo::Acd::CHandlerStart{Platform::ComPtr<KELvo::Acd::IACDAgentSession>(session),
                                     Platform::ComPtr<Platform::IUnknown>(line),
                                     Platform::ComPtr<KELvo::Acd::IACDConnection>(connection),
                                     std::move(context),
                                     std::move(locator),
                                     nullptr,
                                     Platform::Bstr(recordAssistant),
                                     Platform::Bstr(u"L-DA"),
                                     Platform::Bstr(u"201"),
                                     Platform::Bstr(u"U-ANN"),
                                     loggedOn};
}

} // namespace Testing
