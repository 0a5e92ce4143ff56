/*
 * Looks accounts up in either direction between SID and name, and has the thread act as the
 * process. Both lookups split failure in two: an unknown account is a false result, while a
 * SecurityError leaves as a COM error through Raise. AccountNameFromSid builds on the SID lookup
 * and JoinDomainAndName.
 */
#include "Components/Common/Module/AccountHelpers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Registry/Text.h"
#include "Platform/Security/Error.h"

namespace KELvo {

using namespace Platform::Security;

namespace {

[[noreturn]] void Raise(const SecurityError& e) { ThrowComErrorDescription(e.Error(), std::string_view(e.what())); }

} // namespace

// Each output may be null and is then skipped; on false none of them is written.
bool LookupAccountBySid(const Sid& sid, Bstr* name, Bstr* domain, SidType* type)
{
    std::optional<Account> account;
    try {
        account = TryLookupAccountSid(sid);
    } catch (const SecurityError& e) {
        Raise(e);
    }
    if (!account)
        return false;
    if (name)
        *name = Bstr::FromUtf8(account->name);
    if (domain)
        *domain = Bstr::FromUtf8(account->domain);
    if (type)
        *type = account->type;
    return true;
}

bool LookupAccountByName(std::u16string_view name, Sid* sid, Bstr* domain, SidType* type)
{
    // A name that cannot be converted to UTF-8 is answered like an unknown account, without a
    // lookup.
    std::string utf8;
    if (!Platform::Registry::Text::Utf16ToUtf8(name, utf8))
        return false;
    std::optional<Account> account;
    try {
        account = TryLookupAccountName(utf8);
    } catch (const SecurityError& e) {
        Raise(e);
    }
    if (!account)
        return false;
    if (sid)
        *sid = account->sid;
    if (domain)
        *domain = Bstr::FromUtf8(account->domain);
    if (type)
        *type = account->type;
    return true;
}

Bstr JoinDomainAndName(std::u16string_view domain, std::u16string_view name)
{
    // Without this case an empty domain would leave a leading backslash; "DOM" and "bob" give
    // "DOM\bob".
    if (domain.empty())
        return Bstr(name);
    std::u16string out(domain);
    out += u'\\';
    out.append(name);
    return Bstr(std::move(out));
}

bool AccountNameFromSid(const Sid& sid, Bstr* out)
{
    Bstr name, domain;
    if (!LookupAccountBySid(sid, &name, &domain, nullptr))
        return false;
    if (out)
        *out = JoinDomainAndName(domain.View(), name.View());
    return true;
}

CImpersonateSelf::CImpersonateSelf(SecurityImpersonationLevel)
{
    // A failure leaves m_scope empty, which Succeeded() reports as false.
    try {
        m_scope.emplace(Token::OfProcess());
    } catch (const SecurityError&) {
        // As on failure of the system call: the thread stays as it was.
    }
}

} // namespace KELvo
