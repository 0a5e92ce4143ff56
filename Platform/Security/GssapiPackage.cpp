/*
 * Accepts client sign-ons through GSSAPI and turns the proven principal into an account. Two
 * packages are registered during static initialization; each makes a credentials object, which
 * opens one context per sign-on, and the context takes the client's tokens until the exchange
 * ends. The keytab is read when credentials are created and the mapper when an exchange completes,
 * so a keytab has to be set before the credentials are made. Both settings are shared between
 * threads under one lock.
 */
#include "Platform/Security/GssapiPackage.h"

#include "Platform/Security/Error.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sys/stat.h>

namespace Platform::Security {

namespace {

// Guards the two settings below. Users copy them out under the lock and work on the copy.
std::mutex g_lock;
std::string g_keytab;
std::function<std::optional<MappedAccount>(const std::string&)> g_mapper;

gss_OID_desc g_spnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// Compares contents, not pointers, since the same mechanism may be described by different objects.
// A null identifier equals nothing, not even another null.
bool SameOid(gss_OID a, gss_OID b)
{
    return a && b && a->length == b->length && std::equal(static_cast<const char*>(a->elements),
                                                          static_cast<const char*>(a->elements) + a->length,
                                                          static_cast<const char*>(b->elements));
}

// User alice in realm sales.corp becomes "SALES\alice". A principal without a realm keeps an empty
// domain and gives "\alice". No token comes with the result.
MappedAccount DefaultMapping(const std::string& principal)
{
    auto at = principal.find('@');
    std::string user = principal.substr(0, at);
    std::string domain = at == std::string::npos ? std::string() : principal.substr(at + 1);
    domain = domain.substr(0, domain.find('.'));
    std::transform(domain.begin(), domain.end(), domain.begin(), [](unsigned char c) { return std::toupper(c); });
    return {domain + "\\" + user, std::nullopt};
}

class GssContext final : public ISecurityContext {
public:
    // The credential is borrowed: GssCredentials releases it, so that object must outlive the
    // contexts it hands out.
    GssContext(gss_cred_id_t cred, bool negotiate) : cred_(cred), negotiate_(negotiate) {}
    ~GssContext() override
    {
        OM_uint32 minor;
        if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    }

