// Fixed name tables of the security library (index to name and back) and the small text
// pieces of the string-ACL form that other code prints or tests.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo::Security {

// The well-known account IDs numbered 1 to 5; another index gives "".
const char16_t* IdentityName(int index);
// 1..5 for a well-known account ID (exact comparison); 0 for null or any other name.
int IdentityIndex(const char16_t* name);

// 1..4 for a role's value name, without regard to case; 0 otherwise.
int RoleNameIndex(const char16_t* name);

// 1..5 for a right's name ("Read" ... "Delete"), without regard to case; 0 otherwise.
// Right n is bit n - 1 of a rights mask.
int RightNameIndex(const char16_t* name);

// SID identifier authorities: 1 NT (5), 2 world (1), 3 creator (3), 4 local (2),
// 5 non-unique (4), 6 null (0); 0 for any other.
using IdentifierAuthority = std::array<std::uint8_t, 6>;
int AuthorityIndex(const IdentifierAuthority& authority);

// May the character stand in an account ID of a string ACL.
bool IsAclNameChar(char16_t c);
// Prints a rights group as string ACLs do: nothing for all rights, else "(" and the letters
// of the set bits in RWXCD order and ")".
void AppendRightsLetters(std::u16string& out, std::uint32_t rights);

} // namespace KELvo::Security
