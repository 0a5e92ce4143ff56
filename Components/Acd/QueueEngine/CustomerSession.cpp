/*
 * Keeps one customer request alive from its creation or restoring until it is unloaded or ended.
 * Two states run side by side: the request state, which SetRequestState moves and which drives
 * queue, directory and activation timer, and the session state, a number that ChangeSessionState
 * records and counts. EnterQueue lists the request, ReevaluateActivation then decides whether it
 * waits, is scheduled or ends, and Attach and Detach bracket its distributions. Row changes are
 * posted to the database's worker, and clients hear of changes through four connection points.
 * These paths nest while holding `lock_`, so that lock has to be recursive.
 */
#include "Components/Acd/QueueEngine/CustomerSession.h"

#include "Components/Acd/QueueEngine/CollectionEnum.h"
#include "Components/Acd/QueueEngine/LastReference.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/SessionSnapshots.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/StatisticsRecord.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::Acd {

namespace {
using Platform::Bstr;
using Platform::HRESULT;
using Platform::IUnknown;

// COM's true is -1, not 1, so a C++ bool must not be stored as it is.
constexpr Platform::VARIANT_BOOL AsBool(bool value) { return value ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE; }

// Shared by every request of the process; the first cookie is 1.
std::atomic<std::int32_t> g_actionCookie{0};

// The states in which a request has been created but not yet evaluated. EnterQueue lists a request
// only from one of these, which keeps a second call from adding it twice.
bool NotYetListed(RequestState s)
{
    return s == RequestState::New || s == RequestState::Restored || s == RequestState::Reloaded ||
           s == RequestState::Activated;
}

// Unloaded counts as finished for the object, though its row can bring the request back. Callers
// that must still serve an unloaded request, such as put_RelativePriority, test Ending and Ended
// themselves.
bool Finished(RequestState s)
{
    return s == RequestState::Unloaded || s == RequestState::Ending || s == RequestState::Ended;
}

// Dates count days, so one step of relative priority outweighs 365 days of waiting, and an earlier
// start ranks higher. With start 45000, relative 0 gives 55000 and relative 1 gives 55365, the
// same as relative 0 with start 44635.
double PriorityOf(std::int32_t relative, double start) { return relative * 365.0 + 100000.0 - start; }

// A request's activation time came: its open row is read on the database's worker. A
// request live in the directory looks at its activation again; one that rests in the
// database (unloaded) is rebuilt from the row as Activated in the queue the row names; a
// row whose queue no longer lives is ended in the database. Either way the queue counts its
// unloaded requests again a while later. A request kept only in memory (neither restorable
// nor logged) has no row, and looks at its activation itself.
class CRequestActivationOperation final : public CSqlOperation {
public:
    CRequestActivationOperation(std::shared_ptr<CRequestDirectory> directory, std::u16string id, Platform::DATE date,
                                std::int32_t session)
        : directory_(std::move(directory)), id_(std::move(id)), date_(date), session_(session)
    {
    }
    // Runs on the database's worker, so the request may have been ended, moved or unloaded since
    // the timer fired. It therefore looks up row, queue and live object afresh.
    void Execute(CACDDatabase& db) override
    {
        std::optional<Platform::Db::Row> row;
        db.Gated(GetText(), [&](Platform::Db::Connection& c) { row = CACDDatabase::ReadScheduledRequest(c, date_, session_); });
        Platform::ComPtr<CACDCustomerSession> live;
        if (!row) {
            directory_->live.Find(id_.c_str(), &live);
            // A live request that does have a row is left alone when no scheduled row answers to
            // this date and number.
            if (!live || live->HasRow()) return;
            live->ActivationDue();
            if (Platform::ComPtr<CACDQueue> queue = live->QueueObject()) queue->ArmRecountTimer();
            return;
        }
        CCustomerSessionRecord record;
        record.Read(*row);
        const std::u16string queueId = Platform::Utf8ToUtf16(record.queueId);
        Platform::ComPtr<CACDQueue> queue;
        // Without its queue the request cannot be rebuilt, so its row is ended with the present
        // time.
        if (!directory_->queues || !directory_->queues->Find(queueId.c_str(), &queue)) {
            db.Operations().Post(RCPtr::Ptr<CSqlOperation>(
                new CTerminateRequestOperation(session_, GetLocalDateTime(), directory_->ended)));
            return;
        }
        {
            // Lookup and creation form one step under this lock; otherwise two threads that both
            // found nothing could each build an object for the same row.
            std::lock_guard rebuild(directory_->rebuildLock);
            directory_->live.Find(id_.c_str(), &live);
            if (!live) CACDCustomerSession::Create(*queue, *directory_, record, RequestState::Activated);
        }
        // Only for a request that was already live. One just created has evaluated its activation
        // inside Create, by way of EnterQueue, and `live` is still null then.
        if (live) live->ActivationDue();
        queue->ArmRecountTimer();
    }
    std::string GetText() const override { return "Request activation operation"; }

private:
    // A share keeps the directory in place while the operation waits its turn. For a directory
    // without an owner the pointer has an empty deleter and frees nothing.
    std::shared_ptr<CRequestDirectory> directory_;
    std::u16string id_;
    Platform::DATE date_;
    std::int32_t session_;
};

// Fires the activation timer of a request. It holds the request's number and identifier,
// not the request: a request that rests in the database meanwhile is rebuilt when its time
// comes. Early, it re-arms for the rest (a timer nobody keeps); on time, it hands the
// activation to the database's worker, with a use of the directory's engine taken then (an
// engine gone by then leaves the row for the next start).
class CActivationTimerTask final : public CTask {
public:
    CActivationTimerTask(CRequestDirectory& directory, std::u16string id, Platform::DATE date, std::int32_t session)
        : directory_(directory), timers_(directory.Timers()), hold_(directory.holdOwner), id_(std::move(id)), date_(date),
          session_(session)
    {
    }
    // A firing does not mean that the request still wants this activation. Run only compares the
    // time and passes the matter on; Execute and ActivationDue decide from the current data.
    void Run() override
    {
        if (GetLocalDateTime() < date_) {
            // The copy carries the same date and numbers. The request does not learn the new
            // timer's number, so CancelActivationTimer cannot stop it.
            timers_.AddTimer(MillisecondsUntil(date_), new CActivationTimerTask(*this), false);
            return;
        }
        // With an owner hook the directory is reached only through the share the hook returns;
        // null means the engine is gone. `directory_` may not be touched on that path.
        std::shared_ptr<CRequestDirectory> directory =
            hold_ ? hold_() : std::shared_ptr<CRequestDirectory>(&directory_, [](CRequestDirectory*) {});
        if (!directory) return;
        SharedInstanceUse<CACDDatabase> db;
        db->Operations().Post(
            RCPtr::Ptr<CSqlOperation>(new CRequestActivationOperation(std::move(directory), id_, date_, session_)));
    }

private:
    // Private because only Run copies a task, to arm it again.
    CActivationTimerTask(const CActivationTimerTask&) = default;

    // Used only without an owner: such a directory outlives its timers.
    CRequestDirectory& directory_;
    // Taken from the directory at construction, like `hold_`, so that Run can re-arm or ask for an
    // owner without reading a directory that may no longer exist.
    CTimerManager& timers_;
    std::function<std::shared_ptr<CRequestDirectory>()> hold_;
    std::u16string id_;
    Platform::DATE date_;
    std::int32_t session_;
};
} // namespace

// The directory's own timer manager when it has one, otherwise the one shared by the process.
CTimerManager& CRequestDirectory::Timers() const
{
    return timers ? *timers : ProcessTimers();
}

namespace {
// Holds take it shared, Begin and End take it exclusively. End thus waits until the holds of other
// threads are gone.
std::shared_mutex g_directoryLifeLock;
std::uint64_t g_liveGeneration = 0; // one engine lives at a time; guarded by the lock
// Numbers start at 1, which leaves 0 free for "no generation" in Hold and "none alive" in
// g_liveGeneration.
std::atomic<std::uint64_t> g_lastGeneration{0};
} // namespace

