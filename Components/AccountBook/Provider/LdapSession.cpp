#include "Components/AccountBook/Provider/LdapSession.h"

#include <ldap.h>
#include <sasl/sasl.h>

#include <cstring>
#include <memory>
#include <unistd.h>

namespace KELvo::AccountBook {

namespace {

constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A timeval of the server's time-out.
timeval TimeVal(std::chrono::milliseconds t)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    return tv;
}

// GSSAPI asks nothing: the credentials are the process's own.
int SaslNoInteraction(LDAP*, unsigned, void*, void* prompts)
{
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p && p->id != SASL_CB_LIST_END; ++p) {
        p->result = p->defresult ? p->defresult : "";
        p->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(p->result)));
    }
    return LDAP_SUCCESS;
}

// The values of a change as libldap wants them; the storage lives as long as this.
struct ModList {
    std::vector<std::vector<berval>> values;
    std::vector<std::vector<berval*>> pointers;
    std::vector<LDAPMod> mods;
    std::vector<LDAPMod*> list;

    explicit ModList(const std::vector<LdapChange>& changes)
    {
        values.resize(changes.size());
        pointers.resize(changes.size());
        mods.resize(changes.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const LdapChange& c = changes[i];
            for (const std::string& v : c.values)
                values[i].push_back(berval{static_cast<ber_len_t>(v.size()), const_cast<char*>(v.data())});
            for (berval& b : values[i])
                pointers[i].push_back(&b);
            pointers[i].push_back(nullptr);
            int op = c.op == LdapChange::Add ? LDAP_MOD_ADD : c.op == LdapChange::Delete ? LDAP_MOD_DELETE : LDAP_MOD_REPLACE;
            mods[i].mod_op = op | LDAP_MOD_BVALUES;
            mods[i].mod_type = const_cast<char*>(c.attribute.c_str());
            mods[i].mod_bvalues = c.values.empty() ? nullptr : pointers[i].data();
        }
        for (LDAPMod& m : mods)
            list.push_back(&m);
        list.push_back(nullptr);
    }
};

} // namespace

const std::vector<std::string>* LdapObject::Values(std::string_view name) const
{
    for (const auto& [attribute, values] : attributes)
        if (EqualNoCase(attribute, name))
            return &values;
    return nullptr;
}

