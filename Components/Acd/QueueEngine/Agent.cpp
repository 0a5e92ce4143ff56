/*
 * Keeps the live state of one agent: its record, queues, open sessions, current state and role.
 * Queues and sessions report their changes here; the agent updates its lists and counters under
 * its lock, notifies its subscribers through two connection points, and posts state changes to a
 * worker as history records. The state itself is an atomic that is exchanged first, and
 * StateChanged follows only when the value really changed, so one change is announced once.
 * Sessions and queues have locks of their own: a session's lock is taken before the agent's, so
 * calls that may take it are mostly made outside the agent's lock. The directory supplies the
 * logon and logoff states, the timers and the registry that finds or creates agents by login name.
 */
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/CallerRights.h"

#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/CollectionEnum.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/SessionCreationParameters.h"
#include "Components/Acd/QueueEngine/SessionSnapshots.h"
#include "Components/Acd/QueueEngine/StatisticsRecord.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ConnectionPoint.h"

#include <algorithm>
#include <functional>

namespace KELvo::Acd {

namespace {
using Platform::Bstr;
using Platform::HRESULT;
using Platform::IUnknown;

// Key of the agent's queue map. Adding and removing must both use this cast, because the address
// of a base class part can differ from that of the object.
IUnknown* Identity(CACDQueue& queue)
{
    return static_cast<IACDQueue*>(&queue);
}

// Timer task that ends a temporary state. It holds a counted reference, so the agent outlives a
// timer that is still pending.
class CTemporaryStateTask : public CTask {
public:
    CTemporaryStateTask(CACDAgent* agent, std::int32_t state, std::int32_t resulting)
        : agent_(agent), state_(state), resulting_(resulting)
    {
    }
    void Run() override { agent_->TemporaryStateExpired(state_, resulting_); }

private:
    Platform::ComPtr<CACDAgent> agent_;
    std::int32_t state_, resulting_;
};

// Throws when the queue cannot tell its type, so the initial value is never used as an answer.
ACDQueueType TypeOf(CACDQueue& queue)
{
    ACDQueueType type = ACDQueueType_Inbound;
    CheckComResult(static_cast<IACDQueue&>(queue).get_QueueType(&type));
    return type;
}
} // namespace

// The order of the tests decides. The type wins over the queue counts for service agents and
// knowledge workers; other types are judged by counts. Inbound 1, outbound 1, predictive 1 gives
// BlendedAgent_Predictive, because the predictive pair is tested before the outbound one; inbound
// 0, outbound 2, predictive 0 gives plain Agent.
ACDAgentRole AgentRoleOf(ACDAgentType type, std::int32_t inbound, std::int32_t outbound, std::int32_t predictive)
{
    if (type == ACDAgentType_Service) return ACDAgentRole_Service;
    if (type == ACDAgentType_KnowledgeWorker) return ACDAgentRole_KnowledgeWorker;
    if (inbound > 0 && predictive > 0) return ACDAgentRole_BlendedAgent_Predictive;
    if (inbound > 0 && outbound > 0) return ACDAgentRole_BlendedAgent;
    if (predictive > 0) return ACDAgentRole_Agent_Predictive;
    return ACDAgentRole_Agent;
}

CACDAgent::CACDAgent()
    : agentPoint_(this, IID_IACDAgentNotification, NotifyPolicy(), &lock_), propertiesPoint_(this, IID_IACDPropertiesNotification, NotifyPolicy(), &lock_)
{
    // A new subscriber alone gets the agent's picture first, under the lock, before any
    // later notification.
    agentPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        // State, date and lists are copied now and captured by value, so the subscriber gets the
        // picture from the moment it subscribed, whenever the call is delivered. The captured
        // pointers keep the two collections alive until then.
        const std::int32_t state = state_.load();
        const Platform::DATE date = lastStateDate_;
        Platform::ComPtr<IACDAgentSessionCollection> sessions = SessionsSnapshot();
        Platform::ComPtr<IACDQueueCollection> queues = QueuesSnapshot();
        agentPoint_.RaiseTo(cookie, [=](IUnknown* sink) {
            return static_cast<IACDAgentNotification*>(sink)->InitOnAdvise(state, date, sessions.Get(), queues.Get());
        });
    });
    propertiesPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        PostPropertiesChanged(propertiesPoint_, cookie, AllPropertiesForSubscriber(*this));
    });
}

CACDAgent::~CACDAgent() = default;