// Makes a new generation the live one. Objects that carry an earlier number find themselves not
// alive from then on.
std::uint64_t CDirectoryLife::Begin()
{
    const std::uint64_t generation = ++g_lastGeneration;
    std::unique_lock lock(g_directoryLifeLock);
    g_liveGeneration = generation;
    return generation;
}

// Must not be called on a thread that keeps a Hold, since it would wait for itself.
void CDirectoryLife::End(std::uint64_t generation)
{
    std::unique_lock lock(g_directoryLifeLock);
    // A late end must not switch off a successor: after Begin returned 1 and then 2, End(1) leaves
    // 2 alive.
    if (g_liveGeneration == generation) g_liveGeneration = 0;
}

namespace {
thread_local unsigned t_directoryHolds = 0; // holds this thread keeps, nested
} // namespace

// Only the outermost hold of a thread owns the lock; nested ones rely on it. Holds must therefore
// end on their own thread and in reverse order, as scoped objects do.
CDirectoryLife::Hold::Hold(std::uint64_t generation)
{
    // A shared lock taken again by its owner is undefined and, behind a waiting end, blocks.
    if (t_directoryHolds == 0) lock_ = std::shared_lock(g_directoryLifeLock);
    ++t_directoryHolds;
    // Read under the shared lock, so the answer stays true for as long as the hold lives.
    // Generation 0 belongs to no engine and always counts as alive.
    alive_ = generation == 0 || generation == g_liveGeneration;
}

CDirectoryLife::Hold::~Hold()
{
    // The count drops before the member `lock_` is released, as members are destroyed after this
    // body.
    --t_directoryHolds;
}

// The connection points share the request's lock, so a subscription and a change of state cannot
// interleave: a new subscriber gets either the old state followed by the change, or the new state.
CACDCustomerSession::CACDCustomerSession()
    : sessionPoint_(this, IID_IACDSessionNotification, NotifyPolicy(), &lock_),
      handlerPoint_(this, IID_IACDSessionHandlerNotification, NotifyPolicy(), &lock_),
      requestPoint_(this, IID_IACDRequestNotification, NotifyPolicy(), &lock_),
      propertiesPoint_(this, IID_IACDPropertiesNotification, NotifyPolicy(), &lock_)
{
    requestStateDate_ = GetLocalDateTime();
    // What each new subscriber gets at once, before anything later (the lock is held).
    sessionPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        // 0 is no state at all: the request has not entered its queue yet.
        const std::int32_t state = sessionState_.load();
        if (state != directory_->unknown && state != 0)
            sessionPoint_.RaiseTo(cookie, [state](IUnknown* sink) {
                return static_cast<IACDSessionNotification*>(sink)->OnStateChanged(state);
            });
        // A subscriber that comes late still gets the end of initialization, provided the request
        // is neither unloaded nor ending.
        if (!IsFinished())
            sessionPoint_.RaiseTo(cookie, [](IUnknown* sink) {
                return static_cast<IACDSessionNotification*>(sink)->OnInitializationFinished();
            });
    });
    // A handler that subscribes after the end would otherwise wait for a notice that has already
    // gone out.
    handlerPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        if (IsFinished())
            handlerPoint_.RaiseTo(cookie, [](IUnknown* sink) {
                return static_cast<IACDSessionHandlerNotification*>(sink)->OnSessionEnded();
            });
    });
    // Replays the present situation to the one new subscriber: a closing request gives OnDeleted
    // and nothing else; otherwise the priority comes first, then either a distribution or the
    // state.
    requestPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        const RequestState s = State();
        if (s == RequestState::Ending || s == RequestState::Ended) {
            requestPoint_.RaiseTo(cookie, [](IUnknown* sink) { return static_cast<IACDRequestNotification*>(sink)->OnDeleted(); });
            return;
        }
        const double priority = Priority();
        requestPoint_.RaiseTo(cookie, [priority](IUnknown* sink) {
            return static_cast<IACDRequestNotification*>(sink)->OnPriorityChanged(priority);
        });
        if (!distributions_.empty()) {
            // The map is ordered by agent session id, so with several distributions this is the
            // one with the lowest id, not the earliest.
            CRequestDistribution* first = distributions_.begin()->second;
            const Platform::DATE date = first->DistributionDate();
            Platform::ComPtr<IACDAgentSession> agent = first->AgentSession();
            requestPoint_.RaiseTo(cookie, [date, agent](IUnknown* sink) {
                return static_cast<IACDRequestNotification*>(sink)->OnDistributed(date, agent.Get());
            });
            return;
        }
        const Platform::DATE date = requestStateDate_;
        // The notifications capture counted pointers and plain copies, so they do not depend on
        // members that may change before a sink is called.
        Platform::ComPtr<IACDQueue> queue(queue_ ? static_cast<IACDQueue*>(queue_.Get()) : nullptr);
        const Platform::DATE activation = activationDate_;
        switch (s) {
        case RequestState::Waiting:
            requestPoint_.RaiseTo(cookie, [date, queue](IUnknown* sink) {
                return static_cast<IACDRequestNotification*>(sink)->OnWaiting(date, queue.Get());
            });
            break;
        case RequestState::Pending:
            requestPoint_.RaiseTo(cookie, [date, queue](IUnknown* sink) {
                return static_cast<IACDRequestNotification*>(sink)->OnPending(date, queue.Get());
            });
            break;
        case RequestState::Unloaded:
            requestPoint_.RaiseTo(cookie, [](IUnknown* sink) { return static_cast<IACDRequestNotification*>(sink)->OnUnloaded(); });
            break;
        case RequestState::Scheduled:
            requestPoint_.RaiseTo(cookie, [activation](IUnknown* sink) {
                return static_cast<IACDRequestNotification*>(sink)->OnScheduled(activation);
            });
            break;
        // A request that has not been evaluated yet has no state to tell; its subscriber has
        // received the priority only.
        default: break;
        }
    });
    // A new subscriber starts with the full set of properties; later notices carry just the
    // changes.
    propertiesPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        PostPropertiesChanged(propertiesPoint_, cookie, AllPropertiesForSubscriber(*this));
    });
}

CACDCustomerSession::~CACDCustomerSession() = default;

// Counts references a second time beside the base class, because Release has to recognise the last
// one before the base class destroys the object.
Platform::ULONG CACDCustomerSession::AddRef()
{
    references_.fetch_add(1);
    return ComObject::AddRef();
}

Platform::ULONG CACDCustomerSession::Release()
{
    // The hook must come before the base Release, after which no member may be touched.
    ReleaseWithLastReferenceHook(references_, [this] { OnLastRelease(); });
    return ComObject::Release();
}

void CACDCustomerSession::OnLastRelease()
{
    // The last reference: a request that still lives in its queue ends now. It runs while
    // the object is whole, so what it posts may hold the request for a while.
    // A client may let its request go after the engine: its directory is gone then, and
    // the row is ended at the next start.
    const CDirectoryLife::Hold life(generation_);
    // From here `directory_` may point to a destroyed object, so this branch touches only the
    // request itself and the queue it holds.
    if (!life.Alive()) {
        {
            std::lock_guard lock(lock_);
            closing_ = true;
        }
        // The queue may outlive the engine (the request holds it); it must not keep the
        // request's address once the object goes.
        if (queue_) queue_->ForgetEndedRequest(*this);
        return;
    }
    try {
        std::lock_guard lock(lock_);
        // Tells SetRequestState not to register the ended request with its queue: the object is
        // about to go, and the queue would be left with its address.
        closing_ = true;
        const RequestState s = State();
        // An unloaded request's timer stays: it rebuilds the request from its row.
        if (s != RequestState::Unloaded) CancelActivationTimer();
        if (s != RequestState::Unloaded && directory_) {
            if (s != RequestState::Ended) SetRequestState(RequestState::Ended, GetLocalDateTime());
            // Ending the request does not end its session state; that happens here. The check is
            // needed because ChangeSessionState throws once the session state is `ended`.
            if (sessionState_.load() != directory_->ended) ChangeSessionState(directory_->ended, nullptr);
        }
    } catch (...) {
        // The row is ended at the next start.
    }
    // Done after the request's lock has been released, and also when the steps above threw, so the
    // queue does not keep a dangling address.
    if (queue_) queue_->ForgetEndedRequest(*this);
}

