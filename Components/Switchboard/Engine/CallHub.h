// Call hubs: the objects that group the calls talking to one another. A hub keeps its
// members in joining order, counts them by kind, gives each member the connected identity
// the membership implies, raises its events on each subscriber's own queue, and goes idle
// once when its last member leaves. The mixing of the members' media (the switch hub's
// part of joining and leaving, tones, treatments, the conference assistant) is HubMedia's.
#pragma once
#include "Components/Switchboard/Engine/CallInternal.h"

namespace KELvo {

// A new hub over a new switch hub of the engine's resource manager; the hub keeps itself
// alive while it is active.
ComPtr<ISwitchboardCallHub> CreateSwitchboardCallHub(CVirtualPBX* engine);
// A hub over a switch hub the caller supplies, without the self-reference. engine may be
// null only in tests of the hub alone (the hub then numbers itself). shutDownWhenIdle false
// leaves the switch hub running when the hub goes idle (its maker shuts it down).
ComPtr<ISwitchboardCallHubInternal> CreateCallHubOver(CVirtualPBX* engine, ISwitchHub* switchHub,
                                                      bool shutDownWhenIdle = true);

} // namespace KELvo
