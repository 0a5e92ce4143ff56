// The pages' program shows the states' pages without loading the module: it installs their
// views before the first test makes a state.
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"

namespace {

[[maybe_unused]] const bool g_pages = (KELvo::Queue::InstallFlowStepQueuePages(), true);

} // namespace
