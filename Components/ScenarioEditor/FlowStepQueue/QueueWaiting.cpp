#include "Components/ScenarioEditor/FlowStepQueue/QueueWaiting.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

namespace KELvo::Queue {

Bstr CStartWaitInQueue::GetHardDisplayName(std::int32_t n)
{
    static constexpr unsigned kNames[] = {IDS_Q_CONNECTING_TO_AGENT, IDS_Q_AGENTS_BUSY, IDS_Q_NO_LOGGED_AGENTS,
                                          IDS_Q_LIMIT_REACHED};
    if (n < 0) return QueueString(IDS_Q_START_WAITING);
    if (n < 4) return QueueString(kNames[n]);
    return Bstr();
}

void CStartWaitInQueue::WriteValues(CNamedValues& values) const
{
    values.PutInt(u"WaitingCallsLimit", WaitingCallsLimit);
    values.PutInt(u"AgentsLimit", AgentsLimit);
    values.PutInt(u"Priority", Priority);
    values.PutInt(u"NoAnswerTimeout", NoAnswerTimeout);
    values.PutInt(u"SetNoAnswerStatus", SetNoAnswerStatus);
    values.PutInt(u"WrapupTimeout", WrapupTimeout);
}

void CStartWaitInQueue::ReadValues(const CNamedValues& values)
{
    const CWaitingSettings d;
    WaitingCallsLimit = values.GetInt(u"WaitingCallsLimit", d.WaitingCallsLimit);
    AgentsLimit = values.GetInt(u"AgentsLimit", d.AgentsLimit);
    Priority = values.GetInt(u"Priority", d.Priority);
    NoAnswerTimeout = values.GetInt(u"NoAnswerTimeout", d.NoAnswerTimeout);
    SetNoAnswerStatus = values.GetInt(u"SetNoAnswerStatus", d.SetNoAnswerStatus);
    WrapupTimeout = values.GetInt(u"WrapupTimeout", d.WrapupTimeout);
}

Bstr CStopWaitInQueue::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return QueueString(IDS_Q_STOP_WAITING);
    if (n == 0) return QueueString(IDS_Q_ON_DEFAULT);
    return Bstr();
}

} // namespace KELvo::Queue
