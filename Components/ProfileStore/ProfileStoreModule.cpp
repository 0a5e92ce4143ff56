// The ProfileStore module: its one class, PropertiesManager, the event source "User
// Properties Database" registered and removed with it, and the settings of the database
// taken from the configuration store.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/ProfileStore/DatabaseSettings.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/ProfileStore/PropertiesManager.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::ProfileStore {

namespace {

constexpr std::uint32_t kDisplayNameId = 0x00000001u;
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information

class CProfileStoreModule final : public CModule {
public:
    constexpr explicit CProfileStoreModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
        SetPropertyDatabaseSettingsFactory(&MakeConfigurationSettings);
    }

    void Term() override
    {
        SetPropertyDatabaseSettingsFactory(nullptr);
        SetLockingModule(nullptr);
        CModule::Term();
    }

    // The event source first, then the class's keys and categories.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = RegisterModuleEventSource(Path(), SourceName(), kDisplayNameId, kTypesSupported, 0, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    // The class's keys and categories, then the event source; the first failure.
    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(SourceName());
    }

protected:
    // The script names no application id.
    std::vector<RegistryReplacement> MakeRegistryReplacements(std::span<const unsigned> stringIds) override
    {
        auto replacements = CModule::MakeRegistryReplacements(stringIds);
        replacements.push_back({"APPID", ""});
        return replacements;
    }

private:
    static std::u16string SourceName() { return Platform::Utf8ToUtf16(kEventSourceName); }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_PropertiesManager, Platform::CreatorOf<CPropertiesManager>, RegistryScript<102>},
};

constinit CProfileStoreModule g_module(kObjects);

} // namespace

} // namespace KELvo::ProfileStore

KELVO_MODULE(KELvo::ProfileStore::g_module)
