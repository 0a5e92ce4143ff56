/*
 * Gives a client its entry to the distributor: creating a connection starts the engine if no other
 * has, and its methods then find, open, restore and watch engine objects. Create calls
 * StartQueueEngine, whose RunStart settles with other starters through a named mutex, event and
 * failure counter before the engine may reach the connection. New sessions are told to sinks live,
 * while a sink that subscribes later gets the existing ones by a replay on its own queue. lock_
 * and the lists of pending replays keep a session from being told twice.
 */
#include "Components/Acd/QueueEngine/Connection.h"

#include "Components/Acd/QueueEngine/AdministratorSession.h"
#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/CallerRights.h"
#include "Components/Acd/QueueEngine/CollectionEnum.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/SessionCreationParameters.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/SupervisorSession.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/EventLog/EventLog.h"

#include <atomic>
#include <condition_variable>

namespace KELvo::Acd {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

constexpr std::uint32_t kConnectionLoadFailed = 0xC005090B;

// Guards g_startHook. RunStart copies the hook under this lock and calls the copy after releasing
// it, so a hook may itself call SetEngineStartHook.
std::mutex g_hookLock;
std::function<void()> g_startHook;

void ReportLoadFailure(const std::string& description)
{
    Platform::EventLog::ReportEvent("Kelvo ACD", 0, kConnectionLoadFailed, {description});
}

std::string DescriptionOf(const Platform::ComError& e)
{
    const Bstr d = e.Description();
    // An empty description counts as none, and the error code is written instead: E_FAIL becomes
    // "0x80004005".
    if (!d.IsNull() && d.Length() != 0) return d.Utf8();
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(e.Error()));
    return text;
}

// Sleeps on the module clock (a test's virtual clock ends it).
void SleepOnModuleClock(std::uint32_t ms)
{
    // The clock is handed these two locals, so detach has to run before they go out of scope. The
    // loop tests the time after each wake, because a condition variable can wake early.
    Platform::Sync::Clock& clock = ModuleClock();
    std::mutex m;
    std::condition_variable cv;
    clock.attach(m, cv);
    {
        std::unique_lock lock(m);
        const auto deadline = clock.deadlineAfter(ms);
        while (clock.now() < deadline) clock.waitUntil(lock, cv, deadline);
    }
    clock.detach(m, cv);
}

// The replay of the sessions to a new sink, as one event of its queue: the sessions are
// listed when its turn comes and told one at a time. A sink that answers busy is handed the
// event again after the queue's pause and the replay goes on where it stopped (no thread
// waits); one whose process has gone ends it, and the queue drops every subscription of the
// same object; any other answer passes on to the next session.
template <class Session, class List, class Tell>
SinkCall ReplayEvent(List list, Tell tell)
{
    // Kept behind a shared_ptr because a lambda's captures are const when it is called and the
    // function object may be copied; copies and repeated deliveries then work on the same
    // position.
    struct Progress {
        bool listed = false;
        std::vector<ComPtr<Session>> sessions;
        std::size_t next = 0;
    };
    auto progress = std::make_shared<Progress>();
    return [progress, list = std::move(list), tell = std::move(tell)](Platform::IUnknown* sink) {
        // The list is taken once. A repeated delivery keeps it, since a fresh list could have
        // another order and next would then point at a different session.
        if (!progress->listed) {
            progress->sessions = list();
            progress->listed = true;
        }
        for (; progress->next < progress->sessions.size(); ++progress->next) {
            const HRESULT hr = tell(sink, progress->sessions[progress->next].Get());
            // Leaves before next is advanced, so the same session is told again. With 5 sessions
            // and a busy answer at index 2, the next delivery starts at index 2 and does not
            // repeat 0 and 1.
            if (SteersDelivery(hr)) return hr;
        }
        return Platform::S_OK;
    };
}

