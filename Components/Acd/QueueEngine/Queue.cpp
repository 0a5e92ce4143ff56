/*
 * Keeps one queue's requests in priority order, its member agents and its stored settings, and
 * pairs waiting requests with free agent sessions. A request gets its database row and object in
 * StartRequest, is listed by AddRequest, and is handed out when RunDistributionLoop picks it and
 * DistributeRequest ranks the candidates. Requests the list trims are unloaded and come back
 * through Reload on the database's operation queue. lock_ guards the record, members and
 * algorithm, timersLock_ the timers and ended requests, counterLock_ the unloaded count, and
 * enabling_ orders whole enable changes. The queue can outlive its engine, so late work first
 * checks UseEngine, engineGone_ or a directory life hold.
 */
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/CallerRights.h"

#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/CustomerSession.h"
#include "Components/Acd/QueueEngine/Distribution.h"
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/SessionSnapshots.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/VariantArrayAccess.h"
#include "Platform/EventLog/EventLog.h"

#include <future>
#include "Components/Acd/QueueEngine/SessionCreationParameters.h"

#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/CollectionEnum.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::Acd {

namespace {
using Platform::Bstr;
using Platform::HRESULT;
using Platform::IUnknown;

// COM's true is -1, all bits set, not the 1 that a plain conversion of bool would give.
constexpr Platform::VARIANT_BOOL AsBool(bool value) { return value ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE; }

// The queue's automatic enable or disable at `due`: early (the local time moved back, or the
// grid of the timers), the queue evaluates again, which arms a new timer.
class CQueueActivationTask : public CTask {
public:
    CQueueActivationTask(CACDQueue* queue, Platform::DATE due, Platform::VARIANT_BOOL enable)
        : queue_(queue), due_(due), enable_(enable)
    {
    }
    void Run() override
    {
        if (GetLocalDateTime() < due_)
            queue_->EvaluateActivation();
        else
            static_cast<IACDQueue*>(queue_.Get())->put_Enabled(enable_);
    }

private:
    // The task's own reference keeps the queue alive while the timer is pending; cancelling the
    // timer is what gives it up early.
    Platform::ComPtr<CACDQueue> queue_;
    Platform::DATE due_;
    Platform::VARIANT_BOOL enable_;
};
} // namespace

// The list gets its two watermarks as callbacks, so a changed member count or enabled state takes
// effect at its next question without the list being told. The three connection points share
// lock_, which ties their subscriptions to the changes raised under it.
CACDQueue::CACDQueue()
    : requests_([this] { return Watermark(false); }, [this] { return Watermark(true); }),
      requestsPoint_(this, IID_IACDQueueNotification, NotifyPolicy(), &lock_),
      configurationPoint_(this, IID_IACDQueueConfigurationNotification, NotifyPolicy(), &lock_),
      propertiesPoint_(this, IID_IACDPropertiesNotification, NotifyPolicy(), &lock_)
{
    // Each new subscriber alone gets the queue's present picture first, under the lock, so
    // no change falls between that picture and the subscription.
    requestsPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        Platform::ComPtr<IACDCustomerSessionCollection> sessions = RequestsSnapshot();
        // The snapshot is captured by value, so the collection lives as long as the callback that
        // passes it to the subscriber.
        requestsPoint_.RaiseTo(cookie, [sessions](IUnknown* sink) {
            return static_cast<IACDQueueNotification*>(sink)->InitOnAdvise(sessions.Get());
        });
    });
    configurationPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        // Enabled state, limit and status are copied while the lock is held; the callback then
        // works on these copies and not on record_, which may have changed by the time it runs.
        const Platform::VARIANT_BOOL enabled = AsBool(record_.enabled);
        const std::int32_t limit = record_.limit, status = record_.availableStatus;
        Platform::ComPtr<IACDAgentCollection> agents = AgentsSnapshot();
        configurationPoint_.RaiseTo(cookie, [=](IUnknown* sink) {
            return static_cast<IACDQueueConfigurationNotification*>(sink)->InitOnAdvise(enabled, limit, 0, status,
                                                                                        agents.Get());
        });
    });
    propertiesPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        PostPropertiesChanged(propertiesPoint_, cookie, AllPropertiesForSubscriber(*this));
    });
}

// Builds a queue from its database row. Without an agent directory it gets a record, counters, an
// algorithm and a limit, but no members and no engine settings: Watermark then falls back to fixed
// numbers and UseEngine answers false.
Platform::ComPtr<CACDQueue> CACDQueue::Create(const Platform::Db::Row& row, CAgentDirectory* agents)
{
    auto queue = Make();
    CQueueRecord& record = queue->record_;
    record.Read(row);
    // Needs the record just read, since the snapshot is taken from the queue itself.
    queue->RefreshInfo();
    queue->statistics_.emplace(StatisticsSourceKind::Queue, Platform::Utf8ToUtf16(record.queueId), std::u16string());
    WithStartedMonitor([&](CRuntimeStatisticsMonitor& monitor) {
        monitor.CreateCounters(*queue->statistics_);
        // Looks the counter up by its name, so it has to come after CreateCounters.
        queue->CountersCreated();
    });
    queue->algorithm_ = LoadQueueAlgorithm(Bstr::FromUtf8(record.prioritizer), Bstr::FromUtf8(record.prioritizerData),
                                           Bstr::FromUtf8(record.displayName));
    queue->agents_ = agents;
    if (agents && agents->requests) {
        // Kept as copies because the directories may be gone when they are needed: UseEngine
        // compares this generation with that of the engine it finds then.
        queue->holdEngine_ = agents->requests->holdOwner;
        queue->generation_ = agents->requests->generation;
        queue->settings_ = agents->requests->settings;
    }
    // A copy of record_.enabled that Watermark can read without lock_. put_Enabled has to change
    // both together.
    queue->enabled_ = record.enabled;
    if (agents) {
        const Platform::Db::Recordset members = queue->db_->ReadQueueAgents(record.queueId);
        for (std::size_t i = 0; i < members.Size(); ++i) {
            Platform::ComPtr<CACDAgent> agent = agents->FindOrCreate(members[i]);
            agent->AddQueue(*queue);
            // The key is the agent's COM identity, reached through IACDAgent. RemoveAgent searches
            // with what QueryInterface returns for IUnknown, so both ways must lead to the same
            // pointer.
            queue->members_.emplace(static_cast<IACDAgent*>(agent.Get()), agent);
            queue->memberCount_ = static_cast<std::uint32_t>(queue->members_.size());
        }
    }
    // The best unloaded request bounds the loaded ones from the start.
    if (agents && agents->requests) {
        queue->requests_.SetBoundaryPriority(queue->db_->HighestRestoreOrder(record.queueId));
        // The count is kept even if no counter exists yet; CountersCreated writes it into the
        // counter later.
        queue->SetUnloadedCount(queue->db_->PersistedRequestCount(record.queueId));
    }
    // The first limit replaces the unlimited one of a queue being built; requests come
    // later, so there is nothing to distribute yet.
    queue->limiter_.SetLimit(record.enabled ? static_cast<std::uint32_t>(record.limit) : 0);
    // Comes last because it may arm a timer that calls put_Enabled from another thread, and by
    // then the queue must be complete.
    queue->EvaluateActivation();
    return queue;
}

Platform::ComPtr<CACDQueue> CACDQueue::Load(const std::string& queueId, CAgentDirectory* agents)
{
    SharedInstanceUse<CACDDatabase> db;
    return Create(db->ReadQueue(queueId), agents);
}

// Tells whether the engine's directories may be used, and through `use` holds the engine for as
// long as the caller keeps that pointer. For example, a queue built under generation 3 that finds
// an engine of generation 4 gets false and an empty `use`.
bool CACDQueue::UseEngine(std::shared_ptr<CRequestDirectory>& use) const
{
    if (!agents_) return false;
    // Without a holder there is nothing to hold: the answer is true while `use` stays empty.
    // Callers must therefore go by the return value and not by the pointer.
    if (!holdEngine_) return true;
    // The engine's end frees its directories while the queue may live on; a later engine
    // has directories of its own, among which this queue is none.
    use = holdEngine_();
    if (!use || use->generation != generation_) {
        use = nullptr;
        return false;
    }
    return true;
}

