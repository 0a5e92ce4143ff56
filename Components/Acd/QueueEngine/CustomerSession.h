// The live object of one request (a customer session): one customer contact waiting in a
// queue and served by agents. Its request state (below) is what the queue's list and the
// distribution drive; its session state is the registered state clients read and the
// history records. It enters its queue's list at FinishInitialization (or at once when it
// is rebuilt from its row), may rest in the database while it waits (unloaded), and ends
// when it is closed, when its activation is over, or with its last reference.
//
// Lock order: the directory's rebuild lock (held while a request is made from its row),
// then the request's lock, then its queue's request list, then the registries.
// Notifications are posted under the lock and delivered later on pool threads.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/ActivationTime.h"
#include "Components/Acd/QueueEngine/DistributionGate.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/ObjectRegistry.h"
#include "Components/Acd/QueueEngine/RequestList.h"
#include "Components/Acd/QueueEngine/RuntimeStatistics.h"
#include "Components/Acd/QueueEngine/SessionProperties.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace KELvo::Acd {

class CACDQueue;
class CACDCustomerSession;
class CTimerManager;
struct CStateRegisters;
class CStatisticsRecord;

inline constexpr std::size_t kMaxCustomerIdLength = 50;
inline constexpr std::size_t kMaxRequestAddressLength = 100;

// The request's own life, apart from the session state clients see.
enum class RequestState : std::int32_t {
    New = 0,        // made by a queue, not yet in its list
    Restored = 1,   // rebuilt at start, not yet in the list
    Unloaded = 2,   // written back to the database; finished
    Reloaded = 3,   // rebuilt by the queue's reload, not yet in the list
    Pending = 4,    // in the list, not available
    Waiting = 5,    // in the list and available
    Scheduled = 6,  // in the list, waiting for its activation time
    Activated = 7,  // rebuilt because its activation time came, not yet in the list
    Distributed = 8,
    Ending = 9,     // closed while distributed; ends with its last distribution
    Ended = 10,
};

// What the engine's requests share: the live ones by identifier and the registered state
// identifiers they use (the agent's "Logoff" and the request's "Unknown" bound the ranges
// of agent-session, agent and request states).
struct CRequestDirectory {
    CACDObjectRegistry<CACDCustomerSession> live;
    std::int32_t agentLogoff = 0;
    std::int32_t unknown = 0, restored = 0, entered = 0, waiting = 0, waitingStopped = 0, scheduled = 0,
                 unloaded = 0, ended = 0, leftQueue = 0;
    // The states distribution sets.
    std::int32_t distributed = 0, connected = 0, disconnected = 0, delayed = 0;
    // The state the queue's forced end sets before "Ended" (none when 0).
    std::int32_t forceEnded = 0;
    // How many automatic distributions one request may receive (DistributionAttemptsLimit).
    std::uint32_t attemptsLimit = 1000;
    CTimerManager* timers = nullptr; // the process's when null
    CTimerManager& Timers() const;
    CRequestSettings settings;
    // Told of every request opened or restored (the engine tells its connections); it only posts.
    std::function<void(IACDCustomerSession*)> created;
    // The state names the requests' statistics records give; none when null.
    std::shared_ptr<const CStateRegisters> stateNames;
    // The live queues, among which a request's activation looks for the queue its row names;
    // none known when null.
    CACDObjectRegistry<CACDQueue>* queues = nullptr;
    // Set by the engine that owns the directory: a use of the engine, with its directory,
    // for as long as the result is held; none once the engine has gone. A request activation
    // keeps one so that the engine outlives it. Unset, the directory lives on its own.
    std::function<std::shared_ptr<CRequestDirectory>()> holdOwner;
    // Set by the engine that owns the directory and ends it (see CDirectoryLife); 0 for a
    // directory that lives on its own.
    std::uint64_t generation = 0;

    // One request object at a time for a row: a rebuild from a row (a restore, a queue's
    // reload, an activation) looks and makes under this lock, and a restore leaves alone
    // the rows of requests that are live or still being opened.
    std::recursive_mutex rebuildLock;
    // Requests opened by a queue whose rows are written but which are not listed yet (their
    // creators still set them up before FinishInitialization).
    void BeginOpening(const std::u16string& id)
    {
        std::lock_guard guard(openingLock_);
        opening_.insert(FoldRegistryKey(id));
    }
    void EndOpening(const std::u16string& id)
    {
        std::lock_guard guard(openingLock_);
        if (auto it = opening_.find(FoldRegistryKey(id)); it != opening_.end()) opening_.erase(it);
    }
    // Whether a live or opening request has the identifier. An opening request is listed
    // (live) before it stops opening, so asking in this order misses none.
    bool Holds(const std::u16string& id)
    {
        {
            std::lock_guard guard(openingLock_);
            if (opening_.count(FoldRegistryKey(id)) != 0) return true;
        }
        return live.Find(id.c_str());
    }

private:
    std::mutex openingLock_;
    std::multiset<std::u16string> opening_;
};

