// The pages library of the plain auto-attendant actions: the views (pictures, pages and
// what the pages exchange with their state) of every state class of FlowStepStates.
// The module installs them when it starts; a program that shows the pages without the
// module (the pages' tests) installs them itself.
#pragma once

namespace KELvo::FlowStep {

// Installs the views of every state class; a second call changes nothing.
void InstallFlowStepPages();

// The views of one class each.
void InstallAnswerPages();
void InstallDisconnectPages();
void InstallExtDialerPages();
void InstallGroupHunterPages();
void InstallLanguagePages();
void InstallMenuPages();
void InstallPlayerPages();
void InstallRouterPages();
void InstallTransferPages();

} // namespace KELvo::FlowStep