// Builds the object in dependent steps: identity, directory and queue first, then statistics, then
// state, then the notice to the connections, and entry into the queue last. The caller owns the
// returned reference.
Platform::ComPtr<CACDCustomerSession> CACDCustomerSession::Create(CACDQueue& queue, CRequestDirectory& directory,
                                                                  const CCustomerSessionRecord& record, RequestState state)
{
    auto request = Make();
    request->record_ = record;
    request->id_ = Platform::Utf8ToUtf16(record.sessionId);
    // A plain pointer without ownership. The generation stored beside it lets OnLastRelease find
    // out whether it may still be used.
    request->directory_ = &directory;
    request->generation_ = directory.generation;
    request->queue_ = Platform::ComPtr<CACDQueue>(&queue);
    request->lastQueueId_ = record.queueId;
    request->statistics_.emplace(StatisticsSourceKind::CustomerSession, request->id_,
                                 Platform::Utf8ToUtf16(record.sessionType));
    // The counters are created before the route is attached, as AttachCounterRoute passes on this
    // same statistics object.
    WithStartedMonitor([&](CRuntimeStatisticsMonitor& monitor) { monitor.CreateCounters(*request->statistics_); });
    request->AttachCounterRoute();
    request->lastStateDate_ = GetLocalDateTime();
    request->lastStateStamp_ = ModulePerformanceCounter();
    request->requestState_ = static_cast<std::int32_t>(state);
    request->unloadable_ = record.restorable;
    request->restorable_ = record.restorable;
    // A provisional date; ReevaluateActivation replaces it as soon as the request has entered its
    // queue.
    if (state == RequestState::Activated) request->activationDate_ = GetLocalDateTime();
    // Every request that joins the live ones anew is told to the connections: one made, one
    // restored at the start, and one brought back from the database by a reload or by its
    // activation (it left the live ones when it was unloaded, or never was one when imported).
    if ((state == RequestState::New || state == RequestState::Restored || state == RequestState::Reloaded ||
         state == RequestState::Activated) &&
        directory.created)
        directory.created(static_cast<IACDCustomerSession*>(request.Get()));
    // A new request is left outside the queue so that its maker can still set it up.
    // FinishInitialization, or making it available, lets it in.
    if (state != RequestState::New) request->EnterQueue();
    return request;
}

// Computed afresh from the record and takes no lock itself; the record must not change during the
// call.
double CACDCustomerSession::Priority() const
{
    return PriorityOf(record_.priority, record_.sessionStart);
}

void CACDCustomerSession::PriorityTerms(std::int32_t* relativePriority, Platform::DATE* startTime)
{
    // Both terms are read under one lock, so they belong to the same moment.
    std::lock_guard lock(lock_);
    *relativePriority = record_.priority;
    *startTime = record_.sessionStart;
}

bool CACDCustomerSession::IsFinished() const
{
    return Finished(State());
}

// The key by which the queue orders the request. ReevaluateActivation and put_RelativePriority
// assemble the same three parts by hand, so a new part has to be added there too.
RequestKey CACDCustomerSession::CurrentKey()
{
    std::lock_guard lock(lock_);
    RequestKey key;
    key.scheduled = State() == RequestState::Scheduled;
    key.priority = Priority();
    key.sessionNumber = record_.sessionNumber;
    return key;
}

bool CACDCustomerSession::CanUnloadLocked() const
{
    const RequestState s = State();
    // The client must permit it, the row must be restorable, and a request that is distributed or
    // already closing stays. Nothing but the two flags and the request state is read, which is why
    // CanUnload may call this without the lock.
    return unloadable_.load() && restorable_.load() && s != RequestState::Unloaded && s != RequestState::Distributed &&
           s != RequestState::Ending && s != RequestState::Ended;
}

bool CACDCustomerSession::CanUnload()
{
    // Read without the request's lock: the list asks it while holding its own.
    return CanUnloadLocked();
}

// Takes over the raw pointer. The operation runs later on the worker, so it must carry the values
// it needs and not refer to the request.
void CACDCustomerSession::PostOperation(CSqlOperation* operation)
{
    db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(operation));
}

// ---- the request state machine -----------------------------------------------------------

void CACDCustomerSession::SetRequestState(RequestState state, Platform::DATE date)
{
    // Called with the request's lock held. The queue may change the state again from inside this
    // method, so after such a call State() is asked anew instead of trusting `state`.
    const RequestState previous = State();
    // Repeating a state does nothing at all, not even a notice. ReevaluateActivation makes a
    // detour where it needs the effects again.
    if (state == previous) return;
    IACDSession* self = static_cast<IACDCustomerSession*>(this);
    // The first real state of a request is preceded by its entry in the session history: `unknown`
    // and `entered`, or `restored` and `entered` after a restart. This runs while the old request
    // state still holds. A request that is unloaded or ended straight away skips it.
    if (state != RequestState::Unloaded && state != RequestState::Ended) {
        if (previous == RequestState::New || previous == RequestState::Reloaded || previous == RequestState::Activated) {
            self->put_State(directory_->unknown);
            self->put_State(directory_->entered);
        } else if (previous == RequestState::Restored) {
            self->put_State(directory_->restored);
            self->put_State(directory_->entered);
        }
    }
    // Date and state are stored before queue and subscribers are told, so a call back into the
    // request already sees the new state.
    requestStateDate_ = date;
    requestState_ = static_cast<std::int32_t>(state);
    Platform::ComPtr<IACDQueue> queue(queue_ ? static_cast<IACDQueue*>(queue_.Get()) : nullptr);
    // A request may be over before it entered its queue; its opening mark must go then too. The
    // exchange makes sure that EndOpening is called once per mark.
    if ((state == RequestState::Unloaded || state == RequestState::Ended) && opening_.exchange(false))
        directory_->EndOpening(id_);
    switch (state) {
    case RequestState::Unloaded:
        // Removed from the queue first and from the live requests second. From then on a directory
        // lookup does not find it, and its activation rebuilds it from the row.
        if (queue_) {
            queue_->StepUnloadedCounter();
            queue_->RemoveRequest(*this);
            directory_->live.Remove(*this);
        }
        // `unloaded` is the one session state that ChangeSessionState still accepts now. A request
        // that was New has shown no session state yet and gets none here.
        if (previous != RequestState::New) self->put_State(directory_->unloaded);
        requestPoint_.Raise([](IUnknown* sink) { return static_cast<IACDRequestNotification*>(sink)->OnUnloaded(); });
        handlerPoint_.Raise([](IUnknown* sink) { return static_cast<IACDSessionHandlerNotification*>(sink)->OnSessionEnded(); });
        break;
    case RequestState::Pending:
        // Closes the waiting period in the history before the queue looks at the request again.
        if (previous == RequestState::Waiting) self->put_State(directory_->waitingStopped);
        if (queue_) queue_->ReevaluateRequest(*this);
        // The queue may already have moved the request on, for instance to Waiting, and that
        // nested change has told its own news. Raising OnPending afterwards would deliver the
        // states in the wrong order.
        if (State() == RequestState::Pending)
            requestPoint_.Raise([date, queue](IUnknown* sink) {
                return static_cast<IACDRequestNotification*>(sink)->OnPending(date, queue.Get());
            });
        break;
    case RequestState::Waiting:
        self->put_State(directory_->waiting);
        if (queue_) queue_->ReevaluateRequest(*this);
        // As with Pending: no notice when the queue has already taken the request further.
        if (State() == RequestState::Waiting)
            requestPoint_.Raise([date, queue](IUnknown* sink) {
                return static_cast<IACDRequestNotification*>(sink)->OnWaiting(date, queue.Get());
            });
        break;
    case RequestState::Scheduled: {
        self->put_State(directory_->scheduled);
        // Copied so that the notice carries the date of this scheduling.
        const Platform::DATE activation = activationDate_;
        if (State() == RequestState::Scheduled)
            requestPoint_.Raise([activation](IUnknown* sink) {
                return static_cast<IACDRequestNotification*>(sink)->OnScheduled(activation);
            });
        break;
    }
    case RequestState::Ending:
        // Ending waits for the distributions: when the last one leaves through Detach, the request
        // becomes Ended.
        for (auto& [key, distribution] : distributions_) distribution->BreakConnection();
        break;
    case RequestState::Ended:
        if (queue_) {
            gate_.AcquireHold(); // closed for good: no distribution takes an ended request
            queue_->RemoveRequest(*this);
            directory_->live.Remove(*this);
        }
        requestPoint_.Raise([](IUnknown* sink) { return static_cast<IACDRequestNotification*>(sink)->OnDeleted(); });
        handlerPoint_.Raise([](IUnknown* sink) { return static_cast<IACDSessionHandlerNotification*>(sink)->OnSessionEnded(); });
        // Kept in memory as well, where get_EndTime reads it.
        record_.sessionEnd = date;
        // A request that was never written has no row to end.
        if (HasRow()) PostOperation(new CCloseSessionOperation(record_.sessionNumber, 2, date));
        // Its object may live on with a client; the queue ends it by force in the end.
        if (queue_ && !closing_) queue_->RecordEndedRequest(*this);
        break;
    default: break;
    }
}

