// The pages library of the call-center actions: the views (pictures, pages and what the pages
// exchange with their state) of every state class of FlowStepQueueStates. The module installs
// them when it starts; a program that shows the pages without the module (the pages' tests)
// installs them itself.
#pragma once

namespace KELvo::Queue {

// Installs the views of every state class; a second call changes nothing.
void InstallFlowStepQueuePages();

// The views of one file's classes each.
void InstallAgentPages();
void InstallCallbackPages();
void InstallDirectConnectionPages();
void InstallIvrActivityPages();
void InstallLeaveVoiceMailPages();
void InstallPersonalGreeterPages();
void InstallPlayWaitTimePages();
void InstallQueueChangerPages();
void InstallQueueWaitingPages();
void InstallWaitOnHoldPages();
void InstallWaitOutboundPages();

} // namespace KELvo::Queue
