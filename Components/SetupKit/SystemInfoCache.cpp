/*
 * Collects the facts about the computer from its host name, directory settings, domain and
 * password configuration files, and keeps the first complete result. SystemInfoCache::Load calls
 * GatherSystemFacts under the lock and hands out a reference to the stored record. Only a missing
 * host name is raised as an error by the gathering code itself; an unanswered domain or an absent
 * password file falls back to a default.
 */
#include "Components/SetupKit/SystemInfoCache.h"

#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/SetupKit/ComputerName.h"
#include "Components/SetupKit/DirectoryCheck.h"
#include "Components/SetupKit/SetupKit.h"
#include "Platform/Base/StateRoot.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace KELvo::SetupKit {

namespace {

// pam_unix's own minimum when nothing says otherwise.
constexpr std::int32_t kDefaultMinPasswordLength = 6;

// Newlines need no mention because getline removes them; the carriage return covers files with
// CRLF line ends.
std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Accepts a whole, non-negative decimal number and nothing else: "12" gives 12, while "12x", "-1",
// "+8", an empty text and an overflowing number give nullopt.
std::optional<std::int32_t> ParseCount(std::string_view text)
{
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// "minlen = N" of a pwquality file; the last such line counts.
std::optional<std::int32_t> PwqualityMinlen(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::optional<std::int32_t> found;
    std::string line;
    while (std::getline(in, line)) {
        // The comment is cut off before trimming, so "minlen = 12 # long" leaves "minlen = 12".
        // Without a '#', find gives npos and substr keeps the whole line.
        line = Trim(line.substr(0, line.find('#')));
        const auto equals = line.find('=');
        if (equals == std::string::npos || Trim(line.substr(0, equals)) != "minlen")
            continue;
        // An unreadable value is passed over and does not cancel an earlier good one.
        if (auto value = ParseCount(Trim(line.substr(equals + 1))))
            found = value;
    }
    return found;
}

// "minlen=N" among the arguments of pam_unix in a PAM file.
std::optional<std::int32_t> PamUnixMinlen(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::optional<std::int32_t> found;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> all;
        for (std::string w; words >> w;)
            all.push_back(w);
        // Matches the bare module name or one given with its path. The control words before it
        // vary in number, so it is searched for, not expected at a fixed place.
        auto module = std::find_if(all.begin(), all.end(), [](const std::string& w) {
            return w == "pam_unix.so" || w.ends_with("/pam_unix.so");
        });
        if (module == all.end())
            continue;
        // Arguments follow the module name; "minlen=" has 7 characters, so "minlen=8" leaves "8"
        // to parse.
        for (auto arg = module + 1; arg != all.end(); ++arg)
            if (arg->starts_with("minlen="))
                if (auto value = ParseCount(std::string_view(*arg).substr(7)))
                    found = value;
    }
    return found;
}

// A configured role wins and spares the network access. A stored value above
// DOMAIN_ROLE_CONTROLLER is ignored and the domain is asked instead, which can find a member but
// never a controller.
std::int32_t ReadDomainRole()
{
    AccountBook::CDirectorySettings settings;
    if (auto role = settings.ReadDword("DomainRole"); role && *role <= DOMAIN_ROLE_CONTROLLER)
        return static_cast<std::int32_t>(*role);
    const std::u16string domain = ComputerDnsDomain();
    if (domain.empty())
        return DOMAIN_ROLE_NONE;
    try {
        AccountBook::CDomainConnection connection(domain);
        connection.Bind();
        auto root = connection.OpenObject(u"LDAP://rootDSE", false);
        // A bind alone is not enough: the root DSE must also name a default naming context.
        if (root && !DirectoryConnection::GetRequiredString(*root, u"defaultNamingContext").empty())
            return DOMAIN_ROLE_MEMBER;
    } catch (const Platform::ComError&) {
        // The domain does not answer: the role stays none.
    }
    return DOMAIN_ROLE_NONE;
}

} // namespace

// Later sources override earlier ones, and the PAM file is consulted only when no pwquality file
// gave a value. Missing files simply yield nothing.
std::int32_t ReadMinPasswordLength(const std::filesystem::path& root)
{
    std::optional<std::int32_t> found = PwqualityMinlen(root / "etc/security/pwquality.conf");
    std::error_code ec;
    std::vector<std::filesystem::path> drops;
    // With the error code given, a missing folder produces an empty range instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(root / "etc/security/pwquality.conf.d", ec))
        if (entry.path().extension() == ".conf")
            drops.push_back(entry.path());
    // Directory order is unspecified, so sorting decides which file is last. The order is by text,
    // not number: "100.conf" comes before "20.conf", so the latter wins.
    std::sort(drops.begin(), drops.end());
    for (const auto& file : drops)
        if (auto value = PwqualityMinlen(file))
            found = value;
    if (!found)
        found = PamUnixMinlen(root / "etc/pam.d/common-password");
    return found.value_or(kDefaultMinPasswordLength);
}

SystemInfoCache& SystemInfoCache::Instance()
{
    static SystemInfoCache cache;
    return cache;
}

// The lock is held while gathering, so simultaneous first callers wait for one result. The
// reference stays valid after unlocking because a loaded record is not written again.
const SystemFacts& SystemInfoCache::Load()
{
    std::lock_guard lock(m_lock);
    if (m_loaded)
        return m_facts;
    m_facts = GatherSystemFacts();
    // Set after the assignment: if gathering throws, the flag stays false and the next call tries
    // again.
    m_loaded = true;
    return m_facts;
}

SystemFacts GatherSystemFacts()
{
    SystemFacts facts;
    facts.computerName = ComputerName();
    if (facts.computerName.empty())
        ThrowComErrorDescription(Platform::E_FAIL, "The computer has no host name");
    facts.osType = OS_TYPE_W2K_SERVER;
    facts.domainRole = ReadDomainRole();
    facts.localDomainName = facts.computerName;
    facts.localDomainSid = u"S-1-22-1";
    facts.minPasswordLength = ReadMinPasswordLength(Platform::StateRoot());
    return facts;
}

} // namespace KELvo::SetupKit
