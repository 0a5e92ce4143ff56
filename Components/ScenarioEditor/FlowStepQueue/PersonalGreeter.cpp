/*
 * Supplies the action's own display name for a negative item number; numbers from 0 up get an
 * empty string.
 */
#include "Components/ScenarioEditor/FlowStepQueue/PersonalGreeter.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

namespace KELvo::Queue {

Bstr CPersonalGreeter::GetHardDisplayName(std::int32_t n)
{
    return n < 0 ? QueueString(IDS_Q_PERSONAL) : Bstr();
}

HRESULT CPersonalGreeter::CreatePages(Platform::IUnknown*, std::int32_t) { return Platform::E_UNEXPECTED; }

} // namespace KELvo::Queue
