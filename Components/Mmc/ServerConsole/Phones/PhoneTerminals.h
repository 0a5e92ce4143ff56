// The toolkit's SIP terminals of the phone lines that belong to no user: added when an account
// is saved, removed by address when it is deleted, each set in one commit of the terminals.
// A terminal that cannot be added or found is left out; nothing here fails visibly.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneAccount.h"

#include <string>
#include <vector>

namespace KELvo::ServerConsole {

inline constexpr const char16_t* kPhoneTerminalType = u"SIP";

void AddPhoneTerminals(ICtkConnection* connection, const std::vector<PhoneLineTerminal>& terminals) noexcept;
void RemovePhoneTerminals(ICtkConnection* connection, const std::vector<std::string>& addresses) noexcept;

} // namespace KELvo::ServerConsole
