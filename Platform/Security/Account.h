// Account names and SIDs: the well-known accounts by their usual names, Unix users and groups
// through the system's user database.
//
//   "Everyone", "BUILTIN\Administrators", "NT AUTHORITY\SYSTEM", ...   (any letter case,
//                                                                       with or without domain)
//   "alice"             a Unix user, else a Unix group of that name    S-1-22-1-<uid> / S-1-22-2-<gid>
//   "Unix User\alice"   only a user;  "Unix Group\staff"  only a group
//
// Accounts of the sources registered through AccountSource.h are found after the well-known
// ones and before the Unix users and groups.
#pragma once
#include "Platform/Security/Sid.h"

#include <optional>
#include <string>
#include <string_view>

namespace Platform::Security {

enum class SidType { User = 1, Group = 2, Domain = 3, Alias = 4, WellKnownGroup = 5 };

struct Account {
    std::string name;
    std::string domain;  // "BUILTIN", "NT AUTHORITY", "Unix User", "Unix Group" or empty
    SidType type = SidType::User;
    Sid sid;
};

// Raise SecurityError with HRESULT_FROM_WIN32(ERROR_NONE_MAPPED) for an unknown account.
Account LookupAccountName(std::string_view name);
Account LookupAccountSid(const Sid& sid);
std::optional<Account> TryLookupAccountName(std::string_view name);
std::optional<Account> TryLookupAccountSid(const Sid& sid);

// The Unix group whose members count as administrators: $KELVO_ADMIN_GROUP, else
// "kelvo-admins"; its id when such a group exists.
std::string AdminGroupName();
std::optional<gid_t> AdminGroupId();

} // namespace Platform::Security