// Whether the session (by identity) is among those noted.
bool Contains(const std::vector<ComPtr<Platform::IUnknown>>& noted, Platform::IUnknown* session)
{
    // Compared by COM identity and not by address, because the noted pointers and the session
    // passed in may be different interfaces of one object.
    for (const auto& n : noted)
        if (Platform::IsSameObject(n.Get(), session)) return true;
    return false;
}

// The engine's sessions in the supervisors' order: agents (or queues) by identity, then each
// one's sessions.
std::vector<ComPtr<IACDAgentSession>> AllAgentSessions(CEngineCore& core)
{
    std::vector<ComPtr<IACDAgentSession>> out;
    // Each agent's sessions are read when its turn comes, so the result is not a picture of the
    // whole engine at one moment.
    for (auto& agent : core.Agents().registry.Snapshot())
        for (auto& session : agent->SessionObjects()) out.emplace_back(static_cast<IACDAgentSession*>(session.Get()));
    return out;
}

std::vector<ComPtr<IACDCustomerSession>> AllCustomerSessions(CEngineCore& core)
{
    std::vector<ComPtr<IACDCustomerSession>> out;
    for (auto& queue : core.Queues().Snapshot()) {
        ComPtr<IACDCustomerSessionCollection> sessions;
        // A queue that cannot give its sessions is left out, and the others are still listed.
        if (Platform::FAILED(static_cast<IACDQueue*>(queue.Get())->get_Sessions(sessions.Put())) || !sessions) continue;
        std::int32_t count = 0;
        sessions->get_Count(&count);
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDCustomerSession> session;
            if (Platform::SUCCEEDED(sessions->get_Item(i, session.Put())) && session) out.push_back(session);
        }
    }
    return out;
}

// The starts that failed on this machine since the block was made, in a block shared by name.
struct StartFailures {
    Platform::Sync::SharedMemory block;
    // Views the block as one atomic 32-bit counter, the size RunStart creates it with, so that
    // processes sharing it can count at the same time.
    std::atomic<std::uint32_t>& Count() { return *static_cast<std::atomic<std::uint32_t>*>(block.Data()); }
};

} // namespace

void SetEngineStartHook(std::function<void()> hook)
{
    std::lock_guard g(g_hookLock);
    g_startHook = std::move(hook);
}

// propertiesPoint_ takes its lock from core_, so core_ must be declared before it in the class.
// Each point is given the lock that its raising method takes: lock_ for the two session points,
// the core's properties lock for PropertiesChanged.
CACDConnection::CACDConnection()
    : agentSessionsPoint_(this, IID_IACDAgentSessionConnectionNotification, NotifyPolicy(), &lock_),
      customerSessionsPoint_(this, IID_IACDCustomerSessionConnectionNotification, NotifyPolicy(), &lock_),
      propertiesPoint_(this, IID_IACDPropertiesNotification, NotifyPolicy(), &core_->PropertiesLock())
{
    // A new subscriber first gets the full set of properties, addressed to its cookie, and the
    // later change events build on that set.
    propertiesPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        PostPropertiesChanged(propertiesPoint_, cookie, AllPropertiesForSubscriber(*core_));
    });
    // The replays run on the sink's own queue, away from the connection's lock: the engine's
    // objects take their own locks before a connection's when they announce a new session.
    agentSessionsPoint_.SetAdviseHook([this](Platform::DWORD cookie) { ReplayAgentSessions(cookie); });
    customerSessionsPoint_.SetAdviseHook([this](Platform::DWORD cookie) { ReplayCustomerSessions(cookie); });
}

CACDConnection::~CACDConnection()
{
    // Leaves the list first, so that the engine stops announcing to a connection that is being
    // torn down. Each flag is set only after its step in RunStart, so a connection whose start
    // failed undoes just what it did.
    if (listed_) connections_->Remove(this);
    if (resetTimerOwner_) monitor_->StopResetTimer();
    started_.Close();
}

