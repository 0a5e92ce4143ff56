/*
 * Converts between names and 1-based numbers by walking small fixed arrays, with 0 or an empty
 * string standing for no match. Account IDs are compared exactly, while role and right names
 * ignore case. The order of the arrays fixes the numbers, so reordering one changes the results
 * callers get.
 */
#include "Components/Common/Security/NameTables.h"

#include "Components/Common/Module/StringHelpers.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Common/Security/Roles.h"
#include "Components/Common/Security/StringAcl.h"

namespace KELvo::Security {

const char16_t* IdentityName(int index)
{
    return index >= 1 && index <= 5 ? kWellKnownAccountIDs[index - 1] : u"";
}

int IdentityIndex(const char16_t* name)
{
    if (!name)
        return 0;
    for (int i = 0; i < 5; ++i)
        if (std::u16string_view(name) == kWellKnownAccountIDs[i])
            return i + 1;
    return 0;
}

int RoleNameIndex(const char16_t* name)
{
    if (!name)
        return 0;
    for (std::uint32_t role = 1; role <= 4; ++role)
        if (BstrEqualsNoCase(std::u16string_view(name), GetRoleGroupName(role)))
            return static_cast<int>(role);
    return 0;
}

int RightNameIndex(const char16_t* name)
{
    if (!name)
        return 0;
    for (int i = 0; i < 5; ++i)
        if (BstrEqualsNoCase(std::u16string_view(name), kRights[i].name))
            return i + 1;
    return 0;
}

int AuthorityIndex(const IdentifierAuthority& authority)
{
    static constexpr std::uint8_t kLastByte[6] = {5, 1, 3, 2, 4, 0};
    // Only the last of the six bytes may be set: {0,0,0,0,0,2} matches kLastByte[3] and gives 4,
    // while a non-zero earlier byte gives 0.
    for (int i = 0; i < 5; ++i)
        if (authority[i] != 0)
            return 0;
    for (int i = 0; i < 6; ++i)
        if (authority[5] == kLastByte[i])
            return i + 1;
    return 0;
}

bool IsAclNameChar(char16_t c) { return IsAccountNameChar(c); }

void AppendRightsLetters(std::u16string& out, std::uint32_t rights)
{
    // Bits outside RIGHTS_ALL do not matter here. A mask of 0 prints "()", and 0x5 prints "(RX)".
    if ((rights & RIGHTS_ALL) == RIGHTS_ALL)
        return;
    out += u'(';
    for (const auto& right : kRights)
        if (rights & right.mask)
            out += right.letter;
    out += u')';
}

} // namespace KELvo::Security
