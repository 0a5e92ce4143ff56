// One request handed to one agent session (ACDDistribution): it holds both sessions' gates
// and counts against its queue's limit from its set-up until its first Finish, carries the
// connection token whose holders count as connected, and routes the states either side
// reaches meanwhile. Releasing its last reference finishes it, so a distribution every
// client dropped never keeps its sessions held.
//
// Lock order: the distribution's lock is taken alone; it is never held while the request,
// the agent session or a sink is called.
#pragma once
#include "Components/Acd/QueueEngine/CustomerSession.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace KELvo::Acd {

class CACDAgentSession;
class CACDQueue;

class CACDDistribution final
    : public Platform::ComObject<CACDDistribution, Platform::DispatchImpl<IACDDistribution>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDDistribution>>,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo>,
      public CRequestDistribution {
public:
    static constexpr bool aggregatable = false;

    CACDDistribution();
    ~CACDDistribution();
    // The last release finishes a distribution nobody finished.
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;

    // Makes a distribution of the request to the agent session: both gates held, the
    // queue's limiter counted (an automatic one over the limit refuses), "Distributed", then
    // attached to the request and to the agent session. Counted attempts tell the request's
    // handlers (OnStartConnection); over DistributionAttemptsLimit, or with nobody handling
    // the request, the request is closed instead. Errors are swallowed: none results.
    static Platform::ComPtr<CACDDistribution> Create(CACDCustomerSession& request, CACDAgentSession& agentSession,
                                                     ACDDistributionKind kind, bool counted);

    CACDCustomerSession& Request() { return *request_; }
    std::int32_t AgentAvailableStatus() const { return agentAvailableStatus_; }
    std::vector<Platform::ComPtr<Platform::IUnknown>> Controls();
    bool IsFinished() const { return finished_.load() != 0; }
    // The connection token went (its last reference) or the distribution finishes.
    void ConnectionGone(Platform::IUnknown* token);

    // CRequestDistribution
    std::u16string AgentSessionId() override;
    Platform::ComPtr<IACDAgentSession> AgentSession() override;
    Platform::DATE DistributionDate() override { return date_; }
    void BreakConnection() override;
    Platform::IUnknown* Reference() override { return static_cast<IACDDistribution*>(this); }
    void AddCounterContainers(std::vector<const CACDRuntimeStatistics*>& containers) override;

    // IACDDistribution
    Platform::HRESULT get_CustomerSession(IACDCustomerSession** session) override;
    Platform::HRESULT get_AgentSession(IACDAgentSession** session) override;
    Platform::HRESULT get_DistributionKind(ACDDistributionKind* kind) override;
    Platform::HRESULT Finish() override;
    Platform::HRESULT ChangeState(std::int32_t state) override;
    Platform::HRESULT SetControl(Platform::IUnknown* control) override;
    Platform::HRESULT RemoveControl(Platform::IUnknown* control) override;
    Platform::HRESULT Cancel() override;
    Platform::HRESULT get_Connection(Platform::IUnknown** connection) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

private:
    void SetUp(CACDCustomerSession& request, CACDAgentSession& agentSession, ACDDistributionKind kind);

    std::recursive_mutex lock_;
    std::atomic<Platform::ULONG> references_{0}; // for the last-release hook
    // A use of the sessions' engine from the set-up on (none for directories that live on their own):
    // a client, or a notice queued to one, that lets the distribution go after the engine's
    // last connection still finishes it against live directories, and the request it leaves
    // ends. Declared before the sessions, so that it goes after them.
    std::shared_ptr<CRequestDirectory> engine_;
    Platform::ComPtr<CACDCustomerSession> request_;
    Platform::ComPtr<CACDAgentSession> agentSession_;
    Platform::ComPtr<CACDQueue> queue_;
    ACDDistributionKind kind_ = ACDDistributionKind_Automatic;
    std::int32_t agentAvailableStatus_ = 0;
    Platform::DATE date_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> finished_{0};
    // The generation of the engine whose directories the sessions live in (see
    // CDirectoryLife), taken at the set-up: a finish after that engine has gone leaves them be.
    std::uint64_t generation_ = 0;
    bool requestHeld_ = false, agentHeld_ = false, counted_ = false, attached_ = false;
    std::vector<Platform::ComPtr<Platform::IUnknown>> controls_;
    Platform::IUnknown* connection_ = nullptr; // held by its clients, not here
    CDeliveryConnectionPoint point_;
};

// Lets go of a temporary hold of a match attempt on a pool thread (a copy of the hold is
// handed to the work item), so a gate it frees runs its owner's distribution there and
// never inside the attempt. `owner` is kept alive until then. A hold that is not the last
// one is dropped at once: its release tells nothing and starts nothing.
void ReleaseHoldThroughPool(Platform::IUnknown* owner, CDistributionGate& gate);

} // namespace KELvo::Acd
