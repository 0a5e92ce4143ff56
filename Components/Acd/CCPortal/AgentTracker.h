// One agent as the agents monitor watches it: the tracker follows the distributor's
// notifications about the agent and each of its sessions, keeps the agent's state, sessions,
// requests and queues, drops notifications that change nothing it holds, and passes every
// change on to the monitor's events sink with the agent's identifier first. It replays its
// whole picture to a new listener and sets the agent's state for a supervisor.
//
// Locks: a distributor sink's lock is held while the tracker runs; the tracker holds one of
// its container locks at a time and never calls the events sink under one. A session's
// subscription is made and ended under the sessions lock (then the session sink's lock).
#pragma once
#include "Components/Acd/CCPortal/AgentControl.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd {
class CAdviseHolder;
}

namespace KELvo::Acd::Portal {

class CAgentTracker {
public:
    // Subscribes to the agent; the distributor then reports its state, sessions and queues.
    // Raises the failure of any step.
    CAgentTracker(Platform::ComPtr<IACDAgent> agent, Platform::ComPtr<IAgentEvents> events);
    ~CAgentTracker();
    CAgentTracker(const CAgentTracker&) = delete;
    CAgentTracker& operator=(const CAgentTracker&) = delete;

    // The whole picture, to this listener only, outside the tracker's locks.
    void Replay(IAgentEvents& listener);
    // The Logoff state id closes every session from the last to the first; any other id is
    // set as the agent's state.
    HRESULT SetState(std::int32_t state);

    // The distributor's side (through the sinks); failures raise.
    void OnSessionCreated(IACDAgentSession* session);
    void OnSessionClosed(const Platform::Bstr& id);
    void OnStateChanged(std::int32_t state, Platform::DATE since);
    void OnSessionAvailabilityChanged(IACDAgentSession* session, Platform::VARIANT_BOOL available);
    void OnRequestAdded(IACDCustomerSession* request);
    void OnRequestConnected(const Platform::Bstr& id, bool connected);
    void OnRequestRemoved(const Platform::Bstr& id);
    void OnQueueAdded(const Platform::Bstr& id);
    void OnQueueRemoved(const Platform::Bstr& id);
    void OnAgentTypeChanged(std::int32_t type);

private:
    struct Session {
        Platform::DATE start = 0;
        Platform::Bstr type, computer;
        bool available = false;
        std::shared_ptr<CAdviseHolder> subscription;
    };
    struct Request {
        Platform::Bstr address, name, type, queue;
        Platform::DATE start = 0;
        Platform::Bstr line, call;
        bool connected = false;
    };

    Platform::ComPtr<IAgentEvents> events_;
    Platform::ComPtr<IACDAgent> agent_;
    Platform::Bstr agentID_;
    std::unique_ptr<CAdviseHolder> agentSubscription_;
    std::mutex stateLock_;
    bool stateKnown_ = false;
    std::int32_t state_ = 0;
    Platform::DATE stateSince_ = 0;
    std::mutex sessionsLock_;
    std::map<std::u16string, Session> sessions_;
    std::mutex requestsLock_;
    std::map<std::u16string, Request> requests_;
    std::mutex queuesLock_;
    std::vector<Platform::Bstr> queues_;
};

// Whole seconds from the OLE date to now, local time.
std::int32_t SecondsSince(Platform::DATE since);

} // namespace KELvo::Acd::Portal