std::u16string CACDQueue::RegistryKey() const
{
    return Platform::Utf8ToUtf16(record_.queueId);
}

// Renames without checking the caller's rights or whether the queue is personal; put_DisplayName
// does both before it comes here.
void CACDQueue::SetDisplayName(const Bstr& name)
{
    // put_DisplayName holds this lock already when it calls, so lock_ has to be recursive.
    // get_Agents relies on the same with AgentsSnapshot.
    std::lock_guard lock(lock_);
    const std::string text = name.Utf8();
    // The database goes first: if the rename throws, the record, the snapshot and the subscribers
    // all stay with the old name.
    db_->RenameQueue(record_.queueId, text);
    record_.displayName = text;
    RefreshInfo();
    propertiesPoint_.Raise([name](IUnknown* sink) {
        return static_cast<IACDPropertiesNotification*>(sink)->OnDisplayNameChanged(name);
    });
}

void CACDQueue::RefreshInfo()
{
    // Taken before infoLock_ is locked, so readers of the snapshot wait for no more than the
    // exchange of a pointer.
    auto info = CQueueInfoSnapshot::Take(static_cast<CallStats::ICallStatsQueueInfo*>(this));
    std::lock_guard lock(infoLock_);
    info_ = std::move(info);
}

// Does not touch lock_, so a reader is not held up by the database writes that are made under it,
// such as a rename. It gets the picture of the last RefreshInfo.
Platform::ComPtr<CallStats::ICallStatsQueueInfo> CACDQueue::InfoSnapshot()
{
    std::lock_guard lock(infoLock_);
    return info_;
}

HRESULT CACDQueue::get_QueueID(Bstr* id)
{
    if (!id) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *id = Bstr::FromUtf8(record_.queueId);
    return Platform::S_OK;
}

HRESULT CACDQueue::get_DisplayName(Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *name = Bstr::FromUtf8(record_.displayName);
    return Platform::S_OK;
}

HRESULT CACDQueue::put_DisplayName(const Bstr& name)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    // No C++ exception may cross a COM call, so ComBoundary turns what is thrown inside into the
    // HRESULT returned to the client.
    return Platform::ComBoundary([&] {
        if (name.IsNull()) ThrowComError(Platform::E_INVALIDARG);
        // Held over both the check and the rename, so the queue cannot become personal between
        // them.
        std::lock_guard lock(lock_);
        if (PersonalLocked()) ThrowComError(static_cast<HRESULT>(ACD_E_CannotChangePersonalQueue));
        SetDisplayName(name);
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::get_Property(const Bstr& name, Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        // A null result pointer gives E_POINTER here, while get_QueueID and get_DisplayName answer
        // E_INVALIDARG; clients can see the difference.
        if (!value) ThrowComError(Platform::E_POINTER);
        std::lock_guard lock(lock_);
        *value = record_.GetProperty(name.View());
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::put_Property(const Bstr& name, const Platform::Variant* value)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        // A single property takes the same way as a whole set: a map with one entry, passed as the
        // persistent part, so storing and notifying happen in SetObjectProperties alone.
        const PropertyMap change = OnePropertyChange(name, value);
        SetObjectProperties(&change, nullptr, static_cast<IACDQueue*>(this));
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::get_Algorithm(IACDAlgorithm** algorithm)
{
    if (!algorithm) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    // The copy takes a reference of its own under the lock, and Detach hands that reference to the
    // caller, who has to release it.
    Platform::ComPtr<IACDAlgorithm> copy = algorithm_;
    *algorithm = copy.Detach();
    return Platform::S_OK;
}

HRESULT CACDQueue::SetAlgorithm(const Bstr& classId, const Bstr& settings)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        {
            std::lock_guard lock(lock_);
            if (PersonalLocked()) ThrowComError(static_cast<HRESULT>(ACD_E_CannotChangePersonalQueue));
        }
        if (classId.IsNull()) ThrowComError(Platform::E_INVALIDARG);
        // The new algorithm is made and initialised outside the lock: it is an administrator's
        // plug-in and may take its time; the queue keeps its old one until the new is stored.
        Platform::ComPtr<IACDAlgorithm> made;
        CheckComResult(CreateAlgorithm(classId, settings, &made));
        std::lock_guard lock(lock_);
        // Stored before the members change: if the write throws, the queue goes on with its old
        // algorithm and old settings.
        db_->SetPrioritizer(record_.queueId, classId.Utf8(), settings.Utf8());
        record_.prioritizer = classId.Utf8();
        record_.prioritizerData = settings.Utf8();
        // A distribution under way is not disturbed, because DistributeRequest took its own
        // reference to the old algorithm under this lock.
        algorithm_ = std::move(made);
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::get_AlgorithmData(Bstr* settings)
{
    if (!settings) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *settings = Bstr::FromUtf8(record_.prioritizerData);
    return Platform::S_OK;
}

HRESULT CACDQueue::get_Sessions(IACDCustomerSessionCollection** sessions)
{
    if (!sessions) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *sessions = RequestsSnapshot().Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::OpenCustomerSession(const Bstr& type, Platform::VARIANT_BOOL restorable, IACDCustomerSession** session)
{
    if (!session) return Platform::E_INVALIDARG;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        // Any non-zero value counts as restorable, not just VARIANT_TRUE.
        CCustomerSessionRecord record = CCustomerSessionRecord::New(*db_, type.Utf8(), restorable != 0,
                                                                    QueueIdUtf8(), GetLocalDateTime());
        // The creator advises and sets properties before FinishInitialization lists it.
        *session = static_cast<IACDCustomerSession*>(StartRequest(record).Detach());
        return Platform::S_OK;
    });
}

// Unlike OpenCustomerSession, this returns a request whose initialisation is finished. The order
// matters: record, row and object, runtime properties, then FinishInitialization.
HRESULT CACDQueue::OpenCustomerSessionEx(IACDSessionCreationParameters* parameters, IACDCustomerSession** session)
{
    if (!session) return Platform::E_INVALIDARG;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        CCustomerSessionRecord record;
        NewSessionRecord(record, db_->NextCustomerSessionNumber(), parameters, GetLocalDateTime());
        TakeRequestFields(record, parameters);
        // Set after the fields were taken from the parameters, so the request belongs to this
        // queue whatever they contain.
        record.queueId = QueueIdUtf8();
        Platform::ComPtr<CACDCustomerSession> made = StartRequest(record);
        for (const Bstr& name : CreationParameterNames(parameters, ACDPropType_Runtime)) {
            Platform::Variant value;
            // The first property that cannot be read or set ends the call with its error;
            // FinishInitialization is then not reached and the caller's pointer stays null.
            CheckComResult(parameters->get_Property(name, &value));
            CheckComResult(made->put_Property(name, &value));
        }
        CheckComResult(made->FinishInitialization());
        *session = static_cast<IACDCustomerSession*>(made.Detach());
        return Platform::S_OK;
    });
}

// Writes the row of a new request and makes its object, without listing it in the queue. The
// caller still has to let it finish its initialisation, which leaves room to set properties first.
Platform::ComPtr<CACDCustomerSession> CACDQueue::StartRequest(const CCustomerSessionRecord& record)
{
    // Lives to the end of the method, so the directory used below cannot be freed by an engine
    // that ends meanwhile.
    std::shared_ptr<CRequestDirectory> engine;
    if (!UseEngine(engine) || !agents_->requests) ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - m_pServer"));
    Procedures::CustomerSessionRow row;
    row.sessionId = record.sessionId;
    row.customerId = record.customerId;
    row.sessionType = record.sessionType;
    row.sessionStart = record.sessionStart;
    row.restorable = record.restorable;
    row.queueId = record.queueId;
    row.hostNumber = db_->GetHostNumber();
    row.priority = record.priority;
    row.address = record.address;
    // The row takes just the address of this text, so the local must stay alive until
    // AddCustomerSession has returned.
    const std::optional<std::string> properties = record.SavedText();
    if (properties) row.properties = &*properties;
    row.sessionNumber = record.sessionNumber;
    // From its row on until it is listed, a restore must not rebuild it a second time.
    CRequestDirectory& directory = *agents_->requests;
    const std::u16string id = Platform::Utf8ToUtf16(record.sessionId);
    {
        // One request per identifier: a client's own identifier may name a live request.
        std::lock_guard rebuild(directory.rebuildLock);
        if (directory.Holds(id))
            ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_ObjectWithThisNameAlreadyExists));
        // Test and mark happen under one lock, so two calls with the same identifier cannot both
        // slip through between them.
        directory.BeginOpening(id);
    }
    Platform::ComPtr<CACDCustomerSession> made;
    try {
        // The row comes first: when the insert fails no object has been made yet, and the handler
        // below has just the mark to take back.
        db_->AddCustomerSession(row);
        made = CACDCustomerSession::Create(*this, directory, record, RequestState::New);
        made->MarkOpening();
    } catch (...) {
        directory.EndOpening(id);
        throw;
    }
    directory.EndOpening(id);
    return made;
}