// The order matters: the record is read first because the statistics need the login name, and the
// information snapshot is taken once the record, type and state are in place.
Platform::ComPtr<CACDAgent> CACDAgent::Create(const Platform::Db::Row& row, CAgentDirectory& directory)
{
    auto agent = Make();
    agent->record_.Read(row);
    agent->statistics_.emplace(StatisticsSourceKind::Agent, Platform::Utf8ToUtf16(agent->record_.loginName), std::u16string());
    agent->agentType_ = agent->record_.agentType;
    // A new agent starts logged off; RegisterSession relies on this value to recognise the first
    // session.
    agent->state_ = directory.logoffState;
    agent->directory_ = &directory;
    agent->lastStateDate_ = GetLocalDateTime();
    agent->lastStateStamp_ = ModulePerformanceCounter();
    agent->RefreshInfo();
    // Counters are set up only while the statistics monitor is started; otherwise the agent starts
    // without a counter route.
    WithStartedMonitor([&](CRuntimeStatisticsMonitor& monitor) {
        monitor.CreateCounters(*agent->statistics_);
        agent->AttachCounterRoute();
    });
    return agent;
}

// Must give the same text as the key CAgentDirectory::FindOrCreate builds from the row's
// LoginName, or a registered agent would not be found again.
std::u16string CACDAgent::RegistryKey() const
{
    return Platform::Utf8ToUtf16(record_.loginName);
}

ACDAgentRole CACDAgent::Role() const
{
    return AgentRoleOf(static_cast<ACDAgentType>(agentType_.load()), queueCounts_[0].load(), queueCounts_[1].load(),
                       queueCounts_[2].load());
}

void CACDAgent::FireRoleChanged(ACDAgentRole role)
{
    std::lock_guard lock(lock_);
    agentPoint_.Raise([role](IUnknown* sink) { return static_cast<IACDAgentNotification*>(sink)->OnAgentRoleChanged(role); });
}

// Changes one of the three counters that decide the role; types outside their range are ignored.
// From counts 0, 1, 0 an added inbound queue gives 1, 1, 0 and the role goes from Agent to
// BlendedAgent, with one notification. A second inbound queue gives 2, 1, 0, the role stays, and
// nothing is sent.
void CACDAgent::CountQueue(std::int32_t type, int step)
{
    if (type < ACDQueueType_Inbound || type > ACDQueueType_OutboundPredictive) return;
    const ACDAgentRole before = Role();
    queueCounts_[type] += step;
    const ACDAgentRole after = Role();
    if (after != before) FireRoleChanged(after);
}

// Adding a queue twice has no effect. The lock must allow the same thread to take it again:
// FireRoleChanged and AttachCounterRoute lock it once more while it is held here. Subscribers hear
// of the new queue through AnnounceQueue, not from this method.
void CACDAgent::AddQueue(CACDQueue& queue)
{
    std::lock_guard lock(lock_);
    if (queues_.count(Identity(queue))) return;
    const ACDQueueType type = TypeOf(queue);
    // Refused before the counters and the map are touched, so a refusal leaves the agent
    // unchanged.
    if (agentType_ == ACDAgentType_KnowledgeWorker && type != ACDQueueType_Personal)
        RaiseComError(static_cast<HRESULT>(ACD_E_CannotAddKnwoledgeWorkerToQueue), nullptr);
    CountQueue(type, +1);
    queues_.emplace(Identity(queue), Platform::ComPtr<CACDQueue>(&queue));
    AttachCounterRoute();
}

// Rebuilds the list of statistics an event of this agent counts in: those of its current queues,
// plus the global one. It must run again after each change to the queue map. Attaching a new
// record leaves the route captured by events already posted as it was.
void CACDAgent::AttachCounterRoute()
{
    std::lock_guard lock(lock_);
    WithStartedMonitor([&](CRuntimeStatisticsMonitor& monitor) {
        std::vector<const CACDRuntimeStatistics*> containers;
        for (const auto& [identity, queue] : queues_) containers.push_back(&queue->Statistics());
        containers.push_back(&monitor.Global());
        CRuntimeStatisticsMonitor::AttachNewRecord(*statistics_, containers);
    });
}

void CACDAgent::AnnounceQueue(CACDQueue& queue)
{
    std::lock_guard lock(lock_);
    // The captured reference keeps the queue alive until the notification is delivered.
    Platform::ComPtr<IACDQueue> added(static_cast<IACDQueue*>(&queue));
    agentPoint_.Raise([added](IUnknown* sink) { return static_cast<IACDAgentNotification*>(sink)->OnQueueAdded(added.Get()); });
}

