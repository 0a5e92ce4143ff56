// A collection of object identities (class ConfigIdentities): the created, changed and
// deleted lists a commit hands its listeners, and the parents of an object. A snapshot,
// made once and never changed.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Configuration/StoreData/StoreSession.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <string>
#include <vector>

namespace KELvo::SettingsStore {

using Platform::HRESULT;

class CConfigIdentities final
    : public Platform::ComObject<CConfigIdentities, Platform::DispatchImpl<IConfigIdentities>,
                                 Platform::Via<Platform::IDispatch, IConfigIdentities>> {
public:
    static constexpr bool aggregatable = false;

    explicit CConfigIdentities(std::vector<std::u16string> ids);
    explicit CConfigIdentities(const ConfigStore::IdentitySet& ids)
        : CConfigIdentities(std::vector<std::u16string>(ids.begin(), ids.end()))
    {
    }

    // IConfigIdentities
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get_Item(const Platform::Variant& index, Platform::Bstr* id) override;
    HRESULT get__NewEnum(Platform::IUnknown** items) override;
    HRESULT Exists(const Platform::Bstr& id, Platform::VARIANT_BOOL* exists) override;

    // Converts the identities from `begin` on, at most `count` of them and not past the end,
    // into ids; *fetched is how many were converted. S_FALSE when fewer than `count`. An
    // identity that is not a GUID text is stored as GUID_NULL.
    HRESULT GetItems(std::int32_t begin, std::int32_t count, Platform::GUID* ids, std::int32_t* fetched) override;

private:
    Platform::ServerLock serverLock_;
    const std::vector<std::u16string> ids_;
};

} // namespace KELvo::SettingsStore
