// The connection object: every client's entry to the distributor. It owns almost nothing;
// it fronts the process-wide engine objects, which the first connection of the process makes
// (and starts), and which go with the last.
//
// Start-up across processes: the machine-wide event "Global\IsACDStarted" says the engine
// has started; the named mutex "Global\IsACDStarting" is held by the one connection that
// runs the start. A start that fails, or whose process dies while holding the mutex, counts
// one failure in a named block; a connection that was waiting while the count moved fails
// with 0x8005090B, and the next new connection starts again.
#pragma once
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/QueueEngine/RemoteAccessLink.h"
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/KernelObjects.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Acd {

inline constexpr char kEngineStartedEventName[] = "Global\\IsACDStarted";
inline constexpr char kEngineStartingMutexName[] = "Global\\IsACDStarting";
inline constexpr char kEngineStartFailuresName[] = "Global\\IsACDStartFailures";
// How long a restore sleeps before every 256th row.
inline constexpr std::uint32_t kRestorePauseMs = 100;
inline constexpr std::size_t kRestorePauseRows = 256;

// Called by the starting connection while it holds the start (tests hold a start there or
// make it fail); null for none.
void SetEngineStartHook(std::function<void()> hook);

class CACDConnection final
    : public Platform::ComObject<CACDConnection, Platform::DispatchImpl<IACDConnection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDConnection>>,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo>,
      public IConnectionNotifier {
public:
    static constexpr bool aggregatable = false;

    // Acquires the five engine objects in order (the connection list, the statistics
    // monitor, the engine core, the remote-access link, the database); the first that fails
    // raises.
    CACDConnection();
    ~CACDConnection();

    // The class object's creation: the object, then its start, then the interface. Any
    // failure is reported as event 0xC005090B and answered 0x8005090B.
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

    // IACDConnection
    Platform::HRESULT OpenSupervisorSession(IACDSupervisorSession** session) override;
    Platform::HRESULT OpenAdministratorSession(IACDAdministratorSession** session) override;
    Platform::HRESULT GetQueueByID(const Platform::Bstr& id, IACDQueue** queue) override;
    Platform::HRESULT GetAgentByLoginName(const Platform::Bstr& loginName, IACDAgent** agent) override;
    Platform::HRESULT GetCustomerSessionByID(const Platform::Bstr& id, IACDCustomerSession** session) override;
    Platform::HRESULT GetAgentSessionByID(const Platform::Bstr& id, IACDAgentSession** session) override;
    Platform::HRESULT GetWorkstationByName(const Platform::Bstr& name, IACDWorkstation** workstation) override;
    Platform::HRESULT RestoreAgentSessions(const Platform::Bstr& type, IACDAgentSessionCollection** sessions) override;
    Platform::HRESULT RestoreCustomerSessions(const Platform::Bstr& type, IACDCustomerSessionCollection** sessions) override;
    Platform::HRESULT RegisterCustomState(const Platform::Bstr& name, ACDObjectsType type, const Platform::Bstr& displayName,
                                          std::int32_t* id) override;
    Platform::HRESULT GetStateName(std::int32_t id, ACDObjectsType type, Platform::Bstr* name) override;
    Platform::HRESULT GetRegisteredStates(ACDObjectsType type, Platform::Variant* states) override;
    Platform::HRESULT GetStateDisplayName(std::int32_t id, ACDObjectsType type, Platform::Bstr* name) override;
    Platform::HRESULT GetRegisteredStates2(ACDObjectsType type, Platform::Variant* states) override;
    Platform::HRESULT get_Statistics(IACDRuntimeStatistics** statistics) override;
    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant* value) override;
    Platform::HRESULT CreateSessionParameters(const Platform::Bstr& id, const Platform::Bstr& type,
                                              const Platform::Bstr& address, Platform::VARIANT_BOOL restorable,
                                              IACDSessionCreationParameters** parameters) override;
    Platform::HRESULT get_Properties(IACDProperties** properties) override;
    Platform::HRESULT Shutdown() override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

    // IConnectionNotifier
    void AgentSessionCreated(IACDAgentSession* session) override;
    void CustomerSessionCreated(IACDCustomerSession* session) override;
    void PropertiesChanged(const PropertyMap& changes) override;

protected:
    // IKelvoConnectionMonitor (the accessor's monitor) and ICAFacadeEngine (the engine).
    Platform::HRESULT QueryMore(Platform::REFIID riid, void** ppv) override;

private:
    void StartQueueEngine();
    void RunStart();
    // The replays of a newly advised sink, on its own queue: the sessions open when the sink
    // was advised. The list is read when the replay runs, so the sessions told to the sink
    // live in between are noted meanwhile and left out.
    void ReplayAgentSessions(Platform::DWORD cookie);
    void ReplayCustomerSessions(Platform::DWORD cookie);
    struct PendingReplay {
        std::vector<Platform::ComPtr<Platform::IUnknown>> announced;
    };
    using PendingReplays = std::vector<std::weak_ptr<PendingReplay>>;
    // Notes a session told live in every replay still to run (lock_ held).
    static void NoteAnnounced(PendingReplays& replays, Platform::IUnknown* session);
    // The replay runs: it is no longer pending; the sessions noted for it.
    std::vector<Platform::ComPtr<Platform::IUnknown>> EndReplay(PendingReplays& replays, PendingReplay& replay);
    // Rights: callers from other processes need these roles; refusals raise E_ACCESSDENIED.
    static void RequireUser();
    static void RequireAdministrator();

    CModuleLock moduleLock_;
    SharedInstanceUse<CConnectionList> connections_;
    SharedInstanceUse<CRuntimeStatisticsMonitor> monitor_;
    SharedInstanceUse<CEngineCore> core_;
    SharedInstanceUse<CRemoteLink> link_;
    SharedInstanceUse<CACDDatabase> db_;
    // Guards the session points' sink lists; the properties point uses the global property
    // set's lock (the engine core's), which its changes hold while they are told.
    std::recursive_mutex lock_;
    Platform::Sync::Event started_; // kept by the connection that started the engine
    bool resetTimerOwner_ = false; // this connection's start created the counters
    bool listed_ = false;
    // The session points' replays still to run (under lock_).
    PendingReplays agentReplays_;
    PendingReplays customerReplays_;
    // In the order the container enumerates and searches them.
    CDeliveryConnectionPoint agentSessionsPoint_;
    CDeliveryConnectionPoint customerSessionsPoint_;
    CDeliveryConnectionPoint propertiesPoint_;
};

} // namespace KELvo::Acd