// The caller must hold its own reference to the queue: the map's reference is dropped midway, and
// the queue is still asked for its id afterwards. A queue the agent does not have is ignored.
void CACDAgent::RemoveQueue(CACDQueue& queue)
{
    std::lock_guard lock(lock_);
    auto it = queues_.find(Identity(queue));
    if (it == queues_.end()) return;
    CountQueue(TypeOf(queue), -1);
    queues_.erase(it);
    AttachCounterRoute();
    Bstr id;
    static_cast<IACDQueue&>(queue).get_QueueID(&id);
    agentPoint_.Raise([id](IUnknown* sink) { return static_cast<IACDAgentNotification*>(sink)->OnQueueRemoved(id); });
}

// Both counters move before the roles are compared, so subscribers see one change. With counts 1,
// 1, 0, turning the outbound queue into a predictive one gives 1, 0, 1 and announces
// BlendedAgent_Predictive; two calls of CountQueue would first announce Agent for the 1, 0, 0 in
// between.
void CACDAgent::ChangeQueueType(ACDQueueType from, ACDQueueType to)
{
    const ACDAgentRole before = Role();
    if (from >= ACDQueueType_Inbound && from <= ACDQueueType_OutboundPredictive) --queueCounts_[from];
    if (to >= ACDQueueType_Inbound && to <= ACDQueueType_OutboundPredictive) ++queueCounts_[to];
    const ACDAgentRole after = Role();
    if (after != before) FireRoleChanged(after);
}

// Registering a listed session again has no effect. With hold the agent keeps the session alive
// itself; without it the list has a plain pointer, so the session must be unregistered before it
// is destroyed.
void CACDAgent::RegisterSession(CACDAgentSession& session, bool hold)
{
    std::lock_guard lock(lock_);
    for (auto& listed : sessions_)
        if (listed.session == &session) return;
    sessions_.push_back({&session, hold ? Platform::ComPtr<CACDAgentSession>(&session) : nullptr});
    std::int32_t loggedOff = directory_->logoffState;
    // Only the first session of a logged-off agent changes the state. An agent in another state
    // keeps it when a further session opens.
    if (state_.compare_exchange_strong(loggedOff, directory_->logonState)) {
        // A session being registered is not yet known to anyone else: its lock is free.
        const CAgentSessionRecord record = session.RecordCopy();
        StateChanged(directory_->logonState, session.SessionNumber(), &record);
    }
    Platform::ComPtr<IACDAgentSession> created(static_cast<IACDAgentSession*>(&session));
    agentPoint_.Raise([created](IUnknown* sink) {
        return static_cast<IACDAgentNotification*>(sink)->OnSessionCreated(created.Get());
    });
    // Called with the agent's lock held, after the subscribers' notification was raised.
    if (directory_->sessionCreated) directory_->sessionCreated(created.Get());
}

// Brings back a session from its record without adding a database row, unlike StartSession. The
// agent holds the reference, as no client has one yet.
Platform::ComPtr<CACDAgentSession> CACDAgent::RestoreSession(const CAgentSessionRecord& record)
{
    Platform::ComPtr<CACDAgentSession> session = CACDAgentSession::Create(*this, *directory_, record, true);
    RegisterSession(*session, true);
    return session;
}

void CACDAgent::UnregisterSession(CACDAgentSession& session)
{
    // Read before the agent's lock: a session takes its own lock before the agent's.
    Bstr id;
    static_cast<IACDSession&>(session).get_SessionID(&id);
    const CAgentSessionRecord record = session.RecordCopy();
    Platform::ComPtr<CACDAgentSession> kept; // released after the lock
    std::lock_guard lock(lock_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.session == &session; });
    if (it == sessions_.end()) return;
    // Moved into a variable declared before the guard, which is therefore destroyed after it: the
    // last release may end the session, and that must not happen under the agent's lock.
    kept = std::move(it->held);
    sessions_.erase(it);
    agentPoint_.Raise([id](IUnknown* sink) { return static_cast<IACDAgentNotification*>(sink)->OnSessionClosed(id); });
    // The last session takes the agent to logoff. The exchange skips the announcement if the agent
    // was there already; when put_State is what closes the sessions, its own exchange then finds
    // no difference, and the logoff is announced once.
    if (sessions_.empty() && state_.exchange(directory_->logoffState) != directory_->logoffState)
        StateChanged(directory_->logoffState, session.SessionNumber(), &record);
}

