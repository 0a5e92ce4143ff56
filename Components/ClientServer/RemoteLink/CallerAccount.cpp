#include "Components/ClientServer/RemoteLink/CallerAccount.h"

#include "Platform/Security/Account.h"

#include <utility>

namespace KELvo::RemoteLink {

namespace {
std::string NameOf(const Platform::Security::Token& token)
{
    auto account = Platform::Security::TryLookupAccountSid(token.User());
    if (!account) return token.User().ToString();
    return account->domain.empty() ? account->name : account->domain + "\\" + account->name;
}
} // namespace

const std::string* CurrentCallerAccount() noexcept { return Platform::Ipc::CallerAccount(); }

IKelvoConnectionInfo* CurrentCallerConnection() noexcept
{
    return static_cast<IKelvoConnectionInfo*>(Platform::Ipc::CallerConnection());
}

CCallerConnectionScope::CCallerConnectionScope(IKelvoConnectionInfo* info) noexcept : scope_(info) {}

CCallerConnectionScope::~CCallerConnectionScope() = default;

Detail::CClientScope::CClientScope(const Platform::Security::Token& token, const std::string& account)
    : acting_(token), account_(account), scope_(&account_)
{
}

Detail::CClientScope::~CClientScope() = default;

std::string CallingAccountName()
{
    if (const std::string* account = CurrentCallerAccount()) return *account;
    if (const auto* peer = Security::CurrentPeerToken()) return NameOf(*peer);
    return NameOf(Platform::Security::Token::OfProcess());
}

} // namespace KELvo::RemoteLink