// Each appended request comes from one snapshot of the list, so the collection does not change
// when requests arrive or leave afterwards.
Platform::ComPtr<IACDCustomerSessionCollection> CACDQueue::RequestsSnapshot()
{
    auto collection = CACDCustomerSessionCollection::Make();
    for (const auto& entry : requests_.Snapshot())
        collection->Append(static_cast<CACDCustomerSession*>(entry.request));
    return Platform::ComPtr<IACDCustomerSessionCollection>(collection.Get());
}

// Bounds for the number of loaded requests: below the low one BulkImport asks for a reload, and
// Reload fills up to the high one. Without engine settings they are 100 and 200. It reads atomics
// and takes no lock, since the list calls it from within its own work.
std::uint32_t CACDQueue::Watermark(bool high) const
{
    if (!settings_) return high ? 200u : 100u;
    return high ? settings_->HighWatermark(memberCount_.load(), enabled_.load())
                : settings_->LowWatermark(memberCount_.load(), enabled_.load());
}

namespace {
// Unloads a request the list trimmed, on a pool thread: its own lock must not be taken
// under the lock of the request whose arrival trimmed it.
class CUnloadRequestTask final : public CTask {
public:
    explicit CUnloadRequestTask(CQueueRequestList::Entry entry) : entry_(std::move(entry)) {}
    void Run() override { entry_.request->Unload(); }

private:
    // The entry carries a reference to its request, which keeps it alive until the pool thread has
    // unloaded it.
    CQueueRequestList::Entry entry_;
};
} // namespace

// Registers and lists a request, and returns true if it stays loaded. When the list is full, the
// arrival may push out others or be the one trimmed itself; in the latter case the result is
// false.
bool CACDQueue::AddRequest(CACDCustomerSession& request)
{
    CACDObjectRegistry<CACDCustomerSession>& live = request.Directory().live;
    if (!live.Add(&request)) {
        // Registered already when it moves from another queue; another request of its
        // identifier (a rebuild of its row meanwhile) keeps its place.
        Platform::ComPtr<CACDCustomerSession> registered;
        if (live.Contains(request, &registered) && registered.Get() != &request)
            ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_ObjectWithThisNameAlreadyExists));
    }
    CQueueRequestList::AddResult result = requests_.Add(request);
    for (auto& entry : result.unload) {
        // The arriving request itself was trimmed. It can be unloaded at once, because no second
        // request's lock comes into play.
        if (entry.request == &request)
            request.Unload();
        else
            QueueTask(new CUnloadRequestTask(std::move(entry)));
    }
    // Subscribers hear of loaded requests only, so an arrival that went straight back to the
    // database raises no event.
    if (!result.loaded) return false;
    Platform::ComPtr<IACDCustomerSession> added(static_cast<IACDCustomerSession*>(&request));
    requestsPoint_.Raise([added](IUnknown* sink) {
        return static_cast<IACDQueueNotification*>(sink)->OnRequestAdded(added.Get());
    });
    return true;
}

void CACDQueue::RemoveRequest(CACDCustomerSession& request)
{
    bool reload = false;
    // A request that is not listed is ignored, so a second removal raises no second event and asks
    // for no reload.
    if (!requests_.Remove(request, &reload)) return;
    // The list asks for a reload when the removal calls for one; ScheduleReload just posts the
    // work, so no database access happens on this thread.
    if (reload) ScheduleReload();
    Platform::ComPtr<IACDCustomerSession> removed(static_cast<IACDCustomerSession*>(&request));
    requestsPoint_.Raise([removed](IUnknown* sink) {
        return static_cast<IACDQueueNotification*>(sink)->OnRequestRemoved(removed.Get());
    });
}

void CACDQueue::RepositionRequest(CACDCustomerSession& request, const RequestKey& key)
{
    bool unloaded = false, reload = false;
    requests_.Reposition(request, key, &unloaded, &reload);
    if (reload) ScheduleReload();
}

// Asks the list whether the request still belongs among the loaded ones, and unloads it on the
// caller's thread if not.
void CACDQueue::ReevaluateRequest(CACDCustomerSession& request)
{
    bool reload = false;
    if (requests_.Reevaluate(request, &reload)) request.Unload();
    if (reload) ScheduleReload();
}

std::int32_t CACDQueue::RequestPosition(CACDCustomerSession& request)
{
    return requests_.Position(request);
}

std::int32_t CACDQueue::AvailableStatus()
{
    std::lock_guard lock(lock_);
    return record_.availableStatus;
}