// The life of an engine's request directory, for requests a client still holds when the
// engine goes: such a request's last release must not reach into the directory any more.
// The engine begins a generation when it makes its directory and ends it before the
// directory goes; the end waits for the holds taken while the generation lived.
//
// Holds nest on one thread (a request's last release inside another's, or inside a queue's
// check of its ended requests): only the outermost takes the lock, so a waiting end never
// blocks an inner one behind the outer it waits for. The end must not come on a thread that
// keeps a hold (it would wait for itself): the engine's last use is given back on the pool
// (HoldEngineRequests), never inside a request's release.
class CDirectoryLife {
public:
    static std::uint64_t Begin();
    static void End(std::uint64_t generation);

    // Whether the directory of the generation (0: one living on its own) still lives, for as
    // long as the hold is kept.
    class Hold {
    public:
        explicit Hold(std::uint64_t generation);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        bool Alive() const { return alive_; }

    private:
        std::shared_lock<std::shared_mutex> lock_; // only the thread's outermost hold owns it
        bool alive_ = false;
    };
};

// A distribution as the request sees it: the agent session it hands the request to, when it
// was made, and its cancelling.
class CRequestDistribution {
public:
    virtual std::u16string AgentSessionId() = 0;
    virtual Platform::ComPtr<IACDAgentSession> AgentSession() = 0;
    virtual Platform::DATE DistributionDate() = 0;
    // Sets the cancelled flag and tells the distribution's clients to break the connection.
    virtual void BreakConnection() = 0;
    virtual Platform::IUnknown* Reference() = 0;
    // The statistics objects the distribution attaches to the request (its agent session and
    // that session's agent), appended for the request's counter route.
    virtual void AddCounterContainers(std::vector<const CACDRuntimeStatistics*>& containers) { (void)containers; }

protected:
    ~CRequestDistribution() = default;
};