void CACDAgent::SessionAddressChanged(CACDAgentSession& session, const Bstr& address)
{
    std::lock_guard lock(lock_);
    Platform::ComPtr<IACDAgentSession> changed(static_cast<IACDAgentSession*>(&session));
    agentPoint_.Raise([changed, address](IUnknown* sink) {
        return static_cast<IACDAgentNotification*>(sink)->OnAgentSessionAddressChanged(changed.Get(), address);
    });
}

void CACDAgent::SessionAvailabilityChanged(CACDAgentSession& session, bool available)
{
    std::lock_guard lock(lock_);
    Platform::ComPtr<IACDAgentSession> changed(static_cast<IACDAgentSession*>(&session));
    const Platform::VARIANT_BOOL flag = available ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    agentPoint_.Raise([changed, flag](IUnknown* sink) {
        return static_cast<IACDAgentNotification*>(sink)->OnSessionAvailabilityChanged(changed.Get(), flag);
    });
}

// Does not set the state: callers have already exchanged it and call here only after a real
// change. The date is for display and history, the counter stamp for measuring the duration.
void CACDAgent::StateChanged(std::int32_t state, std::int32_t agentSessionNumber, const CAgentSessionRecord* session)
{
    std::lock_guard lock(lock_);
    lastStateDate_ = GetLocalDateTime();
    lastStateStamp_ = ModulePerformanceCounter();
    agentPoint_.Raise([state](IUnknown* sink) { return static_cast<IACDAgentNotification*>(sink)->OnStateChanged(state); });
    PostHistory(state, agentSessionNumber, lastStateDate_, session);
}

void CACDAgent::RefreshInfo()
{
    // Taken before infoLock_, because the snapshot reads the agent through its getters and some of
    // them take the agent's lock; this way infoLock_ is never held while waiting for that lock.
    // Has to run again whenever a value in the snapshot changes, as after a rename or a change of
    // type.
    auto info = CAgentInfoSnapshot::Take(static_cast<CallStats::ICallStatsAgentInfo*>(this));
    std::lock_guard lock(infoLock_);
    info_ = std::move(info);
}

Platform::ComPtr<CallStats::ICallStatsAgentInfo> CACDAgent::InfoSnapshot()
{
    std::lock_guard lock(infoLock_);
    return info_;
}

void CACDAgent::PostHistory(std::int32_t state, std::int32_t agentSessionNumber, Platform::DATE when,
                            const CAgentSessionRecord* session)
{
    // Service agents leave neither history nor counts.
    if (agentType_ == ACDAgentType_Service) return;
    // Written to the history only when SQLEventLogging is on, counted only when some counter
    // hears it: otherwise the worker would be woken for nothing.
    auto route = statistics_->Route();
    if (!(route && !route->Targets().empty()) && !SqlEventLogging()) return;
    auto record = CStatisticsRecord::Make();
    record->FillShort(0, when, agentSessionNumber, state);
    record->SetNumbers(record_.agentNumber, 0);
    // Counted on the worker with the route the agent had when the event happened.
    // Only an event some counter hears has a counting step (which waits for the worker's
    // commit), and only such a record carries views for the counters: copies, never the
    // live agent or session, whose last release on the worker could end them there and
    // with them the last use of the database.
    std::function<void(CStatisticsRecord&)> count;
    if (route && !route->Targets().empty()) {
        Platform::ComPtr<CallStats::ICallStatsAgentInfo> agent = InfoSnapshot();
        Platform::ComPtr<CallStats::ICallStatsAgentSessionInfo> sessionView;
        if (session) sessionView = CAgentSessionSnapshot::Take(*session, agent.Get());
        record->SetInformation(agent.Get(), nullptr, sessionView.Get(), nullptr);
        record->SetRegisters(directory_->stateNames);
        count = [route](CStatisticsRecord& counted) { CRuntimeStatisticsMonitor::CountEvent(*route, counted); };
    }
    // Without listening counters the counting function is empty and the record goes along for the
    // history alone.
    db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CAddEventOperation(std::move(record), std::move(count))), true);
}

Platform::ComPtr<IACDAgentSessionCollection> CACDAgent::SessionsSnapshot()
{
    std::lock_guard lock(lock_);
    auto collection = CACDAgentSessionCollection::Make();
    // A session that ended by its state stays listed until it is closed, but is not shown.
    for (auto& entry : sessions_)
        if (!entry.session->IsEnded()) collection->Append(static_cast<IACDAgentSession*>(entry.session));
    return Platform::ComPtr<IACDAgentSessionCollection>(collection.Get());
}