void CACDConnection::ReplayAgentSessions(Platform::DWORD cookie)
{
    // Under lock_ (the advise): from here on every new session reaches the sink live.
    auto pending = std::make_shared<PendingReplay>();
    // The list refers to the record weakly, and the queued event owns it. When the event is
    // dropped the record expires, and NoteAnnounced or EndReplay removes the entry.
    agentReplays_.push_back(pending);
    // Keeps the connection alive until the event has run or been dropped, because the sessions are
    // read from core_ only when the event's turn comes.
    ComPtr<CACDConnection> self(this);
    agentSessionsPoint_.RaiseTo(cookie, ReplayEvent<IACDAgentSession>(
        [self, pending] {
            // The list first: a session in it has been told to the connections already.
            auto sessions = AllAgentSessions(*self->core_);
            // Has to follow the listing. A session created between the two steps was told live and
            // noted, so it is erased from the list; in the reverse order it would be listed but
            // missing from the notes, and the sink would hear of it twice.
            const auto announced = self->EndReplay(self->agentReplays_, *pending);
            std::erase_if(sessions, [&](const auto& session) { return Contains(announced, session.Get()); });
            return sessions;
        },
        [](Platform::IUnknown* sink, IACDAgentSession* session) {
            return static_cast<IACDAgentSessionConnectionNotification*>(sink)->OnAgentSessionCreated(session);
        }));
}

void CACDConnection::ReplayCustomerSessions(Platform::DWORD cookie)
{
    // Works like ReplayAgentSessions and likewise relies on the advise holding lock_ while the
    // record is added.
    auto pending = std::make_shared<PendingReplay>();
    customerReplays_.push_back(pending);
    ComPtr<CACDConnection> self(this);
    customerSessionsPoint_.RaiseTo(cookie, ReplayEvent<IACDCustomerSession>(
        [self, pending] {
            // A customer session is told before it enters its queue's list.
            auto sessions = AllCustomerSessions(*self->core_);
            // Because the live announcement comes before the entry into the list, a listed session
            // newer than the subscription is already among these notes. One that is noted but not
            // yet listed changes nothing here.
            const auto announced = self->EndReplay(self->customerReplays_, *pending);
            std::erase_if(sessions, [&](const auto& session) { return Contains(announced, session.Get()); });
            return sessions;
        },
        [](Platform::IUnknown* sink, IACDCustomerSession* session) {
            return static_cast<IACDCustomerSessionConnectionNotification*>(sink)->OnCustomerSessionCreated(session);
        }));
}

// Runs with lock_ held by the announcing method. Every waiting replay takes its own reference to
// the session, so the later identity comparison cannot meet an address reused by another object.
void CACDConnection::NoteAnnounced(PendingReplays& replays, Platform::IUnknown* session)
{
    for (auto it = replays.begin(); it != replays.end();) {
        if (auto replay = it->lock()) {
            replay->announced.emplace_back(session);
            ++it;
        } else {
            it = replays.erase(it); // its sink went before the replay ran
        }
    }
}

std::vector<ComPtr<Platform::IUnknown>> CACDConnection::EndReplay(PendingReplays& replays, PendingReplay& replay)
{
    // Once its entry is removed the replay collects no more notes, and later sessions reach the
    // sink live only. The notes are moved out before the guard gives lock_ back, so no
    // announcement can add to them meanwhile.
    std::lock_guard g(lock_);
    for (auto it = replays.begin(); it != replays.end();) {
        auto listed = it->lock();
        if (!listed || listed.get() == &replay)
            it = replays.erase(it);
        else
            ++it;
    }
    return std::move(replay.announced);
}

