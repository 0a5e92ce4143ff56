/*
 * Installs the views of all the call-center actions by calling each group's installer in turn; a
 * new group needs its call added here.
 */
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"

namespace KELvo::Queue {

void InstallFlowStepQueuePages()
{
    InstallAgentPages();
    InstallCallbackPages();
    InstallDirectConnectionPages();
    InstallIvrActivityPages();
    InstallLeaveVoiceMailPages();
    InstallPersonalGreeterPages();
    InstallPlayWaitTimePages();
    InstallQueueChangerPages();
    InstallQueueWaitingPages();
    InstallWaitOnHoldPages();
    InstallWaitOutboundPages();
}

} // namespace KELvo::Queue
