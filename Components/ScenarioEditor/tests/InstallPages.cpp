// The pages' program shows the states' pages without loading the module: it installs their
// views before the first test makes a state.
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"

namespace {

[[maybe_unused]] const bool g_pages = (KELvo::FlowStep::InstallFlowStepPages(), true);

} // namespace
