// The campaign manager's module: the catalogue of campaigns and the facade factory, which
// its registration lists below the DeskGate key for the facade engine.
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Acd/Outbound/CampaignPlanner/OcmFacade.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"

namespace KELvo::Outbound::Planner {

namespace {

class CCampaignPlannerModule final : public CModule {
public:
    constexpr explicit CCampaignPlannerModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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
    {&ClassInfo_CampaignManager, &CCampaignManager::Create, RegistryScript<101>},
    {&ClassInfo_OCMFacadeFactory, Platform::CreatorOf<COcmFacadeFactory>, RegistryScript<102>},
};

constinit CCampaignPlannerModule g_module(kObjects);

} // namespace

} // namespace KELvo::Outbound::Planner

KELVO_MODULE(KELvo::Outbound::Planner::g_module)