// Tries to give one request to the best free agent session. True means that it is being
// distributed, by this call or by another one, and the loop may take the next. False means that it
// was put in the delayed state.
bool CACDQueue::DistributeRequest(CACDCustomerSession& request)
{
    IACDSession* requestSession = static_cast<IACDCustomerSession*>(&request);
    const std::int32_t delayed = request.Directory().delayed;
    // Tested before the candidates are gathered, which would be wasted work without room. A
    // disabled queue has a limit of 0 and ends here as well.
    if (!limiter_.HasRoom()) {
        requestSession->put_State(delayed);
        return false;
    }
    // Candidates by identity, met in a stable order for this attempt (each session once: it
    // belongs to one agent, and every member agent is met once).
    std::vector<Platform::ComPtr<CACDAgentSession>> candidates;
    Platform::ComPtr<IACDAlgorithm> algorithm;
    {
        // Algorithm and candidates are copied under the lock and used after it is released, so an
        // algorithm that takes its time does not block the queue's other callers.
        std::lock_guard lock(lock_);
        algorithm = algorithm_;
        candidates.reserve(members_.size());
        for (auto& [identity, agent] : members_) {
            std::int32_t state = 0;
            // An agent whose state cannot be read is passed over like one in another state. With
            // an available status of 2, for example, an agent in state 3 adds no sessions.
            if (Platform::FAILED(static_cast<IACDAgent*>(agent.Get())->get_State(&state)) ||
                state != record_.availableStatus)
                continue;
            agent->AppendFreeSessions(candidates);
        }
    }
    auto identity = [](const Platform::ComPtr<CACDAgentSession>& s) {
        return static_cast<IUnknown*>(static_cast<IACDAgentSession*>(s.Get()));
    };
    // std::less is used because a plain < between pointers to unrelated objects has no guaranteed
    // order.
    std::sort(candidates.begin(), candidates.end(),
              [&](const auto& a, const auto& b) { return std::less<IUnknown*>()(identity(a), identity(b)); });
    // The default algorithm is asked directly, the request's part read once for every
    // candidate: the priorities its GetPriority gives, without two casts and three locks each.
    auto* builtIn = candidates.empty() ? nullptr : dynamic_cast<CACDDefaultAlgorithm*>(algorithm.Get());
    const CACDDefaultAlgorithm::RequestTerms terms =
        builtIn ? CACDDefaultAlgorithm::TermsOf(request) : CACDDefaultAlgorithm::RequestTerms{};
    // Descending priority; among equal ones the candidate met first stays first. The
    // candidates hold the references.
    std::vector<std::pair<double, CACDAgentSession*>> ranked;
    ranked.reserve(candidates.size());
    for (auto& session : candidates) {
        double priority = 0;
        if (builtIn)
            priority = builtIn->PriorityFor(*session, terms);
        else
            CheckComResult(algorithm->GetPriority(static_cast<IACDAgentSession*>(session.Get()),
                                                  static_cast<IACDCustomerSession*>(&request), &priority));
        // Finds the first entry with a lower priority and inserts before it. Priorities met as 5,
        // 8, 5 give 5, then 8 5, then 8 5 5, with the first 5 still ahead of the later one.
        auto at = std::find_if(ranked.begin(), ranked.end(), [&](const auto& r) { return r.first < priority; });
        ranked.emplace(at, priority, session.Get());
    }
    for (auto& [priority, session] : ranked) {
        if (request.Gate().HoldCount() > 0) break; // distributed elsewhere meanwhile
        CDistributionGate& gate = session->Gate();
        // A cheap look that skips busy sessions. It decides nothing, since the session may be
        // taken right after it; the state returned by AcquireHold counts.
        if (!gate.IsFree()) continue;
        // The hold is taken even if the session turns out not to be free, which is why the end of
        // the loop body releases it. Each path out of this block has to release what it acquired.
        if (gate.AcquireHold() == CDistributionGate::kFree) {
            // The request is held for the set-up too: the test above reads its gate without the
            // gate's lock, and an agent session pulling it (or another loop pushing it) may take
            // it in between, which would give one request two distributions and dial it twice.
            // A reservation (its own push running) is no hold.
            CDistributionGate& requestGate = request.Gate();
            IUnknown* requestOwner = static_cast<IACDCustomerSession*>(&request);
            if (requestGate.AcquireHold() == CDistributionGate::kTaken) {
                // Both holds are given back here: the request's was acquired although the answer
                // was kTaken, and the session's would otherwise keep a free agent blocked.
                ReleaseHoldThroughPool(requestOwner, requestGate);
                ReleaseHoldThroughPool(static_cast<IACDAgentSession*>(session), gate);
                return true; // distributed elsewhere meanwhile: its state is that distribution's
            }
            // Made while both gates are held, so neither side can enter another distribution
            // during the set-up; the holds are released afterwards.
            CACDDistribution::Create(request, *session, ACDDistributionKind_Automatic, true);
            ReleaseHoldThroughPool(requestOwner, requestGate);
            ReleaseHoldThroughPool(static_cast<IACDAgentSession*>(session), gate);
            return true;
        }
        ReleaseHoldThroughPool(static_cast<IACDAgentSession*>(session), gate);
    }
    // No candidate could be taken, so the request waits in the delayed state until a later run of
    // the loop.
    requestSession->put_State(delayed);
    return false;
}

// Hands out requests, best first, until none is waiting, the limit is reached or one cannot be
// placed. It must be called without lock_, as it calls agents and the algorithm; put_Enabled and
// put_DistributionLimit both release the lock first.
void CACDQueue::RunDistributionLoop()
{
    // State changes made on the way may release the last outside reference, so the loop keeps one
    // of its own.
    Platform::ComPtr<CACDQueue> self(this);
    for (;;) {
        CQueueRequestList::Entry entry;
        double priority = 0;
        if (!requests_.PickNext(&entry, &priority) || !limiter_.HasRoom()) return;
        try {
            if (!DistributeRequest(*static_cast<CACDCustomerSession*>(entry.request))) return;
        } catch (const ComError&) {
            // An error, for example from the algorithm, ends this run; going on could pick the
            // same request and fail again without end.
            return;
        }
    }
}

namespace {
// Brings unloaded requests of a queue back, best first, up to its high watermark; the queue
// counts it as pending while it exists, so at most one waits.
class CReloadOperation final : public CSqlOperation {
public:
    explicit CReloadOperation(Platform::ComPtr<CACDQueue> queue) : queue_(std::move(queue)) {}
    // Reported by the destructor and not by Execute, so the pending mark is cleared too when the
    // operation throws or is dropped without running. The member queue_ is still valid in the
    // destructor's body.
    ~CReloadOperation() override { queue_->ReloadDone(); }
    void Execute(CACDDatabase& db) override { queue_->Reload(db); }
    std::string GetText() const override { return "Reload unloaded requests operation"; }

private:
    Platform::ComPtr<CACDQueue> queue_;
};

constexpr std::uint32_t kReloadReadFailed = 0x80040271;
constexpr std::uint32_t kReloadRowsFailed = 0x80040272;
// Two minutes between arming the recount timer and the recount, so many changes in that time cost
// one query.
constexpr std::uint32_t kRecountDelayMs = 120000;
// Ended requests are looked at once a minute, so a forced end can come about a minute later than
// its limit.
constexpr std::uint32_t kEndedCheckMs = 60000;
// Restored rows of a reload are paced so that a reload does not flood the engine.
constexpr auto kReloadPace = std::chrono::milliseconds(10);

class CRecountOperation final : public CSqlOperation {
public:
    explicit CRecountOperation(Platform::ComPtr<CACDQueue> queue) : queue_(std::move(queue)) {}
    void Execute(CACDDatabase& db) override { queue_->Recount(db); }
    // Describes the work as text; the count itself comes from PersistedRequestCount in Recount.
    std::string GetText() const override
    {
        return "SELECT COUNT(*) FROM ACD_CustomerSession WHERE QueueID = ? AND SessionEnd IS NULL AND RestoreOrder > 0";
    }

private:
    Platform::ComPtr<CACDQueue> queue_;
};

class CRecountTimerTask final : public CTask {
public:
    explicit CRecountTimerTask(Platform::ComPtr<CACDQueue> queue) : queue_(std::move(queue)) {}
    // Posts the count and does not run it here: the query belongs to the database's operation
    // queue, not to the timer's thread.
    void Run() override { queue_->ScheduleRecount(); }

private:
    Platform::ComPtr<CACDQueue> queue_;
};

class CEndedRequestsTask final : public CTask {
public:
    explicit CEndedRequestsTask(Platform::ComPtr<CACDQueue> queue) : queue_(std::move(queue)) {}
    void Run() override { queue_->CheckEndedRequests(); }

private:
    Platform::ComPtr<CACDQueue> queue_;
};

// Waits on the module's clock (a test's virtual clock moves it).
void PauseOnModuleClock(Platform::Sync::Clock::Duration pause)
{
    Platform::Sync::Clock& clock = ModuleClock();
    std::mutex mutex;
    std::condition_variable cv;
    clock.attach(mutex, cv);
    {
        std::unique_lock lock(mutex);
        const auto deadline = clock.now() + pause;
        while (clock.now() < deadline) clock.waitUntil(lock, cv, deadline);
    }
    // The clock was given references to two locals, so it has to let go of them before this
    // function returns.
    clock.detach(mutex, cv);
}

// The value side of the statistics' counter of that name, when they know one.
Platform::ComPtr<CallStats::ICallStatsCounterValue> FindCounterValue(IACDRuntimeStatistics* statistics,
                                                                      std::u16string_view name)
{
    Platform::ComPtr<CallStats::ICallStatsCounterValue> value;
    if (auto counter = FindCounterByName(statistics, name))
        counter->QueryInterface(CallStats::IID_ICallStatsCounterValue, value.PutVoid());
    return value;
}
} // namespace

// Gives the engine's timers while the engine lives and the process's timers otherwise. It reads
// engineGone_, so it is called with timersLock_ held. A timer must be cancelled with the manager
// that made it, as its number means nothing to the other.
CTimerManager& CACDQueue::Timers() const
{
    return !engineGone_ && agents_ && agents_->requests ? agents_->requests->Timers() : ProcessTimers();
}

void CACDQueue::CountersCreated()
{
    // The count may have been read from the database before the counters existed.
    std::lock_guard g(counterLock_);
    unloadedCounter_ = FindCounterValue(statistics_->List(), u"Unloaded Requests Count");
    if (unloadedCounter_) unloadedCounter_->SetValue(unloadedCount_.load());
}

