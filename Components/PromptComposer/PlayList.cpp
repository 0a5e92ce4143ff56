#include "Components/PromptComposer/PlayList.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::PromptComposer {

using namespace Platform;

namespace {

Variant EmptyArray() { return Variant::FromArray(SafeArray(VT_VARIANT, 0)); }

bool HoldsVariantArray(const Variant& v) { return v.Type() == (VT_ARRAY | VT_VARIANT) && v.Array(); }

void Check(HRESULT hr)
{
    if (FAILED(hr)) ThrowComError(hr);
}

} // namespace

CPlayList::CPlayList() : items_(EmptyArray()) {}

HRESULT CPlayList::InitItems(Variant* from)
{
    if (!from || from->IsEmpty() || from->IsNull()) return Clear();
    // Only a list held by value can be handed back by GetPlayList.
    if (!HoldsVariantArray(*from)) return E_INVALIDARG;
    items_ = std::move(*from);
    from->Clear();
    return S_OK;
}

HRESULT CPlayList::Add(const Bstr& bstrPlayList)
{
    return ComBoundary([&] {
        if (!HoldsVariantArray(items_)) ThrowComError(E_INVALIDARG);
        SafeArray& array = *items_.Array();
        if (array.Dims() != 1) ThrowComError(E_INVALIDARG);
        LONG upper = 0;
        Check(array.GetUBound(1, &upper));
        Check(array.RedimLastDimension(static_cast<ULONG>(array.Count() + 1)));
        Check(array.Put({upper + 1}, Variant(bstrPlayList.IsNull() ? Bstr(u"") : bstrPlayList)));
    });
}

HRESULT CPlayList::get_Language(std::int32_t* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = language_;
    return S_OK;
}

HRESULT CPlayList::get_ID(Variant* pVal)
{
    if (!pVal) return E_POINTER;
    pVal->Clear();
    pVal->SetStr(id_.IsNull() ? Bstr(u"") : id_);
    return S_OK;
}

HRESULT CPlayList::CheckPrompt(const Bstr& bstrID, std::int32_t lLanguage, VARIANT_BOOL* pvbResult)
{
    if (!pvbResult) return E_POINTER;
    *pvbResult = VARIANT_FALSE;
    if (!owner_) return ComBoundary([] { throw ComError(E_FAIL, "The play list belongs to no prompt assembler"); });
    // The assembler's error information reaches the script as it was set.
    return owner_->CheckPrompt(bstrID, lLanguage, pvbResult);
}

HRESULT CPlayList::Clear()
{
    items_ = EmptyArray();
    id_ = Bstr(u"");
    language_ = 0;
    return S_OK;
}

HRESULT CPlayList::GetPlayList(Variant* pvPlayList)
{
    if (!pvPlayList) return E_POINTER;
    if (!HoldsVariantArray(items_)) return E_INVALIDARG;
    if (pvPlayList->IsEmpty()) {
        *pvPlayList = std::move(items_);
    } else if (pvPlayList->Type() == (VT_BYREF | VT_ARRAY | VT_VARIANT) && pvPlayList->ByRefPointer()) {
        // The storage the reference names gets the list's array in place of its own.
        *static_cast<SafeArray*>(pvPlayList->ByRefPointer()) = std::move(*items_.Array());
    } else {
        return E_INVALIDARG;
    }
    return Clear();
}

HRESULT CPlayList::SetPromptDefinition(const Bstr& bstrID, std::int32_t lLanguage)
{
    id_ = bstrID;
    language_ = lLanguage;
    return S_OK;
}

HRESULT CPlayList::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_IPlayList || riid == IID_IPlayListInternal ? S_OK : S_FALSE;
}

} // namespace KELvo::PromptComposer
