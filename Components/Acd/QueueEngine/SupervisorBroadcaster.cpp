/*
 * Walks a list of bare pointers in registration order, one Fire call per point. The list holds no
 * references, so a point must unregister before it dies. The mutex is not recursive, so a point
 * must not register or unregister from inside a Fire call.
 */
#include "Components/Acd/QueueEngine/SupervisorBroadcaster.h"

#include <algorithm>

namespace KELvo::Acd {

void CSupervisorBroadcaster::Register(ISupervisorEventPoint* point)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_points.push_back(point);
}

// Waits for a walk under way, so the removed entry gets no call after this returns; an unknown
// point changes nothing.
void CSupervisorBroadcaster::Unregister(ISupervisorEventPoint* point)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find(m_points.begin(), m_points.end(), point);
    if (it != m_points.end())
        m_points.erase(it);
}

void CSupervisorBroadcaster::OnAgentCreated(Platform::IUnknown* agent)
{
    Broadcast([&](ISupervisorEventPoint& p) { p.FireAgentCreated(agent); });
}

void CSupervisorBroadcaster::OnAgentDeleted(Platform::IUnknown* agent)
{
    Broadcast([&](ISupervisorEventPoint& p) { p.FireAgentDeleted(agent); });
}

void CSupervisorBroadcaster::OnQueueCreated(Platform::IUnknown* queue)
{
    Broadcast([&](ISupervisorEventPoint& p) { p.FireQueueCreated(queue); });
}

void CSupervisorBroadcaster::OnQueueDeleted(Platform::IUnknown* queue)
{
    Broadcast([&](ISupervisorEventPoint& p) { p.FireQueueDeleted(queue); });
}

} // namespace KELvo::Acd