// Number and counter change together under counterLock_, so what the statistics show cannot drift
// from the number kept here.
void CACDQueue::SetUnloadedCount(std::int32_t count)
{
    std::lock_guard g(counterLock_);
    unloadedCount_ = count;
    if (unloadedCounter_) unloadedCounter_->SetValue(count);
}

// Adds one without asking the database. Any error that builds up this way is corrected by the next
// Recount, which sets the counted value.
void CACDQueue::StepUnloadedCounter()
{
    std::lock_guard g(counterLock_);
    ++unloadedCount_;
    if (unloadedCounter_) unloadedCounter_->Increment();
}

void CACDQueue::ScheduleRecount()
{
    {
        std::lock_guard lock(timersLock_);
        // The timer that led here fires once and is used up; without clearing its number,
        // ArmRecountTimer would believe one was still pending and arm no more.
        recountTimer_ = 0;
    }
    db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CRecountOperation(Platform::ComPtr<CACDQueue>(this))));
}

void CACDQueue::ArmRecountTimer()
{
    std::lock_guard lock(timersLock_);
    // A recount timer would hold the queue past its engine.
    if (recountTimer_ != 0 || engineGone_) return;
    // One timer at a time: calls made while it is pending return above and share its recount.
    recountTimer_ = Timers().AddTimer(kRecountDelayMs, new CRecountTimerTask(Platform::ComPtr<CACDQueue>(this)), false);
}

void CACDQueue::CancelRecountTimer()
{
    std::uint32_t cancel = 0;
    CTimerManager* timers = nullptr;
    {
        std::lock_guard lock(timersLock_);
        cancel = std::exchange(recountTimer_, 0);
        timers = &Timers();
    }
    // Cancelled after the lock is released, because a task running at that moment takes the same
    // lock in ScheduleRecount.
    if (cancel != 0) timers->CancelTimer(cancel);
}

void CACDQueue::Recount(CACDDatabase& db)
{
    SetUnloadedCount(db.PersistedRequestCount(QueueIdUtf8()));
}

// Notes when a request ended, so that CheckEndedRequests can close it by force if it lingers. The
// entry is a bare address without a reference and does not keep the request alive, so the request
// must call ForgetEndedRequest before it goes.
void CACDQueue::RecordEndedRequest(CACDCustomerSession& request)
{
    std::lock_guard lock(timersLock_);
    // Without its engine nothing is left to end it for.
    if (engineGone_) return;
    endedRequests_.emplace(&request, ModuleTickCount());
    if (endedTimer_ == 0)
        endedTimer_ = Timers().AddTimer(kEndedCheckMs, new CEndedRequestsTask(Platform::ComPtr<CACDQueue>(this)), false);
}

void CACDQueue::ForgetEndedRequest(CACDCustomerSession& request)
{
    std::uint32_t cancel = 0;
    CTimerManager* timers = nullptr;
    {
        std::lock_guard lock(timersLock_);
        // The timer stays if the request was not listed or if others are still waiting for their
        // check.
        if (endedRequests_.erase(&request) == 0 || !endedRequests_.empty()) return;
        // Nothing left to check: no timer keeps the queue.
        cancel = std::exchange(endedTimer_, 0);
        timers = &Timers();
    }
    if (cancel != 0) timers->CancelTimer(cancel);
}

void CACDQueue::EngineGone()
{
    std::uint32_t cancel = 0;
    CTimerManager* timers = nullptr;
    {
        std::lock_guard lock(timersLock_);
        // Fetched before the mark is set: afterwards Timers() would give the process's manager,
        // which does not know the number of this timer.
        timers = &Timers();
        // From here on RecordEndedRequest and ArmRecountTimer arm nothing, and a reload that runs
        // later returns at once, so no new work ties the queue to the ended engine.
        engineGone_ = true;
        endedRequests_.clear();
        cancel = std::exchange(endedTimer_, 0);
    }
    if (cancel != 0) timers->CancelTimer(cancel);
}

// Runs about once a minute while ended requests are listed. It collects the overdue ones under the
// lock and changes their states after releasing it, because a state change may lead back into
// ForgetEndedRequest, which takes the same lock.
void CACDQueue::CheckEndedRequests()
{
    // Declared before the hold: the last releases of the due requests come after it.
    std::vector<Platform::ComPtr<CACDCustomerSession>> due;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(timersLock_);
        // The timer that called has fired and is spent; the number is set again below if entries
        // remain.
        endedTimer_ = 0;
        if (engineGone_) return;
        const std::uint32_t limit =
            agents_ && agents_->requests ? agents_->requests->settings.forceRequestEndTime : 900000;
        if (agents_ && agents_->requests) generation = agents_->requests->generation;
        const std::uint32_t now = ModuleTickCount();
        for (auto it = endedRequests_.begin(); it != endedRequests_.end();) {
            // With a limit of 900000 ms, a request noted 30 s after the timer was first armed has
            // an age of 870 s at the check after 900 s and stays. At the next check its age is 930
            // s and it is ended.
            if (now - it->second >= limit) {
                // Still listed, so its last release has not passed the point where it forgets
                // itself (it takes this lock): the reference is sound.
                due.emplace_back(it->first);
                it = endedRequests_.erase(it);
            } else {
                ++it;
            }
        }
        // Armed again under the same lock, so a request recorded at this moment finds either the
        // new timer or none, and no second one is started.
        if (!endedRequests_.empty())
            endedTimer_ = Timers().AddTimer(kEndedCheckMs, new CEndedRequestsTask(Platform::ComPtr<CACDQueue>(this)), false);
    }
    // The engine may end meanwhile; its directory is read only while it lives.
    const CDirectoryLife::Hold life(generation);
    if (!life.Alive()) return;
    for (auto& request : due) {
        IACDSession* session = static_cast<IACDCustomerSession*>(request.Get());
        const CRequestDirectory& directory = request->Directory();
        // If the engine has a state for forced ends, the request passes through it first, so
        // observers can tell this from a normal end; 0 means that there is none.
        if (directory.forceEnded != 0) session->put_State(directory.forceEnded);
        session->put_State(directory.ended);
    }
}

// Posts a reload unless one is pending. fetch_add returns the old value: the first caller gets 0
// and posts, while a second gets 1, takes its step back and leaves. The count drops again when the
// operation is destroyed.
void CACDQueue::ScheduleReload()
{
    if (pendingReloads_.fetch_add(1) != 0) {
        pendingReloads_.fetch_sub(1);
        return;
    }
    db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CReloadOperation(Platform::ComPtr<CACDQueue>(this))));
}

void CACDQueue::ReloadDone()
{
    pendingReloads_.fetch_sub(1);
}

