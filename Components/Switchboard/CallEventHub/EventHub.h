// The telephony event handler: an active object serving one telephony service provider.
// Loading waits until every configured line of the provider is a telephony address, opens
// a line object for every address of the provider and registers them for call-hub
// tracking; from then on each telephony event is copied onto the handler's serial queue,
// where the process's call registry is kept up to date and the event handed to the line of
// its call's address. A configuration commit reloads the lines' configuration in place;
// unloading closes every line and lets the telephony object go.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

namespace KELvo {

// The class's creator (its class object's CreateInstance): not aggregatable.
Platform::HRESULT CreateCallEventHub(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

// Period of the maintenance pass, in milliseconds.
inline constexpr std::uint32_t kHandlerMaintenancePeriodMs = 4096;

} // namespace KELvo
