/*
 * Installs the views of the nine state classes, one call per class; CFlowStepModule::Init runs it
 * before SetStateModule.
 */
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"

namespace KELvo::FlowStep {

void InstallFlowStepPages()
{
    InstallAnswerPages();
    InstallDisconnectPages();
    InstallExtDialerPages();
    InstallGroupHunterPages();
    InstallLanguagePages();
    InstallMenuPages();
    InstallPlayerPages();
    InstallRouterPages();
    InstallTransferPages();
}

} // namespace KELvo::FlowStep