// Works out afresh which counters hear this request. It has to be repeated whenever the queue or
// the distributions change, as put_Queue, Attach and Detach do; otherwise events would still be
// counted for the former ones.
void CACDCustomerSession::AttachCounterRoute()
{
    WithStartedMonitor([&](CRuntimeStatisticsMonitor& monitor) {
        // The queue, the objects its distributions attach (its agent sessions and their
        // agents), and the global counters, reached through the queue.
        std::vector<const CACDRuntimeStatistics*> containers;
        if (queue_) containers.push_back(&queue_->Statistics());
        for (auto& [key, distribution] : distributions_) distribution->AddCounterContainers(containers);
        // Without a queue the global counters are left out too.
        if (queue_) containers.push_back(&monitor.Global());
        CRuntimeStatisticsMonitor::AttachNewRecord(*statistics_, containers);
    });
}

CACDCustomerSession::AgentViews CACDCustomerSession::TakeAgentViews(IACDAgentSession* agentSession)
{
    AgentViews views;
    // Only the distributor's own agent sessions have a record to copy; a client's object of
    // its own leaves the agent's members empty. Taken before the request's lock: an agent
    // session's lock is never taken inside a request's.
    auto* own = dynamic_cast<CACDAgentSession*>(agentSession);
    // When nothing counts this request the copies would go unused, so they are not made.
    if (!own || !HasCounters()) return views;
    views.agent = own->Agent().InfoSnapshot();
    views.session = CAgentSessionSnapshot::Take(own->RecordCopy(), views.agent.Get());
    return views;
}

bool CACDCustomerSession::HasCounters() const
{
    // No route, or a route without targets, means that no counter hears the request's events.
    auto route = statistics_->Route();
    return route && !route->Targets().empty();
}

// Reads `record_` directly, so the request's lock must be held. The queue's copy is taken once and
// used for both the queue's and the request's view.
void CACDCustomerSession::AttachViews(CStatisticsRecord& record, const AgentViews& agent)
{
    Platform::ComPtr<CallStats::ICallStatsQueueInfo> queue;
    if (queue_) queue = queue_->InfoSnapshot();
    record.SetInformation(agent.agent.Get(), queue.Get(), agent.session.Get(),
                          CCustomerSessionSnapshot::Take(record_, queue.Get()).Get());
    record.SetRegisters(directory_->stateNames);
}

void CACDCustomerSession::PostStateEvent(std::int32_t state, Platform::DATE now, IACDAgentSession* agentSession,
                                         const AgentViews& views, std::shared_ptr<const CounterRoute> route)
{
    // The agent session's number and its agent's: a counter pairs the agent's conversations
    // with the request by them.
    std::int32_t agentSessionNumber = 0, agentNumber = 0;
    // The numbers are optional: without an agent session, or with one that does not offer this
    // interface or fails the read, they stay 0 and the event is still recorded.
    if (agentSession) {
        Platform::ComPtr<CallStats::ICallStatsAgentSessionInfo> info;
        if (Platform::SUCCEEDED(agentSession->QueryInterface(CallStats::IID_ICallStatsAgentSessionInfo, info.PutVoid())) &&
            info) {
            if (Platform::FAILED(info->get_SessionNumber(&agentSessionNumber))) agentSessionNumber = 0;
            if (Platform::FAILED(info->get_AgentNumber(&agentNumber))) agentNumber = 0;
        }
    }
    auto record = CStatisticsRecord::Make();
    record->FillShort(record_.sessionNumber, now, agentSessionNumber, state);
    record->SetNumbers(agentNumber, queue_ ? queue_->QueueNumber() : 0);
    // Only an event some counter hears has a counting step (which waits for the worker's
    // commit), and only such a record carries views for the counters: copies of the
    // request, its queue, the agent session and its agent as they are now, never the live
    // objects, whose last release on the worker could end them there.
    std::function<void(CStatisticsRecord&)> count;
    if (route) {
        AttachViews(*record, views);
        // The step holds its own share of the route, so the route lives until the worker runs it,
        // even when AttachCounterRoute is called in between.
        count = [route](CStatisticsRecord& counted) { CRuntimeStatisticsMonitor::CountEvent(*route, counted); };
    }
    db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CAddEventOperation(std::move(record), std::move(count))), true);
}

// Records a new session state, or refuses it. Unloaded requests accept `unloaded` alone, and
// `ended` is final: a second `ended` throws too, so callers test for it first. Expects the
// request's lock to be held.
HRESULT CACDCustomerSession::ChangeSessionState(std::int32_t state, IACDAgentSession* agentSession, const AgentViews& views)
{
    if (State() == RequestState::Unloaded && state != directory_->unloaded)
        ThrowComError(static_cast<HRESULT>(ACD_E_CannotChangeUnloadedSession));
    if (sessionState_.load() == directory_->ended)
        ThrowComError(static_cast<HRESULT>(ACD_E_CannotChangeStateOfClosedSession));
    // A repeated state returns S_FALSE with no event, no notice and no new time stamp, so
    // get_LastStateDuration goes on counting from the first time.
    if (sessionState_.exchange(state) == state) return Platform::S_FALSE;
    const Platform::DATE now = GetLocalDateTime();
    // The event is written to the history only when SQLEventLogging is on, and counted only
    // when some counter hears it: otherwise the worker would be woken for nothing.
    auto route = statistics_->Route();
    // Four cases follow: heard and logged, heard only, logged only (posted with a null route,
    // hence no counting step), and neither, where nothing is posted.
    const bool counted = route && !route->Targets().empty();
    if (counted || SqlEventLogging()) PostStateEvent(state, now, agentSession, views, counted ? route : nullptr);
    // The date serves get_LastStateDate and the stamp get_LastStateDuration; they must be set
    // together.
    lastStateDate_ = now;
    lastStateStamp_ = ModulePerformanceCounter();
    // The end is not told as a state change; OnDeleted and OnSessionEnded announce it on the other
    // connection points.
    if (state != directory_->ended)
        sessionPoint_.Raise([state](IUnknown* sink) { return static_cast<IACDSessionNotification*>(sink)->OnStateChanged(state); });
    return Platform::S_OK;
}