HRESULT CACDConnection::Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    // The code kept here only tells success from failure: a creation that fails is logged and
    // answered with ACD_E_CannotLoadConfiguration, and the description carries the cause.
    HRESULT hr = Platform::S_OK;
    std::string description;
    ComPtr<CACDConnection> object;
    try {
        object = Make();
    } catch (const Platform::ComError& e) {
        hr = Platform::E_OUTOFMEMORY;
        description = DescriptionOf(e);
    } catch (...) {
        hr = Platform::E_OUTOFMEMORY;
        description = "Out of memory";
    }
    if (object) {
        try {
            object->StartQueueEngine();
            hr = object->QueryInterface(riid, ppv);
            if (Platform::FAILED(hr)) description = "No such interface";
        } catch (const Platform::ComError& e) {
            hr = static_cast<HRESULT>(ACD_E_CannotLoadConfiguration);
            description = DescriptionOf(e);
        }
        // Drops the creating reference. After a success the caller's reference keeps the
        // connection; after a failure the destructor can take back the steps already done before
        // the error is reported.
        object = nullptr;
    }
    if (Platform::SUCCEEDED(hr)) return hr;
    ReportLoadFailure(description);
    return SetErrorInfoMessage(static_cast<HRESULT>(ACD_E_CannotLoadConfiguration), description);
}

void CACDConnection::StartQueueEngine()
{
    // The cause's own code is replaced by ACD_E_CannotLoadConfiguration, while its text, or its
    // code in hexadecimal, lives on as the description.
    try {
        RunStart();
    } catch (const Platform::ComError& e) {
        ReportLoadFailure(DescriptionOf(e));
        ThrowComErrorDescription(static_cast<HRESULT>(ACD_E_CannotLoadConfiguration), std::string_view(DescriptionOf(e)));
    }
}

void CACDConnection::RunStart()
{
    namespace Sync = Platform::Sync;
    // The machine-wide event, not set when it is new.
    Sync::Event event;
    // A manual-reset event: once set it stays set, so the zero-time wait below only reads it and
    // later connections find it set as well.
    CheckComResult(Sync::Event::Create(true, false, kEngineStartedEventName, event));
    StartFailures failures;
    CheckComResult(Sync::SharedMemory::Create(kEngineStartFailuresName, sizeof(std::uint32_t), failures.block));
    Sync::Mutex starting;
    CheckComResult(Sync::Mutex::Create(false, kEngineStartingMutexName, starting));

    // Wait for the start, which this connection runs unless another has run it.
    const std::uint32_t failuresBefore = failures.Count().load();
    // The counter was read before this wait, so a difference afterwards means that a start failed
    // while this connection stood in line. If it read 3 and the starter fails, the count becomes 4
    // and those waiting fail too, while a connection arriving later reads 4 and tries the start
    // anew.
    const Platform::DWORD waited = Sync::Wait(starting, Sync::INFINITE);
    // An abandoned mutex is owned by the waiter just like one that was released, so both results
    // go on. After another result it is not owned and must not be released, which is why this test
    // comes before owned exists.
    if (waited != Sync::WAIT_OBJECT_0 && waited != Sync::WAIT_ABANDONED_0) ThrowComError(Platform::E_FAIL);
    bool mine = true;
    // Releases the mutex when a raise leaves the function. The normal path releases it by hand and
    // clears mine, so it is not released twice.
    struct Owned {
        Sync::Mutex& m;
        bool& held;
        ~Owned()
        {
            if (held) m.Release();
        }
    } owned{starting, mine};
    if (waited == Sync::WAIT_ABANDONED_0) {
        // The process that was starting the engine died: its start failed.
        failures.Count().fetch_add(1);
    }
    if (failures.Count().load() != failuresBefore)
        ThrowComErrorDescription(static_cast<HRESULT>(ACD_E_CannotLoadConfiguration),
                                 std::string_view("The distributor's start failed"));
    // A set event means that the start has been done, and this connection goes straight on to join
    // the engine.
    if (Sync::Wait(event, 0) != Sync::WAIT_OBJECT_0) {
        // This connection starts the engine: ends the sessions a stopped engine left open
        // and seeds the session numbers. (Process and token access lists have no
        // counterpart here; the channel's admission rules stand in for them.)
        try {
            std::function<void()> hook;
            {
                std::lock_guard g(g_hookLock);
                hook = g_startHook;
            }
            // Runs inside the try, so a raise from the hook counts as a failed start just as one
            // from the database does.
            if (hook) hook();
            db_->LoadSessionNumbers(GetLocalDateTime());
            // Set only after the session numbers are loaded, so that other connections do not take
            // a half-done start for a finished one.
            CheckComResult(event.Set());
        } catch (...) {
            // Counted while the mutex is still held, so the connections waiting for it see the new
            // value as soon as they get it.
            failures.Count().fetch_add(1);
            throw;
        }
        started_ = event;
        // The engine keeps the event too: were it to go with the starting connection, the
        // next connection would run the start again and end the rows of live sessions.
        core_->KeepStartedEvent(event);
    }
    // The mutex covers only the part that runs once for the machine; joining the list and starting
    // the monitor happen outside it.
    starting.Release();
    mine = false;

    // The engine reaches this connection from now on.
    connections_->Add(this);
    listed_ = true;
    // The statistics monitor, started by the first connection only; the reset timer runs
    // only when that start created counters.
    MonitorStartObjects objects;
    // The snapshots hold references while Start runs, because the objects passed to it carry only
    // the addresses of statistics that live inside the agents and queues.
    const auto agents = core_->Agents().registry.Snapshot();
    const auto queues = core_->Queues().Snapshot();
    for (const auto& agent : agents) objects.agents.push_back(&agent->Statistics());
    for (const auto& queue : queues) objects.queues.emplace_back(&queue->Statistics(), [q = queue.Get()] { q->CountersCreated(); });
    if (monitor_->Start(static_cast<IACDConnection*>(this), core_->GetProperty(u"CountersConfiguration"), objects)) {
        monitor_->StartResetTimer(ProcessTimers());
        // From here this connection answers for the timer: Shutdown or the destructor stops it,
        // whichever comes first.
        resetTimerOwner_ = true;
        for (const auto& agent : agents) agent->AttachCounterRoute();
    }
}

