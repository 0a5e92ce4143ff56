/*
 * Decides from the calling thread's peer token and role membership whether a caller may configure
 * or use the distributor, as an answer or as a raised error.
 */
#include "Components/Acd/QueueEngine/CallerRights.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"

namespace KELvo::Acd {

bool CallerMayConfigure()
{
    if (!Security::CurrentPeerToken()) return true;
    Security::CCallerContext caller;
    return caller.IsInRole(Security::KELVO_ROLE_ADMINS) || caller.IsInRole(Security::KELVO_ROLE_SERVER);
}

bool CallerMayUse()
{
    if (!Security::CurrentPeerToken()) return true;
    Security::CCallerContext caller;
    // The higher roles are tested by name, so an administrator who is not also in the users' role
    // may still use the distributor.
    return caller.IsInRole(Security::KELVO_ROLE_USERS) || caller.IsInRole(Security::KELVO_ROLE_ADMINS) ||
           caller.IsInRole(Security::KELVO_ROLE_SERVER);
}

void RequireConfigurationRights()
{
    if (!CallerMayConfigure()) ThrowComError(Platform::E_ACCESSDENIED);
}

void RequireUseRights()
{
    if (!CallerMayUse()) ThrowComError(Platform::E_ACCESSDENIED);
}

} // namespace KELvo::Acd
