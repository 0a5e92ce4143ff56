// The blocks that start and stop a queued caller's wait: the start sets the priority, makes
// the session available and tells by its branch whether an agent took the caller at once,
// the caller waits, the queue has no usable agent or the caller stands beyond the limit.
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"

namespace KELvo::Acd::Blocks {

namespace {
// An absent parameter reads as 0; a value that does not convert fails the run.
std::int32_t LongParam(Platform::IDispatch* params, const char16_t* name)
{
    std::int32_t value = 0;
    Check(ReadInt32Param(params, name, value));
    return value;
}
} // namespace

std::int32_t CStartWaitInQueue::LoadConfig(IConfigObjectReader*)
{
    connection = OpenConnection();
    std::int32_t id = 0;
    if (Platform::FAILED(connection->RegisterCustomState(Bstr(u"Logoff"), ACDObjectsType_Agent, Bstr(), &id))) id = 0;
    logoffState = id;
    return 1;
}

std::int32_t CStartWaitInQueueRun::Execute(IDispatchEx*, IDispatchEx* context, IDispatchEx* params, IEventObject*)
{
    const std::int32_t waitingLimit = LongParam(params, u"WaitingCallsLimit");
    LongParam(params, u"AgentsLimit"); // read and checked, though no rule uses it
    const std::int32_t priority = LongParam(params, u"Priority");
    ComPtr<IACDCustomerSession> session = ReadQueueItem(context);
    Check(session->put_RelativePriority(priority));
    ComPtr<IACDQueue> queue;
    Check(session->get_Queue(queue.Put()));
    if (!queue) ThrowComError(Platform::E_POINTER);
    ComPtr<IACDSessionManager> manager;
    Check(session->QueryInterface(IACDSessionManager::iid, manager.PutVoid()));
    const HRESULT available = manager->SetAvailableForDistribution(Platform::VARIANT_TRUE);
    ComPtr<IACDAgentCollection> agents;
    Check(queue->get_Agents(agents.Put()));
    std::int32_t count = 0;
    Check(agents->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDAgent> agent;
        std::int32_t state = 0;
        if (Platform::FAILED(agents->get_Item(i, agent.Put())) || !agent || Platform::FAILED(agent->get_State(&state)) ||
            state == TheBlock().logoffState)
            continue;
        std::int32_t position = 0;
        if (waitingLimit != 0 && Platform::SUCCEEDED(session->get_Position(&position)) && position > waitingLimit)
            return 3;
        Check(available);
        return available == Platform::S_FALSE ? 0 : 1;
    }
    return 2;
}

std::int32_t CStopWaitInQueue::LoadConfig(IConfigObjectReader*)
{
    connection = OpenConnection();
    return 1;
}

std::int32_t CStopWaitInQueueRun::Execute(IDispatchEx*, IDispatchEx* context, IDispatchEx*, IEventObject*)
{
    ComPtr<IACDCustomerSession> session = ReadQueueItem(context);
    ComPtr<IACDSessionManager> manager;
    Check(session->QueryInterface(IACDSessionManager::iid, manager.PutVoid()));
    Check(manager->SetAvailableForDistribution(Platform::VARIANT_FALSE));
    return 0;
}

} // namespace KELvo::Acd::Blocks
