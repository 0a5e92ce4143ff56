/*
 * Builds and edits string access lists with two helpers, AppendEntry and RemoveAccount, which the
 * public functions combine so that an account's old entries go before a new grant is added. The
 * system user's SID lives in one global behind a mutex and is handed out by value. Account
 * look-ups hold a use of the identities cache while they read its map.
 */
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"

#include "Components/Common/Security/Identities.h"

#include <mutex>

namespace KELvo {

using Platform::Bstr;
using Security::CStringACE;
using Security::CStringACL;

namespace {

std::mutex g_systemUserLock;
Bstr g_systemUserSid; // guarded by g_systemUserLock

void AppendEntry(CStringACL& acl, std::uint32_t type, std::u16string_view account, std::uint32_t rights)
{
    RCPtr::Ptr<CStringACE> entry(new CStringACE);
    entry->Set(type, Bstr(account), rights);
    acl.Entries().Add(std::move(entry));
}

void RemoveAccount(CStringACL& acl, std::u16string_view account)
{
    auto& entries = acl.Entries();
    // Counting down keeps the indices still to be visited valid after RemoveAt. The test comes
    // before the decrement, so an empty list never enters the loop. Account names are compared
    // exactly, letter case included.
    for (std::size_t i = entries.GetCount(); i-- > 0;)
        if (entries[i]->Account().View() == account) entries.RemoveAt(i);
}

std::uint32_t BuiltInIndex(std::u16string_view name)
{
    // Positions are returned from 1 so that 0 can mean no match: the second name, KelvoAdmins,
    // gives 2.
    for (std::uint32_t i = 0; i < std::size(kBuiltInAccounts); ++i)
        if (kBuiltInAccounts[i] == name) return i + 1;
    return 0;
}

// One use of the process-wide identities cache for the life of the object.
class IdentitiesCacheUse {
public:
    IdentitiesCacheUse() { Security::AcquireIdentitiesCache(); }
    ~IdentitiesCacheUse() { Security::ReleaseIdentitiesCache(); }
    // A copy would release the cache a second time for a single acquire.
    IdentitiesCacheUse(const IdentitiesCacheUse&) = delete;
    IdentitiesCacheUse& operator=(const IdentitiesCacheUse&) = delete;
};

} // namespace

Bstr MakeDefaultAccessText(std::u16string_view account)
{
    CStringACL acl;
    AppendEntry(acl, Security::ACE_TYPE_ALLOW, account.empty() ? kEveryoneAccount : account, Security::RIGHTS_ALL);
    return acl.ToBstr();
}

Bstr CachedCallCenterSystemUserSid()
{
    std::lock_guard lock(g_systemUserLock);
    return g_systemUserSid;
}

void StoreCallCenterSystemUserSid(const Bstr& sid)
{
    std::lock_guard lock(g_systemUserLock);
    g_systemUserSid = sid.Empty() ? Bstr() : sid;
}

void AddSystemUserEntry(CStringACL& acl, std::u16string_view systemUserSid)
{
    if (systemUserSid.empty()) return;
    // Takes out deny entries of the SID as well, and keeps repeated calls from piling up grants.
    RemoveAccount(acl, systemUserSid);
    AppendEntry(acl, Security::ACE_TYPE_ALLOW, systemUserSid, Security::RIGHTS_ALL);
}

void ApplyDefaultLineAccess(CStringACL& acl, std::u16string_view primaryUserAddress, std::u16string_view systemUserSid)
{
    // Done first so that old entries of Everyone neither count as grants to others below nor
    // double the one appended at the end.
    RemoveAccount(acl, kEveryoneAccount);
    if (primaryUserAddress.empty()) {
        bool grantsOthers = false;
        for (const auto& entry : acl.Entries())
            grantsOthers = grantsOthers ||
                           (entry->Type() == Security::ACE_TYPE_ALLOW && entry->Account().View() != systemUserSid);
        // The named accounts and the system user then reach the line; everyone else does not.
        if (grantsOthers) {
            AddSystemUserEntry(acl, systemUserSid);
            return;
        }
    }
    AppendEntry(acl, Security::ACE_TYPE_ALLOW, kEveryoneAccount, Security::RIGHTS_ALL);
}

bool ResolveBuiltInAccount(std::u16string_view account, std::uint32_t* index)
{
    // Declared before map and therefore destroyed after it, so the cache stays in use as long as
    // the map is held.
    IdentitiesCacheUse use;
    RCPtr::Ptr<Security::CAccountMap> map = Security::GetIdentitiesMap();
    std::u16string_view name = account;
    if (Security::IsStringSid(account)) {
        const std::u16string* mapped = map->FindAccountID(account);
        if (!mapped) return false;
        name = *mapped;
    } else if (!map->FindSid(account)) {
        return false;
    }
    if (index) *index = BuiltInIndex(name);
    return true;
}

Platform::Security::Acl CreateWorldSecurityDescriptor(Platform::Security::AccessMask mask)
{
    return {Platform::Security::Ace{Platform::Security::AceType::Allow, Platform::Security::WellKnown::Everyone(), mask}};
}

} // namespace KELvo
