// The live object of one agent row, known by its login name: its state with the date and
// duration of the last change, its type and the role that follows from the type and the
// kinds of queues it serves, its queues, its display name (which its personal queue
// follows) and its properties, with the agent's notifications. One object per login name
// (the agent registry), shared by every client, queue and session.
//
// Its first session logs it on, closing its last logs it off, and an agent without a
// session refuses every state but "Logoff".
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/RuntimeStatistics.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Acd/QueueEngine/ObjectRegistry.h"
#include "Components/Acd/QueueEngine/SessionProperties.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/QueueEngine/Workstation.h"

#include <optional>
#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace KELvo::Acd {

class CACDQueue;
class CACDAgentSession;
struct CAgentDirectory;
struct CStateRegisters;
class CAgentSessionRecord;

// The role of an agent of a type serving `inbound`, `outbound` and `predictive` queues.
ACDAgentRole AgentRoleOf(ACDAgentType type, std::int32_t inbound, std::int32_t outbound, std::int32_t predictive);

class CACDAgent final
    : public Platform::ComObject<CACDAgent, Platform::DispatchImpl<IACDAgent>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAgent>>,
                                 Platform::DispatchImpl<CallStats::ICallStatsAgentInfo>,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo>,
      public CACDPropertyOwner {
public:
    static constexpr bool aggregatable = false;

    CACDAgent();
    ~CACDAgent();
    // The agent of a row (AgentNumber, LoginName, DisplayName, PersonalQueueID, AgentType,
    // Properties), in the directory's "Logoff" since now.
    static Platform::ComPtr<CACDAgent> Create(const Platform::Db::Row& row, CAgentDirectory& directory);
    std::u16string RegistryKey() const;
    std::int32_t AgentNumber() const { return record_.agentNumber; }
    // The agent's statistics view as it is now, a copy that holds nothing of the agent.
    Platform::ComPtr<CallStats::ICallStatsAgentInfo> InfoSnapshot();

    // Joining and leaving queues (the queue's membership calls these). AddQueue counts the
    // queue by its type (a personal queue is not counted) and notes it; a KnowledgeWorker
    // joins only personal queues (0x80050913, raised without text). AnnounceQueue tells the
    // subscribers of a queue joined, once the queue's lock is left. RemoveQueue forgets it.
    // ChangeQueueType moves a queue's count from one type to another.
    void AddQueue(CACDQueue& queue);
    void AnnounceQueue(CACDQueue& queue);
    void RemoveQueue(CACDQueue& queue);
    void ChangeQueueType(ACDQueueType from, ACDQueueType to);

    // A session of the agent opened or restored: listed (once), the agent logged on when
    // it was logged off, OnSessionCreated. A session closed: forgotten, OnSessionClosed, and
    // the agent logged off when it was the last. An opened session lives as long as its
    // clients hold it (its last release ends it, and it leaves the list then); a restored
    // one has no client yet, so the agent holds it until it is closed.
    void RegisterSession(CACDAgentSession& session, bool hold = false);
    // A stored session brought back at start: "Restored", then OnInitializationFinished,
    // then registered as an opened one.
    Platform::ComPtr<CACDAgentSession> RestoreSession(const CAgentSessionRecord& record);
    void UnregisterSession(CACDAgentSession& session);
    // The agent's open sessions, and its queues whose AgentAvailableStatus is its state now.
    std::vector<Platform::ComPtr<CACDAgentSession>> SessionObjects();
    // Appends the open sessions whose distribution gate is free, under the agent's lock.
    void AppendFreeSessions(std::vector<Platform::ComPtr<CACDAgentSession>>& out);
    std::vector<Platform::ComPtr<CACDQueue>> AvailableQueues();
    // A session told of its new address, for the agent's subscribers.
    void SessionAddressChanged(CACDAgentSession& session, const Platform::Bstr& address);
    // A session became available for distribution or stopped being so.
    void SessionAvailabilityChanged(CACDAgentSession& session, bool available);
    // The history row of an agent's or a session's new state (none for a Service agent):
    // counted by the statistics first, written when SQLEventLogging is set. A counted
    // record carries copies of the agent's view and of the session's record when given.
    void PostHistory(std::int32_t state, std::int32_t agentSessionNumber, Platform::DATE when,
                     const CAgentSessionRecord* session = nullptr);

    // IACDAgent
    Platform::HRESULT get_AgentID(Platform::Bstr* id) override;
    Platform::HRESULT get_LoginName(Platform::Bstr* name) override;
    Platform::HRESULT get_DisplayName(Platform::Bstr* name) override;
    Platform::HRESULT put_DisplayName(const Platform::Bstr& name) override;
    Platform::HRESULT get_State(std::int32_t* state) override;
    Platform::HRESULT put_State(std::int32_t state) override;
    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    // Sets a persistent property (saved in the agent's row) and tells the subscribers.
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant* value) override;
    Platform::HRESULT get_Sessions(IACDAgentSessionCollection** sessions) override;
    Platform::HRESULT get_Queues(IACDQueueCollection** queues) override;
    Platform::HRESULT get_LastStateDate(Platform::DATE* date) override;
    // Whole seconds since the last change, measured on the module's steady clock: the
    // last-state date is local time, which jumps at a daylight-saving change.
    Platform::HRESULT get_LastStateDuration(std::int32_t* seconds) override;
    // `state` now, and `resultingState` (0: the state before) after `seconds` unless the
    // state changed meanwhile; with 0 seconds both at once.
    Platform::HRESULT SetTemporaryState(std::int32_t state, std::int32_t resultingState, std::int32_t seconds) override;
    // The timer of a temporary state: the resulting state, when the temporary one still holds.
    void TemporaryStateExpired(std::int32_t state, std::int32_t resultingState);
    Platform::HRESULT OpenAgentSession(const Platform::Bstr& type, const Platform::Bstr& workstation,
                                       Platform::VARIANT_BOOL restorable, IACDAgentSession** session) override;
    Platform::HRESULT get_Statistics(IACDRuntimeStatistics** statistics) override;
    const CACDRuntimeStatistics& Statistics() const { return *statistics_; }
    // Builds the agent's counter route: its own counters, its queues', the global ones.
    void AttachCounterRoute();
    // As OpenAgentSession with the record built from the parameters; their run-time
    // properties are then put on the session before it is registered.
    Platform::HRESULT OpenAgentSessionEx(IACDSessionCreationParameters* parameters, const Platform::Bstr& workstation,
                                         IACDAgentSession** session) override;
    Platform::HRESULT get_Properties(IACDProperties** properties) override;
    Platform::HRESULT get_PersonalQueue(IACDQueue** queue) override;
    Platform::HRESULT get_AgentType(ACDAgentType* type) override;
    Platform::HRESULT put_AgentType(ACDAgentType type) override;
    Platform::HRESULT get_AgentRole(ACDAgentRole* role) override;

    // ICallStatsAgentInfo
    Platform::HRESULT get_AgentGUID(Platform::Bstr* id) override;
    Platform::HRESULT get_AgentName(Platform::Bstr* name) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* number) override;
    Platform::HRESULT get_AgentLoginName(Platform::Bstr* name) override;
    Platform::HRESULT get_AgentKind(CallStats::CallStatsAgentKind* kind) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

    void GetAll(PropertyMap& persistent, PropertyMap& runtime) override;
    std::int32_t AllowedTypes() override { return record_.AllowedTypes(); }
    void SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown* owner) override;
    std::recursive_mutex& PropertiesLock() override { return lock_; }

