// The FlowStepUnknown module: the placeholder state alone, with its pages.
#include "Components/Common/Module/Module.h"
#include "Components/ScenarioEditor/FlowStepUnknown/FlowStepUnknown.h"
#include "Components/ScenarioEditor/FlowStepUnknown/UnknownPages.h"
#include "Components/ScenarioEditor/FlowStepUnknown/UnknownState.h"

namespace KELvo::Unknown {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AAUnknown, Platform::CreatorOf<CAAUnknown>, RegistryScript<204>},
};

class CFlowStepUnknownModule : public CModule {
public:
    using CModule::CModule;
    void Init() override
    {
        CModule::Init();
        // The views go in before any state is made.
        InstallUnknownPages();
        FlowStep::SetStateModule(this);
    }
    void Term() override
    {
        FlowStep::SetStateModule(nullptr);
        CModule::Term();
    }
};

constinit CFlowStepUnknownModule g_module(kObjects);

} // namespace

} // namespace KELvo::Unknown

KELVO_MODULE(KELvo::Unknown::g_module)
