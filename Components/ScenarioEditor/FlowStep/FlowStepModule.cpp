// The FlowStep module: the auto-attendant state classes, registered in the order the editor's
// installations have always had them (Disconnect, Transfer, Menu, Player, Router, Extension
// Dialer, Group Hunter, Language Switcher, Answer), so the category's name written last stays.
#include "Components/Common/Module/Module.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/DisconnectState.h"
#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/GroupHunterState.h"
#include "Components/ScenarioEditor/FlowStep/LanguageState.h"
#include "Components/ScenarioEditor/FlowStep/MenuState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/RouterState.h"
#include "Components/ScenarioEditor/FlowStep/TransferState.h"

namespace KELvo::FlowStep {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AADisconnect, Platform::CreatorOf<CAADisconnect>, RegistryScript<101>},
    {&ClassInfo_AATransfer, Platform::CreatorOf<CAATransfer>, RegistryScript<102>},
    {&ClassInfo_AAMenu, Platform::CreatorOf<CAAMenu>, RegistryScript<103>},
    {&ClassInfo_AAPlayer, Platform::CreatorOf<CAAPlayer>, RegistryScript<104>},
    {&ClassInfo_AARouter, Platform::CreatorOf<CAARouter>, RegistryScript<105>},
    {&ClassInfo_AAExtDialer, Platform::CreatorOf<CAAExtDialer>, RegistryScript<106>},
    {&ClassInfo_AAGroupHunter, Platform::CreatorOf<CAAGroupHunter>, RegistryScript<107>},
    {&ClassInfo_AALanguage, Platform::CreatorOf<CAALanguage>, RegistryScript<108>},
    {&ClassInfo_AAAnswer, Platform::CreatorOf<CAAAnswer>, RegistryScript<109>},
};

class CFlowStepModule : public CModule {
public:
    using CModule::CModule;
    void Init() override
    {
        CModule::Init();
        // The states of this module show their pages: the views go in before any state is made.
        InstallFlowStepPages();
        SetStateModule(this);
    }
    void Term() override
    {
        SetStateModule(nullptr);
        CModule::Term();
    }
};

constinit CFlowStepModule g_module(kObjects);

} // namespace

} // namespace KELvo::FlowStep

KELVO_MODULE(KELvo::FlowStep::g_module)