private:
    // Stores the new session's row when it is persisted and makes the session (not yet
    // registered); under the agent's lock.
    Platform::ComPtr<CACDAgentSession> StartSession(const CAgentSessionRecord& record);
    ACDAgentRole Role() const;
    // Moves the count of one queue type by `step` and tells the subscribers when the role
    // changed.
    void CountQueue(std::int32_t type, int step);
    void FireRoleChanged(ACDAgentRole role);
    Platform::ComPtr<IACDQueueCollection> QueuesSnapshot();
    Platform::ComPtr<IACDAgentSessionCollection> SessionsSnapshot();
    // The state is new: the date and the steady stamp of the change, OnStateChanged, the
    // history row (with the session that caused it, 0 for none).
    void StateChanged(std::int32_t state, std::int32_t agentSessionNumber = 0, const CAgentSessionRecord* session = nullptr);
    // Takes the statistics view anew, after a value it shows has changed.
    void RefreshInfo();

    CModuleLock moduleLock_;
    SharedInstanceUse<CACDDatabase> db_;
    std::optional<CACDRuntimeStatistics> statistics_;
    std::recursive_mutex lock_;
    CAgentRecord record_;
    std::atomic<std::int32_t> agentType_{0};
    std::atomic<std::int32_t> state_{0};
    CAgentDirectory* directory_ = nullptr;
    std::uint32_t temporaryTimer_ = 0;
    Platform::DATE lastStateDate_ = 0;
    std::int64_t lastStateStamp_ = 0; // module performance counter at the last change
    // Inbound, outbound and predictive queues served.
    std::atomic<std::int32_t> queueCounts_[3] = {0, 0, 0};
    std::map<Platform::IUnknown*, Platform::ComPtr<CACDQueue>> queues_; // by COM identity
    // In the order opened. Entries are taken with a reference only under the agent's lock:
    // a session leaves the list (its last release ends it) before it can go.
    struct SessionEntry {
        CACDAgentSession* session;
        Platform::ComPtr<CACDAgentSession> held; // restored sessions only
    };
    std::vector<SessionEntry> sessions_;
    // In the order FindConnectionPoint searches them.
    CDeliveryConnectionPoint agentPoint_;
    CDeliveryConnectionPoint propertiesPoint_;
    // A copy of the statistics view for records, taken alone: a customer session reads it
    // under its own lock, where the agent's is not taken.
    std::mutex infoLock_;
    Platform::ComPtr<CallStats::ICallStatsAgentInfo> info_;
};

using CAgentRegistry = CACDObjectRegistry<CACDAgent>;

// The engine's agents as queues and sessions reach them: the registry, the workstations, and
// the registered states the agents and their sessions use.
struct CRequestDirectory;

struct CAgentDirectory {
    CAgentRegistry registry;
    CRequestDirectory* requests = nullptr; // the engine's requests, for its queues
    CWorkstationRegistry* workstations = nullptr;
    CTimerManager* timers = nullptr; // the process's when null
    CTimerManager& Timers() const;
    std::int32_t logoffState = 0, logonState = 0;
    std::int32_t sessionUnknown = 0, sessionEnded = 0, sessionRestored = 0;
    // Told of every session an agent registers (the engine tells its connections); it only posts.
    std::function<void(IACDAgentSession*)> sessionCreated;
    // The state names the agents' statistics records give; none when null.
    std::shared_ptr<const CStateRegisters> stateNames;
    // The engine's directory generation (see CDirectoryLife); 0 for a directory that lives on
    // its own. A session a client lets go after the engine must not reach into it any more.
    std::uint64_t generation = 0;
    // The registered agent of the row's login name, else a new one from the row, registered.
    Platform::ComPtr<CACDAgent> FindOrCreate(const Platform::Db::Row& row);
};

} // namespace KELvo::Acd
