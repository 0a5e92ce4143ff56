#include "Components/Orb/OrbModule.h"

#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/ConfigEventProxy.h"
#include "Components/Orb/ServiceLocator.h"
#include "Components/Orb/SupportHelpers.h"

namespace KELvo::Orb {

namespace {

// The class object of the configuration event proxy keeps its one instance; the module's
// entry hands its creations to it.
HRESULT CreateConfigEventProxy(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    static const ComPtr<Platform::IClassFactory> factory = MakeConfigEventProxyFactory();
    return factory->CreateInstance(outer, riid, ppv);
}

class COrbModule final : public CModule {
public:
    using CModule::CModule;

protected:
    // The manager's scripts name the suite's own key with fixed texts, whatever the version.
    std::vector<RegistryReplacement> MakeRegistryReplacements(std::span<const unsigned>) override
    {
        return ManagerRegistryReplacements(Path());
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_ActiveObjectManager, &CActiveObjectManager::Create, RegistryScript<101>,
     Platform::FactoryKind::SharedInstance},
    {&ClassInfo_ConfigEventProxy, &CreateConfigEventProxy, RegistryScript<208>, Platform::FactoryKind::Singleton},
    // Its creator keeps the one shared instance itself.
    {&ClassInfo_ServiceLocator, &CreateServiceLocator, RegistryScript<209>},
};

constinit COrbModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

} // namespace KELvo::Orb
