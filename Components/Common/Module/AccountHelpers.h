// Accounts of the machine by SID and by name, and acting as the process.
#pragma once
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Security/Account.h"
#include "Platform/Security/Sid.h"

#include <optional>
#include <string_view>

namespace KELvo {

using Platform::Bstr;
using Platform::Security::Sid;
using Platform::Security::SidType;

// The account of the SID; false when no account has it. Other failures raise.
bool LookupAccountBySid(const Sid& sid, Bstr* name, Bstr* domain, SidType* type);
// The SID of the account name ("name" or "domain\name"); false when no account has that
// name. Other failures raise.
bool LookupAccountByName(std::u16string_view name, Sid* sid, Bstr* domain, SidType* type);
// "domain\name", or the name alone when the domain is empty.
Bstr JoinDomainAndName(std::u16string_view domain, std::u16string_view name);
// The account's full name; false when no account has the SID.
bool AccountNameFromSid(const Sid& sid, Bstr* out);

// Impersonation levels (only their order matters here).
enum SecurityImpersonationLevel { SecurityAnonymous, SecurityIdentification, SecurityImpersonation, SecurityDelegation };

// The thread acts as the process for the object's life (and as before afterwards).
class CImpersonateSelf {
public:
    explicit CImpersonateSelf(SecurityImpersonationLevel level = SecurityImpersonation);
    bool Succeeded() const { return m_scope.has_value(); }

private:
    std::optional<Security::CImpersonationScope> m_scope;
};

} // namespace KELvo
