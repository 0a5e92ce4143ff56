// The live object of one queue row: its configuration (display name, type, enabled flag,
// distribution limit, the agent state that makes an agent available), its algorithm and
// its properties, with the queue's three notification points. One object per queue
// identifier (the queue registry), shared by every client, request and agent.
//
// Its requests (customer sessions) wait in its request list; the members that need the
// request list's reload and the database's bulk operations answer E_NOTIMPL for now.
//
// A member agent and its queue hold each other: the membership ends through RemoveAgent or
// RemoveAllMembers (the queue's deletion), not through the last release.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/RuntimeStatistics.h"
#include "Components/Acd/QueueEngine/ActivationTime.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/DistributionLimiter.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Acd/QueueEngine/ObjectRegistry.h"
#include "Components/Acd/QueueEngine/RequestList.h"
#include "Components/Acd/QueueEngine/SessionProperties.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace KELvo::Acd {

class CTimerManager;

class CACDCustomerSession;
struct CRequestDirectory;

class CACDQueue final
    : public Platform::ComObject<CACDQueue, Platform::DispatchImpl<IACDQueue>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDQueue>>,
                                 Platform::DispatchImpl<CallStats::ICallStatsQueueInfo>, IACDQueueInternal,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo>,
      public CACDPropertyOwner,
      public CActivationOwner {
public:
    static constexpr bool aggregatable = false;

    CACDQueue();
    // The queue of a row read with its owner's login (CACDDatabase::ReadQueue, ReadAllQueues):
    // the record, then the algorithm (falling back to the default, LoadQueueAlgorithm), then
    // the member agents (found in `agents` or made from their rows there), then the limiter.
    // A row the record refuses or a malformed algorithm identifier raises. Without `agents`
    // the queue neither loads nor takes members.
    static Platform::ComPtr<CACDQueue> Create(const Platform::Db::Row& row, CAgentDirectory* agents = nullptr);
    // The same from the database by identifier (a missing or deleted queue raises 0x80050905).
    static Platform::ComPtr<CACDQueue> Load(const std::string& queueId, CAgentDirectory* agents = nullptr);
    std::u16string RegistryKey() const;

    // The queue's distribution limiter: the distribution limit while the queue is enabled,
    // 0 while it is disabled.
    CDistributionLimiter& Limiter() { return limiter_; }
    // Sets the display name as the queue's put_DisplayName and the owner agent's rename do:
    // stored, then OnDisplayNameChanged. Raises the database's error.
    void SetDisplayName(const Platform::Bstr& name);
    // Removes every member, each as RemoveAgent does, outside the queue's lock.
    void RemoveAllMembers();
    // Lets go of every member without touching the stored membership: the engine's end,
    // where the queue and its agents would otherwise keep each other alive.
    void ReleaseMembers();
    // Arms the queue's timer for its next automatic change: an enabled queue is disabled at
    // the end of its window, a disabled one enabled at its next activation; nothing while the
    // record has expired. A moment equal to now counts only when `acceptNow`.
    void EvaluateActivation(bool acceptNow = false);
    // Cancels the pending activation timer (which holds the queue).
    void CancelActivationTimer();
    // Cancels the pending recount (its timer holds the queue): the engine's end.
    void CancelRecountTimer();

    // The requests' side (each caller holds the request's own lock, which comes before the
    // list's). AddRequest: registered among the live requests, then listed (true) or sent
    // back to the database at once (false); a listed one is announced to the queue's
    // subscribers. RemoveRequest announces a request that was listed.
    bool AddRequest(CACDCustomerSession& request);
    void RemoveRequest(CACDCustomerSession& request);
    void RepositionRequest(CACDCustomerSession& request, const RequestKey& key);
    void ReevaluateRequest(CACDCustomerSession& request);
    std::int32_t RequestPosition(CACDCustomerSession& request);
    // The number of the queue's unloaded requests: counted in the database at load, after a
    // reload and by the recount, stepped by each unload. The statistics' "Unloaded Requests
    // Count" counter is told once they know one; until then nothing reaches it.
    void StepUnloadedCounter();
    // The monitor made the queue's counters: finds its "Unloaded Requests Count" and sets it
    // to the count known.
    void CountersCreated();
    const CACDRuntimeStatistics& Statistics() const { return *statistics_; }
    std::int32_t UnloadedRequestCount() const { return unloadedCount_.load(); }
    // A recount on the database's worker; the timer schedules one 120 s after a scheduled
    // request of the queue was activated (armed once until it fires).
    void ScheduleRecount();
    void ArmRecountTimer();
    void Recount(CACDDatabase& db);
    // Requests that ended while their objects live on (a client still holds them), kept
    // without a reference: the request forgets itself in its last release. Checked every
    // 60 s while there are any; one ended ForceRequestEndTime ago or more is put to
    // "ForceEnded" and "Ended" and forgotten.
    void RecordEndedRequest(CACDCustomerSession& request);
    void ForgetEndedRequest(CACDCustomerSession& request);
    void CheckEndedRequests();
    // The engine's end: the queue forgets its ended requests and cancels their check, and
    // from here on neither reads the engine's directories nor uses the engine's timers (a
    // client may keep the queue, through one of its requests, past the engine).
    void EngineGone();
    CQueueRequestList& Requests() { return requests_; }
    std::int32_t AvailableStatus();
    // The push: ranks the member agents' free sessions (those agents whose state is the
    // queue's AgentAvailableStatus) by the algorithm and hands the request to the first that
    // is still free; "Delayed" when none took it or the queue has no room. A failing
    // GetPriority raises and abandons the attempt. No lock of the queue is held while the
    // algorithm or a session is called.
    bool DistributeRequest(CACDCustomerSession& request);
    // The queue gained room: its best requests are pushed while the pushes succeed.
    void RunDistributionLoop();
    // Unloaded requests come back: at most one reload waits on the database's worker.
    void ScheduleReload();
    void ReloadDone();
    // The reload itself, on the worker: the best rows up to the high watermark, the boundary
    // moved to the first row left (emptied when every row fits).
    void Reload(CACDDatabase& db);
    std::int32_t QueueNumber() const { return record_.queueNumber; }
    // The queue's statistics view as it is now, a copy that holds nothing of the queue.
    Platform::ComPtr<CallStats::ICallStatsQueueInfo> InfoSnapshot();
    std::string QueueIdUtf8() const { return record_.queueId; }

    // IACDQueue
    Platform::HRESULT get_QueueID(Platform::Bstr* id) override;
    Platform::HRESULT get_DisplayName(Platform::Bstr* name) override;
    Platform::HRESULT put_DisplayName(const Platform::Bstr& name) override;
    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    // Sets a persistent property (saved in the queue's row) and tells the subscribers.
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant* value) override;
    Platform::HRESULT get_Algorithm(IACDAlgorithm** algorithm) override;
    Platform::HRESULT SetAlgorithm(const Platform::Bstr& classId, const Platform::Bstr& settings) override;
    Platform::HRESULT get_AlgorithmData(Platform::Bstr* settings) override;
    Platform::HRESULT get_Sessions(IACDCustomerSessionCollection** sessions) override;
    Platform::HRESULT OpenCustomerSession(const Platform::Bstr& type, Platform::VARIANT_BOOL restorable,
                                          IACDCustomerSession** session) override;
    Platform::HRESULT OpenCustomerSessionEx(IACDSessionCreationParameters* parameters, IACDCustomerSession** session) override;
    Platform::HRESULT get_Agents(IACDAgentCollection** agents) override;
    Platform::HRESULT get_Statistics(IACDRuntimeStatistics** statistics) override;
    Platform::HRESULT get_AgentAvailableStatus(std::int32_t* status) override;
    Platform::HRESULT put_AgentAvailableStatus(std::int32_t status) override;
    Platform::HRESULT get_DistributionLimit(std::int32_t* limit) override;
    Platform::HRESULT put_DistributionLimit(std::int32_t limit) override;
    Platform::HRESULT get_WaitingLimit(std::int32_t* limit) override;
    Platform::HRESULT put_WaitingLimit(std::int32_t limit) override;
    Platform::HRESULT get_Enabled(Platform::VARIANT_BOOL* enabled) override;
    Platform::HRESULT put_Enabled(Platform::VARIANT_BOOL enabled) override;
    Platform::HRESULT get_Properties(IACDProperties** properties) override;
    Platform::HRESULT get_Personal(Platform::VARIANT_BOOL* personal) override;
    Platform::HRESULT ClearRequests() override;
    Platform::HRESULT get_ActivationTime(IActivationTime** activation) override;
    Platform::HRESULT BulkImport(const Platform::Bstr& type, std::int32_t priority, const Platform::Variant& addresses,
                                 const Platform::Variant& customerIds, const Platform::Variant& propertyNames,
                                 const Platform::Variant& propertyValues) override;
    Platform::HRESULT get_QueueType(ACDQueueType* type) override;
    Platform::HRESULT put_QueueType(ACDQueueType type) override;

    // ICallStatsQueueInfo
    Platform::HRESULT get_QueueGUID(Platform::Bstr* id) override;
    Platform::HRESULT get_QueueName(Platform::Bstr* name) override;
    Platform::HRESULT get_QueueNumber(std::int32_t* number) override;
    Platform::HRESULT IsPersonalQueue(Platform::VARIANT_BOOL* personal) override;

    // IACDQueueInternal. AddAgentByLoginName: a registered agent joins (stored first; a
    // failed write makes it leave again); S_FALSE with the agent when it is a member already.
    // RemoveAgent: S_FALSE when the agent is not a member.
    Platform::HRESULT AddAgentByLoginName(const Platform::Bstr& loginName, Platform::IUnknown** agent) override;
    Platform::HRESULT RemoveAgent(IACDAgent* agent) override;
    Platform::HRESULT GetObject(void** object) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

    void GetAll(PropertyMap& persistent, PropertyMap& runtime) override;
    std::int32_t AllowedTypes() override { return record_.AllowedTypes(); }
    void SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown* owner) override;
    std::recursive_mutex& PropertiesLock() override { return lock_; }

    // The queue's activation record, kept as six persistent properties of the queue.
    ActivationRecord ReadActivation() override;
    bool ChangeActivation(const ActivationRecord& record) override;
    void ClearActivation() override;