// Fills the list from the database up to the high watermark. It runs on the operation worker with
// that worker's database and sets the boundary priority, which tells the list how good the best
// request still unloaded is.
void CACDQueue::Reload(CACDDatabase& db)
{
    const std::uint32_t loaded = requests_.Count(), high = Watermark(true);
    // The engine's end waits on this worker for what was posted before its end, so a reload
    // that runs here before the engine marked its queues gone finds the directories alive;
    // one posted later finds the mark. (A use of the engine cannot be taken here: the end,
    // which holds the engine's count while it waits for this worker, would wait for itself.)
    {
        std::lock_guard lock(timersLock_);
        if (engineGone_) return;
    }
    if (loaded >= high || !agents_ || !agents_->requests) return;
    // One row more than there is room for, to learn what stays behind. With 120 loaded and a high
    // watermark of 200 it asks for 81: if all 81 come, 80 are restored and the last gives the
    // boundary; if 50 come, nothing is left and the boundary becomes 0.
    const std::uint32_t budget = high - loaded + 1;
    const double boundary = requests_.GetBoundaryPriority();
    Platform::Db::Recordset rows;
    try {
        rows = db.ReadUnloadedRequests(QueueIdUtf8(), static_cast<int>(budget));
    } catch (const ComError& e) {
        // After a failed read the list keeps the boundary from before the query, so it still knows
        // that better requests may rest in the database.
        requests_.SetBoundaryPriority(boundary);
        Platform::EventLog::ReportEvent("Kelvo ACD", 0, kReloadReadFailed, {e.Description().Utf8()});
        return;
    }
    if (rows.Size() == 0) return;
    std::size_t restore = rows.Size();
    if (rows.Size() < budget) {
        requests_.SetBoundaryPriority(0.0);
    } else {
        const Platform::Db::Row& last = rows[rows.Size() - 1];
        // One step of priority weighs as much as 365 days of waiting. Priority 2 started on day
        // 45000.5 gives 730 + 100000 - 45000.5 = 55729.5. The scale has to match that of
        // HighestRestoreOrder, which sets the same boundary elsewhere.
        requests_.SetBoundaryPriority(RecordInt(last, "Priority") * 365.0 + 100000.0 - last["SessionStart"].AsDouble());
        --restore;
    }
    restore = std::min<std::size_t>(restore, high - loaded);
    std::uint32_t failed = 0;
    std::string text;
    for (std::size_t i = 0; i < restore; ++i) {
        try {
            CCustomerSessionRecord record;
            record.Read(rows[i]);
            const std::u16string id = Platform::Utf8ToUtf16(record.sessionId);
            // Held from the look-up until the object is made, so that nobody else can build a
            // second object for the same row in between; StartRequest tests its identifiers under
            // the same lock.
            std::unique_lock rebuild(agents_->requests->rebuildLock);
            if (agents_->requests->live.Find(id.c_str())) {
                // The row is skipped and counted as failed, while the other rows are still
                // restored.
                ++failed;
                text += "Attempt to reload an active request\n";
                continue;
            }
            Platform::ComPtr<CACDCustomerSession> request =
                CACDCustomerSession::Create(*this, *agents_->requests, record, RequestState::Reloaded);
            // Released before the request resumes, since that can list it and set off further
            // work, which should not hold up other rebuilds.
            rebuild.unlock();
            request->ResumeAfterReload();
            // There is no pause after the last row, nor after a request that was unloaded again at
            // once. Restoring 80 rows that stay loaded thus takes at least 79 times 10 ms, or 790
            // ms.
            if (request->State() != RequestState::Unloaded && i + 1 < restore) PauseOnModuleClock(kReloadPace);
        } catch (const ComError& e) {
            ++failed;
            // Once the text has reached 255 characters these descriptions are left out; the
            // failures are still counted.
            if (text.size() < 255) text += e.Description().Utf8() + "\n";
        }
    }
    ScheduleRecount();
    if (failed) Platform::EventLog::ReportEvent("Kelvo ACD", 0, kReloadRowsFailed, {std::to_string(failed), text});
    try {
        SetUnloadedCount(db.PersistedRequestCount(QueueIdUtf8()));
    } catch (const ComError&) {
        // The recount just scheduled tries again.
    }
}

// Ends the queue's requests in the database, then closes the loaded ones. The queue is disabled
// meanwhile, so none of them is distributed during the clearing, and it is enabled again
// afterwards if it was before.
HRESULT CACDQueue::ClearRequests()
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        bool wasEnabled = false;
        {
            std::lock_guard lock(lock_);
            wasEnabled = record_.enabled;
        }
        if (wasEnabled) CheckComResult(put_Enabled(Platform::VARIANT_FALSE));
        std::promise<void> done;
        bool cleared = false;
        std::vector<Platform::ComPtr<IUnknown>> loaded;
        // A queue kept past its engine clears nothing: the rows would be ended in no state.
        std::shared_ptr<CRequestDirectory> engine;
        const bool live = UseEngine(engine);
        if (!live && holdEngine_)
            ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - m_pServer"));
        const std::int32_t ended = live && agents_->requests ? agents_->requests->ended : 0;
        // After what was posted before has been committed, outside the worker's batch: the
        // clearing is a transaction of its own.
        auto clear = [&] {
            try {
                CACDDatabase::CBatch::Outside([&] {
                    db_->ClearQueueRequests(QueueIdUtf8(), QueueNumber(), ended, GetLocalDateTime());
                });
                // The references are collected on the worker right after the rows were ended; the
                // requests are closed later on the caller's thread.
                for (auto& entry : requests_.Snapshot()) loaded.push_back(entry.reference);
                requests_.SetBoundaryPriority(0.0);
                cleared = true;
            } catch (const ComError&) {
                // The caller is not told; what was cleared stays cleared.
            }
            // Reached after a ComError as well, because the caller would otherwise wait for ever.
            done.set_value();
        };
        db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, clear)), true);
        // The posted function works on locals of this call by reference, so the call must not
        // return before it has finished.
        done.get_future().wait();
        // Empty if the clearing failed, so in that case no loaded request is closed.
        for (auto& request : loaded) {
            Platform::ComPtr<IACDSession> session;
            if (Platform::SUCCEEDED(request->QueryInterface(IID_IACDSession, session.PutVoid())) && session) session->Close();
        }
        // After a failed clearing the count stays as it was.
        if (cleared) SetUnloadedCount(0);
        if (wasEnabled) CheckComResult(put_Enabled(Platform::VARIANT_TRUE));
        return Platform::S_OK;
    });
}

// Stores many requests in one database operation without making objects for them. They enter the
// list later through Reload, as unloaded ones do.
HRESULT CACDQueue::BulkImport(const Bstr& type, std::int32_t priority, const Platform::Variant& addresses,
                              const Platform::Variant& customerIds, const Platform::Variant& propertyNames,
                              const Platform::Variant& propertyValues)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        CACDDatabase::BulkImportArguments arguments;
        arguments.sessionType = type.Utf8();
        arguments.priority = priority;
        arguments.start = GetLocalDateTime();
        arguments.queueId = QueueIdUtf8();
        // An argument that is no array of VARIANTs is refused; a missing one (empty) is none.
        auto items = [](const Platform::Variant& v) {
            std::vector<Platform::Variant> out;
            if (v.Type() == Platform::VT_EMPTY || v.Type() == Platform::VT_ERROR) return out;
            if (!v.IsArray()) ThrowComError(Platform::E_INVALIDARG);
            // The accessor takes a non-const array; the cast is harmless here because the elements
            // are just read and copied.
            CVariantArrayAccess access(const_cast<Platform::SafeArray*>(v.Array()));
            for (std::size_t i = 0; i < access.GetSize(); ++i) out.push_back(access[static_cast<int>(i)]);
            return out;
        };
        arguments.addresses = items(addresses);
        arguments.customerIds = items(customerIds);
        arguments.propertyNames = items(propertyNames);
        arguments.propertyValues = items(propertyValues);
        db_->BulkImport(arguments);
        // The imported requests rest in the database; the best come back while there is room.
        const double best = db_->HighestRestoreOrder(QueueIdUtf8());
        // Raised but not lowered: a higher boundary belongs to a better request that was unloaded
        // before the import.
        if (best > requests_.GetBoundaryPriority()) requests_.SetBoundaryPriority(best);
        // With the default low watermark of 100, a queue with 40 loaded requests reloads now,
        // while one with 150 waits until the list asks for it.
        if (requests_.Count() < Watermark(false)) ScheduleReload();
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::get_Statistics(IACDRuntimeStatistics** statistics) { return statistics_->Get(statistics); }
// Makes a known agent a member. S_FALSE means that it was one already: nothing is stored or
// announced then, but the caller still gets the agent.
HRESULT CACDQueue::AddAgentByLoginName(const Bstr& loginName, IUnknown** out)
{
    if (out) *out = nullptr;
    return Platform::ComBoundary([&] {
        Platform::ComPtr<CACDAgent> agent;
        std::shared_ptr<CRequestDirectory> engine;
        if (!UseEngine(engine) || loginName.IsNull() || !agents_->registry.Find(loginName.View().data(), &agent))
            ThrowComErrorDescription(static_cast<HRESULT>(ACD_E_ObjectNotFound),
                                     std::string_view("Assertion failed - m_AgentsAccess.Object().Find(bstrAgent,&pAgent,&pAgentObj)"));
        IUnknown* identity = static_cast<IACDAgent*>(agent.Get());
        HRESULT result = Platform::S_OK;
        {
            std::lock_guard lock(lock_);
            if (members_.count(identity)) {
                result = Platform::S_FALSE;
            } else {
                // The agent learns of the queue first, as this step can be undone: if the row
                // cannot be written, the handler takes the queue away again and agent, database
                // and member map still agree.
                agent->AddQueue(*this);
                try {
                    db_->AddQueueMember(agent->AgentNumber(), record_.queueId);
                } catch (...) {
                    agent->RemoveQueue(*this);
                    throw;
                }
                members_.emplace(identity, agent);
                memberCount_ = static_cast<std::uint32_t>(members_.size());
                Platform::ComPtr<IACDAgent> added(static_cast<IACDAgent*>(agent.Get()));
                // Raised under the lock, so the events for added and removed agents are raised in
                // the order in which the map changed.
                configurationPoint_.Raise([added](IUnknown* sink) {
                    return static_cast<IACDQueueConfigurationNotification*>(sink)->OnAgentAdded(added.Get());
                });
            }
        }
        // Outside the lock and for a new member only; an agent that already belonged to the queue
        // is not announced twice.
        if (result == Platform::S_OK) agent->AnnounceQueue(*this);
        if (out) {
            // The local reference ends with this call, so the caller needs one of its own.
            identity->AddRef();
            *out = identity;
        }
        return result;
    });
}

