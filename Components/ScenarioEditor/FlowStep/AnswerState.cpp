/*
 * Gives the Answer action its service moniker and its built-in display names.
 */
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"

namespace KELvo::FlowStep {

CAAAnswer::CAAAnswer() = default;

Bstr CAAAnswer::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{5A0F3A29-FCBC-49b8-BCCC-1C2BF659EA82}"); }

// Negative n names the action, 0 its one transition; anything higher gives an empty string.
Bstr CAAAnswer::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_ANSWER);
    if (n == 0) return LoadModuleString(IDS_ON_DEFAULT);
    return Bstr();
}

} // namespace KELvo::FlowStep
