// The FlowStepVxml module: the VoiceXML action.
#include "Components/Common/Module/Module.h"
#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlPages.h"
#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlState.h"

namespace KELvo::Vxml {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AAVoiceXML, Platform::CreatorOf<CAAVoiceXML>, RegistryScript<208>},
};

class CFlowStepVxmlModule : public CModule {
public:
    using CModule::CModule;
    // The state module is set last, once the base is up and the views are installed. Term goes the
    // other way and clears the pointer before the base shuts down.
    void Init() override
    {
        CModule::Init();
        InstallVoiceXmlPages();
        FlowStep::SetStateModule(this);
    }
    void Term() override
    {
        FlowStep::SetStateModule(nullptr);
        CModule::Term();
    }
};

// constinit forces constant initialisation, so the module object does not depend on the order of
// dynamic initialisers.
constinit CFlowStepVxmlModule g_module(kObjects);

} // namespace

} // namespace KELvo::Vxml

KELVO_MODULE(KELvo::Vxml::g_module)