// Removes a member from the database, the agent and the map. Someone who is not a member is
// ignored, so two removals at the same time do no harm.
void CACDQueue::RemoveMember(CACDAgent& agent)
{
    std::lock_guard lock(lock_);
    auto it = members_.find(static_cast<IACDAgent*>(&agent));
    if (it == members_.end()) return;
    // Keeps the agent alive after its map entry is erased; the event below still needs it.
    Platform::ComPtr<CACDAgent> member = it->second;
    // Comes before the changes in memory: if it throws, the agent simply remains a member.
    db_->RemoveQueueMember(agent.AgentNumber(), record_.queueId);
    agent.RemoveQueue(*this);
    members_.erase(it);
    memberCount_ = static_cast<std::uint32_t>(members_.size());
    Platform::ComPtr<IACDAgent> removed(static_cast<IACDAgent*>(member.Get()));
    configurationPoint_.Raise([removed](IUnknown* sink) {
        return static_cast<IACDQueueConfigurationNotification*>(sink)->OnAgentRemoved(removed.Get());
    });
}

HRESULT CACDQueue::RemoveAgent(IACDAgent* agent)
{
    if (!agent) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Platform::ComPtr<IUnknown> identity;
        // Two interface pointers to one object may differ, while its IUnknown pointer does not, so
        // the look-up needs this identity and not the pointer passed in.
        CheckComResult(agent->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
        Platform::ComPtr<CACDAgent> member;
        {
            std::lock_guard lock(lock_);
            auto it = members_.find(identity.Get());
            if (it == members_.end()) return Platform::S_FALSE;
            member = it->second;
        }
        // The lock was released after the look-up, so RemoveMember searches again and does nothing
        // if the agent has left meanwhile.
        RemoveMember(*member);
        return Platform::S_OK;
    });
}

// Works on a copy, because RemoveMember erases from members_ and would invalidate an iteration
// over it.
void CACDQueue::RemoveAllMembers()
{
    std::vector<Platform::ComPtr<CACDAgent>> copy;
    {
        std::lock_guard lock(lock_);
        for (auto& [identity, agent] : members_) copy.push_back(agent);
    }
    for (auto& agent : copy) RemoveMember(*agent);
}

// Breaks the links between queue and agents in memory. Unlike RemoveAllMembers it leaves the
// membership rows alone and raises no events, so the members are there again when the queue is
// next created from the database.
void CACDQueue::ReleaseMembers()
{
    // Declared outside the locked block, so the last references to agents are released after lock_
    // is free.
    std::map<Platform::IUnknown*, Platform::ComPtr<CACDAgent>> gone;
    {
        std::lock_guard lock(lock_);
        gone.swap(members_);
        memberCount_ = 0;
        for (auto& [identity, agent] : gone) agent->RemoveQueue(*this);
    }
}

Platform::ComPtr<IACDAgentCollection> CACDQueue::AgentsSnapshot()
{
    std::lock_guard lock(lock_);
    auto collection = CACDAgentCollection::Make();
    for (auto& [identity, agent] : members_) collection->Append(static_cast<IACDAgent*>(agent.Get()));
    return Platform::ComPtr<IACDAgentCollection>(collection.Get());
}

HRESULT CACDQueue::get_Agents(IACDAgentCollection** agents)
{
    if (!agents) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        *agents = AgentsSnapshot().Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::get_AgentAvailableStatus(std::int32_t* status)
{
    if (!status) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *status = record_.availableStatus;
    return Platform::S_OK;
}

// The value is written even if it is the same as before, but subscribers are told just of a real
// change.
HRESULT CACDQueue::put_AgentAvailableStatus(std::int32_t status)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        db_->SetQueueSetting(CACDDatabase::QueueSetting::AvailableStatus, status, record_.queueId);
        const bool changed = record_.availableStatus != status;
        record_.availableStatus = status;
        if (changed)
            configurationPoint_.Raise([status](IUnknown* sink) {
                return static_cast<IACDQueueConfigurationNotification*>(sink)->OnAgentAvailableStatusChanged(status);
            });
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::get_DistributionLimit(std::int32_t* limit)
{
    if (!limit) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *limit = record_.limit;
    return Platform::S_OK;
}

HRESULT CACDQueue::put_DistributionLimit(std::int32_t limit)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        // Noted under the lock and acted on after its release, since the distribution loop calls
        // into agents and the algorithm.
        bool gainedRoom = false;
        {
            std::lock_guard lock(lock_);
            db_->SetQueueSetting(CACDDatabase::QueueSetting::Limit, limit, record_.queueId);
            const bool changed = record_.limit != limit;
            record_.limit = limit;
            // A disabled queue keeps its limiter at 0: the stored limit applies when it is enabled.
            if (record_.enabled) gainedRoom = limiter_.SetLimit(static_cast<std::uint32_t>(limit));
            if (changed)
                configurationPoint_.Raise([limit](IUnknown* sink) {
                    return static_cast<IACDQueueConfigurationNotification*>(sink)->OnDistributionLimitChanged(limit);
                });
        }
        // The requests delayed while the queue had no room are distributed now.
        if (gainedRoom) RunDistributionLoop();
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::get_WaitingLimit(std::int32_t*) { return Platform::E_NOTIMPL; }
HRESULT CACDQueue::put_WaitingLimit(std::int32_t) { return Platform::E_NOTIMPL; }

HRESULT CACDQueue::get_Enabled(Platform::VARIANT_BOOL* enabled)
{
    if (!enabled) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *enabled = AsBool(record_.enabled);
    return Platform::S_OK;
}

// Switches the queue on or off by its limiter: off sets the limit to 0, on puts the stored limit
// back. Calls come from clients, from the activation timer and from ClearRequests; a call that
// changes nothing returns early without a write or an event.
HRESULT CACDQueue::put_Enabled(Platform::VARIANT_BOOL enabled)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        bool gainedRoom = false;
        // Covers the whole change, because lock_ is released for the database write. Without it,
        // two opposite calls could leave one value stored and the other in force.
        std::lock_guard change(enabling_);
        // VARIANT_BOOL has 16 bits, so just those are tested; any non-zero value means true.
        const bool enable = (enabled & 0xFFFF) != 0;
        std::string queueId;
        {
            std::lock_guard lock(lock_);
            if (enable == record_.enabled) return Platform::S_OK;
            queueId = record_.queueId;
        }
        // Stored without the queue's lock: a reload holds the database while it adds the
        // requests it restores, which takes that lock.
        db_->SetQueueSetting(CACDDatabase::QueueSetting::Enabled, enable ? Platform::VARIANT_TRUE : 0, queueId);
        {
            std::lock_guard lock(lock_);
            record_.enabled = enable;
            enabled_ = enable;
            gainedRoom = limiter_.SetLimit(enable ? static_cast<std::uint32_t>(record_.limit) : 0);
            // Subscribers get the caller's own true value, which may be something other than
            // VARIANT_TRUE, so they should test it for non-zero.
            const Platform::VARIANT_BOOL told = enable ? enabled : Platform::VARIANT_FALSE;
            configurationPoint_.Raise([told](IUnknown* sink) {
                return static_cast<IACDQueueConfigurationNotification*>(sink)->OnEnabledChanged(told);
            });
            // An enabled queue keeps requests loaded again.
            if (enable) ScheduleReload();
            // The next automatic switch now goes the other way: after enabling, the timer has to
            // wait for the end of the period and no longer for its start.
            EvaluateActivation();
        }
        // The requests delayed while the queue was disabled are distributed now.
        if (gainedRoom) RunDistributionLoop();
        return Platform::S_OK;
    });
}