CLdapSession::CLdapSession(const LdapServer& server) : m_server(server)
{
    const std::string uri =
        std::string(server.ldaps ? "ldaps://" : "ldap://") + server.host + ":" + std::to_string(server.port);
    int rc = ldap_initialize(&m_ld, uri.c_str());
    if (rc != LDAP_SUCCESS)
        Raise(rc, "cannot use the directory server " + uri);
    const int version = LDAP_VERSION3;
    ldap_set_option(m_ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(m_ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    timeval tv = TimeVal(server.timeout);
    ldap_set_option(m_ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(m_ld, LDAP_OPT_TIMEOUT, &tv);
    // The certificate must chain to the CA named, or to the system's trust store, and name
    // the host connected to.
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(m_ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    const std::string ca = server.caFile.empty() ? kSystemTrustStore : server.caFile;
    ldap_set_option(m_ld, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
    const int client = 0;
    ldap_set_option(m_ld, LDAP_OPT_X_TLS_NEWCTX, &client);
}

CLdapSession::~CLdapSession()
{
    if (m_ld)
        ldap_unbind_ext_s(m_ld, nullptr, nullptr);
}

void CLdapSession::Raise(int code, const std::string& what) const
{
    std::string text = what + ": " + ldap_err2string(code);
    char* diagnostic = nullptr;
    if (m_ld && ldap_get_option(m_ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS && diagnostic) {
        if (*diagnostic)
            text += std::string(" (") + diagnostic + ")";
        ldap_memfree(diagnostic);
    }
    throw CLdapError(code, text);
}

void CLdapSession::StartTls()
{
    // LDAPS sets TLS up while connecting, StartTLS on the plain connection.
    int rc = m_server.ldaps ? ldap_connect(m_ld) : ldap_start_tls_s(m_ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        Raise(rc, "cannot set up TLS with " + m_server.host);
}

void CLdapSession::BindSimple(const std::string& user, const std::string& password)
{
    // A simple bind without a password is an anonymous one that servers may accept: it
    // never counts as the account's.
    if (password.empty())
        Raise(LDAP_INVALID_CREDENTIALS, "no password for " + user);
    StartTls();
    // Never a password on a connection whose TLS is not up.
    if (!ldap_tls_inplace(m_ld))
        Raise(LDAP_CONNECT_ERROR, "no TLS with " + m_server.host);
    berval credentials{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
    int rc = ldap_sasl_bind_s(m_ld, user.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        Raise(rc, "the bind of " + user + " failed");
}

void CLdapSession::BindGssapi()
{
    ldap_set_option(m_ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
    // Sealed, so that the traffic (passwords set through it included) is protected.
    ldap_set_option(m_ld, LDAP_OPT_X_SASL_SECPROPS, "minssf=56");
    int rc = ldap_sasl_interactive_bind_s(m_ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                          SaslNoInteraction, nullptr);
    if (rc != LDAP_SUCCESS)
        Raise(rc, "the Kerberos bind failed");
}

std::vector<LdapObject> CLdapSession::Search(const std::string& base, LdapScope scope, const std::string& filter,
                                             const std::vector<std::string>& attributes)
{
    std::vector<char*> names;
    for (const std::string& a : attributes)
        names.push_back(const_cast<char*>(a.c_str()));
    names.push_back(nullptr);
    LDAPMessage* result = nullptr;
    timeval tv = TimeVal(m_server.timeout);
    int rc = ldap_search_ext_s(m_ld, base.c_str(), static_cast<int>(scope), filter.c_str(),
                               attributes.empty() ? nullptr : names.data(), 0, nullptr, nullptr, &tv, 0, &result);
    std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> owned(result, ldap_msgfree);
    if (rc != LDAP_SUCCESS)
        Raise(rc, "the search of " + base + " failed");
    std::vector<LdapObject> found;
    for (LDAPMessage* e = ldap_first_entry(m_ld, result); e; e = ldap_next_entry(m_ld, e)) {
        LdapObject object;
        if (char* dn = ldap_get_dn(m_ld, e)) {
            object.dn = dn;
            ldap_memfree(dn);
        }
        BerElement* ber = nullptr;
        for (char* a = ldap_first_attribute(m_ld, e, &ber); a; a = ldap_next_attribute(m_ld, e, ber)) {
            std::vector<std::string> values;
            if (berval** v = ldap_get_values_len(m_ld, e, a)) {
                for (berval** p = v; *p; ++p)
                    values.emplace_back((*p)->bv_val, (*p)->bv_len);
                ldap_value_free_len(v);
            }
            object.attributes.emplace_back(a, std::move(values));
            ldap_memfree(a);
        }
        if (ber)
            ber_free(ber, 0);
        found.push_back(std::move(object));
    }
    return found;
}

void CLdapSession::Add(const std::string& dn, const std::vector<LdapChange>& attributes)
{
    ModList mods(attributes);
    int rc = ldap_add_ext_s(m_ld, dn.c_str(), mods.list.data(), nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        Raise(rc, "cannot add " + dn);
}

void CLdapSession::Modify(const std::string& dn, const std::vector<LdapChange>& changes)
{
    ModList mods(changes);
    int rc = ldap_modify_ext_s(m_ld, dn.c_str(), mods.list.data(), nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        Raise(rc, "cannot change " + dn);
}

void CLdapSession::Delete(const std::string& dn)
{
    int rc = ldap_delete_ext_s(m_ld, dn.c_str(), nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        Raise(rc, "cannot delete " + dn);
}

void CLdapSession::Rename(const std::string& dn, const std::string& newRdn, const std::string& newParent)
{
    int rc = ldap_rename_s(m_ld, dn.c_str(), newRdn.c_str(), newParent.empty() ? nullptr : newParent.c_str(), 1,
                           nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        Raise(rc, "cannot rename " + dn);
}

std::string LdapFilterValue(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            static constexpr char kHex[] = "0123456789abcdef";
            out += '\\';
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string LdapFilterBytes(const std::string& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += '\\';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

} // namespace KELvo::AccountBook
