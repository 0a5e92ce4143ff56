// Walks over the toolkit's own objects that the line kinds share: the first resource
// provider of the virtual PBX, the removal of a line from a translator and from every
// child translator below it, and the users look-up behind the call-center system user.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/Bstr.h"

namespace KELvo {

// The first provider of the resource manager; S_FALSE with *out null when there is none.
Platform::HRESULT GetFirstResourceProvider(ICtkConnection* connection, ICtkSwitchboardResourceProvider** out);

// Takes the line off the translator (whether or not it was there), then off the child
// translators of the translator's groups of that service type, depth first.
Platform::HRESULT RemoveLineFromTranslatorTree(ICtkSwitchboardAddressTranslator2* translator,
                                               const Platform::Bstr& serviceType, ICtkSwitchboardGenericLine* line);

// The call-center system user's SID for the lines' access lists: the cached one, else the
// SID of the user "CallCenterSystemUser" among the connection's users, kept once found. An
// empty text when there is no such user (or it has no SID): the next call looks again.
Platform::Bstr GetCallCenterSystemUserSid(ICtkConnection* connection);

} // namespace KELvo