private:
    Platform::ComPtr<CACDCustomerSession> StartRequest(const CCustomerSessionRecord& record);
    Platform::ComPtr<IACDCustomerSessionCollection> RequestsSnapshot();
    std::uint32_t Watermark(bool high) const;
    bool PersonalLocked() const { return !record_.ownerAgent.empty(); }
    // Takes the statistics view anew, after a value it shows has changed.
    void RefreshInfo();
    Platform::ComPtr<IACDAgentCollection> AgentsSnapshot();

    void RemoveMember(CACDAgent& agent);

    CModuleLock moduleLock_;
    SharedInstanceUse<CACDDatabase> db_;
    std::optional<CACDRuntimeStatistics> statistics_;
    std::recursive_mutex lock_;
    // Orders the changes of Enabled, whose stored value is written outside lock_.
    std::recursive_mutex enabling_;
    CQueueRecord record_;
    Platform::ComPtr<IACDAlgorithm> algorithm_;
    CDistributionLimiter limiter_;
    std::uint32_t activationTimer_ = 0;
    // The engine's directories: read only while a use of their engine is held (EngineUse),
    // as a client may keep the queue past the engine. Null without an engine.
    CAgentDirectory* agents_ = nullptr;
    // Taken from the engine's request directory at the start: a use of the engine while it
    // lives (unset for directories that live on their own), the generation it began, and
    // its request settings, which the watermarks read without any use.
    std::function<std::shared_ptr<CRequestDirectory>()> holdEngine_;
    std::uint64_t generation_ = 0;
    std::optional<CRequestSettings> settings_;
    // Whether agents_ may be read: for an engine's directories, only while `use` is held,
    // and only if it is still the engine that made the queue. Never on the database's
    // worker, which the engine's end waits for while it holds the engine's count.
    bool UseEngine(std::shared_ptr<CRequestDirectory>& use) const;
    CQueueRequestList requests_;
    // Copies the watermarks read under the list's lock, where the queue's lock is not taken.
    std::atomic<std::uint32_t> memberCount_{0};
    std::atomic<bool> enabled_{false};
    std::atomic<int> pendingReloads_{0};
    std::atomic<std::int32_t> unloadedCount_{0};
    std::mutex counterLock_; // the counter and the count change together
    Platform::ComPtr<CallStats::ICallStatsCounterValue> unloadedCounter_;
    // A copy of the statistics view for records, taken alone: a request reads it under its
    // own lock.
    std::mutex infoLock_;
    Platform::ComPtr<CallStats::ICallStatsQueueInfo> info_;
    // Taken alone (or inside the request's lock): the ended requests and both timers.
    std::mutex timersLock_;
    std::map<CACDCustomerSession*, std::uint32_t> endedRequests_; // tick count at the end
    std::uint32_t endedTimer_ = 0;
    std::uint32_t recountTimer_ = 0;
    bool engineGone_ = false;
    // The timers the queue's own timers run on; timersLock_ is held (it orders the reading
    // of the engine's directory before the engine's end).
    CTimerManager& Timers() const;
    void SetUnloadedCount(std::int32_t count);
    std::map<Platform::IUnknown*, Platform::ComPtr<CACDAgent>> members_; // by COM identity
    // In the order FindConnectionPoint searches them.
    CDeliveryConnectionPoint requestsPoint_;
    CDeliveryConnectionPoint configurationPoint_;
    CDeliveryConnectionPoint propertiesPoint_;
};

using CQueueRegistry = CACDObjectRegistry<CACDQueue>;

} // namespace KELvo::Acd
