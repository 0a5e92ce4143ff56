// Account names to SIDs for the toolkit's callers: a name that turns out to be a domain or
// a computer is looked up once more as "DOMAIN\name", so that a bare name that happens to
// equal its domain's name still gives the account.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Security/Account.h"
#include "Platform/Security/Sid.h"

#include <string_view>

namespace KELvo {

// The account's SID, referenced domain and SID type (each optional); false when the name
// maps to no account. Other failures raise ComError.
bool ResolveAccountName(std::u16string_view name, Platform::Security::Sid* sid, Platform::Bstr* domain,
                        Platform::Security::SidType* type);

} // namespace KELvo
