/*
 * Picks one of two checks for a name, domain and password: PAM for a local account, or a request
 * for an initial Kerberos ticket for the computer's directory domain. Both give a Verdict when the
 * account was judged, and raise when the service itself failed, so CheckCredentials has just
 * accepted and refused to handle. A refusal leads to an account lookup, which chooses the reason
 * the caller sees. Text arrives as UTF-16 and passes through Utf8Cut before it reaches either
 * library.
 */
#include "Components/SetupKit/CredentialCheck.h"

#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/SetupKit/ComputerName.h"
#include "Platform/Base/StateRoot.h"

#include <krb5.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>

namespace KELvo::SetupKit {

using Platform::Bstr;
using Platform::Security::SidType;

namespace {

// Counted in UTF-16 units before the conversion, so the UTF-8 text can be longer: 255 letters of
// two bytes each give 510 bytes.
constexpr std::size_t kMaxIdentityLength = 255;

// Folds ASCII a to z alone. Names that differ in the case of an accented letter therefore stay
// different in SameName.
std::u16string Upper(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) { return Upper(a) == Upper(b); }

// What a check said: the account is good, the check refused it, or the service failed.
enum class Verdict { Accepted, Refused };

// ---- PAM -------------------------------------------------------------------------------

struct Conversation {
    std::string password;
    // explicit_bzero is used because a plain memset just before the string is freed may be
    // optimised away.
    ~Conversation() { ::explicit_bzero(password.data(), password.size()); }
};

// libpam calls this during pam_authenticate. On success the array and its strings belong to
// libpam, which releases them with free, hence calloc and strdup. On failure nothing is handed
// over, so the function frees what it made.
int AnswerPasswordOnly(int count, const pam_message** messages, pam_response** responses, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    // The zeroed memory matters: a null resp marks a message without an answer, both for libpam
    // and for the clean-up under failed.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    const auto& conversation = *static_cast<const Conversation*>(data);
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            answers[i].resp = ::strdup(conversation.password.c_str());
            if (!answers[i].resp)
                goto failed;
            break;
        // Texts meant for display need no reply, so their resp stays null.
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default: // nothing but the password is answered
            goto failed;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
failed:
    // The whole array can be walked whatever entry failed. If the third of four messages fails,
    // entries 2 and 3 are still null and are skipped.
    for (int i = 0; i < count; ++i) {
        if (answers[i].resp) {
            ::explicit_bzero(answers[i].resp, std::strlen(answers[i].resp));
            std::free(answers[i].resp);
        }
    }
    std::free(answers);
    return PAM_CONV_ERR;
}

Verdict CheckLocal(const std::string& user, const std::string& password)
{
    // Must live until pam_end, since conv carries its address and libpam passes it back as the
    // data argument of AnswerPasswordOnly.
    Conversation conversation{password};
    const pam_conv conv{&AnswerPasswordOnly, &conversation};
    pam_handle_t* handle = nullptr;
    const std::filesystem::path folder = Platform::StatePath("etc/pam.d");
    // libpam gives a service it finds no configuration for (nor "other") no handle and
    // loses memory doing so: such a service is refused before it is started.
    std::error_code ec;
    if (!std::filesystem::exists(folder / "kelvo", ec) && !std::filesystem::exists(folder / "other", ec))
        ThrowComErrorDescription(Platform::E_FAIL, "PAM: the service \"kelvo\" is not configured in " + folder.string());
    int rc = ::pam_start_confdir("kelvo", user.c_str(), &conv, folder.c_str(), &handle);
    if (rc != PAM_SUCCESS || !handle) {
        // The text is copied before pam_end, while the handle can still be used.
        const std::string text = std::string("PAM: ") + ::pam_strerror(handle, rc);
        if (handle)
            ::pam_end(handle, rc);
        ThrowComErrorDescription(Platform::E_FAIL, text);
    }
    // PAM_DISALLOW_NULL_AUTHTOK makes an account without a password fail instead of succeeding
    // with an empty one.
    rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    const std::string text = ::pam_strerror(handle, rc);
    ::pam_end(handle, rc);
    switch (rc) {
    case PAM_SUCCESS:
        return Verdict::Accepted;
    // These codes judge the account or its password. Any other, such as PAM_AUTHINFO_UNAVAIL,
    // means that no judgement was reached and goes to the default branch, which raises.
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_CRED_INSUFFICIENT:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED:
        return Verdict::Refused;
    default:
        ThrowComErrorDescription(Platform::E_FAIL, "PAM: " + text);
    }
}

// ---- Kerberos --------------------------------------------------------------------------

Verdict CheckDirectory(const std::string& user, const std::string& realm, const std::string& password)
{
    krb5_context context = nullptr;
    if (krb5_error_code rc = ::krb5_init_context(&context); rc != 0)
        ThrowComErrorDescription(Platform::E_FAIL, std::string("Kerberos: ") + std::strerror(rc));
    // Frees the context on each way out, including an exception from fail. The principal and the
    // options have no such owner and are released by hand.
    std::unique_ptr<std::remove_pointer_t<krb5_context>, void (*)(krb5_context)> own(context, &::krb5_free_context);
    // Does not return: it copies the library's message, frees it and raises. Whatever is released
    // by hand must be gone before this is called.
    auto fail = [&](krb5_error_code rc) {
        const char* message = ::krb5_get_error_message(context, rc);
        std::string text = std::string("Kerberos: ") + (message ? message : "error");
        ::krb5_free_error_message(context, message);
        ThrowComErrorDescription(Platform::E_FAIL, text);
    };
    krb5_principal principal = nullptr;
    // The name is taken as one component of the realm: an "@" or "/" in it is no realm or instance.
    if (krb5_error_code rc = ::krb5_build_principal_ext(context, &principal, static_cast<unsigned>(realm.size()),
                                                          realm.data(), static_cast<unsigned>(user.size()),
                                                          user.data(), 0);
        rc != 0)
        fail(rc);
    krb5_get_init_creds_opt* options = nullptr;
    if (krb5_error_code rc = ::krb5_get_init_creds_opt_alloc(context, &options); rc != 0) {
        ::krb5_free_principal(context, principal);
        fail(rc);
    }
    krb5_creds creds;
    std::memset(&creds, 0, sizeof creds);
    // A reply that the password can decrypt is the proof. No prompter is passed, so the library
    // cannot ask for a new password when the old one has expired; that case comes back as
    // KRB5KDC_ERR_KEY_EXP.
    const krb5_error_code rc = ::krb5_get_init_creds_password(context, &creds, principal, password.c_str(), nullptr,
                                                              nullptr, 0, nullptr, options);
    if (rc == 0)
        ::krb5_free_cred_contents(context, &creds);
    ::krb5_get_init_creds_opt_free(context, options);
    ::krb5_free_principal(context, principal);
    switch (rc) {
    case 0:
        return Verdict::Accepted;
    // A wrong password appears as failed preauthentication, or as a bad integrity check when the
    // KDC answered without asking for preauthentication.
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
    case KRB5KDC_ERR_CLIENT_REVOKED:
    case KRB5KDC_ERR_KEY_EXP:
    case KRB5KDC_ERR_POLICY:
        return Verdict::Refused;
    default:
        fail(rc);
    }
    return Verdict::Refused;
}

std::string Utf8Cut(std::u16string_view text)
{
    return Bstr(text.substr(0, kMaxIdentityLength)).Utf8();
}

} // namespace

CredentialCheckResult CheckCredentials(const Bstr& logonName, const Bstr& domainName, const Bstr& password)
{
    CredentialCheckResult out;
    // An empty name is answered before PAM or a KDC is asked, and without a domain.
    if (logonName.View().empty()) {
        out.result = CheckCredentialsResult_InvalidCredentials;
        return out;
    }
    const std::u16string_view domain = domainName.View();
    const std::u16string computer = ComputerName();
    const bool local = domain.empty() || domain == u"." || SameName(domain, computer);

    // The password's copies are wiped once the check is done, however it ends.
    struct Secret {
        std::string text;
        ~Secret() { ::explicit_bzero(text.data(), text.size()); }
    } secret{Utf8Cut(password.View())};
    Verdict verdict;
    std::u16string lookupName;
    if (local) {
        verdict = CheckLocal(Utf8Cut(logonName.View()), secret.text);
        // The lookup gets the name uncut, unlike the check above.
        lookupName = logonName.View();
    } else {
        const AccountBook::SystemFacts facts =
            AccountBook::ReadSystemFacts(AccountBook::CDirectorySettings(), AccountBook::FullyQualifiedHostName());
        const std::u16string dns = facts.dnsDomain;
        // For corp.example this gives CORP. A name without a dot is kept whole, since substr takes
        // npos as "to the end".
        const std::u16string netbios = Upper(std::u16string_view(dns).substr(0, dns.find(u'.')));
        if (!dns.empty() && (SameName(domain, dns) || SameName(domain, netbios)))
            verdict = CheckDirectory(Utf8Cut(logonName.View()), Bstr(Upper(dns)).Utf8(), secret.text);
        else
            verdict = Verdict::Refused; // a domain this computer has no way to ask
        lookupName = std::u16string(domain) + u'\\' + std::u16string(logonName.View());
    }
    if (verdict == Verdict::Accepted) {
        out.result = CheckCredentialsResult_OK;
        return out;
    }

    Platform::Security::Sid sid;
    Bstr found;
    SidType type = SidType::User;
    // When no account is found, out still holds its initial AccountNotExist.
    if (!LookupAccountByName(lookupName, &sid, &found, &type))
        return out;
    // Unix accounts are the computer's own.
    if (found.View() == u"Unix User" || found.View() == u"Unix Group")
        found = Bstr(computer);
    out.domain = found;
    // Each refusal of an existing user ends as InvalidPassword, even one for a revoked account or
    // an expired key. A group or other kind of account cannot log on, so its name is what is
    // reported as wrong.
    out.result = type == SidType::User ? CheckCredentialsResult_InvalidPassword : CheckCredentialsResult_InvalidCredentials;
    return out;
}

} // namespace KELvo::SetupKit
