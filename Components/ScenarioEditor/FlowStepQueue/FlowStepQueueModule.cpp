// The FlowStepQueue module: the call-center actions, registered in the order the editor's
// installations have always had them, with their pages installed when it starts.
#include "Components/Common/Module/Module.h"
#include "Components/ScenarioEditor/FlowStepQueue/AgentStates.h"
#include "Components/ScenarioEditor/FlowStepQueue/Callback.h"
#include "Components/ScenarioEditor/FlowStepQueue/DirectConnection.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/IvrActivity.h"
#include "Components/ScenarioEditor/FlowStepQueue/LeaveVoiceMail.h"
#include "Components/ScenarioEditor/FlowStepQueue/PersonalGreeter.h"
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTime.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueChanger.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueClasses.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueWaiting.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHold.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOutbound.h"

namespace KELvo::Queue {

namespace {

// Each row joins a class's info, the function that creates its object and its registry script,
// picked by number at compile time. A row makes a class known to the module but gives it no pages;
// those come from InstallFlowStepQueuePages, so a new action needs both.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AAACD, Platform::CreatorOf<CAAACD>, RegistryScript<241>},
    {&ClassInfo_AAWaitOnHold, Platform::CreatorOf<CAAWaitOnHold>, RegistryScript<243>},
    {&ClassInfo_StartWaitingInQueue, Platform::CreatorOf<CStartWaitInQueue>, RegistryScript<657>},
    {&ClassInfo_StopWaitingInQueue, Platform::CreatorOf<CStopWaitInQueue>, RegistryScript<690>},
    {&ClassInfo_RegisterAgent, Platform::CreatorOf<CRegisterAgent>, RegistryScript<666>},
    {&ClassInfo_ChangeAgentStatus, Platform::CreatorOf<CChangeStatus>, RegistryScript<672>},
    {&ClassInfo_AAWaitOutboundConnection, Platform::CreatorOf<CAAWaitOutboundConnection>, RegistryScript<702>},
    {&ClassInfo_AAPlayWaitTime, Platform::CreatorOf<CAAPlayWaitTime>, RegistryScript<705>},
    {&ClassInfo_AACallback, Platform::CreatorOf<CAACallback>, RegistryScript<708>},
    {&ClassInfo_LeaveVoiceMail, Platform::CreatorOf<CLeaveVoiceMail>, RegistryScript<692>},
    {&ClassInfo_DirectConnection, Platform::CreatorOf<CACDDirectConnection>, RegistryScript<704>},
    {&ClassInfo_PersonalGreeter, Platform::CreatorOf<CPersonalGreeter>, RegistryScript<714>},
    {&ClassInfo_ReportKelvoIVRActivity, Platform::CreatorOf<CReportIVRActivity>, RegistryScript<720>},
};

class CFlowStepQueueModule : public CModule {
public:
    using CModule::CModule;
    void Init() override
    {
        // The base class starts first; the pages and the state module are added on top of it.
        CModule::Init();
        InstallFlowStepQueuePages();
        FlowStep::SetStateModule(this);
    }
    void Term() override
    {
        // Undoes Init in reverse: the pointer to this module is withdrawn before the base class
        // shuts down, so the state code is not left pointing at a module that has ended.
        FlowStep::SetStateModule(nullptr);
        CModule::Term();
    }
};

// constinit makes the compiler refuse any start-up code for this object, so it is ready before
// dynamic initialization runs. A member or table entry that needs run-time construction would
// therefore not compile.
constinit CFlowStepQueueModule g_module(kObjects);

} // namespace

} // namespace KELvo::Queue

// Stands outside the namespaces, hence the full name. g_module sits in an unnamed namespace, so
// this line has to stay in the same source file.
KELVO_MODULE(KELvo::Queue::g_module)