void CACDConnection::RequireUser()
{
    RequireUseRights();
}

void CACDConnection::RequireAdministrator()
{
    RequireConfigurationRights();
}

HRESULT CACDConnection::OpenSupervisorSession(IACDSupervisorSession** session)
{
    if (!session) return Platform::E_INVALIDARG;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        // The rights check raises, so it stands inside ComBoundary, which turns the raise into the
        // method's HRESULT; the methods below follow the same pattern.
        RequireUser();
        return CACDSupervisorSession::CreateObject(IID_IACDSupervisorSession, reinterpret_cast<void**>(session));
    });
}

HRESULT CACDConnection::OpenAdministratorSession(IACDAdministratorSession** session)
{
    if (!session) return Platform::E_INVALIDARG;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        // Opening the session already takes configuration rights; the users' role alone is not
        // enough.
        RequireAdministrator();
        return CACDAdministratorSession::CreateObject(IID_IACDAdministratorSession, reinterpret_cast<void**>(session));
    });
}

HRESULT CACDConnection::GetQueueByID(const Bstr& id, IACDQueue** queue)
{
    if (!queue) return Platform::E_INVALIDARG;
    *queue = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        if (id.IsNull() || id.Length() == 0)
            ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("Assertion failed - bstrID.Length()"));
        // Find fills this pointer with a reference, and Detach passes that reference on to the
        // caller without another AddRef.
        ComPtr<CACDQueue> found;
        if (!core_->Queues().Find(std::u16string(id.View()).c_str(), &found)) ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_ObjectNotFound));
        *queue = static_cast<IACDQueue*>(found.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::GetAgentByLoginName(const Bstr& loginName, IACDAgent** agent)
{
    if (!agent) return Platform::E_INVALIDARG;
    *agent = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        ComPtr<CACDAgent> found;
        // The copy gives Find a terminated string that is not null, even when the name is empty.
        const std::u16string key(loginName.View());
        if (!core_->Agents().registry.Find(key.c_str(), &found))
            ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_ObjectNotFound));
        *agent = static_cast<IACDAgent*>(found.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::GetCustomerSessionByID(const Bstr& id, IACDCustomerSession** session)
{
    if (!session || id.IsNull()) return Platform::E_INVALIDARG;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        ComPtr<CACDCustomerSession> found;
        // Only the live requests are searched, so an id that is not among them gives
        // ACD_E_ObjectNotFound.
        if (!core_->Requests().live.Find(std::u16string(id.View()).c_str(), &found))
            ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_ObjectNotFound));
        *session = static_cast<IACDCustomerSession*>(found.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::GetAgentSessionByID(const Bstr& id, IACDAgentSession** session)
{
    if (!session || id.IsNull()) return Platform::E_INVALIDARG;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        if (id.Length() == 0)
            ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("Assertion failed - bstrID.Length()"));
        // Walks the sessions agent by agent, so the cost grows with the number of sessions. The
        // ids have to match exactly, including case.
        for (auto& agent : core_->Agents().registry.Snapshot()) {
            for (auto& candidate : agent->SessionObjects()) {
                IACDAgentSession* s = static_cast<IACDAgentSession*>(candidate.Get());
                Bstr sessionId;
                if (Platform::SUCCEEDED(s->get_SessionID(&sessionId)) && sessionId.View() == id.View()) {
                    // The snapshot's reference ends with the loop, so the caller needs one of its
                    // own.
                    s->AddRef();
                    *session = s;
                    return Platform::S_OK;
                }
            }
        }
        ThrowComErrorMessage(static_cast<HRESULT>(ACD_E_ObjectNotFound));
    });
}

