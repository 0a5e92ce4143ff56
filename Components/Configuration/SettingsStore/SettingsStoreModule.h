// The SettingsStore module object: the skeleton's module with the store's event source
// registered and removed together with its classes.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::SettingsStore {

class CSettingsStoreModule final : public CModule {
public:
    constexpr explicit CSettingsStoreModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    // The classes' keys and categories, then the event source through the registrar,
    // whose result is the result.
    HRESULT RegisterServer() override;
    // The classes' keys and categories, then the event source; the first failure.
    HRESULT UnregisterServer() override;
};

// The one module object: objects hold their server locks on it.
CSettingsStoreModule& Module();

} // namespace KELvo::SettingsStore
