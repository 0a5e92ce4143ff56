// The FlowStepScript module: the script action.
#include "Components/Common/Module/Module.h"
#include "Components/ScenarioEditor/FlowStepScript/ScriptPages.h"
#include "Components/ScenarioEditor/FlowStepScript/ScriptState.h"

namespace KELvo::Script {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AAScripting, Platform::CreatorOf<CAAScripting>, RegistryScript<208>},
};

class CFlowStepScriptModule : public CModule {
public:
    using CModule::CModule;
    void Init() override
    {
        // The base starts first and ends last. Term takes this module back out of the FlowStep
        // code before the base shuts down, so that code never holds a module that has already
        // ended.
        CModule::Init();
        InstallScriptPages();
        FlowStep::SetStateModule(this);
    }
    void Term() override
    {
        FlowStep::SetStateModule(nullptr);
        CModule::Term();
    }
};

// constinit has the module built at compile time, so it does not depend on the order of static
// initialisation.
constinit CFlowStepScriptModule g_module(kObjects);

} // namespace

} // namespace KELvo::Script

KELVO_MODULE(KELvo::Script::g_module)
