// The views of the script action: its pictures and pages (FlowStep/ScriptFilePages.h), with
// the help topics of this module. The module installs them when it starts; the pages' tests
// install them themselves.
#pragma once

namespace KELvo::Script {

// A second call changes nothing.
void InstallScriptPages();

} // namespace KELvo::Script
