// The call-center facade root: one object per factory, shared by every desktop. It keeps a
// live picture of the call center from the distributor's supervisor notifications and the
// agent trackers, sends the picture to each desktop that subscribes (OnInit) and every
// change after as an event, and hands the caller his own agent object.
//
// Waits are bounded on the module clock: the distributor's first report 30 s (the factory
// then fails with ERROR_TIMEOUT), a loading agent 10 s for Agent (then kErrNotAnAgent) and
// for its deletion (then the entry goes; an unready tracker is never handed out).
#pragma once
#include "Components/Acd/AgentDesk/AgentDesk.h"
#include "Components/Acd/AgentDesk/CallCenterListener.h"
#include "Components/Acd/AgentDesk/DeskTime.h"
#include "Components/Acd/AgentDesk/FacadeEvents.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace KELvo::Acd::Desk {

class CCallCenterAgentTracker;
class CSupervisorSink;

inline constexpr Platform::DWORD kFirstReportWaitMs = 30000;
inline constexpr Platform::DWORD kAgentLoadWaitMs = 10000;

class CCallCenterCS final
    : public Platform::ComObject<CCallCenterCS, Platform::DispatchImpl<ICallCenterCS>,
                                 Platform::Via<Platform::IDispatch, ICallCenterCS>,
                                 Platform::Via<ICallCenterBaseCS, ICallCenterCS>, Platform::IConnectionPointContainer,
                                 Platform::ISupportErrorInfo>,
      public ICallCenterListener {
public:
    CCallCenterCS();
    ~CCallCenterCS() override;

    // Connects to the distributor, registers the states, reads the statuses and waits for
    // the supervisor sink's first report. Raises the first failure.
    void Initialize();
    // Lets go of the distributor (the factory is going away).
    void Close();

    Platform::HRESULT get_Property(const Platform::Bstr& Name, Platform::Variant* pValue) override;
    Platform::HRESULT put_Property(const Platform::Bstr& Name, const Platform::Variant* pValue) override;
    Platform::HRESULT get_Agent(ICallCenterAgentCS** ppAgent) override;
    Platform::HRESULT get_GlobalStatistics(Platform::IDispatch** ppStatistics) override;
    Platform::HRESULT get_AgentStatistics(const Platform::Bstr& agent_login, Platform::IDispatch** ppStatistics) override;
    Platform::HRESULT get_QueueStatistics(const Platform::Bstr& queue_id, Platform::IDispatch** ppStatistics) override;
    Platform::HRESULT get_QueueRequests(const Platform::Bstr& queue_id, Platform::IDispatch** ppRequests) override;
    Platform::HRESULT get_CampaignIDs(Platform::Variant* pIDs) override;
    Platform::HRESULT GetProperty(const Platform::Bstr& Name, Platform::Variant* pValue) override;
    Platform::HRESULT PutProperty(const Platform::Bstr& Name, const Platform::Variant& Value) override;

    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // The listener.
    void AgentReady(const std::u16string& login, CCallCenterAgentTracker* tracker) override;
    void AgentSessionCreated(const std::u16string& login, const SessionRecord& session) override;
    void AgentSessionClosed(const std::u16string& login, const std::u16string& sessionId) override;
    void AgentSessionAvailability(const std::u16string& login, const std::u16string& sessionId, bool available) override;
    void AgentSessionAddress(const std::u16string& login, const std::u16string& sessionId,
                             const std::u16string& address) override;
    void AgentJoinedQueue(const std::u16string& login, const std::u16string& queueId) override;
    void AgentLeftQueue(const std::u16string& login, const std::u16string& queueId) override;
    void AgentStatus(const std::u16string& login, std::int32_t state) override;
    void QueueCreated(const QueueRecord& queue) override;
    void QueueChanged(const QueueRecord& queue) override;
    void QueueDeleted(const std::u16string& queueId) override;
    void AgentAnnounced(const std::u16string& login) override;
    void AgentDeleted(const std::u16string& login) override;
    IACDConnection* Connection() override { return connection_.Get(); }

    CDeliveryConnectionPoint& Events() { return events_; }
    // The tracker of a loaded agent; null for any other login.
    Platform::ComPtr<CCallCenterAgentTracker> TrackerOf(const std::u16string& login);
    // The supervisor sink makes trackers through this.
    void TrackAgent(const std::u16string& login, Platform::ComPtr<CCallCenterAgentTracker> tracker);

private:
    struct AgentEntry {
        Platform::ComPtr<CCallCenterAgentTracker> tracker; // null while loading
        std::shared_ptr<CReadyFlag> ready;
        bool loaded = false;
    };
    // The configuration text and OnInit for a new subscription; under the point's lock.
    void SendConfiguration(Platform::DWORD cookie);
    // Raises E_ACCESSDENIED unless the caller holds the supervisors' or the administrators' role.
    static void CheckMayChangeSettings();
    void ReadProperty(const Platform::Bstr& name, Platform::Variant* value);
    void WriteProperty(const Platform::Bstr& name, const Platform::Variant& value);

    std::recursive_mutex lock_;
    CDeliveryConnectionPoint events_{this, DIID_DCallCenterCSEvents, kFacadeEvents, &lock_};
    Platform::ComPtr<IACDConnection> connection_;
    Platform::ComPtr<Platform::IDispatch> globalStatistics_;
    Platform::ComPtr<IKelvoConnectionMonitor> connectionMonitor_;
    QueueTable queues_;
    std::map<std::u16string, AgentEntry> agents_;
    StatusTable statuses_;
    ExitCodeTable exitCodes_;
    Platform::ComPtr<CSupervisorSink> supervisorSink_;
};

// Holds a distributor object for a desktop without offering anything to call on it.
Platform::ComPtr<Platform::IDispatch> MakeOpaqueHolder(Platform::ComPtr<Platform::IUnknown> held);

} // namespace KELvo::Acd::Desk
