#include "Components/ClientServer/RemoteLink/CallerAccount.h"

#include "Platform/Security/Account.h"

#include <utility>

namespace KELvo::RemoteLink {

namespace {
thread_local const std::string* t_account = nullptr;

std::string NameOf(const Platform::Security::Token& token)
{
    auto account = Platform::Security::TryLookupAccountSid(token.User());
    if (!account) return token.User().ToString();
    return account->domain.empty() ? account->name : account->domain + "\\" + account->name;
}
} // namespace

const std::string* CurrentCallerAccount() noexcept { return t_account; }

namespace {
thread_local IKelvoConnectionInfo* t_connection = nullptr;
} // namespace

IKelvoConnectionInfo* CurrentCallerConnection() noexcept { return t_connection; }

CCallerConnectionScope::CCallerConnectionScope(IKelvoConnectionInfo* info) noexcept
    : previous_(std::exchange(t_connection, info))
{
}

CCallerConnectionScope::~CCallerConnectionScope() { t_connection = previous_; }

Detail::CClientScope::CClientScope(const Platform::Security::Token& token, const std::string& account)
    : acting_(token), account_(account), previous_(std::exchange(t_account, &account_))
{
}

Detail::CClientScope::~CClientScope() { t_account = previous_; }

std::string CallingAccountName()
{
    if (const std::string* account = CurrentCallerAccount()) return *account;
    if (const auto* peer = Security::CurrentPeerToken()) return NameOf(*peer);
    return NameOf(Platform::Security::Token::OfProcess());
}

} // namespace KELvo::RemoteLink
