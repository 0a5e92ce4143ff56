/*
 * Answers index, count and enumeration calls from vectors filled at construction, so a list keeps
 * its length and order whatever happens in the store. For items, get__NewEnum copies the vector of
 * pointers and gives the copy to CEnumMRItem, which walks it with a position of its own. Owner
 * names and services are packed into variants and go through the platform's general enumerator
 * instead. Service objects can also be changed: their setters write to the object's own data under
 * its lock, and nothing here carries those changes back to the store.
 */
#include "Components/PromptVault/VaultCollections.h"

namespace KELvo::PromptVault {

using Platform::E_INVALIDARG;
using Platform::E_POINTER;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

// Shared by the classes that are also reached through IDispatch. The item enumerator is not, so it
// names its own interface alone.
bool SupportsErrorInfo(Platform::REFIID riid, Platform::REFIID own)
{
    return riid == own || riid == Platform::IID_IDispatch;
}

} // namespace

// --- Items -----------------------------------------------------------------------------

HRESULT CMRItems::get_Item(std::int32_t index, IMRItem** item)
{
    // The result is cleared before the index is checked, so a refused index leaves null and not a
    // stale pointer.
    if (!item) return E_POINTER;
    *item = nullptr;
    // Outside the list is the caller's error, as the services collection answers it.
    if (index < 0 || static_cast<std::size_t>(index) >= items_->size()) return E_INVALIDARG;
    *item = ComPtr<IMRItem>((*items_)[static_cast<std::size_t>(index)]).Detach();
    return S_OK;
}

HRESULT CMRItems::get_Count(std::int32_t* count)
{
    if (!count) return E_POINTER;
    *count = static_cast<std::int32_t>(items_->size());
    return S_OK;
}

HRESULT CMRItems::get__NewEnum(Platform::IUnknown** enumerator)
{
    if (!enumerator) return E_POINTER;
    // Copies the pointers, not the items. Each copied ComPtr holds a reference, so the enumerator
    // keeps working after this list is released.
    auto copy = std::make_shared<const std::vector<ComPtr<IMRItem>>>(*items_);
    *enumerator = static_cast<IEnumMRItem*>(CEnumMRItem::Make(std::move(copy), 0).Detach());
    return S_OK;
}

// The variant form is refused and its argument left untouched; _ItemInfos is the call that
// delivers the data in bulk.
HRESULT CMRItems::get_ItemInfos(Platform::Variant*)
{
    return Platform::E_NOTIMPL;
}

// Fills at most size entries of the caller's array. With 5 items and a size of 3 it fills three
// and still returns S_OK, so a caller learns from get_Count that there are more. A size of zero or
// less fills nothing.
HRESULT CMRItems::_ItemInfos(std::int32_t size, std::int32_t* length, MRItemInfo* infos)
{
    if (!length || !infos) return E_INVALIDARG;
    *length = 0;
    for (std::size_t i = 0; i < items_->size() && static_cast<std::int32_t>(i) < size; ++i) {
        if (HRESULT hr = (*items_)[i]->get_Data(&infos[i]); Platform::FAILED(hr)) return hr;
        // Counted only once the entry is filled, so after a failure length gives the number of
        // complete entries at the front.
        ++*length;
    }
    return S_OK;
}

HRESULT CMRItems::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return SupportsErrorInfo(riid, IID_IMRItems) ? S_OK : S_FALSE;
}

// Hands out up to celt items from position_ on, each with a reference the caller must release.
// With 5 items and position 3, a request for 4 delivers two, sets fetched to 2 and returns
// S_FALSE.
HRESULT CEnumMRItem::Next(std::uint32_t celt, IMRItem** items, std::uint32_t* fetched)
{
    // Done before any check can fail, so slots that get no item read as null.
    if (items)
        for (std::uint32_t i = 0; i < celt; ++i) items[i] = nullptr;
    if (!fetched) return E_POINTER;
    *fetched = 0;
    // A null array is accepted only with a celt of 0, which then succeeds with nothing fetched.
    if (!items && celt) return E_POINTER;
    std::uint32_t n = 0;
    for (; n < celt && position_ < items_->size(); ++n, ++position_) {
        HRESULT hr = (*items_)[position_]->QueryInterface(IID_IMRItem, reinterpret_cast<void**>(&items[n]));
        if (Platform::FAILED(hr)) return hr;
    }
    *fetched = n;
    return n == celt ? S_OK : S_FALSE;
}

HRESULT CEnumMRItem::Skip(std::uint32_t celt)
{
    if (position_ + celt < items_->size()) {
        position_ += celt;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CEnumMRItem::Reset()
{
    position_ = 0;
    return S_OK;
}

HRESULT CEnumMRItem::Clone(IEnumMRItem** enumerator)
{
    if (!enumerator) return E_POINTER;
    *enumerator = CEnumMRItem::Make(std::make_shared<const std::vector<ComPtr<IMRItem>>>(*items_), 0).Detach();
    return S_OK;
}

HRESULT CEnumMRItem::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IEnumMRItem ? S_OK : S_FALSE;
}

// --- Owners ----------------------------------------------------------------------------

HRESULT CMRUsers::get_Item(std::int32_t index, Bstr* name)
{
    if (!name) return E_POINTER;
    // Indexes start at 0: with three names, 0 to 2 are valid and 3 is refused.
    if (index < 0 || static_cast<std::size_t>(index) >= names_.size()) return E_INVALIDARG;
    *name = names_[static_cast<std::size_t>(index)];
    return S_OK;
}

HRESULT CMRUsers::get_Count(std::int32_t* count)
{
    if (!count) return E_POINTER;
    *count = static_cast<std::int32_t>(names_.size());
    return S_OK;
}

HRESULT CMRUsers::get__NewEnum(Platform::IUnknown** enumerator)
{
    if (!enumerator) return E_POINTER;
    std::vector<Platform::Variant> items;
    for (const Bstr& n : names_) items.emplace_back(n);
    *enumerator = Platform::MakeEnumVariant(std::move(items)).Detach();
    return S_OK;
}

// Refused, since this object holds nothing but names and has no way to reach the store.
HRESULT CMRUsers::Delete(const Bstr&)
{
    return Platform::E_NOTIMPL;
}

HRESULT CMRUsers::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return SupportsErrorInfo(riid, IID_IMRUsers) ? S_OK : S_FALSE;
}

