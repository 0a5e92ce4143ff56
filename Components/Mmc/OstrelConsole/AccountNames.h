// The name an account is shown by: in the allowed and denied columns and as a user item.
#pragma once
#include <string>
#include <string_view>

namespace KELvo {
struct IAccountBook;
}

namespace KELvo::OstrelConsole {

// The account id or SID text as the administrator knows it: the user directory's display
// name (when a directory is given and knows the SID), else the system's "DOMAIN\name" (the
// name alone without a domain), else the SID text. An identity is taken through the SID the
// Identities map gives it. Raises E_FAIL "Assertion failed -
// KELvo::Security::AccountIDToStringSid( _sidStr, &sidStr )" for an id that is neither.
std::u16string AccountDisplayName(std::u16string_view accountId, IAccountBook* directory);

} // namespace KELvo::OstrelConsole
