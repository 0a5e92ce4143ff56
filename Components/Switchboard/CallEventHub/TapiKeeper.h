// The process's one telephony client object, shared by every user of the handler: the first
// use makes and initialises it, the last release shuts it down 5000 ms later (on the module
// clock), and a use that comes meanwhile waits for that shutdown and starts a new object.
// Failures and a slow start are written to the event log; a failed start leaves no object
// until every user has let go.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Telephony/Telephony.h"

#include <functional>

namespace KELvo {

// Makes a telephony object (not yet initialised). The default is the platform's client.
using TapiCreator = std::function<Platform::HRESULT(Platform::ComPtr<Platform::Telephony::ITTAPI>&)>;
// For tests: the creator (null: the default again). Only while nobody uses the keeper.
void SetTapiCreator(TapiCreator creator);

void AcquireTAPI();
void ReleaseTAPI();
// The telephony object while it is ready, else null. Never waits for a start or a shutdown.
Platform::ComPtr<Platform::Telephony::ITTAPI> CurrentTAPI();

} // namespace KELvo