void CACDCustomerSession::MarkOpening()
{
    // The flag pairs each BeginOpening with one EndOpening, which EnterQueue or an early end of
    // the request calls. Marking twice has no effect.
    if (!directory_ || opening_.exchange(true)) return;
    directory_->BeginOpening(id_);
}

// The first call lists the request and evaluates its activation, which takes it out of its initial
// state. A later call finds it listed and only raises OnInitializationFinished.
void CACDCustomerSession::EnterQueue()
{
    std::lock_guard lock(lock_);
    if (NotYetListed(State())) {
        // False when there is no queue or the queue did not keep the request; its activation is
        // then left alone.
        const bool listed = queue_ && queue_->AddRequest(*this);
        // Live now (or unloaded at once): a restore looks at the live ones.
        if (opening_.exchange(false)) directory_->EndOpening(id_);
        if (listed) ReevaluateActivation();
        return;
    }
    sessionPoint_.Raise([](IUnknown* sink) { return static_cast<IACDSessionNotification*>(sink)->OnInitializationFinished(); });
}

// The reset of the restore mark is posted before the request enters its queue, because entering
// may post a new restore order for a scheduled request, and the reset must not follow that.
void CACDCustomerSession::ResumeAfterReload()
{
    std::lock_guard lock(lock_);
    if (IsFinished()) return;
    PostOperation(new CResetRestoreOperation(record_.sessionNumber));
    EnterQueue();
}

// Evaluates the stored activation for the present time without changing anything.
// ReevaluateActivation explains the effect of the result.
int CACDCustomerSession::GetActivationState(Platform::DATE* next)
{
    std::lock_guard lock(lock_);
    return ActivationRecord::FromProperties(record_).ActivationState(GetLocalDateTime(), next);
}

// Decides from the stored activation where the request belongs now, moves it there and arms the
// timer for the next change. Runs after entering the queue, when an activation changes or comes
// due, and after the last distribution.
void CACDCustomerSession::ReevaluateActivation()
{
    std::lock_guard lock(lock_);
    // Cancelled before anything else, so the request keeps one timer at most and an outdated date
    // cannot fire through it.
    CancelActivationTimer();
    if (IsFinished()) return;
    const RequestState before = State();
    Platform::DATE next = 0;
    const ActivationRecord activation = ActivationRecord::FromProperties(record_);
    const Platform::DATE now = GetLocalDateTime();
    const int status = activation.ActivationState(now, &next);
    activationDate_ = next;
    RequestState target;
    // Status 0, or 2 without a next time, means the request will not become active again, so it
    // ends. Status 2 with a next time schedules it. Otherwise it is active: a waiting request goes
    // on waiting, any other becomes Pending.
    if (status == 0 || (status == 2 && next == 0))
        target = RequestState::Ended;
    else if (status == 2)
        target = RequestState::Scheduled;
    else
        target = before == RequestState::Waiting ? RequestState::Waiting : RequestState::Pending;
    // A request with an activation that is Pending or comes from a distribution goes through
    // Scheduled first. For one that is Pending already, the step to Pending would otherwise be
    // ignored as a repeat, and neither queue nor subscribers would hear of it.
    if (target == RequestState::Pending && (before == RequestState::Pending || before == RequestState::Distributed) &&
        !activation.IsEmpty())
        SetRequestState(RequestState::Scheduled, now);
    // Read after the detour above. A Pending request that took it counts as scheduled here and as
    // not scheduled after the next line, so its place in the queue is worked out again.
    const bool wasScheduled = State() == RequestState::Scheduled;
    SetRequestState(target, now);
    const bool isScheduled = State() == RequestState::Scheduled;
    // The scheduled flag is part of the queue's ordering key, so a change of it means a new place.
    // State() is read again because SetRequestState may have ended elsewhere than at `target`.
    if (wasScheduled != isScheduled && queue_) {
        RequestKey key;
        key.scheduled = isScheduled;
        key.priority = Priority();
        key.sessionNumber = record_.sessionNumber;
        queue_->RepositionRequest(*this, key);
    }
    // The request is active now, so its row must no longer carry the mark of a scheduled one.
    if (target != RequestState::Scheduled && (before == RequestState::Scheduled || before == RequestState::Activated))
        PostOperation(new CResetRestoreOperation(record_.sessionNumber));
    // Stores the activation time in the row. When the repositioning has unloaded the request,
    // Unload has already posted its own order, time included, and this one would override it.
    if (target == RequestState::Scheduled && State() != RequestState::Unloaded)
        PostOperation(new CSetRestoreOrderOperation(0, record_.sessionNumber, record_.priority, activationDate_, {}));
    // A request the repositioning unloaded keeps its timer: the timer rebuilds it from its row
    // when its activation comes (the reload leaves rows with an activation time alone).
    const RequestState after = State();
    // The date alone decides whether there is something to wait for, so an active request with a
    // next time gets a timer too.
    if (activationDate_ != 0 && (after == RequestState::Unloaded || !IsFinished())) ArmActivationTimer();
}

void CACDCustomerSession::CancelActivationTimer()
{
    // 0 stands for "no timer", which makes a repeated call harmless. The caller holds the
    // request's lock.
    if (activationTimer_ != 0) directory_->Timers().CancelTimer(activationTimer_);
    activationTimer_ = 0;
}

// Overwrites the stored timer number, so an earlier timer has to be cancelled first, as
// ReevaluateActivation does.
void CACDCustomerSession::ArmActivationTimer()
{
    CTimerManager& timers = directory_->Timers();
    activationTimer_ = timers.AddTimer(
        MillisecondsUntil(activationDate_),
        new CActivationTimerTask(*directory_, id_, activationDate_, record_.sessionNumber), false);
}

void CACDCustomerSession::ActivationDue()
{
    std::lock_guard lock(lock_);
    // A distributed request is not disturbed: Detach evaluates the activation when the last
    // distribution is over, and nothing is lost by skipping it here.
    if (State() == RequestState::Distributed || IsFinished()) return;
    ReevaluateActivation();
}

// Adds a distribution under its agent session's id. A second agent session joins a request that is
// Distributed already; SetRequestState then does nothing and only the map and the counters change.
void CACDCustomerSession::Attach(CRequestDistribution& distribution)
{
    std::lock_guard lock(lock_);
    if (IsFinished()) ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_CannotChangeStateOfClosedSession));
    const std::u16string key = distribution.AgentSessionId();
    if (distributions_.count(key)) return;
    // The activation has no say during a distribution; Detach arms the timer again if one is
    // needed.
    CancelActivationTimer();
    const Platform::DATE date = distribution.DistributionDate();
    SetRequestState(RequestState::Distributed, date);
    // The request may have been moved on during the change; the distribution is not entered then.
    if (State() != RequestState::Distributed) return;
    // Not an owning pointer: the distribution has to call Detach before it is destroyed.
    distributions_[key] = &distribution;
    // While distributed its events reach the agent session's and the agent's counters too.
    AttachCounterRoute();
    Platform::ComPtr<IACDAgentSession> agent = distribution.AgentSession();
    requestPoint_.Raise([date, agent](IUnknown* sink) {
        return static_cast<IACDRequestNotification*>(sink)->OnDistributed(date, agent.Get());
    });
}

