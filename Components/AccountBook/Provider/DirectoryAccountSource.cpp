#include "Components/AccountBook/Provider/DirectoryAccountSource.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Platform/Com/Bstr.h"

#include <strings.h>

namespace KELvo::AccountBook {

namespace {

using Platform::Security::Account;
using Platform::Security::Sid;
using Platform::Security::SidType;

// How long a domain that could not be reached is left alone.
constexpr std::chrono::seconds kRetryPause{30};

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool HasValue(const LdapObject& object, std::string_view attribute, std::string_view value)
{
    if (const auto* values = object.Values(attribute))
        for (const auto& v : *values)
            if (EqualNoCase(v, value))
                return true;
    return false;
}

} // namespace

CDirectoryAccountSource::CDirectoryAccountSource(std::shared_ptr<CDomainConnection> connection)
    : m_connection(std::move(connection))
{
}

bool CDirectoryAccountSource::Unavailable()
{
    std::lock_guard lock(m_lock);
    return std::chrono::steady_clock::now() < m_retryAfter;
}

void CDirectoryAccountSource::MarkUnavailable()
{
    std::lock_guard lock(m_lock);
    m_retryAfter = std::chrono::steady_clock::now() + kRetryPause;
}

std::string CDirectoryAccountSource::NetbiosName()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_netbiosName.empty())
            return m_netbiosName;
    }
    DirectoryEntryPtr root = m_connection->OpenObject(u"LDAP://rootDSE", false);
    std::u16string configuration, domain;
    if (!root || !GetStringAttribute(*root, u"configurationNamingContext", &configuration) ||
        !GetStringAttribute(*root, u"defaultNamingContext", &domain))
        return {};
    auto partitions = m_connection->Search(
        "CN=Partitions," + Platform::Utf16ToUtf8(configuration), LdapScope::OneLevel,
        "(&(objectClass=crossRef)(nCName=" + LdapFilterValue(Platform::Utf16ToUtf8(domain)) + "))", {"nETBIOSName"});
    const auto* name = partitions.empty() ? nullptr : partitions.front().Values("nETBIOSName");
    if (!name || name->empty())
        return {};
    std::lock_guard lock(m_lock);
    m_netbiosName = name->front();
    return m_netbiosName;
}

std::optional<Account> CDirectoryAccountSource::Find(const std::string& filter)
{
    auto found = m_connection->Search("", LdapScope::Subtree, filter, {"sAMAccountName", "objectClass", "objectSid"});
    if (found.empty())
        return std::nullopt;
    const LdapObject& object = found.front();
    const auto* name = object.Values("sAMAccountName");
    const auto* sidBytes = object.Values("objectSid");
    if (!name || name->empty() || !sidBytes || sidBytes->empty())
        return std::nullopt;
    auto sid = SidFromBytes(std::vector<std::uint8_t>(sidBytes->front().begin(), sidBytes->front().end()));
    if (!sid)
        return std::nullopt;
    Account account;
    account.name = name->front();
    account.domain = NetbiosName();
    account.type = HasValue(object, "objectClass", "group") ? SidType::Group : SidType::User;
    account.sid = *sid;
    return account;
}

std::optional<Account> CDirectoryAccountSource::FindName(std::string_view domain, std::string_view name)
{
    // Only names qualified with the domain: a bare name is the computer's or a Unix one.
    if (domain.empty() || name.empty() || Unavailable())
        return std::nullopt;
    try {
        const std::string netbios = NetbiosName();
        if (!EqualNoCase(domain, netbios) && !EqualNoCase(domain, Platform::Utf16ToUtf8(m_connection->DnsDomain())))
            return std::nullopt;
        return Find("(sAMAccountName=" + LdapFilterValue(name) + ")");
    } catch (...) {
        MarkUnavailable();
        return std::nullopt;
    }
}

std::optional<Account> CDirectoryAccountSource::FindSid(const Sid& sid)
{
    // Only domain accounts (S-1-5-21-...) can be the directory's.
    if (sid.Authority() != 5 || sid.SubAuthorities().empty() || sid.SubAuthorities()[0] != 21 || Unavailable())
        return std::nullopt;
    try {
        const auto bytes = SidToBytes(sid);
        return Find("(objectSid=" + LdapFilterBytes(std::string(bytes.begin(), bytes.end())) + ")");
    } catch (...) {
        MarkUnavailable();
        return std::nullopt;
    }
}

} // namespace KELvo::AccountBook