HRESULT CACDConnection::GetWorkstationByName(const Bstr& name, IACDWorkstation** workstation)
{
    if (!workstation) return Platform::E_INVALIDARG;
    *workstation = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        if (name.IsNull() || name.Length() == 0)
            ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("Assertion failed - ::SysStringLen(bstrWkstName)"));
        ComPtr<CACDWorkstation> found;
        // An unknown workstation is a bad argument, not a missing object: clients rely on it.
        if (!core_->Workstations().Find(std::u16string(name.View()).c_str(), &found)) ThrowComError(Platform::E_INVALIDARG);
        *workstation = static_cast<IACDWorkstation*>(found.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::RestoreAgentSessions(const Bstr& type, IACDAgentSessionCollection** sessions)
{
    if (!sessions) return Platform::E_INVALIDARG;
    *sessions = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        const Platform::Db::Recordset rows = db_->ReadRestorableAgentSessions(type.Utf8());
        auto collection = CACDAgentSessionCollection::Make();
        for (const auto& row : rows) {
            CAgentSessionRecord record;
            record.Read(row);
            const std::u16string login = Platform::Utf8ToUtf16(record.loginName);
            ComPtr<CACDAgent> agent;
            // A row whose agent is not registered is passed over without touching it, and the
            // remaining rows are still restored.
            if (!core_->Agents().registry.Find(login.c_str(), &agent)) continue;
            ComPtr<CACDAgentSession> session = agent->RestoreSession(record);
            collection->Append(static_cast<IACDAgentSession*>(session.Get()));
        }
        *sessions = static_cast<IACDAgentSessionCollection*>(collection.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::RestoreCustomerSessions(const Bstr& type, IACDCustomerSessionCollection** sessions)
{
    if (!sessions) return Platform::E_INVALIDARG;
    *sessions = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        const Platform::Db::Recordset rows = db_->ReadRestorableCustomerSessions(type.Utf8());
        auto collection = CACDCustomerSessionCollection::Make();
        // Counts from 1 and includes the rows that are skipped below, so the pause comes before
        // each row whose number is a multiple of kRestorePauseRows.
        std::size_t handled = 0;
        for (const auto& row : rows) {
            // A long restore leaves the database and the queues' locks to others now and then.
            if (++handled % kRestorePauseRows == 0) SleepOnModuleClock(kRestorePauseMs);
            CCustomerSessionRecord record;
            record.Read(row);
            const std::u16string queueId = Platform::Utf8ToUtf16(record.queueId);
            ComPtr<CACDQueue> queue;
            if (!core_->Queues().Find(queueId.c_str(), &queue)) {
                // Without its queue the request cannot be distributed, so instead of an object it
                // gets an operation that ends it, dated with the present local time and left to
                // the database's operation queue.
                db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(
                    new CTerminateRequestOperation(record.sessionNumber, GetLocalDateTime(), core_->Requests().ended)));
                continue;
            }
            // A request this server holds already (live, or opened and still being set up)
            // keeps its one object: a second would be distributed, and dialled, beside it.
            CRequestDirectory& requests = core_->Requests();
            // Held over both the test and the creation, so that two restores running at once
            // cannot both miss the id and build two objects for it. It is taken anew for each row
            // and is therefore free during the pauses.
            std::lock_guard rebuild(requests.rebuildLock);
            if (requests.Holds(Platform::Utf8ToUtf16(record.sessionId))) continue;
            ComPtr<CACDCustomerSession> request = CACDCustomerSession::Create(*queue, requests, record, RequestState::Restored);
            collection->Append(static_cast<IACDCustomerSession*>(request.Get()));
        }
        // Asked for once after the loop, not per request, and of every queue, including those that
        // got no session back.
        for (auto& queue : core_->Queues().Snapshot()) queue->ScheduleReload();
        *sessions = static_cast<IACDCustomerSessionCollection*>(collection.Detach());
        return Platform::S_OK;
    });
}

