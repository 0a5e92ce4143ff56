// The FlowStep2 module: the record, PIN authentication and mark-for-recording actions.
#include "Components/Common/Module/Module.h"
#include "Components/ScenarioEditor/FlowStep2/ExtraPages.h"
#include "Components/ScenarioEditor/FlowStep2/ExtraStates.h"

namespace KELvo::FlowStep2 {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AARecord, Platform::CreatorOf<CAARecord>, RegistryScript<208>},
    {&ClassInfo_AAAuthPIN, Platform::CreatorOf<CAAAuthPIN>, RegistryScript<214>},
    {&ClassInfo_MarkForRecord, Platform::CreatorOf<CMarkForRecord>, RegistryScript<218>},
};

class CFlowStep2Module : public CModule {
public:
    using CModule::CModule;
    void Init() override
    {
        CModule::Init();
        InstallFlowStep2Pages();
        FlowStep::SetStateModule(this);
    }
    void Term() override
    {
        FlowStep::SetStateModule(nullptr);
        CModule::Term();
    }
};

constinit CFlowStep2Module g_module(kObjects);

} // namespace

} // namespace KELvo::FlowStep2

KELVO_MODULE(KELvo::FlowStep2::g_module)
