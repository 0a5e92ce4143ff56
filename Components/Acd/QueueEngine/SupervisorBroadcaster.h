// Tells every open supervisor session of created and deleted queues and agents: the list of
// their notification points, each of which only posts the news to its sinks, so the walk
// under the list's lock is short. Lock order: an object's lock may be held when a broadcast
// starts; the list's lock is held while a supervisor session's point takes its own.
#pragma once
#include "Platform/Com/Unknown.h"

#include <mutex>
#include <vector>

namespace KELvo::Acd {

// The supervisor session's side: fires the news to the session's sinks.
class ISupervisorEventPoint {
public:
    virtual void FireAgentCreated(Platform::IUnknown* agent) = 0;
    virtual void FireAgentDeleted(Platform::IUnknown* agent) = 0;
    virtual void FireQueueCreated(Platform::IUnknown* queue) = 0;
    virtual void FireQueueDeleted(Platform::IUnknown* queue) = 0;

protected:
    ~ISupervisorEventPoint() = default;
};

class CSupervisorBroadcaster {
public:
    void Register(ISupervisorEventPoint* point);
    // Removes the first entry of the point.
    void Unregister(ISupervisorEventPoint* point);

    void OnAgentCreated(Platform::IUnknown* agent);
    void OnAgentDeleted(Platform::IUnknown* agent);
    void OnQueueCreated(Platform::IUnknown* queue);
    void OnQueueDeleted(Platform::IUnknown* queue);

private:
    template <class F>
    void Broadcast(F&& fire)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (ISupervisorEventPoint* point : m_points)
            fire(*point);
    }

    std::mutex m_lock;
    std::vector<ISupervisorEventPoint*> m_points;
};

} // namespace KELvo::Acd
