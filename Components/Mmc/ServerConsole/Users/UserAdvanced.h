// The Advanced page of one or several users, without its window: each user's right to
// intervene in any call (a toolkit access right) and its forwarding of all calls (user
// properties of its group in the user properties database), and the save: the rights in one
// edit transaction, each user's forwarding in a batch of its own.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/Users/Forwarding.h"
#include "Platform/Com/ComPtr.h"

#include <vector>

namespace KELvo::ServerConsole {

// Raises a ComError.
UserForwarding ReadUserForwarding(ICtkUser* user);

// The users in list order. A user whose forwarding writes fail keeps its values (its batch is
// dropped) and the save goes on with the next; any other failure is raised and the rights
// are rolled back.
void SaveUserForwarding(const std::vector<Platform::ComPtr<ICtkUser>>& users, const AdvancedValues& page);

} // namespace KELvo::ServerConsole
