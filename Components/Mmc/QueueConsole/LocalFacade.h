// The call-center facade of this computer's server, made in the console's process for the
// console's own account: how the console reaches the server it runs beside.
#pragma once
#include "Components/Acd/CCPortal/CCPortal.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::QueueConsole {

// Creates "CCPortal.CCPortalFactory" here and asks it for the facade of this process's
// account (domain\user). Raises the failing step's HRESULT; E_FAIL when the account has no
// name, "Assertion failed - spCCPortal.p" when the factory yields no facade.
Platform::ComPtr<Acd::Portal::ZEZPortal> CreateLocalFacade();

} // namespace KELvo::QueueConsole
