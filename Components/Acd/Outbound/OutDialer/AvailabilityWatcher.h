// The distributor's agent notification sink of one watched agent: an entry per open agent
// session with its availability for distribution, a per-session sink that follows the
// requests given to that session, and every change reported to the pacing side.
//
// Locks: a session sink's, then the watcher's; the reports run inside the watcher's lock
// and take the pacing side's own.
#pragma once
#include "Components/Acd/Outbound/OutDialer/AgentActivity.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <memory>

namespace KELvo::Outbound {

class IAgentActivityReports {
public:
    virtual ~IAgentActivityReports() = default;
    virtual void SessionState(const CAgentEntryKey* entry, std::int32_t agentState, bool available) = 0;
    virtual void SessionRemoved(const CAgentEntryKey* entry) = 0;
    virtual void RequestConnected(const CAgentEntryKey* entry, const Platform::Bstr& requestId,
                                  const Platform::Bstr& queueId) = 0;
    virtual void RequestDisconnected(const CAgentEntryKey* entry, const Platform::Bstr& requestId,
                                     const Platform::Bstr& queueId) = 0;
};

// The watcher to advise on the agent's notifications.
Platform::ComPtr<Acd::IACDAgentNotification> CreateAvailabilityWatcher(std::shared_ptr<IAgentActivityReports> reports);

// Reports the removal of every entry (the owner's tear-down); the entries stay until the
// watcher goes.
void ReportAllRemoved(Acd::IACDAgentNotification* watcher);

} // namespace KELvo::Outbound