// The collection has its own list of references, so later changes to the agent's queues do not
// alter it and a caller can remove queues while walking through it.
Platform::ComPtr<IACDQueueCollection> CACDAgent::QueuesSnapshot()
{
    std::lock_guard lock(lock_);
    auto collection = CACDQueueCollection::Make();
    for (auto& [identity, queue] : queues_) collection->Append(static_cast<IACDQueue*>(queue.Get()));
    return Platform::ComPtr<IACDQueueCollection>(collection.Get());
}

// The login name serves as the agent's id.
HRESULT CACDAgent::get_AgentID(Bstr* id)
{
    return get_LoginName(id);
}

HRESULT CACDAgent::get_LoginName(Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    *name = Bstr::FromUtf8(record_.loginName);
    return Platform::S_OK;
}

HRESULT CACDAgent::get_DisplayName(Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *name = Bstr::FromUtf8(record_.displayName);
    return Platform::S_OK;
}

HRESULT CACDAgent::put_DisplayName(const Bstr& name)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        if (name.IsNull()) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(lock_);
        // Stored first: if the database refuses, the name in memory and the snapshot keep the old
        // value and nobody is notified.
        db_->RenameAgent(record_.agentNumber, name.Utf8());
        record_.displayName = name.Utf8();
        RefreshInfo();
        propertiesPoint_.Raise([name](IUnknown* sink) {
            return static_cast<IACDPropertiesNotification*>(sink)->OnDisplayNameChanged(name);
        });
        // The personal queue carries its owner's name; the refusal of a personal queue's
        // own rename is not for its owner.
        for (auto& [identity, queue] : queues_) {
            Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
            CheckComResult(static_cast<IACDQueue*>(queue.Get())->get_Personal(&personal));
            if (personal) queue->SetDisplayName(name);
        }
        return Platform::S_OK;
    });
}

HRESULT CACDAgent::get_State(std::int32_t* state)
{
    if (!state) return Platform::E_INVALIDARG;
    *state = state_.load();
    return Platform::S_OK;
}

// Works on a list of counted session references copied under the lock, so the sessions stay alive
// while they are called without it. An agent with no session can only be set to logoff.
HRESULT CACDAgent::put_State(std::int32_t state)
{
    return Platform::ComBoundary([&] {
        std::vector<Platform::ComPtr<CACDAgentSession>> sessions;
        {
            std::lock_guard lock(lock_);
            for (auto& entry : sessions_) sessions.emplace_back(entry.session);
        }
        const std::int32_t logoff = directory_->logoffState;
        if (sessions.empty() && state != logoff)
            ThrowComError(static_cast<HRESULT>(ACD_E_CannotChangeStateOfLoggedOfAgent));
        // Logging off closes every session, outside the agent's lock; the first refusal ends
        // it there, and the sessions closed before stay closed.
        if (state == logoff)
            for (auto& session : sessions) CheckComResult(static_cast<IACDSession*>(session.Get())->Close());
        // Closing the last session may already have set the logoff state; the exchange then
        // returns the same value and the announcement is not repeated.
        if (state_.exchange(state) != state) {
            StateChanged(state);
            // Outside the agent's lock: a free session pulls, a held one drops the
            // connections whose queue no longer counts this state as available.
            if (state != logoff)
                for (auto& session : sessions) session->OnAgentStateChanged(state);
        }
        return Platform::S_OK;
    });
}

// Returns counted references to the sessions that have not ended, so callers can use them after
// the lock is released.
std::vector<Platform::ComPtr<CACDAgentSession>> CACDAgent::SessionObjects()
{
    std::lock_guard lock(lock_);
    std::vector<Platform::ComPtr<CACDAgentSession>> open;
    for (auto& entry : sessions_)
        if (!entry.session->IsEnded()) open.emplace_back(entry.session);
    return open;
}

// Adds to the list without clearing it, so a caller can gather sessions from several agents. A
// session is free at the moment of the test only and may be taken before the caller uses it.
void CACDAgent::AppendFreeSessions(std::vector<Platform::ComPtr<CACDAgentSession>>& out)
{
    std::lock_guard lock(lock_);
    for (auto& entry : sessions_)
        if (!entry.session->IsEnded() && entry.session->Gate().IsFree()) out.emplace_back(entry.session);
}

