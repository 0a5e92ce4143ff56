#include "Components/Common/Security/CallerContext.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/StringHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Common/Security/Roles.h"
#include "Components/Common/Security/SystemHelpers.h"
#include "Platform/Security/Error.h"

namespace KELvo::Security {

void CCallerContext::Load()
{
    if (m_sid)
        return;
    std::optional<Token> process;
    const Token* token = CurrentPeerToken();
    if (!token) {
        try {
            process = Token::OfProcess();
        } catch (const Platform::Security::SecurityError& e) {
            ThrowComErrorDescription(e.Error(), std::string_view(e.what()));
        }
        token = &*process;
    }
    // Roles first: when they cannot be had, nothing is stored and the next use tries again.
    std::uint32_t roles = GetTokenRoles(token);
    m_sid = DuplicateSid(token->User());
    m_roles = roles;
}

bool CCallerContext::IsInRole(std::uint32_t role)
{
    if (role < 1 || role > 4)
        return false;
    Load();
    return (m_roles & (1u << (role - 1))) != 0;
}

void CCallerContext::GetUserSid(Platform::Bstr* out)
{
    KELVO_ASSERT_ARG(out != nullptr);
    SetNullBstr(out);
    Load();
    ConvertSidToBstr(*m_sid, out);
}

void CCallerContext::GetAccountID(Platform::Bstr* out)
{
    KELVO_ASSERT_ARG(out != nullptr);
    Platform::Bstr sid;
    GetUserSid(&sid);
    StringSidToAccountID(sid.View(), out);
}

bool CCallerContext::CanAccessOwned(std::u16string_view owner, bool administratorsAllowed)
{
    if (owner.empty())
        return IsInRole(KELVO_ROLE_ADMINS);
    if (administratorsAllowed && IsInRole(KELVO_ROLE_ADMINS))
        return true;
    if (!IsInRole(KELVO_ROLE_USERS))
        return false;
    Platform::Bstr account;
    GetAccountID(&account);
    return BstrEqualsNoCase(account.View(), owner);
}

} // namespace KELvo::Security
