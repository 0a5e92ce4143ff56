/*
 * Offers a fixed list of identity texts by count, index, enumeration and membership, and as blocks
 * of GUIDs. The list is const from construction on, so the methods read it without a lock.
 */
#include "Components/Configuration/SettingsStore/ConfigIdentities.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsStore/SettingsStoreModule.h"
#include "Platform/Com/Enum.h"

namespace KELvo::SettingsStore {

CConfigIdentities::CConfigIdentities(std::vector<std::u16string> ids) : serverLock_(Module()), ids_(std::move(ids)) {}

HRESULT CConfigIdentities::get_Count(std::int32_t* count)
{
    if (!count) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *count = static_cast<std::int32_t>(ids_.size());
    return Platform::S_OK;
}

HRESULT CConfigIdentities::get_Item(const Platform::Variant& index, Platform::Bstr* id)
{
    return Platform::ComBoundary([&] {
        if (!id) ThrowComError(Platform::E_INVALIDARG);
        Platform::Variant value;
        // After dereferencing, only a 32-bit integer is taken as an index; a 16-bit one or a
        // string gives E_NOTIMPL.
        if (Platform::FAILED(index.Dereference(&value)) || value.Type() != Platform::VT_I4)
            ThrowComError(Platform::E_NOTIMPL);
        const std::int32_t i = value.I4();
        // Indexes start at zero: with three identities, 0 to 2 are valid and 3 is E_INVALIDARG.
        if (i < 0 || static_cast<std::size_t>(i) >= ids_.size()) ThrowComError(Platform::E_INVALIDARG);
        *id = Platform::Bstr(ids_[static_cast<std::size_t>(i)]);
    });
}

HRESULT CConfigIdentities::get__NewEnum(Platform::IUnknown** items)
{
    return Platform::ComBoundary([&] {
        if (!items) ThrowComError(Platform::E_INVALIDARG);
        // The enumerator gets copies of the texts, so it does not depend on this collection
        // staying alive.
        std::vector<Platform::Variant> values;
        for (const std::u16string& id : ids_)
            values.emplace_back(Platform::Bstr(id));
        *items = Platform::ComPtr<Platform::IUnknown>(Platform::MakeEnumVariant(std::move(values))).Detach();
    });
}

HRESULT CConfigIdentities::Exists(const Platform::Bstr& id, Platform::VARIANT_BOOL* exists)
{
    if (!exists) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    bool found = false;
    // The texts are compared exactly; id is not normalised first, so its case matters.
    for (const std::u16string& own : ids_)
        found = found || own == id.View();
    *exists = found ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CConfigIdentities::GetItems(std::int32_t begin, std::int32_t count, Platform::GUID* ids,
                                    std::int32_t* fetched)
{
    std::int32_t n = 0;
    // With five identities, begin 3 and count 4, entries 3 and 4 are converted, *fetched is 2 and
    // the result S_FALSE. A negative begin converts nothing.
    for (std::int32_t i = begin; begin >= 0 && n < count && static_cast<std::size_t>(i) < ids_.size(); ++i, ++n) {
        ids[n] = Platform::GUID_NULL;
        Platform::GuidFromString(ids_[static_cast<std::size_t>(i)], &ids[n]);
    }
    if (fetched) *fetched = n;
    return n == count ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::SettingsStore
