#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHold.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

namespace KELvo::Queue {

Bstr CAAWaitOnHold::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return QueueString(IDS_Q_WAIT_ON_HOLD);
    if (n == 0) return QueueString(IDS_Q_ON_DEFAULT);
    return Bstr();
}

void CAAWaitOnHold::WriteValues(CNamedValues& values) const
{
    values.PutInt(u"Timeout", Timeout, 1000);
    values.PutInt(u"Treatment", Treatment);
}

void CAAWaitOnHold::ReadValues(const CNamedValues& values)
{
    Timeout = values.GetInt(u"Timeout", 60, 1000);
    Treatment = values.GetInt(u"Treatment", kMusic);
}

} // namespace KELvo::Queue
