/*
 * Answers for the enumerator and its user objects, both through typed COM methods and by method
 * name, where the name leads to the same getters. get_Users asks the locator for a new list at
 * each call and returns it as an array of IUnknown; a user's getters then ask the held record at
 * each read.
 */
#include "Components/Acd/RosterEnum/UserEnumerator.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::Acd::Roster {

using namespace Platform;

namespace {
// The answer to a name the object does not know (the Win32 procedure-not-found error).
constexpr HRESULT kProcedureNotFound = KELVO_HR(0x8007007F);
} // namespace

CUserEnumerator::CUserEnumerator() = default;

HRESULT CUserEnumerator::get_Users(Variant* pVal)
{
    if (!pVal) return E_POINTER;
    return ComBoundary([&] {
        // Made whole before the caller's value is touched.
        std::vector<ComPtr<CRosterUser>> users;
        for (auto& user : locator_.DialableUsers()) users.push_back(CRosterUser::Make(std::move(user)));
        // With no users this is an array of zero elements, so the caller still gets an array and
        // not VT_EMPTY.
        SafeArray array(VT_UNKNOWN, static_cast<ULONG>(users.size()));
        for (std::size_t i = 0; i < users.size(); ++i)
            CheckComResult(array.Put({static_cast<LONG>(i)},
                                     Variant(static_cast<IUnknown*>(static_cast<ZEZUser*>(users[i].Get())))));
        *pVal = Variant::FromArray(std::move(array));
    });
}

HRESULT CUserEnumerator::InvokeMethod(const Bstr& name, const Variant*, Variant* out)
{
    if (name.IsNull()) return E_INVALIDARG;
    // The match is exact, case included. An unknown name is answered before out is looked at,
    // whereas CRosterUser::InvokeMethod refuses a null out first.
    if (name.View() != u"get_Users") return kProcedureNotFound;
    if (!out) return E_INVALIDARG;
    return get_Users(out);
}

HRESULT CRosterUser::get_UserID(Bstr* pVal)
{
    if (!pVal) return E_POINTER;
    return ComBoundary([&] { CheckComResult(user_->UserId(pVal)); });
}

HRESULT CRosterUser::get_DisplayName(Bstr* pVal)
{
    if (!pVal) return E_POINTER;
    return ComBoundary([&] { CheckComResult(user_->DisplayName(pVal)); });
}

HRESULT CRosterUser::get_LoginName(Bstr* pVal)
{
    if (!pVal) return E_POINTER;
    return ComBoundary([&] { CheckComResult(user_->LogonName(pVal)); });
}

HRESULT CRosterUser::InvokeMethod(const Bstr& name, const Variant*, Variant* out)
{
    if (name.IsNull() || !out) return E_INVALIDARG;
    // The name only selects a getter; the call and the conversion to a Variant are then written
    // once for the three.
    HRESULT (CRosterUser::*read)(Bstr*) = nullptr;
    const std::u16string_view method = name.View();
    if (method == u"get_UserID") read = &CRosterUser::get_UserID;
    else if (method == u"get_DisplayName") read = &CRosterUser::get_DisplayName;
    else if (method == u"get_LoginName") read = &CRosterUser::get_LoginName;
    else return kProcedureNotFound;
    Bstr value;
    const HRESULT hr = (this->*read)(&value);
    // A failed read leaves the caller's value as it was.
    if (SUCCEEDED(hr)) *out = Variant(value);
    return hr;
}

} // namespace KELvo::Acd::Roster