void CACDCustomerSession::Detach(CRequestDistribution& distribution)
{
    std::lock_guard lock(lock_);
    auto found = distributions_.find(distribution.AgentSessionId());
    // A distribution that Attach did not enter is ignored, so detaching twice does no harm.
    if (found == distributions_.end()) return;
    distributions_.erase(found);
    Platform::ComPtr<IACDAgentSession> agent = distribution.AgentSession();
    requestPoint_.Raise([agent](IUnknown* sink) {
        return static_cast<IACDRequestNotification*>(sink)->OnDistributionFinished(agent.Get());
    });
    // While other agent sessions still hold the request its state stays as it is; the last one to
    // leave decides.
    if (distributions_.empty()) {
        const RequestState s = State();
        // Close turned a distributed request into Ending, and this is where it reaches Ended. One
        // that is still Distributed returns to Pending or Scheduled, or ends when its activation
        // allows no further time.
        if (s == RequestState::Ending || s != RequestState::Distributed)
            SetRequestState(RequestState::Ended, GetLocalDateTime());
        else
            ReevaluateActivation();
    }
    // The agent session that left must stop counting this request's events.
    AttachCounterRoute();
}

// Returns whether the request is out of memory's care afterwards, so one already unloaded or ended
// gives true although nothing was done.
bool CACDCustomerSession::Unload()
{
    std::lock_guard lock(lock_);
    if (CanUnloadLocked()) {
        const bool scheduled = State() == RequestState::Scheduled;
        // Posted before the state changes: the row gets its rank for the reload, and for a
        // scheduled request the time at which to rebuild it. Any other request stores 0 as the
        // time.
        PostOperation(new CSetRestoreOrderOperation(Priority(), record_.sessionNumber, record_.priority,
                                                    scheduled ? activationDate_ : 0, {}));
        SetRequestState(RequestState::Unloaded, GetLocalDateTime());
    }
    const RequestState s = State();
    return s == RequestState::Unloaded || s == RequestState::Ended;
}

// Takes no lock around the distribution itself; QueueObject returns a counted copy, so the queue
// lives through the call even if put_Queue replaces it meanwhile.
void CACDCustomerSession::DistributeNow()
{
    if (IsFinished()) return;
    Platform::ComPtr<CACDQueue> queue = QueueObject();
    if (!queue) return;
    try {
        queue->DistributeRequest(*this);
    } catch (const ComError&) {
        // A failing algorithm abandons this attempt; the next trigger tries again.
    }
}

// Copied under the lock because put_Queue can exchange the member at any time.
Platform::ComPtr<CACDQueue> CACDCustomerSession::QueueObject()
{
    std::lock_guard lock(lock_);
    return queue_;
}

bool CACDCustomerSession::StartConnection(IACDDistribution* distribution)
{
    std::lock_guard lock(lock_);
    // False tells the caller that no handler is there to make the connection.
    if (handlerPoint_.SubscriberCount() == 0) return false;
    Platform::ComPtr<IACDDistribution> d(distribution);
    handlerPoint_.Raise([d](IUnknown* sink) {
        return static_cast<IACDSessionHandlerNotification*>(sink)->OnStartConnection(d.Get());
    });
    return true;
}

void CACDCustomerSession::AvailabilityChanged(bool available)
{
    // Only becoming available is handled here. The way back, from Waiting to Pending, is in
    // SetAvailableForDistribution.
    if (!available) return;
    std::lock_guard lock(lock_);
    // A scheduled or distributed request is not pulled into waiting by becoming available.
    if (State() == RequestState::Pending) SetRequestState(RequestState::Waiting, GetLocalDateTime());
}

// ---- IACDSession ---------------------------------------------------------------------------

HRESULT CACDCustomerSession::get_StartTime(Platform::DATE* time)
{
    if (!time) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *time = record_.sessionStart;
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::get_EndTime(Platform::DATE* time)
{
    if (!time) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *time = record_.sessionEnd;
    return Platform::S_OK;
}

// Needs no lock, as the id is set in Create and not changed afterwards.
HRESULT CACDCustomerSession::get_SessionID(Bstr* id)
{
    if (!id) return Platform::E_POINTER;
    *id = Bstr(id_);
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::get_Type(Bstr* type)
{
    if (!type) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *type = Bstr::FromUtf8(record_.sessionType);
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::get_Property(const Bstr& name, Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        if (!value) ThrowComError(Platform::E_POINTER);
        // An empty name is refused with E_FAIL before the record is asked.
        if (name.View().empty()) ThrowComError(Platform::E_FAIL);
        std::lock_guard lock(lock_);
        *value = record_.GetProperty(name.View());
        return Platform::S_OK;
    });
}

// Changes a run-time property; SaveProperty does the same with the persistent map. Both end in
// SetObjectProperties, which also notifies the subscribers.
HRESULT CACDCustomerSession::put_Property(const Bstr& name, const Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        const PropertyMap change = OnePropertyChange(name, value);
        SetObjectProperties(nullptr, &change, static_cast<IACDCustomerSession*>(this));
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::SaveProperty(const Bstr& name, const Platform::Variant& value)
{
    return Platform::ComBoundary([&] {
        const PropertyMap change = OnePropertyChange(name, &value);
        SetObjectProperties(&change, nullptr, static_cast<IACDCustomerSession*>(this));
        return Platform::S_OK;
    });
}

// Any non-zero `save` selects the persistent kind.
HRESULT CACDCustomerSession::SetPropertyValue(const Bstr& name, const Platform::Variant& value, Platform::VARIANT_BOOL save)
{
    return save ? SaveProperty(name, value) : put_Property(name, &value);
}

// Closing takes two steps while agents are connected: Distributed becomes Ending, and the last
// Detach completes it. Otherwise the request ends at once. Closing again changes nothing and still
// returns S_OK.
HRESULT CACDCustomerSession::Close()
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        const RequestState s = State();
        if (s == RequestState::Distributed)
            SetRequestState(RequestState::Ending, GetLocalDateTime());
        else if (s != RequestState::Ending)
            // An unloaded request ends too: its row would otherwise stay open to be reloaded.
            SetRequestState(RequestState::Ended, GetLocalDateTime());
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::get_RunTimeStatistics(Platform::Variant* values)
{
    if (!values) return Platform::E_INVALIDARG;
    return statistics_->List()->get_ValuesWithNames(values);
}

HRESULT CACDCustomerSession::get_Statistics(IACDRuntimeStatistics** statistics) { return statistics_->Get(statistics); }

// Passes an action to the handlers and returns at once with a cookie. The cookie is written before
// the handlers are called, so the answer that comes through ReturnActionResult can be matched with
// it.
HRESULT CACDCustomerSession::DoAction(const Bstr& action, const Platform::Variant& value, std::int32_t* cookie)
{
    if (!cookie) return Platform::E_INVALIDARG;
    const std::int32_t made = ++g_actionCookie;
    *cookie = made;
    std::lock_guard lock(lock_);
    Platform::Variant copy = value;
    handlerPoint_.Raise([made, action, copy](IUnknown* sink) {
        return static_cast<IACDSessionHandlerNotification*>(sink)->OnAction(made, action, copy);
    });
    return Platform::S_OK;
}

// The cookie is passed on unchecked to the session's subscribers, who match it with their own
// DoAction call.
HRESULT CACDCustomerSession::ReturnActionResult(const Bstr& action, const Platform::Variant& value, std::int32_t cookie)
{
    std::lock_guard lock(lock_);
    Platform::Variant copy = value;
    sessionPoint_.Raise([cookie, action, copy](IUnknown* sink) {
        return static_cast<IACDSessionNotification*>(sink)->OnActionResult(cookie, action, copy);
    });
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::get_State(std::int32_t* state)
{
    if (!state) return Platform::E_INVALIDARG;
    *state = sessionState_.load();
    return Platform::S_OK;
}

// Changes only the session state; the request state and the place in the queue stay as they are.
HRESULT CACDCustomerSession::put_State(std::int32_t state)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        return ChangeSessionState(state, nullptr);
    });
}

HRESULT CACDCustomerSession::SetSessionState(std::int32_t state)
{
    return static_cast<IACDCustomerSession*>(this)->put_State(state);
}

