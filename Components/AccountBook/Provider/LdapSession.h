// One connection to a directory server over libldap: protected before any credential goes
// out (StartTLS or LDAPS with the server's certificate checked, or a SASL GSSAPI binding
// whose security layer seals the traffic), and the few operations the directory needs,
// synchronous, with values as bytes. Referrals are never chased. Thread-safe: libldap
// serialises the operations of one handle.
//
// Failures raise CLdapError with the LDAP result code (negative codes are the library's
// own: server down, connect error, ...). The text of an error never holds a password.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct ldap;

namespace KELvo::AccountBook {

// LDAP result codes the directory tests for.
constexpr int kLdapSuccess = 0;
constexpr int kLdapNoSuchAttribute = 16;
constexpr int kLdapNoSuchObject = 32;
constexpr int kLdapInvalidDnSyntax = 34;
constexpr int kLdapInvalidCredentials = 49;

class CLdapError : public std::runtime_error {
public:
    CLdapError(int code, const std::string& what) : std::runtime_error(what), m_code(code) {}
    int Code() const { return m_code; }
    // No such object, or a name the server cannot read: the object is not there.
    bool NotFound() const { return m_code == kLdapNoSuchObject || m_code == kLdapInvalidDnSyntax; }

private:
    int m_code;
};

// Where and how to connect.
struct LdapServer {
    std::string host;        // a name or an address
    std::uint16_t port = 389;
    bool ldaps = false;      // TLS from the first byte (port 636, 3269)
    std::string caFile;      // empty: the system's trust store
    std::chrono::milliseconds timeout{10000};
};

// One found object: its distinguished name and its attributes, names as the server wrote
// them, each with its values as bytes.
struct LdapObject {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;

    // The values of an attribute, its name compared without regard to case; null when none.
    const std::vector<std::string>* Values(std::string_view name) const;
};

// One change of a modify: add, delete (no values: the whole attribute) or replace.
struct LdapChange {
    enum Op { Add, Delete, Replace } op = Replace;
    std::string attribute;
    std::vector<std::string> values;
};

enum class LdapScope { Base = 0, OneLevel = 1, Subtree = 2 };

class CLdapSession {
public:
    // Connects (no traffic yet: libldap connects with the first operation).
    explicit CLdapSession(const LdapServer& server);
    ~CLdapSession();
    CLdapSession(const CLdapSession&) = delete;
    CLdapSession& operator=(const CLdapSession&) = delete;

    // TLS up (StartTLS unless the connection is LDAPS already), then a simple bind. When
    // TLS cannot be set up or the certificate is not trusted, the bind is never sent.
    void BindSimple(const std::string& user, const std::string& password);
    // SASL GSSAPI with the process's Kerberos credentials; the host name is used as given
    // (never canonicalised), and the security layer must seal.
    void BindGssapi();

    std::vector<LdapObject> Search(const std::string& base, LdapScope scope, const std::string& filter,
                                   const std::vector<std::string>& attributes);
    void Add(const std::string& dn, const std::vector<LdapChange>& attributes);
    void Modify(const std::string& dn, const std::vector<LdapChange>& changes);
    void Delete(const std::string& dn);
    void Rename(const std::string& dn, const std::string& newRdn, const std::string& newParent);

    const LdapServer& Server() const { return m_server; }

private:
    [[noreturn]] void Raise(int code, const std::string& what) const;
    void StartTls();

    LdapServer m_server;
    struct ldap* m_ld = nullptr;
};

// Escapes a value for a search filter.
std::string LdapFilterValue(std::string_view value);
// The text form of a binary SID ("\01\05...") for a filter, from its bytes.
std::string LdapFilterBytes(const std::string& bytes);

} // namespace KELvo::AccountBook