class CACDCustomerSession final
    : public Platform::ComObject<CACDCustomerSession, Platform::DispatchImpl<IACDCustomerSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDCustomerSession>>,
                                 Platform::Via<IACDSession, Platform::DispatchImpl<IACDCustomerSession>>,
                                 IACDSessionManager, Platform::IConnectionPointContainer,
                                 Platform::DispatchImpl<CallStats::ICallStatsCustomerSessionInfo>,
                                 Platform::Via<CallStats::ICallStatsSessionInfo,
                                               Platform::DispatchImpl<CallStats::ICallStatsCustomerSessionInfo>>,
                                 Platform::ISupportErrorInfo>,
      public CACDPropertyOwner,
      public CActivationOwner,
      public CListedRequest {
public:
    static constexpr bool aggregatable = false;

    CACDCustomerSession();
    ~CACDCustomerSession();
    // The last release ends a request that still lives and makes its queue forget it (the
    // queue keeps ended requests without a reference for their forced end).
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    // A request of the queue from its record in `state`: New waits for FinishInitialization;
    // Restored, Reloaded and Activated enter the queue's list at once.
    static Platform::ComPtr<CACDCustomerSession> Create(CACDQueue& queue, CRequestDirectory& directory,
                                                        const CCustomerSessionRecord& record, RequestState state);
    std::u16string RegistryKey() const { return id_; }
    RequestState State() const { return static_cast<RequestState>(requestState_.load()); }
    std::int32_t SessionNumber() const { return record_.sessionNumber; }
    // Whether its session has a row in the database (restorable, or SQLEventLogging set).
    bool HasRow() const { return CACDDatabase::IsPersisted(record_.persisted); }
    // RelativePriority x 365 + 100000 - StartTime.
    double Priority() const;
    // RelativePriority and StartTime under one hold of the request's lock, as the default
    // algorithm reads them.
    void PriorityTerms(std::int32_t* relativePriority, Platform::DATE* startTime);
    bool IsFinished() const;

    // Counts the request, just opened by its queue, among its directory's opening ones
    // until it is listed or finished.
    void MarkOpening();
    // The queue's list and the distribution.
    void EnterQueue();
    // A request the queue's reload rebuilt: its row stops counting as unloaded.
    void ResumeAfterReload();
    void ReevaluateActivation();
    // Its activation time came: it looks at its activation again unless it is distributed
    // or finished.
    void ActivationDue();
    void Attach(CRequestDistribution& distribution);
    void Detach(CRequestDistribution& distribution);
    // 0 no activation any more, 1 active now, 2 active later; `next` the date the answer
    // may next change (0 when never).
    int GetActivationState(Platform::DATE* next);
    const CRequestDirectory& Directory() const { return *directory_; }
    CRequestDirectory& Directory() { return *directory_; }
    const CACDRuntimeStatistics& Statistics() const { return *statistics_; }
    Platform::ComPtr<CACDQueue> QueueObject();
    // One more attempt to distribute the request; the count so far.
    std::uint32_t CountAttempt() { return ++attempts_; }
    // OnStartConnection to the request's handlers; false when it has none.
    bool StartConnection(IACDDistribution* distribution);

    // CListedRequest
    RequestKey CurrentKey() override;
    std::u16string ListId() override { return id_; }
    bool CanUnload() override;
    CDistributionGate& Gate() override { return gate_; }
    bool Unload() override;
    Platform::IUnknown* ListReference() override { return static_cast<IACDCustomerSession*>(this); }

    // IACDSession
    Platform::HRESULT get_StartTime(Platform::DATE* time) override;
    Platform::HRESULT get_EndTime(Platform::DATE* time) override;
    Platform::HRESULT get_SessionID(Platform::Bstr* id) override;
    Platform::HRESULT get_Type(Platform::Bstr* type) override;
    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant* value) override;
    Platform::HRESULT Close() override;
    Platform::HRESULT get_RunTimeStatistics(Platform::Variant* values) override;
    Platform::HRESULT DoAction(const Platform::Bstr& action, const Platform::Variant& value, std::int32_t* cookie) override;
    Platform::HRESULT get_State(std::int32_t* state) override;
    Platform::HRESULT put_State(std::int32_t state) override;
    Platform::HRESULT get_LastStateDate(Platform::DATE* date) override;
    Platform::HRESULT get_LastStateDuration(std::int32_t* seconds) override;
    Platform::HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL* available) override;
    Platform::HRESULT SaveProperty(const Platform::Bstr& name, const Platform::Variant& value) override;
    Platform::HRESULT get_Address(Platform::Bstr* address) override;
    Platform::HRESULT put_Address(const Platform::Bstr& address) override;
    Platform::HRESULT get_IsRestorable(Platform::VARIANT_BOOL* restorable) override;
    Platform::HRESULT put_IsRestorable(Platform::VARIANT_BOOL restorable) override;
    Platform::HRESULT get_Statistics(IACDRuntimeStatistics** statistics) override;

    // IACDCustomerSession
    Platform::HRESULT get_CustomerID(Platform::Bstr* id) override;
    Platform::HRESULT put_CustomerID(const Platform::Bstr& id) override;
    Platform::HRESULT get_Queue(IACDQueue** queue) override;
    Platform::HRESULT put_Queue(IACDQueue* queue) override;
    Platform::HRESULT get_Position(std::int32_t* position) override;
    Platform::HRESULT get_Priority(double* priority) override;
    Platform::HRESULT get_RelativePriority(std::int32_t* priority) override;
    Platform::HRESULT put_RelativePriority(std::int32_t priority) override;
    Platform::HRESULT get_Unloaded(Platform::VARIANT_BOOL* unloaded) override;
    Platform::HRESULT get_Unloadable(Platform::VARIANT_BOOL* unloadable) override;
    Platform::HRESULT put_Unloadable(Platform::VARIANT_BOOL unloadable) override;
    Platform::HRESULT get_ActivationTime(IActivationTime** activation) override;
    Platform::HRESULT get_Parties(IACDAgentSessionCollection** parties) override;
    Platform::HRESULT ChangeState(std::int32_t state, IACDAgentSession* agentSession) override;
    Platform::HRESULT get_Properties(IACDProperties** properties) override;

    // IACDSessionManager
    Platform::HRESULT SetSessionState(std::int32_t state) override;
    Platform::HRESULT SetAvailableForDistribution(Platform::VARIANT_BOOL available) override;
    Platform::HRESULT SetAddress(const Platform::Bstr& address) override;
    Platform::HRESULT SetPropertyValue(const Platform::Bstr& name, const Platform::Variant& value,
                                       Platform::VARIANT_BOOL save) override;
    Platform::HRESULT ReturnActionResult(const Platform::Bstr& action, const Platform::Variant& value,
                                         std::int32_t cookie) override;
    Platform::HRESULT FinishInitialization() override;
    Platform::HRESULT Distribute(const Platform::Bstr& sessionId, IACDDistribution** distribution) override;
    Platform::HRESULT Take(const Platform::Bstr& sessionId, IACDDistribution** distribution) override;
    Platform::HRESULT CancelConnection() override;

    // ICallStatsSessionInfo, ICallStatsCustomerSessionInfo
    Platform::HRESULT get_SessionNumber(std::int32_t* number) override;
    Platform::HRESULT get_SessionGUID(Platform::Bstr* id) override { return get_SessionID(id); }
    Platform::HRESULT get_SessionType(Platform::Bstr* type) override { return get_Type(type); }
    Platform::HRESULT get_SessionStartTime(Platform::DATE* time) override { return get_StartTime(time); }
    Platform::HRESULT get_SessionEndTime(Platform::DATE* time) override { return get_EndTime(time); }
    Platform::HRESULT get_SessionAddress(Platform::Bstr* address) override { return get_Address(address); }
    Platform::HRESULT GetSessionProperty(const Platform::Bstr& name, Platform::Variant* value) override
    {
        return get_Property(name, value);
    }
    Platform::HRESULT get_RequestCustomerID(Platform::Bstr* id) override { return get_CustomerID(id); }
    Platform::HRESULT get_LastQueueID(Platform::Bstr* id) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

    // CACDPropertyOwner
    void GetAll(PropertyMap& persistent, PropertyMap& runtime) override;
    std::int32_t AllowedTypes() override { return record_.AllowedTypes(); }
    void SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown* owner) override;
    std::recursive_mutex& PropertiesLock() override { return lock_; }

    // CActivationOwner: the record kept as six persistent properties; a finished request
    // refuses a change.
    ActivationRecord ReadActivation() override;
    bool ChangeActivation(const ActivationRecord& record) override;
    void ClearActivation() override;