// --- Services --------------------------------------------------------------------------

CMRService::CMRService(MRServiceData data)
    : data_(std::move(data)), managerRef_(data_.manager ? static_cast<IPromptVault*>(data_.manager) : nullptr)
{
}

// Turns the language -1 into a real one. It fails when the service was made without a manager.
HRESULT CMRService::SystemLanguage(std::int32_t* language)
{
    if (!managerRef_) return Platform::E_FAIL;
    return managerRef_->get_DefaultLanguage(Bstr(), language);
}

HRESULT CMRService::get_Name(Bstr* name)
{
    if (!name) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    *name = data_.name;
    return S_OK;
}

// Falls back in steps: the service name when there are no texts, then the text of the language
// asked for, then the first text in the map, which is the one with the lowest language number.
// With texts for 1033 and 1049, a request for 1031 gets the text for 1033.
HRESULT CMRService::get_DisplayName(std::int32_t language, Bstr* displayName)
{
    if (!displayName) return E_POINTER;
    std::lock_guard lock(lock_);
    // Tested before -1 is resolved, so a service without texts answers even when it has no
    // manager.
    if (data_.displayNames.empty()) {
        *displayName = data_.name;
        return S_OK;
    }
    if (language == -1)
        if (HRESULT hr = SystemLanguage(&language); Platform::FAILED(hr)) return hr;
    auto it = data_.displayNames.find(language);
    *displayName = it != data_.displayNames.end() ? it->second : data_.displayNames.begin()->second;
    return S_OK;
}

HRESULT CMRService::put_DisplayName(std::int32_t language, const Bstr& displayName)
{
    // Negative numbers never become keys, which keeps -1 free to mean the default language when
    // reading.
    if (language < 0) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    data_.displayNames[language] = displayName;
    return S_OK;
}

HRESULT CMRService::get_Description(std::int32_t language, Bstr* description)
{
    if (!description) return E_POINTER;
    std::lock_guard lock(lock_);
    if (language == -1)
        if (HRESULT hr = SystemLanguage(&language); Platform::FAILED(hr)) return hr;
    auto it = data_.descriptions.find(language);
    // Unlike a display name, a description has no substitute: a missing language is an error and
    // the output stays as it was.
    if (it == data_.descriptions.end()) return Platform::E_FAIL;
    *description = it->second;
    return S_OK;
}

HRESULT CMRService::put_Description(std::int32_t language, const Bstr& description)
{
    if (language < 0) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    data_.descriptions[language] = description;
    return S_OK;
}

HRESULT CMRService::get_DefaultItemsOnly(Platform::VARIANT_BOOL* defaultOnly)
{
    if (!defaultOnly) return E_POINTER;
    std::lock_guard lock(lock_);
    *defaultOnly = data_.defaultItemsOnly ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return S_OK;
}

HRESULT CMRService::put_DefaultItemsOnly(Platform::VARIANT_BOOL defaultOnly)
{
    std::lock_guard lock(lock_);
    // Any nonzero value counts as true and is read back as VARIANT_TRUE.
    data_.defaultItemsOnly = defaultOnly != 0;
    return S_OK;
}

HRESULT CMRService::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return SupportsErrorInfo(riid, IID_IMRService) ? S_OK : S_FALSE;
}

HRESULT CMRServices::get_Item(std::int32_t index, IMRService** service)
{
    if (!service || index < 0 || static_cast<std::size_t>(index) >= services_.size()) return E_INVALIDARG;
    *service = ComPtr<IMRService>(services_[static_cast<std::size_t>(index)]).Detach();
    return S_OK;
}

HRESULT CMRServices::get_Count(std::int32_t* count)
{
    if (!count) return E_POINTER;
    *count = static_cast<std::int32_t>(services_.size());
    return S_OK;
}

HRESULT CMRServices::get__NewEnum(Platform::IUnknown** enumerator)
{
    if (!enumerator) return E_POINTER;
    std::vector<Platform::Variant> items;
    for (const ComPtr<IMRService>& s : services_) {
        ComPtr<Platform::IDispatch> dispatch;
        // The variants carry dispatch pointers, so each service is asked for IDispatch first. One
        // refusal ends the call before an enumerator is made.
        if (HRESULT hr = s->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()); Platform::FAILED(hr)) return hr;
        items.emplace_back(dispatch.Get());
    }
    *enumerator = Platform::MakeEnumVariant(std::move(items)).Detach();
    return S_OK;
}

HRESULT CMRServices::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return SupportsErrorInfo(riid, IID_IMRServices) ? S_OK : S_FALSE;
}

} // namespace KELvo::PromptVault
