// The SettingsKit module: its creatable classes (the toolkit's root and the two address
// groups), registered with the suite's component category and the AppID their clients may
// name. Clients load the module in process.
#include "Components/Common/Module/Module.h"
#include "Components/Configuration/SettingsKit/CtkAddressGroups.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"

namespace KELvo {

namespace {

constexpr unsigned kCategoriesScript = 100;

class CSettingsKitModule final : public CModule {
public:
    constexpr explicit CSettingsKitModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
    }

    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }

    // The suite's category first; it stays when the module is unregistered, since other
    // modules' classes name it too.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = UpdateRegistryFromResourceD(kCategoriesScript, true); Platform::FAILED(hr)) return hr;
        return CModule::RegisterServer();
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_SettingsKit, Platform::CreatorOf<CSettingsKit>, RegistryScript<101>},
    {&ClassInfo_CtkSwitchboardAddressPrefix, Platform::CreatorOf<CtkAddressPrefixObject>, RegistryScript<102>},
    {&ClassInfo_CtkSwitchboardAddressRange, Platform::CreatorOf<CtkAddressRangeObject>, RegistryScript<103>},
};

constinit CSettingsKitModule g_module(kObjects);

} // namespace

} // namespace KELvo

KELVO_MODULE(KELvo::g_module)