// Queues for which the agent's current state is the one they count as available. With the agent in
// state 3, a queue whose AvailableStatus is 3 stays in the result and one with 4 is dropped.
std::vector<Platform::ComPtr<CACDQueue>> CACDAgent::AvailableQueues()
{
    std::vector<Platform::ComPtr<CACDQueue>> queues;
    {
        std::lock_guard lock(lock_);
        for (auto& [identity, queue] : queues_) queues.push_back(queue);
    }
    // The queues' own locks are taken outside the agent's.
    const std::int32_t state = state_.load();
    std::erase_if(queues, [state](auto& queue) { return queue->AvailableStatus() != state; });
    return queues;
}

HRESULT CACDAgent::get_Property(const Bstr& name, Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        if (!value) ThrowComError(Platform::E_POINTER);
        std::lock_guard lock(lock_);
        *value = record_.GetProperty(name.View());
        return Platform::S_OK;
    });
}

// A single property is sent as a map of persistent changes, so it takes the same path as a change
// of several.
HRESULT CACDAgent::put_Property(const Bstr& name, const Platform::Variant* value)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        const PropertyMap change = OnePropertyChange(name, value);
        SetObjectProperties(&change, nullptr, static_cast<IACDAgent*>(this));
        return Platform::S_OK;
    });
}

HRESULT CACDAgent::get_Sessions(IACDAgentSessionCollection** sessions)
{
    if (!sessions) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *sessions = SessionsSnapshot().Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDAgent::get_Queues(IACDQueueCollection** queues)
{
    if (!queues) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *queues = QueuesSnapshot().Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDAgent::get_LastStateDate(Platform::DATE* date)
{
    if (!date) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *date = lastStateDate_;
    return Platform::S_OK;
}

// Whole seconds since the last change, cut off and not rounded: 2.9 seconds gives 2. The
// performance counter is used instead of the date, so setting the system clock does not distort
// the result.
HRESULT CACDAgent::get_LastStateDuration(std::int32_t* seconds)
{
    if (!seconds) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *seconds = static_cast<std::int32_t>((ModulePerformanceCounter() - lastStateStamp_) / kPerformanceFrequency);
    return Platform::S_OK;
}

// Puts the agent in a state for a number of seconds, then in resultingState. For an agent in state
// 5, the call (7, 0, 30) remembers 5, sets 7 and starts a timer of 30000 ms; when it ends, 5 is
// restored if the state is still 7. The milliseconds are computed in 32 bits, which holds up to
// 4294967 seconds.
HRESULT CACDAgent::SetTemporaryState(std::int32_t state, std::int32_t resultingState, std::int32_t seconds)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        // Zero means back to the present state. It has to be read before put_State replaces it.
        if (resultingState == 0) resultingState = state_.load();
        // An earlier temporary state must not end this one, so its timer is cancelled. The stored
        // id becomes zero at once, so it is not cancelled a second time if put_State fails.
        if (temporaryTimer_ != 0) directory_->Timers().CancelTimer(std::exchange(temporaryTimer_, 0));
        CheckComResult(static_cast<IACDAgent*>(this)->put_State(state));
        if (seconds != 0) {
            temporaryTimer_ = directory_->Timers().AddTimer(static_cast<std::uint32_t>(seconds) * 1000u,
                                                           new CTemporaryStateTask(this, state, resultingState), false);
        } else {
            // With zero seconds the resulting state follows immediately, without a timer, provided
            // the state is still the one just set.
            std::int32_t expected = state;
            if (state_.compare_exchange_strong(expected, resultingState)) StateChanged(resultingState);
        }
        return Platform::S_OK;
    });
}

void CACDAgent::TemporaryStateExpired(std::int32_t state, std::int32_t resultingState)
{
    std::lock_guard lock(lock_);
    // The timer has fired, so its id must not be cancelled by a later SetTemporaryState.
    temporaryTimer_ = 0;
    // A state set in between wins; the resulting one is applied without the checks of a
    // state change.
    std::int32_t expected = state;
    if (state_.compare_exchange_strong(expected, resultingState)) StateChanged(resultingState);
}

