/*
 * Each check builds a CCallerContext afresh, so the answer belongs to the current call and is not
 * kept. The checks return quietly or throw a store error, while the listing function hands back
 * the account to filter by.
 */
#include "Components/ProfileStore/AccessRules.h"

#include "Components/Common/Module/StringHelpers.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"
#include "Components/ProfileStore/ValueCodec.h"

namespace KELvo::ProfileStore {

using Security::CCallerContext;

namespace {

[[noreturn]] void DenyAccess()
{
    ThrowStoreError(kAccessDenied, "You are not allowed to access this data");
}

} // namespace

void CheckGroupAccess(const Bstr& group)
{
    CCallerContext caller;
    if (caller.IsInRole(Security::KELVO_ROLE_SERVER) || caller.IsInRole(Security::KELVO_ROLE_ADMINS)) return;
    // An empty group name is refused before the comparison, so it can never match an account
    // identity that is empty too.
    if (!caller.IsInRole(Security::KELVO_ROLE_USERS) || group.Empty()) DenyAccess();
    Bstr account;
    caller.GetAccountID(&account);
    if (!BstrEqualsNoCase(account.View(), group.View())) DenyAccess();
}

void CheckAdministrator()
{
    CCallerContext caller;
    if (!caller.IsInRole(Security::KELVO_ROLE_ADMINS))
        ThrowStoreError(kActionDenied, "You are not allowed to perform this action");
}

void CheckServerOrAdministrator()
{
    CCallerContext caller;
    if (!caller.IsInRole(Security::KELVO_ROLE_SERVER) && !caller.IsInRole(Security::KELVO_ROLE_ADMINS)) DenyAccess();
}

Bstr GroupListingAccount()
{
    CCallerContext caller;
    if (caller.IsInRole(Security::KELVO_ROLE_ADMINS)) return Bstr();
    Bstr account;
    caller.GetAccountID(&account);
    // Null is the answer that lets administrators list everything, so a missing identity becomes
    // an empty text instead.
    return account.IsNull() ? Bstr(u"") : account;
}

} // namespace KELvo::ProfileStore