// Replaces the activation timer by one for the next switch. A disabled queue at 07:00 whose next
// activation is 09:00 gets a timer of two hours that enables it; an enabled one waits for the next
// end instead.
void CACDQueue::EvaluateActivation(bool acceptNow)
{
    std::lock_guard lock(lock_);
    // Done before anything else, so at most one activation timer exists and an expired schedule
    // leaves none behind.
    CancelActivationTimer();
    const ActivationRecord record = ActivationRecord::FromProperties(record_);
    const Platform::DATE now = GetLocalDateTime();
    if (record.IsExpired(now)) return;
    const Platform::DATE due = record_.enabled ? record.NextEnd(now) : record.NextActivation(now);
    // A time already past arms nothing, and one due at this very moment does so only if the caller
    // asked for it. The process's timers are used, so the schedule does not depend on the engine's
    // life, and CancelActivationTimer must use the same manager.
    if (due > now || (acceptNow && due == now))
        activationTimer_ = ProcessTimers().AddTimer(MillisecondsUntil(due),
                                                    new CQueueActivationTask(this, due, AsBool(!record_.enabled)), false);
}

void CACDQueue::CancelActivationTimer()
{
    std::lock_guard lock(lock_);
    // The number is set to 0 in the same step, so a second call does not cancel a timer that is
    // already gone.
    if (activationTimer_ != 0) ProcessTimers().CancelTimer(std::exchange(activationTimer_, 0));
}

HRESULT CACDQueue::get_Properties(IACDProperties** properties)
{
    if (!properties) return Platform::E_POINTER;
    *properties = nullptr;
    return Platform::ComBoundary([&] {
        auto object = CSessionProperties::Make();
        object->Init(this, static_cast<IACDQueue*>(this));
        // QueryInterface takes the reference that goes to the caller; the local one ends here, so
        // on failure the object is freed.
        return object->QueryInterface(IID_IACDProperties, reinterpret_cast<void**>(properties));
    });
}

HRESULT CACDQueue::get_Personal(Platform::VARIANT_BOOL* personal)
{
    if (!personal) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *personal = AsBool(PersonalLocked());
    return Platform::S_OK;
}

// A queue that is locked as personal reports the personal type, whatever type its record holds.
HRESULT CACDQueue::get_QueueType(ACDQueueType* type)
{
    if (!type) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *type = PersonalLocked() ? ACDQueueType_Personal : static_cast<ACDQueueType>(record_.queueType);
    return Platform::S_OK;
}

HRESULT CACDQueue::put_QueueType(ACDQueueType type)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        if (PersonalLocked()) ThrowComError(static_cast<HRESULT>(ACD_E_CannotChangePersonalQueueType));
        // The type is stored and read back by every server and console: only the types there are.
        if (type < ACDQueueType_Inbound || type > ACDQueueType_Personal)
            ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("The queue type must be 0 to 3."));
        if (record_.queueType == type) return Platform::S_FALSE;
        // Every member moves its count to the new type; one refusing undoes the others.
        const auto from = static_cast<ACDQueueType>(record_.queueType);
        std::vector<CACDAgent*> told;
        try {
            for (auto& [identity, agent] : members_) {
                agent->ChangeQueueType(from, type);
                // Noted after its change has succeeded, so the handler undoes exactly the agents
                // that moved and not the one that refused.
                told.push_back(agent.Get());
            }
            db_->SetQueueType(type, record_.queueId);
        } catch (...) {
            for (CACDAgent* agent : told) agent->ChangeQueueType(type, from);
            throw;
        }
        // Changed last, when members and database both have the new type, so a failure before this
        // point leaves the old type in force.
        record_.queueType = type;
        configurationPoint_.Raise([type](IUnknown* sink) {
            return static_cast<IACDQueueConfigurationNotification*>(sink)->OnQueueTypeChanged(type);
        });
        return Platform::S_OK;
    });
}

HRESULT CACDQueue::get_QueueGUID(Bstr* id)
{
    return get_QueueID(id);
}

HRESULT CACDQueue::get_QueueName(Bstr* name)
{
    return get_DisplayName(name);
}

HRESULT CACDQueue::get_QueueNumber(std::int32_t* number)
{
    if (!number) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *number = record_.queueNumber;
    return Platform::S_OK;
}

HRESULT CACDQueue::IsPersonalQueue(Platform::VARIANT_BOOL* personal)
{
    return get_Personal(personal);
}

// Gives out the bare object pointer without a reference, so the caller must keep the queue alive
// through an interface. Behind the void pointer is a CACDQueue, and it has to be cast back to
// exactly that type.
HRESULT CACDQueue::GetObject(void** object)
{
    if (!object) return Platform::E_POINTER;
    *object = this;
    return Platform::S_OK;
}

HRESULT CACDQueue::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDQueue || riid == CallStats::IID_ICallStatsQueueInfo || riid == IID_IACDQueueInternal
               ? Platform::S_OK
               : Platform::S_FALSE;
}

HRESULT CACDQueue::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum({&requestsPoint_, &configurationPoint_, &propertiesPoint_}).Detach();
        return Platform::S_OK;
    });
}

// Uses the same three points as EnumConnectionPoints; a new one has to be added in both places.
HRESULT CACDQueue::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    return FindConnectionPointAmong({&requestsPoint_, &configurationPoint_, &propertiesPoint_}, riid, point);
}

HRESULT CACDQueue::get_ActivationTime(IActivationTime** activation)
{
    if (!activation) return Platform::E_INVALIDARG;
    *activation = nullptr;
    return Platform::ComBoundary([&] {
        *activation = CActivationTime::Create(*this, static_cast<IACDQueue*>(this)).Detach();
        return Platform::S_OK;
    });
}

ActivationRecord CACDQueue::ReadActivation()
{
    std::lock_guard lock(lock_);
    return ActivationRecord::FromProperties(record_);
}

// Stores the schedule as ordinary persistent properties, so it is saved and announced like these,
// and then sets the timer anew. A failure is thrown; a return means success.
bool CACDQueue::ChangeActivation(const ActivationRecord& record)
{
    const PropertyMap properties = record.ToProperties();
    SetObjectProperties(&properties, nullptr, static_cast<IACDQueue*>(this));
    // Reads the schedule back from record_, so if another change came in between, the timer
    // follows the latest one.
    EvaluateActivation();
    return true;
}

void CACDQueue::ClearActivation()
{
    // A default record overwrites the stored schedule. No new timer is evaluated afterwards, as
    // there is nothing left to wait for.
    const PropertyMap properties = ActivationRecord{}.ToProperties();
    SetObjectProperties(&properties, nullptr, static_cast<IACDQueue*>(this));
    CancelActivationTimer();
}

void CACDQueue::GetAll(PropertyMap& persistent, PropertyMap& runtime)
{
    // One lock for both maps, so they show the same moment even if a change is under way on
    // another thread.
    std::lock_guard lock(lock_);
    record_.GetAll(persistent, runtime);
}

void CACDQueue::SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, IUnknown*)
{
    std::lock_guard lock(lock_);
    // The qualified name is needed: inside the class the short one would find this member again.
    // The callback raises the event while lock_ is held, so a new subscriber gets a change either
    // in its first picture or as an event.
    KELvo::Acd::SetObjectProperties(record_, *db_, persistent, runtime,
                                    [&](const PropertyMap& changes) { FirePropertiesChanged(propertiesPoint_, changes); });
}

} // namespace KELvo::Acd