private:
    class CGate final : public CDistributionGate {
    public:
        explicit CGate(CACDCustomerSession& owner) : owner_(owner) {}

    protected:
        void DistributeNow() override { owner_.DistributeNow(); }
        void AvailabilityChanged(bool available) override { owner_.AvailabilityChanged(available); }

    private:
        CACDCustomerSession& owner_;
    };
    void DistributeNow();
    void AvailabilityChanged(bool available);
    void OnLastRelease();

    // The request state machine (the lock held).
    void SetRequestState(RequestState state, Platform::DATE date);
    // Copies of an agent session and its agent for a statistics record.
    struct AgentViews {
        Platform::ComPtr<CallStats::ICallStatsAgentInfo> agent;
        Platform::ComPtr<CallStats::ICallStatsAgentSessionInfo> session;
    };
    AgentViews TakeAgentViews(IACDAgentSession* agentSession);
    bool HasCounters() const;
    // The views of a counted record: the request and its queue as they are, the agent's as given.
    void AttachViews(CStatisticsRecord& record, const AgentViews& agent);
    Platform::HRESULT ChangeSessionState(std::int32_t state, IACDAgentSession* agentSession, const AgentViews& views = {});
    // The state's statistics record to the worker: counted on `route` when given.
    void PostStateEvent(std::int32_t state, Platform::DATE now, IACDAgentSession* agentSession, const AgentViews& views,
                        std::shared_ptr<const CounterRoute> route);
    // Builds the request's counter route: its own counters, its queue's, the global ones.
    void AttachCounterRoute();
    void CancelActivationTimer();
    void ArmActivationTimer();
    bool CanUnloadLocked() const;
    void PostOperation(CSqlOperation* operation);

    CModuleLock moduleLock_;
    SharedInstanceUse<CACDDatabase> db_;
    std::optional<CACDRuntimeStatistics> statistics_;
    std::recursive_mutex lock_;
    std::atomic<Platform::ULONG> references_{0}; // for the last-release hook
    CCustomerSessionRecord record_;
    std::u16string id_;
    CRequestDirectory* directory_ = nullptr;
    std::uint64_t generation_ = 0; // the directory's
    Platform::ComPtr<CACDQueue> queue_;
    std::string lastQueueId_;
    std::atomic<std::int32_t> sessionState_{0};
    Platform::DATE lastStateDate_ = 0;
    std::int64_t lastStateStamp_ = 0;
    std::atomic<std::int32_t> requestState_{0};
    Platform::DATE requestStateDate_ = 0;
    std::map<std::u16string, CRequestDistribution*> distributions_;
    Platform::DATE activationDate_ = 0;
    std::uint32_t activationTimer_ = 0;
    std::atomic<std::uint32_t> attempts_{0};
    std::atomic<bool> unloadable_{false};
    std::atomic<bool> restorable_{false};
    bool closing_ = false;
    // Opened by a queue and not listed yet: its directory counts it among the opening ones.
    std::atomic<bool> opening_{false};
    CGate gate_{*this};
    // In the order FindConnectionPoint searches them.
    CDeliveryConnectionPoint sessionPoint_;
    CDeliveryConnectionPoint handlerPoint_;
    CDeliveryConnectionPoint requestPoint_;
    CDeliveryConnectionPoint propertiesPoint_;
};

} // namespace KELvo::Acd
