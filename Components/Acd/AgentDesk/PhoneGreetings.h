// The agent's personal greetings in the prompt store, one item per queue in the service
// "PersonalGreetings", reached on behalf of the agent's repository user. Kept apart from
// the facade's type library, whose headers cannot meet the store's.
#pragma once
#include "Platform/Com/Bstr.h"

#include <string>

namespace KELvo::Acd::Desk {

// Whether the store holds the queue's greeting; failures raised.
bool GreetingExists(const std::u16string& user, const Platform::Bstr& queueId);
// Deletes the queue's greeting in every locale and commits; failures raised.
void DeleteGreeting(const std::u16string& user, const Platform::Bstr& queueId);

} // namespace KELvo::Acd::Desk