HRESULT CACDAgent::OpenAgentSession(const Bstr& type, const Bstr& workstation, Platform::VARIANT_BOOL restorable,
                                    IACDAgentSession** session)
{
    if (!session) return Platform::E_INVALIDARG;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        const CAgentSessionRecord record = CAgentSessionRecord::New(*db_, type.Utf8(), restorable != 0,
                                                                    workstation.Utf8(), record_.loginName, GetLocalDateTime());
        Platform::ComPtr<CACDAgentSession> made = StartSession(record);
        // Registered without hold: the reference given to the caller is what keeps the session
        // alive.
        RegisterSession(*made);
        *session = static_cast<IACDAgentSession*>(made.Detach());
        return Platform::S_OK;
    });
}

// Writes the session's row and then builds the live session, so a failed write leaves no session
// object behind. Registering it is left to the caller.
Platform::ComPtr<CACDAgentSession> CACDAgent::StartSession(const CAgentSessionRecord& record)
{
    Procedures::AgentSessionRow row;
    row.sessionId = record.sessionId;
    row.loginName = record.loginName;
    row.sessionType = record.sessionType;
    row.sessionStart = record.sessionStart;
    row.restorable = record.restorable;
    row.workstationName = record.workstationName;
    row.address = record.address;
    // The row just points to this text, so the variable has to live until AddAgentSession returns.
    // Without saved properties the pointer keeps its default.
    const std::optional<std::string> properties = record.SavedText();
    if (properties) row.properties = &*properties;
    row.sessionNumber = record.sessionNumber;
    db_->AddAgentSession(row);
    return CACDAgentSession::Create(*this, *directory_, record, false);
}

HRESULT CACDAgent::OpenAgentSessionEx(IACDSessionCreationParameters* parameters, const Bstr& workstation,
                                      IACDAgentSession** session)
{
    if (!session) return Platform::E_INVALIDARG;
    *session = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        CAgentSessionRecord record;
        // Fills the record from the parameters; the workstation and login name are set afterwards,
        // so these values are the ones that hold.
        NewSessionRecord(record, db_->NextAgentSessionNumber(), parameters, GetLocalDateTime());
        record.workstationName = workstation.Utf8();
        record.loginName = record_.loginName;
        Platform::ComPtr<CACDAgentSession> made = StartSession(record);
        // The run-time values reach the session as a client's puts would, so its property
        // subscribers and statistics see them like any later change.
        for (const Bstr& name : CreationParameterNames(parameters, ACDPropType_Runtime)) {
            Platform::Variant value;
            CheckComResult(parameters->get_Property(name, &value));
            CheckComResult(made->put_Property(name, &value));
        }
        // Registered after the run-time properties are set, so the agent's subscribers learn of a
        // session that already has them.
        RegisterSession(*made);
        *session = static_cast<IACDAgentSession*>(made.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDAgent::get_Statistics(IACDRuntimeStatistics** statistics) { return statistics_->Get(statistics); }

HRESULT CACDAgent::get_Properties(IACDProperties** properties)
{
    if (!properties) return Platform::E_POINTER;
    *properties = nullptr;
    return Platform::ComBoundary([&] {
        auto object = CSessionProperties::Make();
        object->Init(this, static_cast<IACDAgent*>(this));
        return object->QueryInterface(IID_IACDProperties, reinterpret_cast<void**>(properties));
    });
}

// Searches the agent's queues for the personal one and returns it with a reference for the caller.
// E_FAIL, with the out pointer null, means there is none.
HRESULT CACDAgent::get_PersonalQueue(IACDQueue** queue)
{
    if (!queue) return Platform::E_INVALIDARG;
    *queue = nullptr;
    std::lock_guard lock(lock_);
    for (auto& [identity, member] : queues_) {
        Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
        IACDQueue* q = member.Get();
        if (HRESULT hr = q->get_Personal(&personal); Platform::FAILED(hr)) return hr;
        if (personal) {
            q->AddRef();
            *queue = q;
            return Platform::S_OK;
        }
    }
    return Platform::E_FAIL;
}

HRESULT CACDAgent::get_AgentType(ACDAgentType* type)
{
    if (!type) return Platform::E_INVALIDARG;
    *type = static_cast<ACDAgentType>(agentType_.load());
    return Platform::S_OK;
}

// The type can change only while no session is listed. S_FALSE means the agent already has this
// type and nothing was stored or announced.
HRESULT CACDAgent::put_AgentType(ACDAgentType type)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    if (type == agentType_) return Platform::S_FALSE;
    {
        std::lock_guard lock(lock_);
        if (!sessions_.empty()) return static_cast<HRESULT>(ACD_E_CannotChangeTypeOfLoggedInAgent);
    }
    // The counterpart of the check in AddQueue: an agent that still has counted queues cannot
    // become a knowledge worker.
    if (type == ACDAgentType_KnowledgeWorker && (queueCounts_[0] || queueCounts_[1] || queueCounts_[2]))
        return static_cast<HRESULT>(ACD_E_CannotAddKnwoledgeWorkerToQueue);
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        const ACDAgentRole before = Role();
        // The database goes first, so a failure leaves the type in memory as it was. The role
        // depends on the type, hence the comparison of the roles before and after.
        db_->SetAgentType(type, record_.agentNumber);
        record_.agentType = type;
        agentType_ = type;
        RefreshInfo();
        agentPoint_.Raise([type](IUnknown* sink) { return static_cast<IACDAgentNotification*>(sink)->OnAgentTypeChanged(type); });
        const ACDAgentRole after = Role();
        if (after != before) FireRoleChanged(after);
        return Platform::S_OK;
    });
}

