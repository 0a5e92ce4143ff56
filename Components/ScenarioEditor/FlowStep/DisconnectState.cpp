/*
 * Gives the Disconnect state its built-in display name: a module string for negative n, otherwise
 * an empty string.
 */
#include "Components/ScenarioEditor/FlowStep/DisconnectState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"

namespace KELvo::FlowStep {

CAADisconnect::CAADisconnect() = default;

Bstr CAADisconnect::GetHardDisplayName(std::int32_t n)
{
    return n < 0 ? LoadModuleString(IDS_DISCONNECT) : Bstr();
}

} // namespace KELvo::FlowStep
