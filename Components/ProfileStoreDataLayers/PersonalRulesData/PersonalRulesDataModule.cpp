// The module's entry points: the data manager's class object (one instance for the process)
// and its registration.
#include "Components/Common/Module/Module.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataManager.h"
#include "Components/Common/Module/ModuleLock.h"

namespace KELvo::PersonalRules {

namespace {

class CPersonalRulesDataModule final : public CModule {
public:
    constexpr explicit CPersonalRulesDataModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_DataManager, &CreateDataManager, RegistryScript<101>, Platform::FactoryKind::Singleton},
};

constinit CPersonalRulesDataModule g_module(kObjects);

} // namespace

} // namespace KELvo::PersonalRules

KELVO_MODULE(KELvo::PersonalRules::g_module)
