/*
 * Translates account names to SIDs and SIDs to names by asking a fixed table, then the registered
 * account sources, then the system's passwd and group databases; the first answer ends the search.
 * The Try functions do the work and return an empty optional for an unknown account, while the
 * plain lookups wrap them and throw. The Unix queries share one helper that supplies the scratch
 * memory the reentrant database calls need. The administrators' group is resolved apart from this
 * search, through the group database alone.
 */
#include "Platform/Security/Account.h"

#include "Platform/Security/AccountSource.h"
#include "Platform/Security/Error.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace Platform::Security {
namespace {

constexpr std::string_view kUnixUserDomain = "Unix User";
constexpr std::string_view kUnixGroupDomain = "Unix Group";

// Holds a function that makes the SID, not the SID itself, so the table is plain constant data and
// a SID is built only when a row is tested or returned.
struct WellKnownAccount {
    Sid (*sid)();
    const char* name;
    const char* domain;
    SidType type;
};

const WellKnownAccount kWellKnown[] = {
    {WellKnown::Null, "NULL SID", "", SidType::WellKnownGroup},
    {WellKnown::Everyone, "Everyone", "", SidType::WellKnownGroup},
    {WellKnown::CreatorOwner, "CREATOR OWNER", "", SidType::WellKnownGroup},
    {WellKnown::CreatorGroup, "CREATOR GROUP", "", SidType::WellKnownGroup},
    {WellKnown::Network, "NETWORK", "NT AUTHORITY", SidType::WellKnownGroup},
    {WellKnown::Interactive, "INTERACTIVE", "NT AUTHORITY", SidType::WellKnownGroup},
    {WellKnown::Anonymous, "ANONYMOUS LOGON", "NT AUTHORITY", SidType::WellKnownGroup},
    {WellKnown::AuthenticatedUsers, "Authenticated Users", "NT AUTHORITY", SidType::WellKnownGroup},
    {WellKnown::LocalSystem, "SYSTEM", "NT AUTHORITY", SidType::WellKnownGroup},
    {WellKnown::LocalService, "LOCAL SERVICE", "NT AUTHORITY", SidType::WellKnownGroup},
    {WellKnown::NetworkService, "NETWORK SERVICE", "NT AUTHORITY", SidType::WellKnownGroup},
    {WellKnown::Administrators, "Administrators", "BUILTIN", SidType::Alias},
    {WellKnown::Users, "Users", "BUILTIN", SidType::Alias},
};

// The sizes are compared first because a string_view has no terminator: strncasecmp then stays
// within both texts, and a mere prefix does not match.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The user database calls, retried with a larger buffer while it is too small.
template <class Entry, class Call>
bool QueryDatabase(Call call, Entry* entry, std::vector<char>* buffer)
{
    // The entry's string pointers point into this buffer, so the caller owns it and must keep it
    // until the strings are copied. The size doubles from 1024 bytes up to 1048576, at most ten
    // times; ERANGE at that size ends the search.
    buffer->resize(1024);
    while (true) {
        Entry* result = nullptr;
        int rc = call(entry, buffer->data(), buffer->size(), &result);
        if (rc == ERANGE && buffer->size() < (1u << 20)) {
            buffer->resize(buffer->size() * 2);
            continue;
        }
        // These calls report an absent entry as success with a null result, so both must be
        // tested. Any other error also comes back as "not found".
        return rc == 0 && result != nullptr;
    }
}

std::optional<Account> UnixUserByName(const std::string& name)
{
    passwd pw{};
    std::vector<char> buf;
    if (!QueryDatabase([&](passwd* e, char* b, std::size_t n, passwd** r) { return getpwnam_r(name.c_str(), e, b, n, r); },
                       &pw, &buf))
        return std::nullopt;
    // The strings are copied here, before buf goes away. The name is the one the database holds,
    // not the one asked for.
    return Account{pw.pw_name, std::string(kUnixUserDomain), SidType::User, Sid::UnixUser(pw.pw_uid)};
}

std::optional<Account> UnixGroupByName(const std::string& name)
{
    group gr{};
    std::vector<char> buf;
    if (!QueryDatabase([&](group* e, char* b, std::size_t n, group** r) { return getgrnam_r(name.c_str(), e, b, n, r); },
                       &gr, &buf))
        return std::nullopt;
    return Account{gr.gr_name, std::string(kUnixGroupDomain), SidType::Group, Sid::UnixGroup(gr.gr_gid)};
}

// Makes a caller's name fit for an error message: at most 200 bytes, with control characters such
// as a newline turned into '?'. The cast to unsigned keeps bytes from 0x80 up, as in UTF-8, from
// counting as negative and being replaced.
std::string Shown(std::string_view name)
{
    std::string s(name.substr(0, 200));
    for (auto& c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return s;
}

} // namespace

std::optional<Account> TryLookupAccountName(std::string_view name)
{
    // A NUL would cut the name short in the system calls and name another account.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string_view domain;
    std::string_view user = name;
    // Only the first backslash separates: "BUILTIN\Users" gives domain "BUILTIN" and user "Users".
    // A name that begins with a backslash gets an empty domain and is searched like a bare one;
    // "BUILTIN\" names nobody.
    if (auto slash = name.find('\\'); slash != std::string_view::npos) {
        domain = name.substr(0, slash);
        user = name.substr(slash + 1);
        if (user.empty())
            return std::nullopt;
    }
    // Asked first, so neither a registered source nor a Unix user called "system" can take over a
    // well-known name. A row with an empty domain matches only without a domain: "Everyone" is
    // found here, "BUILTIN\Everyone" is not.
    for (const auto& w : kWellKnown) {
        if (EqualNoCase(user, w.name) && (domain.empty() || EqualNoCase(domain, w.domain)))
            return Account{w.name, w.domain, w.type, w.sid()};
    }
    for (const auto& source : RegisteredAccountSources())
        if (auto a = source->FindName(domain, user))
            return a;
    // For a bare name the user wins over a group of the same name; such a group is reached by
    // writing "Unix Group\" before it.
    if (domain.empty()) {
        if (auto a = UnixUserByName(std::string(user)))
            return a;
        return UnixGroupByName(std::string(user));
    }
    if (EqualNoCase(domain, kUnixUserDomain))
        return UnixUserByName(std::string(user));
    if (EqualNoCase(domain, kUnixGroupDomain))
        return UnixGroupByName(std::string(user));
    return std::nullopt;
}

Account LookupAccountName(std::string_view name)
{
    if (auto a = TryLookupAccountName(name))
        return *a;
    throw SecurityError(HRESULT_FROM_WIN32(ERROR_NONE_MAPPED), JoinText({"Unknown account \"", Shown(name), "\""}));
}

std::optional<Account> TryLookupAccountSid(const Sid& sid)
{
    for (const auto& w : kWellKnown)
        if (w.sid() == sid)
            return Account{w.name, w.domain, w.type, sid};
    for (const auto& source : RegisteredAccountSources())
        if (auto a = source->FindSid(sid))
            return a;
    // A uid without a passwd entry does not raise an error; the search goes on and ends with an
    // empty result.
    if (auto uid = sid.UnixUid()) {
        passwd pw{};
        std::vector<char> buf;
        if (QueryDatabase([&](passwd* e, char* b, std::size_t n, passwd** r) { return getpwuid_r(*uid, e, b, n, r); }, &pw,
                          &buf))
            return Account{pw.pw_name, std::string(kUnixUserDomain), SidType::User, sid};
    }
    if (auto gid = sid.UnixGid()) {
        group gr{};
        std::vector<char> buf;
        if (QueryDatabase([&](group* e, char* b, std::size_t n, group** r) { return getgrgid_r(*gid, e, b, n, r); }, &gr,
                          &buf))
            return Account{gr.gr_name, std::string(kUnixGroupDomain), SidType::Group, sid};
    }
    return std::nullopt;
}

Account LookupAccountSid(const Sid& sid)
{
    if (auto a = TryLookupAccountSid(sid))
        return *a;
    throw SecurityError(HRESULT_FROM_WIN32(ERROR_NONE_MAPPED), JoinText({"No account has the SID ", sid.ToString()}));
}

std::string AdminGroupName()
{
    const char* name = std::getenv("KELVO_ADMIN_GROUP");
    // A variable that is set but empty counts as unset. It is read on each call, so nothing is
    // cached.
    return name && *name ? std::string(name) : std::string("kelvo-admins");
}

std::optional<gid_t> AdminGroupId()
{
    // Asks the group database directly instead of LookupAccountName, so a user, a well-known
    // account or a registered source with the same name cannot stand in for the group. The gid is
    // read back from the SID made for it.
    if (auto a = UnixGroupByName(AdminGroupName()))
        return a->sid.UnixGid();
    return std::nullopt;
}

} // namespace Platform::Security
