// The access lists the toolkit gives the objects a telephony client may act on (lines,
// pickup groups, address translators), kept in their "SD" property as string ACL text; the
// cached identity of the call-center system user that those lists name; the check that
// tells the product's own accounts from ordinary ones; and an access list for everyone.
#pragma once
#include "Components/Common/Security/StringAcl.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Security/AccessCheck.h"

#include <cstdint>
#include <string_view>

namespace KELvo {

// The account the rules below name when no other is given, and the toolkit user whose SID
// the system user cache holds.
inline constexpr std::u16string_view kEveryoneAccount = u"Everyone";
inline constexpr std::u16string_view kCallCenterSystemUserName = u"CallCenterSystemUser";

// The product's own accounts, at indices 1 to 5 of ResolveBuiltInAccount.
inline constexpr std::u16string_view kBuiltInAccounts[5] = {
    u"KelvoUsers", u"KelvoAdmins", u"KelvoServer", u"KelvoInternalAnonymous", u"KelvoExternalAnonymous",
};

// The text of a list with one entry granting every right to the account (Everyone when
// the account is empty): the bare account name.
Platform::Bstr MakeDefaultAccessText(std::u16string_view account);

// The call-center system user's SID as the toolkit's users look-up last found it; empty
// until then. The look-up stores what it finds (an empty text leaves the cache empty, so
// the next look-up tries again).
Platform::Bstr CachedCallCenterSystemUserSid();
void StoreCallCenterSystemUserSid(const Platform::Bstr& sid);

// With a system user: drops every entry of that SID and appends one granting it every
// right. Without one (empty SID) the list stays as it is.
void AddSystemUserEntry(Security::CStringACL& acl, std::u16string_view systemUserSid);

// The list a line gets each time its user addresses change. Everyone's entries go; a line
// with no primary address whose list grants some account other than the system user gets
// the system user with every right (AddSystemUserEntry) and not everyone; any other line
// grants everyone every right.
void ApplyDefaultLineAccess(Security::CStringACL& acl, std::u16string_view primaryUserAddress,
                            std::u16string_view systemUserSid);

// Whether the identities map knows the account (an account name, or a SID text looked up
// by SID). *index, when wanted, is the position (1 to 5) of its name among the product's
// own accounts, or 0.
bool ResolveBuiltInAccount(std::u16string_view account, std::uint32_t* index = nullptr);

// An access list granting the mask to everyone (S-1-1-0) and nothing else.
Platform::Security::Acl CreateWorldSecurityDescriptor(Platform::Security::AccessMask mask);

} // namespace KELvo
