// One distributor agent followed for the facade: the tracker is the agent's one subscriber
// in the root object's path. It keeps the agent's state, display data and queues, hands
// every agent object of this agent its OnInit and its events, and tells the root object
// what changed. Lock order: an agent object's lock before the tracker's; the tracker raises
// desktop events and calls the root only after it let go of its own lock.
#pragma once
#include "Components/Acd/AgentDesk/CallCenterListener.h"
#include "Components/Acd/AgentDesk/FacadeEvents.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk {

class CCallCenterAgentCS;
class CCallCenterPhoneSessionCS;

class CCallCenterAgentTracker final : public Platform::ComObject<CCallCenterAgentTracker, IACDAgentNotification> {
public:
    // The listener's object is held until Shutdown.
    CCallCenterAgentTracker(Platform::ComPtr<IACDAgent> agent, ICallCenterListener* listener,
                            Platform::ComPtr<Platform::IUnknown> listenerObject, std::u16string login,
                            std::u16string displayName, std::u16string personalQueue, std::u16string repositoryUser);

    // Subscribes to the agent; its InitOnAdvise makes the tracker ready.
    void Advise();
    // Ends the subscription and lets go of the listener (the root dropped the agent).
    void Shutdown();

    // The agent object's subscription step, under its lock: the allowed statuses and
    // OnInit to the new subscription alone; a failed distributor call raises and posts
    // nothing.
    void AddClient(CCallCenterAgentCS* client, Platform::DWORD cookie);
    void RemoveClient(CCallCenterAgentCS* client);

    std::int32_t State();
    std::size_t ClientCount();
    // The picture's record of the agent.
    AgentRecord Record();
    IACDAgent* Agent() const { return agent_.Get(); }
    // The current phone session, or null.
    Platform::ComPtr<CCallCenterPhoneSessionCS> PhoneSession();
    const std::u16string& Login() const { return login_; }

    Platform::HRESULT OnSessionCreated(IACDAgentSession* pSession) override;
    Platform::HRESULT OnSessionClosed(const Platform::Bstr& bstrSessionID) override;
    Platform::HRESULT OnStateChanged(std::int32_t State) override;
    Platform::HRESULT OnQueueAdded(IACDQueue* pQueue) override;
    Platform::HRESULT OnQueueRemoved(const Platform::Bstr& bstrQueueID) override;
    Platform::HRESULT OnSessionAvailabilityChanged(IACDAgentSession* pSession, Platform::VARIANT_BOOL bAvailable) override;
    Platform::HRESULT InitOnAdvise(std::int32_t State, Platform::DATE LastStateDate, IACDAgentSessionCollection* pSessions,
                                   IACDQueueCollection* pQueues) override;
    Platform::HRESULT OnAgentSessionAddressChanged(IACDAgentSession* pSession, const Platform::Bstr& bstrAddress) override;
    Platform::HRESULT OnAgentTypeChanged(ACDAgentType Type) override;
    Platform::HRESULT OnAgentRoleChanged(ACDAgentRole Role) override;

private:
    // The listener and a hold on it; a null listener once shut down.
    std::pair<ICallCenterListener*, Platform::ComPtr<Platform::IUnknown>> Listener();
    // The agent objects to tell, each held while it is told; one going away is skipped.
    std::vector<Platform::ComPtr<CCallCenterAgentCS>> Clients();
    // The phone session for an agent session: an open one is kept (false); for a phone kind
    // the old one is closed and a new one made (true, with the old one's session id when
    // there was one). Failures of a new session's start raise.
    bool UsePhoneSession(IACDAgentSession* session, const SessionRecord& record, std::u16string& closedId);
    // Closes the current phone session when it serves that agent session id; true then.
    bool ClosePhoneSession(const std::u16string& sessionId);
    void RaisePhoneSessionAdded(const std::vector<Platform::ComPtr<CCallCenterAgentCS>>& clients);

    std::mutex lock_;
    Platform::ComPtr<IACDAgent> agent_;
    ICallCenterListener* listener_;
    Platform::ComPtr<Platform::IUnknown> listenerObject_;
    Platform::ComPtr<Platform::IConnectionPoint> point_;
    Platform::DWORD cookie_ = 0;
    std::int32_t state_ = 0;
    double stateStart_ = 0;
    std::u16string personalQueue_;
    std::set<std::u16string> queues_;
    std::u16string login_;
    std::u16string displayName_;
    std::vector<CCallCenterAgentCS*> clients_;
    std::u16string repositoryUser_;
    Platform::ComPtr<CCallCenterPhoneSessionCS> phoneSession_;
    SessionRecord sessionRecord_;
    bool sessionAvailable_ = false;
    std::u16string phoneSessionId_;
};

} // namespace KELvo::Acd::Desk
