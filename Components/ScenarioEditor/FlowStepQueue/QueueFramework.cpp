/*
 * Fetches a Bstr for a string id from the module's string loader.
 */
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

#include "Components/Common/Module/ModuleStrings.h"

namespace KELvo::Queue {

Bstr QueueString(unsigned id) { return LoadModuleString(id); }

} // namespace KELvo::Queue
