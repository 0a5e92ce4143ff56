// The provider's one way into the directory domain the computer belongs to: the DNS
// domain and the root path "LDAP://<domain>/" made from it, an optional account (kept in
// user principal name form, "name@domain"), one bound LDAP session, and directory objects
// opened through it.
//
// Binding: the controller is the "DC" setting (a host or an address, optionally ":port";
// port 636 or 3269 means LDAPS), else the first SRV record of _ldap._tcp.<domain>; when
// that attempt fails, a second one goes to the DNS domain name itself. With an account the
// connection is protected first (StartTLS, or LDAPS), the server's certificate checked
// against the system's trust store or the file the "LdapCaFile" setting names, and only
// then the account's name and password are sent in a simple bind; without one the bind
// is SASL GSSAPI with the process's Kerberos credentials. Referrals are never chased.
//
// The password lives only in this object's memory: no trace, event or error text holds it;
// a failed bind names the user. Every operation takes the lock for the time it touches the
// fields; opens and searches run on a copy of the session, so they run in parallel while
// binds do not.
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryEntry.h"
#include "Components/AccountBook/Provider/LdapDirectoryEntry.h"
#include "Components/AccountBook/Provider/LdapSession.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Dns {
class Resolver;
}

namespace KELvo::AccountBook {

class CDomainConnection {
public:
    // Knows the domain, without an account. A null resolver means the machine's.
    explicit CDomainConnection(std::u16string dnsDomain, Platform::Dns::Resolver* resolver = nullptr);
    ~CDomainConnection();
    CDomainConnection(const CDomainConnection&) = delete;
    CDomainConnection& operator=(const CDomainConnection&) = delete;

    // Replaces the identity and drops the binding. A null or empty user clears the account
    // and its password; a name without "@" gets "@" and the DNS domain appended.
    void Configure(std::optional<std::u16string_view> user, std::optional<std::u16string_view> password);
    // Binds (again). Both attempts failing raise E_FAIL "Error binding to the domain
    // controller, possibly user name or password is incorrect (error code:%1, user:%2)",
    // %1 the LDAP result of the second attempt as "0x%08x", %2 the user or "(none)".
    void Bind();
    void Unbind();
    // Unbinds and forgets the account.
    void Reset();
    bool Bound() const;

    const std::u16string& DnsDomain() const { return m_dnsDomain; }
    // "name@domain", empty without an account.
    std::u16string UserName() const;
    // Root path followed by the relative path.
    std::u16string GetPath(std::u16string_view relative) const;

    // The object of the path (relative to the root path when `relative`), null when the
    // server has no such object. A server-less "LDAP://" path is re-rooted at the domain;
    // a path naming a server, or a "GC://" path, is used as it is. Other failures unbind
    // and raise.
    DirectoryEntryPtr OpenObject(std::u16string_view path, bool relative);
    // As OpenObject; none raises E_FAIL "ActiveDirectory object not found: %1".
    DirectoryEntryPtr OpenObjectRequired(std::u16string_view path);
    DirectoryEntryPtr OpenRelativeObject(std::u16string_view path);

    // The distinguished name of the object whose SID, or one of whose SID history values,
    // is the SID: a search under the default naming context. False when none has it.
    bool SidToDistinguishedName(std::u16string_view stringSid, std::u16string* dn);

    // A search on the bound controller; an empty base means the default naming context.
    // No such base gives nothing; other failures unbind and raise.
    std::vector<LdapObject> Search(const std::string& base, LdapScope scope, const std::string& filter,
                                   const std::vector<std::string>& attributes);

private:
    std::shared_ptr<CLdapSession> Session();
    std::shared_ptr<CLdapSession> SessionFor(const LdapPath& path);
    std::shared_ptr<CLdapSession> Connect(const LdapServer& server) const;
    std::optional<LdapServer> Controller() const;
    void WipePassword() noexcept;

    const std::u16string m_dnsDomain;
    Platform::Dns::Resolver* m_resolver;

    mutable std::mutex m_lock; // guards everything below
    std::u16string m_user;
    std::string m_password; // UTF-8, as the bind sends it
    std::shared_ptr<CLdapSession> m_session;
    LdapServer m_server; // the controller of the session
    std::string m_defaultNamingContext;
    // Sessions with the same identity to other servers and to the global catalog.
    std::map<std::pair<std::string, std::uint16_t>, std::shared_ptr<CLdapSession>> m_others;
};

// "DC" as a server: "host", "host:port", "[v6]:port"; nothing for an empty or bad text.
std::optional<LdapServer> ParseControllerSetting(std::u16string_view text);

} // namespace KELvo::AccountBook
