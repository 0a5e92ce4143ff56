/*
 * Gives the action its name and checks its script path, writing a message only for a negative
 * transition number whose path fails the check.
 */
#include "Components/ScenarioEditor/FlowStepScript/ScriptState.h"

#include "Components/ScenarioEditor/FlowStepScript/FlowStepScriptStrings.h"

namespace KELvo::Script {

unsigned CAAScripting::ActionNameId() const { return IDS_SC_SCRIPT; }

void CAAScripting::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n >= 0) return;
    if (const unsigned id = FlowStep::CheckScriptPath(ScriptFile, FlowStep::ScriptPathCheck::Exists))
        *text = LoadModuleString(id);
}

} // namespace KELvo::Script