// The id comes from the register of the given object type, so the same type has to be passed when
// GetStateName or GetStateDisplayName looks it up.
HRESULT CACDConnection::RegisterCustomState(const Bstr& name, ACDObjectsType type, const Bstr& displayName,
                                            std::int32_t* id)
{
    if (!id) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        RequireUser();
        if (name.IsNull() || name.Length() == 0)
            ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("Assertion failed - ::SysStringLen(sStateName)"));
        *id = core_->Register(type).Register(name, displayName);
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::GetStateName(std::int32_t id, ACDObjectsType type, Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        RequireUser();
        core_->Register(type).GetName(id, name);
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::GetRegisteredStates(ACDObjectsType type, Platform::Variant* states)
{
    if (!states) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        RequireUser();
        *states = core_->Register(type).List();
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::GetStateDisplayName(std::int32_t id, ACDObjectsType type, Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        RequireUser();
        core_->Register(type).GetDisplayName(id, name);
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::GetRegisteredStates2(ACDObjectsType type, Platform::Variant* states)
{
    if (!states) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        RequireUser();
        *states = core_->Register(type).List2();
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::get_Statistics(IACDRuntimeStatistics** statistics)
{
    if (!statistics) return Platform::E_INVALIDARG;
    *statistics = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        return monitor_->Global().Get(statistics);
    });
}

HRESULT CACDConnection::get_Property(const Bstr& name, Platform::Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        RequireUser();
        *value = core_->GetProperty(name.View());
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::put_Property(const Bstr& name, const Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        // Reading a property needs only the users' role, but writing one changes the
        // configuration.
        RequireAdministrator();
        if (name.IsNull() || IsBlankName(name.View())) ThrowComError(Platform::E_INVALIDARG);
        // A single property travels as a change set of one entry, because the core takes its
        // changes as sets.
        core_->ChangeProperties(OnePropertyChange(name, value));
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::CreateSessionParameters(const Bstr& id, const Bstr& type, const Bstr& address,
                                                Platform::VARIANT_BOOL restorable, IACDSessionCreationParameters** parameters)
{
    if (!parameters) return Platform::E_INVALIDARG;
    *parameters = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        *parameters = CSessionCreationParameters::Create(id, type, address, restorable).Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::get_Properties(IACDProperties** properties)
{
    if (!properties) return Platform::E_INVALIDARG;
    *properties = nullptr;
    return Platform::ComBoundary([&] {
        RequireUser();
        auto object = CSessionProperties::Make();
        // The object gets its core and connection before it is handed out. If QueryInterface
        // fails, the local reference is the last one and the object goes with it.
        object->Init(&*core_, static_cast<IACDConnection*>(this));
        return object->QueryInterface(IID_IACDProperties, reinterpret_cast<void**>(properties));
    });
}

HRESULT CACDConnection::Shutdown()
{
    return Platform::ComBoundary([&] {
        RequireUser();
        // Only the connection that started the timer stops it, and clearing the flag keeps the
        // destructor from stopping it again.
        if (resetTimerOwner_) {
            monitor_->StopResetTimer();
            resetTimerOwner_ = false;
        }
        ComPtr<IACDRuntimeStatistics> statistics;
        // The statistics are fetched only to learn whether they can be had; without them the reset
        // is skipped and the call still succeeds. The started event and this connection's place in
        // the list are left alone, so the engine goes on running.
        if (Platform::SUCCEEDED(get_Statistics(statistics.Put())) && statistics) CheckComResult(monitor_->ResetGlobal());
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // S_FALSE is a success code too, so a caller has to compare with S_OK and not merely test for
    // failure.
    return riid == IID_IACDConnection || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CACDConnection::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum({&agentSessionsPoint_, &customerSessionsPoint_, &propertiesPoint_})
                      .Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDConnection::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    return FindConnectionPointAmong({&agentSessionsPoint_, &customerSessionsPoint_, &propertiesPoint_}, riid, point);
}

void CACDConnection::AgentSessionCreated(IACDAgentSession* session)
{
    // The sinks are told from their own queues, possibly after this call has returned, so the
    // event carries its own reference to the session.
    ComPtr<IACDAgentSession> held(session);
    std::lock_guard g(lock_);
    // Noting and raising share one hold of lock_, under which subscriptions run as well. A session
    // therefore comes either before a subscription, and is left to its replay, or after it, and is
    // both told live and noted.
    NoteAnnounced(agentReplays_, session);
    agentSessionsPoint_.Raise([held](Platform::IUnknown* sink) {
        return static_cast<IACDAgentSessionConnectionNotification*>(sink)->OnAgentSessionCreated(held.Get());
    });
}

void CACDConnection::CustomerSessionCreated(IACDCustomerSession* session)
{
    ComPtr<IACDCustomerSession> held(session);
    std::lock_guard g(lock_);
    // This has to run before the session enters its queue's list, because ReplayCustomerSessions
    // counts on finding the note of a new session it sees there.
    NoteAnnounced(customerReplays_, session);
    customerSessionsPoint_.Raise([held](Platform::IUnknown* sink) {
        return static_cast<IACDCustomerSessionConnectionNotification*>(sink)->OnCustomerSessionCreated(held.Get());
    });
}

void CACDConnection::PropertiesChanged(const PropertyMap& changes)
{
    // Takes the core's properties lock and not lock_, as this is the lock propertiesPoint_ was
    // built on.
    std::lock_guard g(core_->PropertiesLock());
    FirePropertiesChanged(propertiesPoint_, changes);
}

HRESULT CACDConnection::QueryMore(Platform::REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if (riid == IID_ICAFacadeEngine) {
        ICAFacadeEngine* engine = link_->FacadeEngine();
        // This is the reference that the caller later releases.
        engine->AddRef();
        *ppv = engine;
        return Platform::S_OK;
    }
    if (riid == IID_IKelvoConnectionMonitor) {
        ComPtr<IKelvoConnectionMonitor> monitor;
        // A success that brings no object is treated as a failure, so the caller does not get S_OK
        // together with a null pointer.
        if (Platform::FAILED(link_->Accessor()->get_ConnectionMonitor(monitor.Put())) || !monitor) return Platform::E_FAIL;
        *ppv = monitor.Detach();
        return Platform::S_OK;
    }
    return Platform::E_NOINTERFACE;
}

} // namespace KELvo::Acd
