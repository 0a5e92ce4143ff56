// What the root object hears from its supervisor sink and from the agent trackers, one
// operation per change of the picture. Calls arrive on the distributor's notification
// threads; the root takes its own lock inside them.
#pragma once
#include "Components/Acd/AgentDesk/ClientDataXml.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <cstdint>
#include <string>

namespace KELvo::Acd::Desk {

class CCallCenterAgentTracker;

class ICallCenterListener {
public:
    virtual void AgentReady(const std::u16string& login, CCallCenterAgentTracker* tracker) = 0;
    virtual void AgentSessionCreated(const std::u16string& login, const SessionRecord& session) = 0;
    virtual void AgentSessionClosed(const std::u16string& login, const std::u16string& sessionId) = 0;
    virtual void AgentSessionAvailability(const std::u16string& login, const std::u16string& sessionId,
                                          bool available) = 0;
    virtual void AgentSessionAddress(const std::u16string& login, const std::u16string& sessionId,
                                     const std::u16string& address) = 0;
    virtual void AgentJoinedQueue(const std::u16string& login, const std::u16string& queueId) = 0;
    virtual void AgentLeftQueue(const std::u16string& login, const std::u16string& queueId) = 0;
    virtual void AgentStatus(const std::u16string& login, std::int32_t state) = 0;
    virtual void QueueCreated(const QueueRecord& queue) = 0;
    virtual void QueueChanged(const QueueRecord& queue) = 0;
    virtual void QueueDeleted(const std::u16string& queueId) = 0;
    virtual void AgentAnnounced(const std::u16string& login) = 0;
    virtual void AgentDeleted(const std::u16string& login) = 0;
    virtual IACDConnection* Connection() = 0;

protected:
    ~ICallCenterListener() = default;
};

} // namespace KELvo::Acd::Desk
