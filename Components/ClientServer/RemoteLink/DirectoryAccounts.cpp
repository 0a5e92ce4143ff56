#include "Components/ClientServer/RemoteLink/DirectoryAccounts.h"

#include "Components/AccountBook/Provider/DirectoryAccountSource.h"
#include "Components/AccountBook/Provider/DirectoryInfo.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <strings.h>

namespace KELvo::RemoteLink {

using Platform::Security::MappedAccount;
using Platform::Security::Sid;
using Platform::Security::Token;

struct CDirectoryAccounts::State {
    explicit State(AccountBook::AccessCheckerOptions options) : checker(options)
    {
        directory = options.makeDirectory
                        ? options.makeDirectory()
                        : AccountBook::CDirectoryInfoPtr(new AccountBook::CDirectoryInfo(AccountBook::MachineDirectoryEnvironment()));
        if (!directory->DomainConnection())
            throw std::runtime_error("The user directory is not connected to a directory domain");
        source = std::make_unique<AccountBook::CDirectoryAccountSource>(directory->DomainConnection());
        checker.Start();
        if (!checker.Started())
            throw std::runtime_error("The user directory's membership cache did not start");
    }
    ~State() { checker.Stop(); }

    AccountBook::CAccessChecker checker;
    AccountBook::CDirectoryInfoPtr directory;
    std::unique_ptr<AccountBook::CDirectoryAccountSource> source;
};

CDirectoryAccounts::CDirectoryAccounts(AccountBook::AccessCheckerOptions options)
    : state_(std::make_shared<State>(std::move(options)))
{
}

CDirectoryAccounts::~CDirectoryAccounts() = default;

std::optional<MappedAccount> CDirectoryAccounts::Map(const std::string& principal)
{
    // "user@REALM": the realm must be the directory's domain; a user of a trusting realm is
    // not an account of ours.
    const auto at = principal.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == principal.size()) return std::nullopt;
    const std::string user = principal.substr(0, at), realm = principal.substr(at + 1);
    if (user.find_first_of("/\\") != std::string::npos) return std::nullopt; // a service principal
    const std::string dnsDomain = Platform::Utf16ToUtf8(state_->directory->DomainConnection()->DnsDomain());
    if (realm.size() != dnsDomain.size() || ::strcasecmp(realm.c_str(), dnsDomain.c_str()) != 0) return std::nullopt;
    auto account = state_->source->FindName(dnsDomain, user);
    if (!account || account->type != Platform::Security::SidType::User || account->domain.empty()) return std::nullopt;

    AccountBook::SidSet found;
    state_->checker.CollectGroupsAndAliases(account->sid, found);
    // The domain users group is the account's primary group, as the domain's own logons have it.
    std::vector<Sid> groups;
    const auto& sub = account->sid.SubAuthorities();
    if (!sub.empty()) {
        std::vector<std::uint32_t> usersRids(sub.begin(), sub.end() - 1);
        usersRids.push_back(513);
        const Sid domainUsers(account->sid.Authority(), usersRids);
        if (found.count(domainUsers)) groups.push_back(domainUsers);
    }
    for (const Sid& sid : found)
        if (!(sid == account->sid) && std::find(groups.begin(), groups.end(), sid) == groups.end()) groups.push_back(sid);
    return MappedAccount{account->domain + "\\" + account->name, Token::ForAccount(account->sid, groups)};
}

namespace {

// Every running accessor's accounts, newest last: the packages' mapper is the newest's, so one
// accessor shutting down leaves the others' sign-ons mapped.
std::mutex g_installedLock;
std::vector<std::shared_ptr<CDirectoryAccounts>> g_installed; // guarded by g_installedLock

void InstallNewest()
{
    if (g_installed.empty()) {
        Platform::Security::SetAccountMapper(nullptr);
        return;
    }
    // The mapper holds the accounts: a sign-on finishing while the accessor shuts down
    // still has its directory.
    // A directory that cannot answer refuses the sign-on, as a domain logon would fail.
    Platform::Security::SetAccountMapper(
        [accounts = g_installed.back()](const std::string& principal) -> std::optional<MappedAccount> {
            try {
                return accounts->Map(principal);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
}

} // namespace

CDirectoryAccountMapping::CDirectoryAccountMapping()
{
    try {
        accounts_ = std::make_shared<CDirectoryAccounts>(AccountBook::AccessCheckerOptionsInUse());
    } catch (const std::exception&) {
        return;
    }
    std::lock_guard g(g_installedLock);
    g_installed.push_back(accounts_);
    InstallNewest();
}

CDirectoryAccountMapping::~CDirectoryAccountMapping()
{
    if (!accounts_) return;
    std::lock_guard g(g_installedLock);
    std::erase(g_installed, accounts_);
    InstallNewest();
}

} // namespace KELvo::RemoteLink