// The number of the state says whose it is: below `agentLogoff` the agent session's, from there up
// to but excluding `unknown` the agent's, and from `unknown` on the request's own. The first two
// need an agent session and return S_FALSE without one.
HRESULT CACDCustomerSession::ChangeState(std::int32_t state, IACDAgentSession* agentSession)
{
    return Platform::ComBoundary([&] {
        if (state < directory_->agentLogoff) {
            // An agent-session state, on behalf of this request.
            return agentSession ? agentSession->put_State(state) : Platform::S_FALSE;
        }
        if (state < directory_->unknown) {
            if (!agentSession) return Platform::S_FALSE;
            Platform::ComPtr<IACDAgent> agent;
            CheckComResult(agentSession->get_AgentInfo(agent.Put()));
            return agent->put_State(state);
        }
        // Taken before the lock, because an agent session's lock must not be taken inside a
        // request's.
        const AgentViews views = TakeAgentViews(agentSession);
        std::lock_guard lock(lock_);
        return ChangeSessionState(state, agentSession, views);
    });
}

HRESULT CACDCustomerSession::get_LastStateDate(Platform::DATE* date)
{
    if (!date) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *date = lastStateDate_;
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::get_LastStateDuration(std::int32_t* seconds)
{
    if (!seconds) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    // On the module's steady clock: local dates jump at a daylight-saving change.
    *seconds = static_cast<std::int32_t>((ModulePerformanceCounter() - lastStateStamp_) / kPerformanceFrequency);
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::get_IsAvailableForDistribution(Platform::VARIANT_BOOL* available)
{
    if (!available) return Platform::E_INVALIDARG;
    *available = AsBool(gate_.IsFree());
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::SetAvailableForDistribution(Platform::VARIANT_BOOL available)
{
    return Platform::ComBoundary([&] {
        const bool flag = available != 0;
        {
            std::lock_guard lock(lock_);
            // Making a request available for the first time also enters it in its queue, so
            // FinishInitialization need not have been called before.
            if (flag && NotYetListed(State())) EnterQueue();
        }
        // The gate's owner actions take the request's lock themselves.
        const HRESULT result = gate_.SetAvailable(flag) ? Platform::S_FALSE : Platform::S_OK;
        // The gate closes first and the state follows. In the other order a distribution could
        // still take the request after it had left Waiting.
        if (!flag) {
            std::lock_guard lock(lock_);
            if (State() == RequestState::Waiting) SetRequestState(RequestState::Pending, GetLocalDateTime());
        }
        return result;
    });
}

HRESULT CACDCustomerSession::get_Address(Bstr* address)
{
    if (!address) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *address = Bstr::FromUtf8(record_.address);
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::put_Address(const Bstr& address)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        // The limit counts UTF-16 units, although the text is stored as UTF-8, where it can take
        // more bytes.
        if (address.View().size() > kMaxRequestAddressLength) {
            const MessageInsert field[] = {MessageInsert("Address")};
            ThrowComErrorMessageV(static_cast<HRESULT>(ACD_E_FieldIsTooLong), field);
        }
        const std::string text = address.Utf8();
        // An unchanged address gives S_FALSE and no database work.
        if (record_.address == text) return Platform::S_FALSE;
        // A request that has no stored row keeps the address in memory only.
        if (CACDDatabase::IsPersisted(record_.persisted))
            PostOperation(new CSessionTextOperation(CSessionTextOperation::Kind::CustomerSessionAddress,
                                                    record_.sessionNumber, text));
        record_.address = text;
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::SetAddress(const Bstr& address)
{
    return static_cast<IACDCustomerSession*>(this)->put_Address(address);
}

HRESULT CACDCustomerSession::get_IsRestorable(Platform::VARIANT_BOOL* restorable)
{
    if (!restorable) return Platform::E_INVALIDARG;
    *restorable = AsBool(restorable_.load());
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::put_IsRestorable(Platform::VARIANT_BOOL restorable)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        const bool flag = restorable != 0;
        if (flag == restorable_.load()) return Platform::S_OK;
        if (CACDDatabase::IsPersisted(record_.persisted)) PostOperation(new CSetRestorableOperation(false, record_.sessionNumber, flag));
        // Kept twice: the record goes into the snapshots, while the separate flag can be read
        // without the lock, as CanUnload does.
        record_.restorable = flag;
        restorable_ = flag;
        return Platform::S_OK;
    });
}

// ---- IACDCustomerSession -------------------------------------------------------------------

HRESULT CACDCustomerSession::get_CustomerID(Bstr* id)
{
    if (!id) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *id = Bstr::FromUtf8(record_.customerId);
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::put_CustomerID(const Bstr& id)
{
    return Platform::ComBoundary([&] {
        if (id.View().size() > kMaxCustomerIdLength) {
            const MessageInsert field[] = {MessageInsert("CustomerID")};
            ThrowComErrorMessageV(static_cast<HRESULT>(ACD_E_FieldIsTooLong), field);
        }
        std::lock_guard lock(lock_);
        const std::string text = id.Utf8();
        // Called before the record changes, so when it throws the old id stays.
        db_->SetCustomerSessionText(record_.persisted, record_.sessionNumber, true, text);
        record_.customerId = text;
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::get_Queue(IACDQueue** queue)
{
    if (!queue) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    // The copy's reference passes to the caller, who must release it; a request without a queue
    // gives null.
    Platform::ComPtr<IACDQueue> copy(queue_ ? static_cast<IACDQueue*>(queue_.Get()) : nullptr);
    *queue = copy.Detach();
    return Platform::S_OK;
}

// Moves the request to another queue: withdraw, leave the old queue, switch, enter the new one.
// The steps depend on each other's order, and the request stays unavailable until someone makes it
// available again.
HRESULT CACDCustomerSession::put_Queue(IACDQueue* queue)
{
    if (!queue) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        if (IsFinished()) return Platform::S_FALSE;
        CheckComResult(SetAvailableForDistribution(Platform::VARIANT_FALSE));
        // COM guarantees equal pointers for one object only for IUnknown, so the two queues are
        // compared by that interface.
        Platform::ComPtr<IUnknown> newIdentity, oldIdentity;
        queue->QueryInterface(Platform::IID_IUnknown, newIdentity.PutVoid());
        if (queue_) static_cast<IACDQueue*>(queue_.Get())->QueryInterface(Platform::IID_IUnknown, oldIdentity.PutVoid());
        if (newIdentity.Get() == oldIdentity.Get()) return Platform::S_FALSE;
        // Only a queue that offers this internal interface can be a target, since the request
        // works with the CACDQueue object itself.
        Platform::ComPtr<IACDQueueInternal> internal;
        CheckComResult(queue->QueryInterface(IID_IACDQueueInternal, internal.PutVoid()));
        void* object = nullptr;
        CheckComResult(internal->GetObject(&object));
        Platform::ComPtr<CACDQueue> target(static_cast<CACDQueue*>(object));
        // Recorded while `queue_` is still the old queue, so the event carries the old queue's
        // number and reaches its counters.
        CheckComResult(ChangeSessionState(directory_->leftQueue, nullptr));
        if (queue_) queue_->RemoveRequest(*this);
        queue_ = target;
        // Must come before `entered` is recorded below, so that the new queue's counters hear the
        // entry.
        AttachCounterRoute();
        record_.queueId = target->QueueIdUtf8();
        lastQueueId_ = record_.queueId;
        // The row follows the request, so a restart restores it in its new queue.
        if (CACDDatabase::IsPersisted(record_.persisted)) PostOperation(new CSetQueueIdOperation(record_.sessionNumber, record_.queueId));
        // `entered` is recorded only when the new queue has kept the request.
        if (queue_->AddRequest(*this)) ChangeSessionState(directory_->entered, nullptr);
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::get_Position(std::int32_t* position)
{
    if (!position) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        if (!queue_) ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - m_pQueue"));
        *position = State() == RequestState::Waiting ? queue_->RequestPosition(*this) : 0;
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::get_Priority(double* priority)
{
    if (!priority) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *priority = Priority();
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::get_RelativePriority(std::int32_t* priority)
{
    if (!priority) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *priority = record_.priority;
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::put_RelativePriority(std::int32_t value)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        if (value == record_.priority) return Platform::S_OK;
        const RequestState s = State();
        // An unloaded request is let through: its row still takes the new priority, but there is
        // no place in a queue to change.
        if (s == RequestState::Ending || s == RequestState::Ended) return Platform::S_FALSE;
        record_.priority = value;
        const double priority = Priority();
        // The state was read before the change; the key must describe the request as it stands in
        // the queue.
        if (s != RequestState::Unloaded && queue_) {
            RequestKey key;
            key.scheduled = s == RequestState::Scheduled;
            key.priority = priority;
            key.sessionNumber = record_.sessionNumber;
            queue_->RepositionRequest(*this, key);
        }
        PostOperation(new CSetPriorityOperation(value, record_.sessionNumber));
        // Asked again, because the repositioning may have unloaded the request.
        if (State() != RequestState::Unloaded) {
            // With an activation time the row's restore order depends on the priority and has to
            // be renewed.
            if (CanUnloadLocked() && activationDate_ != 0)
                PostOperation(new CSetRestoreOrderOperation(priority, record_.sessionNumber, value, activationDate_, {}));
            requestPoint_.Raise([priority](IUnknown* sink) {
                return static_cast<IACDRequestNotification*>(sink)->OnPriorityChanged(priority);
            });
        }
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::get_Unloaded(Platform::VARIANT_BOOL* unloaded)
{
    if (!unloaded) return Platform::E_INVALIDARG;
    *unloaded = AsBool(State() == RequestState::Unloaded);
    return Platform::S_OK;
}

// Tells whether the request could be unloaded at this moment, not what put_Unloadable stored:
// after a true was put, a distributed request still answers false.
HRESULT CACDCustomerSession::get_Unloadable(Platform::VARIANT_BOOL* unloadable)
{
    if (!unloadable) return Platform::E_INVALIDARG;
    *unloadable = AsBool(CanUnloadLocked());
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::put_Unloadable(Platform::VARIANT_BOOL unloadable)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        if (IsFinished()) return Platform::E_FAIL;
        const bool before = CanUnloadLocked();
        unloadable_ = unloadable != 0;
        // Only the step from "cannot" to "can" matters to the queue, which may now want to unload
        // the request. Withdrawing the permission needs no action.
        if (!before && CanUnloadLocked() && queue_) queue_->ReevaluateRequest(*this);
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::get_ActivationTime(IActivationTime** activation)
{
    if (!activation) return Platform::E_INVALIDARG;
    *activation = nullptr;
    return Platform::ComBoundary([&] {
        *activation = CActivationTime::Create(*this, static_cast<IACDCustomerSession*>(this)).Detach();
        return Platform::S_OK;
    });
}

// A snapshot in the order of the agent session ids; later changes to the distributions do not show
// in it.
HRESULT CACDCustomerSession::get_Parties(IACDAgentSessionCollection** parties)
{
    if (!parties) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        auto collection = CACDAgentSessionCollection::Make();
        for (auto& [key, distribution] : distributions_) collection->Append(distribution->AgentSession().Get());
        *parties = Platform::ComPtr<IACDAgentSessionCollection>(collection.Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::get_Properties(IACDProperties** properties)
{
    if (!properties) return Platform::E_POINTER;
    *properties = nullptr;
    return Platform::ComBoundary([&] {
        auto object = CSessionProperties::Make();
        object->Init(this, static_cast<IACDCustomerSession*>(this));
        // QueryInterface gives the caller a reference of its own, which keeps the object alive
        // when the local one goes.
        return object->QueryInterface(IID_IACDProperties, reinterpret_cast<void**>(properties));
    });
}

// ---- IACDSessionManager --------------------------------------------------------------------

HRESULT CACDCustomerSession::FinishInitialization()
{
    return Platform::ComBoundary([&] {
        // An unloaded request returns S_FALSE here, since EnterQueue would announce a finished
        // initialization for it.
        if (State() == RequestState::Unloaded) return Platform::S_FALSE;
        EnterQueue();
        return Platform::S_OK;
    });
}

// Only agent sessions distribute.
HRESULT CACDCustomerSession::Distribute(const Bstr&, IACDDistribution**) { return Platform::E_NOTIMPL; }
HRESULT CACDCustomerSession::Take(const Bstr&, IACDDistribution**) { return Platform::E_NOTIMPL; }

// Breaks the connections without touching the request state; that follows when the distributions
// detach.
HRESULT CACDCustomerSession::CancelConnection()
{
    std::lock_guard lock(lock_);
    for (auto& [key, distribution] : distributions_) distribution->BreakConnection();
    return Platform::S_OK;
}

// ---- statistics views, connection points, properties, activation ----------------------------

HRESULT CACDCustomerSession::get_SessionNumber(std::int32_t* number)
{
    if (!number) return Platform::E_INVALIDARG;
    *number = record_.sessionNumber;
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::get_LastQueueID(Bstr* id)
{
    if (!id) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *id = Bstr::FromUtf8(lastQueueId_);
    return Platform::S_OK;
}

HRESULT CACDCustomerSession::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDCustomerSession || riid == IID_IACDSession || riid == IID_IACDSessionManager
               ? Platform::S_OK
               : Platform::S_FALSE;
}

HRESULT CACDCustomerSession::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum({&sessionPoint_, &handlerPoint_, &requestPoint_, &propertiesPoint_}).Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDCustomerSession::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    return FindConnectionPointAmong({&sessionPoint_, &handlerPoint_, &requestPoint_, &propertiesPoint_}, riid, point);
}

void CACDCustomerSession::GetAll(PropertyMap& persistent, PropertyMap& runtime)
{
    std::lock_guard lock(lock_);
    record_.GetAll(persistent, runtime);
}

void CACDCustomerSession::SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, IUnknown*)
{
    std::lock_guard lock(lock_);
    // The namespace must be written out, as the member of the same name hides the free function.
    // That function applies the change to record and database, and the callback passes it to the
    // subscribers.
    KELvo::Acd::SetObjectProperties(record_, *db_, persistent, runtime,
                                    [&](const PropertyMap& changes) { FirePropertiesChanged(propertiesPoint_, changes); });
}

// The activation has no member of its own; it is read out of the record's properties on each call.
ActivationRecord CACDCustomerSession::ReadActivation()
{
    std::lock_guard lock(lock_);
    return ActivationRecord::FromProperties(record_);
}

// False means the request is closing and the activation was not accepted. An equal record is not
// stored again, yet the request is still evaluated against the present time.
bool CACDCustomerSession::ChangeActivation(const ActivationRecord& record)
{
    std::lock_guard lock(lock_);
    const RequestState s = State();
    if (s == RequestState::Ending || s == RequestState::Ended) return false;
    if (!(ActivationRecord::FromProperties(record_) == record)) {
        // Stored as persistent properties, so the activation survives in the row.
        const PropertyMap properties = record.ToProperties();
        SetObjectProperties(&properties, nullptr, static_cast<IACDCustomerSession*>(this));
    }
    // A New request is evaluated when it enters its queue and a distributed one when its last
    // distribution ends, so both are left alone here.
    if (s != RequestState::New && s != RequestState::Distributed) ReevaluateActivation();
    return true;
}

// Clearing is a change to the all-zero record: stored when it differs, then the request looks
// at its activation again (a scheduled one comes back at once). A finished request keeps it.
void CACDCustomerSession::ClearActivation()
{
    ChangeActivation(ActivationRecord{});
}

} // namespace KELvo::Acd
