// The agents' personal greetings: the recordings an agent keeps in the prompt store under
// the service "PersonalGreetings", one per queue, published when her session is bound as the
// agent's run-time properties "PersonalGreeting<QueueID>", which the agent call object reads
// when a call from that queue is connected to her.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::Acd {

// Publishes the greetings of the agent (whose prompt store owner is `userId`) on her agent
// object. A prompt store or distributor that cannot be reached skips the loading; a failing
// read or property change later on raises its error.
void LoadPersonalGreetings(Platform::IUnknown* promptVault, IACDConnection* connection, const Platform::Bstr& userId,
                           IACDAgent* agent);

} // namespace KELvo::Acd