    // Called once for each client token while it returns SEC_I_CONTINUE_NEEDED; context_ carries
    // the state between calls. The principal, package and account are filled in only on the call
    // that completes the exchange.
    HRESULT Accept(std::span<const std::uint8_t> input, std::vector<std::uint8_t>* output) override
    {
        OM_uint32 minor = 0;
        gss_buffer_desc in{input.size(), const_cast<std::uint8_t*>(input.data())};
        gss_buffer_desc out{0, nullptr};
        gss_name_t source = GSS_C_NO_NAME;
        gss_OID mech = GSS_C_NO_OID;
        OM_uint32 major = gss_accept_sec_context(&minor, &context_, cred_, &in, GSS_C_NO_CHANNEL_BINDINGS, &source,
                                                 &mech, &out, nullptr, nullptr, nullptr /* no delegated credential */);
        // Copied before the status is tested, because a failed exchange may also produce a token
        // that tells the client why. The library owns the buffer, so it is copied first and then
        // released.
        if (out.length) output->assign(static_cast<std::uint8_t*>(out.value), static_cast<std::uint8_t*>(out.value) + out.length);
        gss_release_buffer(&minor, &out);
        if (GSS_ERROR(major)) {
            if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
            // A failed exchange cannot be continued: the next token starts afresh.
            if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
            return SecurityStatusOfGss(major);
        }
        // Not an error, but the client is not yet proven: any name returned so far is released
        // unused.
        if (major & GSS_S_CONTINUE_NEEDED) {
            if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
            return SEC_I_CONTINUE_NEEDED;
        }
        gss_buffer_desc text{0, nullptr};
        if (gss_display_name(&minor, source, &text, nullptr) == GSS_S_COMPLETE)
            principal_.assign(static_cast<char*>(text.value), text.length);
        gss_release_buffer(&minor, &text);
        gss_release_name(&minor, &source);
        // Negotiate reports what was actually agreed on, so it too answers "Kerberos" when the
        // mechanism is Kerberos itself.
        package_ = negotiate_ && !SameOid(mech, gss_mech_krb5) ? "Negotiate" : "Kerberos";
        std::function<std::optional<MappedAccount>(const std::string&)> mapper;
        {
            // The mapper is copied and then called without the lock, so a slow one does not hold
            // up other sign-ons and one that calls SetAccountMapper does not deadlock.
            std::lock_guard g(g_lock);
            mapper = g_mapper;
        }
        std::optional<MappedAccount> mapped = mapper ? mapper(principal_) : DefaultMapping(principal_);
        // An empty answer from the mapper refuses a client whose Kerberos exchange succeeded; the
        // default mapping always gives an account.
        if (!mapped) return SEC_E_LOGON_DENIED;
        account_ = *mapped;
        return SEC_E_OK;
    }
    std::string PackageName() const override { return package_; }
    std::string AccountName() const override { return account_.account; }
    std::optional<Token> ClientToken() const override { return account_.token; }

private:
    gss_cred_id_t cred_;
    bool negotiate_;
    gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
    std::string principal_;
    std::string package_;
    MappedAccount account_;
};

class GssCredentials final : public ISecurityCredentials {
public:
    // Acquires the acceptor credential at once and throws SEC_E_NO_CREDENTIALS if that fails, so
    // an object that exists has been granted one.
    explicit GssCredentials(bool negotiate) : negotiate_(negotiate)
    {
        std::string keytab;
        {
            std::lock_guard g(g_lock);
            keytab = g_keytab;
        }
        OM_uint32 minor = 0, major;
        gss_OID_desc* mech = negotiate ? &g_spnego : gss_mech_krb5;
        // Limits the credential to the one mechanism this package offers.
        gss_OID_set_desc mechs{1, mech};
        if (!keytab.empty()) {
            // lstat does not follow a symbolic link, so a link is refused as not being a regular
            // file. Mask 077 picks the group and other bits: mode 0600 leaves 0 and passes, 0640
            // leaves 040 and is refused.
            struct stat st{};
            // A key others can read is no secret: refuse it.
            if (::lstat(keytab.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0)
                throw SecurityError(SEC_E_NO_CREDENTIALS, "The keytab " + keytab + " is missing or readable by others");
            gss_key_value_element_desc element{"keytab", keytab.c_str()};
            gss_key_value_set_desc store{1, &element};
            // The store names the keytab for this call alone, without changing the library's
            // default for the rest of the process.
            major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &store, &cred_,
                                          nullptr, nullptr);
        } else {
            major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &cred_, nullptr, nullptr);
        }
        if (GSS_ERROR(major)) throw SecurityError(SEC_E_NO_CREDENTIALS, "No acceptor credentials for Kerberos");
    }
    ~GssCredentials() override
    {
        OM_uint32 minor;
        if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
    }
    std::unique_ptr<ISecurityContext> NewContext() override { return std::make_unique<GssContext>(cred_, negotiate_); }

private:
    bool negotiate_;
    gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
};

// Its constructor runs during static initialization and stores only factories. No keytab is
// touched until one of them is called.
struct Registration {
    Registration()
    {
        RegisterSecurityPackage("Kerberos", [] { return std::make_shared<GssCredentials>(false); });
        RegisterSecurityPackage("Negotiate", [] { return std::make_shared<GssCredentials>(true); });
    }
} g_registration;

} // namespace

// Affects credentials created afterwards; existing ones keep the key source they were acquired
// with.
void SetAcceptorKeytab(const std::string& path)
{
    std::lock_guard g(g_lock);
    g_keytab = path;
}

void SetAccountMapper(std::function<std::optional<MappedAccount>(const std::string&)> mapper)
{
    std::lock_guard g(g_lock);
    g_mapper = std::move(mapper);
}

HRESULT SecurityStatusOfGss(std::uint32_t major)
{
    // The macro keeps only the routine error, so informational bits in major do not disturb the
    // match. Calling errors and codes not listed end up as SEC_E_INTERNAL_ERROR.
    switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
        return SEC_E_INVALID_TOKEN;
    case GSS_S_BAD_MECH:
        return SEC_E_UNSUPPORTED_FUNCTION;
    case GSS_S_NO_CRED:
        return SEC_E_NO_CREDENTIALS;
    case GSS_S_DEFECTIVE_CREDENTIAL:
    case GSS_S_CREDENTIALS_EXPIRED:
    case GSS_S_BAD_NAME:
        return SEC_E_LOGON_DENIED;
    default:
        return SEC_E_INTERNAL_ERROR;
    }
}

} // namespace Platform::Security
