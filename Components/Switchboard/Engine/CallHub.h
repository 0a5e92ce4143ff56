// Call hubs: the objects that group the calls talking to one another. A hub keeps its
// members in joining order, counts them by kind, gives each member the connected identity
// the membership implies, raises its events on each subscriber's own queue, and goes idle
// once when its last member leaves. The mixing of the members' media (the switch hub's
// part of joining and leaving, tones and treatments) is not done here yet.
#pragma once
#include "Components/Switchboard/Engine/CallInternal.h"

namespace KELvo {

// A new hub over a new switch hub of the engine's resource manager; the hub keeps itself
// alive while it is active.
ComPtr<ISwitchboardCallHub> CreateSwitchboardCallHub(CVirtualPBX* engine);
// A hub over a switch hub the caller supplies, without the self-reference. engine may be
// null only in tests of the hub alone (the hub then numbers itself).
ComPtr<ISwitchboardCallHubInternal> CreateCallHubOver(CVirtualPBX* engine, ISwitchHub* switchHub);

} // namespace KELvo