HRESULT CACDAgent::get_AgentRole(ACDAgentRole* role)
{
    if (!role) return Platform::E_INVALIDARG;
    *role = Role();
    return Platform::S_OK;
}

// Returns the login name, by way of get_AgentID, and not a GUID.
HRESULT CACDAgent::get_AgentGUID(Bstr* id)
{
    return get_AgentID(id);
}

HRESULT CACDAgent::get_AgentName(Bstr* name)
{
    return get_DisplayName(name);
}

HRESULT CACDAgent::get_AgentNumber(std::int32_t* number)
{
    if (!number) return Platform::E_INVALIDARG;
    *number = record_.agentNumber;
    return Platform::S_OK;
}

HRESULT CACDAgent::get_AgentLoginName(Bstr* name)
{
    return get_LoginName(name);
}

HRESULT CACDAgent::get_AgentKind(CallStats::CallStatsAgentKind* kind)
{
    if (!kind) return Platform::E_INVALIDARG;
    // Types other than supervisor and service, knowledge workers among them, are reported as
    // ordinary agents.
    const std::int32_t type = agentType_.load();
    *kind = type == ACDAgentType_Supervisor ? CallStats::CallStatsAgentKind_Supervisor
            : type == ACDAgentType_Service  ? CallStats::CallStatsAgentKind_Service
                                            : CallStats::CallStatsAgentKind_Agent;
    return Platform::S_OK;
}

HRESULT CACDAgent::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDAgent || riid == CallStats::IID_ICallStatsAgentInfo ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CACDAgent::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum({&agentPoint_, &propertiesPoint_}).Detach();
        return Platform::S_OK;
    });
}

// The two points are members of the agent; the caller gets a counted reference to one of them and
// must release it. For other interfaces the out pointer stays null.
HRESULT CACDAgent::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    if (!point) return Platform::E_POINTER;
    *point = nullptr;
    CDeliveryConnectionPoint* found = riid == IID_IACDAgentNotification       ? &agentPoint_
                                    : riid == IID_IACDPropertiesNotification ? &propertiesPoint_
                                                                             : nullptr;
    if (!found) return Platform::CONNECT_E_NOCONNECTION;
    found->AddRef();
    *point = found;
    return Platform::S_OK;
}

void CACDAgent::GetAll(PropertyMap& persistent, PropertyMap& runtime)
{
    std::lock_guard lock(lock_);
    record_.GetAll(persistent, runtime);
}

void CACDAgent::SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, IUnknown*)
{
    std::lock_guard lock(lock_);
    // The qualified name is needed because the member function hides the free function of the same
    // name. That one gets the record and the database, and calls back with the changes to announce
    // to the property subscribers.
    KELvo::Acd::SetObjectProperties(record_, *db_, persistent, runtime,
                                    [&](const PropertyMap& changes) { FirePropertiesChanged(propertiesPoint_, changes); });
}

// A directory without a timer manager of its own uses the process-wide one.
CTimerManager& CAgentDirectory::Timers() const
{
    return timers ? *timers : ProcessTimers();
}

// The row is used to build an agent only if its login name is not registered yet; an agent found
// in the registry is returned with the record it has.
Platform::ComPtr<CACDAgent> CAgentDirectory::FindOrCreate(const Platform::Db::Row& row)
{
    const std::u16string login = Platform::Utf8ToUtf16(RecordText(row, "LoginName"));
    Platform::ComPtr<CACDAgent> agent;
    registry.FindOrCreate(login.c_str(), [&] { return CACDAgent::Create(row, *this); }, &agent);
    return agent;
}

} // namespace KELvo::Acd
