/*
 * Resolves accounts to SIDs through the account book and checks number text in two passes. The
 * first splits at ';', checks the characters and tests each finished number against the lists; the
 * second asks the holder's translator about each distinct number with the prefix in front.
 * CValidatorHolder::Initialize has to succeed first, because without a translator a number that
 * passes the lists is reported as invalid. The system user's SID is shared by the process under
 * g_systemUserLock.
 */
#include "Components/Acd/Common/NumberValidation.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/OrbDisplayName.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/VarCmp.h"

#include <mutex>
#include <set>
#include <string_view>

namespace KELvo::Outbound {

namespace {

constexpr Platform::CLSID kAccountBookClass = Platform::MakeGuid("{C197E4D3-FCDA-4FDE-8D12-9BFEB0065945}");
constexpr std::size_t kMaxTextLength = 255;
constexpr std::u16string_view kDialable = u"0123456789AaBbCcDd*# -.pPtT,!wW@$";

std::mutex g_systemUserLock;
Bstr g_systemUserSid; // null until found

// The SID of the account of that name; a name the directory does not find raises `missing`.
Bstr AccountSid(const Bstr& name, HRESULT missing, const char* assertion)
{
    ComPtr<IAccountBook> book;
    CheckComResult(Platform::CoCreateInstance(kAccountBookClass, nullptr, Platform::CLSCTX_ALL, IAccountBook::iid,
                                              book.PutVoid()));
    ComPtr<IUdObject> object;
    const HRESULT hr = book->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_ACCOUNT_NAME, name, object.Put());
    // A success code other than S_OK, or a null object, also counts as not found.
    if (hr != Platform::S_OK || !object) {
        // With an assertion text the code raised is `missing`, whatever the lookup returned.
        // Without one a failing hr is passed on, and `missing` covers the lookup that succeeded
        // but found nothing.
        if (assertion) ThrowAssertionFailed(missing, assertion);
        ThrowComError(Platform::FAILED(hr) ? hr : missing);
    }
    Bstr sid;
    CheckComResult(object->get_SID(&sid));
    return sid;
}

// Numbers that VarBstrCmp finds equal share one entry in the set, so the translator is asked about
// them once.
struct BstrLess {
    bool operator()(const Bstr& a, const Bstr& b) const
    {
        return Platform::VarBstrCmp(a, b, 0x0400, 0) == Platform::VARCMP_LT;
    }
};

} // namespace

Bstr SystemUserSid()
{
    // Looked up as the process, whoever the thread serves.
    Security::CServerScope self;
    {
        // Held during the directory lookup too: callers that arrive together wait for one lookup
        // instead of each making their own.
        std::lock_guard guard(g_systemUserLock);
        if (!g_systemUserSid.IsNull()) return g_systemUserSid;
        g_systemUserSid = AccountSid(Bstr(u"CallCenterSystemUser"), Platform::E_FAIL, nullptr);
        return g_systemUserSid;
    }
}

void ResetSystemUserSid()
{
    std::lock_guard guard(g_systemUserLock);
    g_systemUserSid = Bstr();
}

void CValidatorHolder::Initialize(const Bstr& accountName)
{
    Security::CServerScope self;
    if (!accountName.IsNull() && !accountName.View().empty())
        trustee = AccountSid(accountName, E_CANNOT_DIAL_NUMBER_ACCESS_DENIED,
                             "S_OK==accountBook->FindObject( UD_OBJECT_TYPE_USER, UD_ID_TYPE_ACCOUNT_NAME,userID, "
                             "&accountBookObject)");
    else
        trustee = SystemUserSid();
    // The trustee is already stored here, so a failure from this point on leaves the holder with a
    // trustee but no newly bound translator.
    ComPtr<IActiveObjectManager> manager;
    CheckComResult(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_ALL,
                                              IID_IActiveObjectManager, manager.PutVoid()));
    ComPtr<IWorkingObjectPool> pool;
    CheckComResult(Orb::BindOrbDisplayName(manager.Get(), u"KELvo.ORB:Switchboard/AddressTranslator",
                                           IWorkingObjectPool::iid, pool.PutVoid()));
    if (!pool) ThrowComError(Platform::E_POINTER);
    CheckComResult(pool->Get2(ISwitchboardAddressTranslator2::iid, translator.PutVoid()));
}

HRESULT ValidatePhoneNumber(const CValidatorHolder& holder, const Bstr& prefix, const Bstr& text,
                            const std::vector<ComPtr<ZEZOutboundDNCList>>& lists)
{
    Security::CServerScope self;
    const std::u16string_view all = text.View();
    if (all.empty()) return E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY;
    // The limit counts the whole text, separators included and the prefix not: 255 characters
    // pass, 256 do not.
    if (all.size() > kMaxTextLength) return E_PHONE_NUMBER_TOO_LONG;
    std::set<Bstr, BstrLess> numbers;
    // A number is checked against the lists as soon as it ends.
    auto take = [&](std::u16string_view number) -> HRESULT {
        // Reached by a leading ';' or by two in a row, as in "12;;34".
        if (number.empty()) return E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY;
        const Bstr n(number);
        for (const auto& list : lists) {
            Platform::VARIANT_BOOL listed = Platform::VARIANT_FALSE;
            if (!list || Platform::FAILED(list->Test(n, &listed))) continue;
            if (listed) return E_CANNOT_DIAL_DNC_NUMBER;
        }
        numbers.insert(n);
        return Platform::S_OK;
    };
    // start is the index where the current number begins. For "12;34;" the ';' at 2 takes "12" and
    // sets start to 3, and the ';' at 5 takes "34" and sets start to 6, the size, so no tail is
    // left.
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == u';') {
            if (HRESULT hr = take(all.substr(start, i - start)); hr != Platform::S_OK) return hr;
            start = i + 1;
        } else if (kDialable.find(all[i]) == std::u16string_view::npos) {
            // Symbols are checked as the scan reaches them. In "12;3x" a listed "12" is reported
            // before the 'x' is seen, whereas in "1x;2" the 'x' ends the check before any list is
            // asked.
            return E_CANNOT_DIAL_NUMBER_INVALID_SYMBOL_FOUND;
        }
    }
    // Takes the last number when no ';' follows it; one trailing ';' is accepted.
    if (start < all.size())
        if (HRESULT hr = take(all.substr(start)); hr != Platform::S_OK) return hr;
    if (numbers.empty()) return E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY;
    // A separate pass, so the translator is not called until the whole text has passed the symbol
    // and list checks.
    for (const Bstr& number : numbers) {
        _SV_RESULT result = static_cast<_SV_RESULT>(0);
        std::u16string sequence(prefix.View());
        sequence += number.View();
        // A missing translator or a failed call counts as an invalid sequence, so the number is
        // refused.
        if (!holder.translator || Platform::FAILED(holder.translator->IsSequenceValid(holder.trustee, Bstr(sequence), &result)))
            result = SVR_E_INVALID_SEQUENCE;
        // The result is tested as flags with the invalid one first: a result carrying both is
        // reported as an invalid number, not as denied access.
        if (result & SVR_E_INVALID_SEQUENCE) return E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER;
        if (result & SVR_E_FORBIDDEN_SEQUENCE) return E_CANNOT_DIAL_NUMBER_ACCESS_DENIED;
    }
    return Platform::S_OK;
}

} // namespace KELvo::Outbound
