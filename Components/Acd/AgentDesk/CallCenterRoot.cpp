/*
 * Turns the distributor's queue and agent notices into the root's shared tables and into events
 * for the subscribed desktops. Initialize connects and subscribes a supervisor sink, whose notices
 * borrow the root while they run; the sink adds a property sink for a queue and a tracker for an
 * agent, and these report back through the listener methods. lock_ guards the tables, and waits
 * for other threads happen outside it, because the threads waited for need it. Where a call
 * depends on who the caller is, his name or role is read before CServerScope begins. Close takes
 * the subscriptions down; it has to run before the root can go, since the queue sinks hold
 * references to it.
 */
#include "Components/Acd/AgentDesk/CallCenterRoot.h"

#include "Components/Acd/AgentDesk/AgentTracker.h"
#include "Components/Acd/AgentDesk/CallCenterAgent.h"
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/DeskTime.h"
#include "Components/Acd/AgentDesk/SupervisionSettings.h"
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Components/Acd/AgentDesk/LocatorLookups.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"

#include <condition_variable>
#include <cwctype>
#include <vector>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

// Sent both for a login that has no entry and for an agent still not loaded after the wait, so the
// desktop can't tell the two cases apart.
constexpr std::string_view kNotAnAgent = "Assertion failed - iAgents != m_agents.end()";

// Lowers one UTF-16 unit at a time by the C locale's rules. That is enough here, where the result
// is only compared with plain ASCII property names.
std::u16string Lower(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// Statistics and request holders: an opaque reference for the desktop.
class COpaqueHolder final : public ComObject<COpaqueHolder, IDispatch> {
public:
    // The reference taken here keeps the distributor's object alive until the desktop releases the
    // holder.
    explicit COpaqueHolder(ComPtr<IUnknown> held) : held_(std::move(held)) {}
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        // The out pointer is cleared although the call fails, so a client that ignores the result
        // doesn't use a stray value.
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, Variant*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

private:
    ComPtr<IUnknown> held_;
};

} // namespace

ComPtr<IDispatch> MakeOpaqueHolder(ComPtr<IUnknown> held)
{
    auto holder = COpaqueHolder::Make(std::move(held));
    return ComPtr<IDispatch>(static_cast<IDispatch*>(holder.Get()));
}

// A queue's property sink: every change of its properties or name renews its record.
class CQueuePropertySink final : public ComObject<CQueuePropertySink, IACDPropertiesNotification> {
public:
    // The listener's object is held until Unadvise.
    CQueuePropertySink(ComPtr<IACDQueue> queue, ICallCenterListener* listener, ComPtr<IUnknown> listenerObject)
        : queue_(std::move(queue)), listener_(listener), listenerObject_(std::move(listenerObject))
    {
    }
    // AddQueue calls this before it puts the sink into queueSinks_, so no other thread reaches
    // point_ or cookie_ meanwhile. A notice that arrives during the call uses neither of them.
    void Advise()
    {
        ComPtr<IConnectionPointContainer> container;
        CheckComResult(queue_->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
        CheckComResult(container->FindConnectionPoint(IID_IACDPropertiesNotification, point_.Put()));
        CheckComResult(point_->Advise(static_cast<IACDPropertiesNotification*>(this), &cookie_));
    }
    // Taking lock_ waits for a Renew under way on another thread; a later one finds listener_ null
    // and does nothing. Don't call this with the root's lock held: Renew holds this sink's lock
    // while QueueChanged takes the root's, so the two threads would wait for each other.
    void Unadvise()
    {
        // Declared outside the locked block so that the root is released only at the end of the
        // method. It may be the last reference, and the root's end must not run under this sink's
        // lock.
        ComPtr<IUnknown> listener;
        {
            std::lock_guard g(lock_);
            listener_ = nullptr;
            listener = std::move(listenerObject_);
        }
        // The cookie is zeroed as it is used, so a second call does nothing. A sink whose Advise
        // failed still has cookie 0 and skips the call as well.
        if (point_ && cookie_) point_->Unadvise(std::exchange(cookie_, 0));
    }
    HRESULT OnPropertiesChanged(std::uint32_t, const Bstr*, const Variant*) override { return Renew(); }
    HRESULT OnDisplayNameChanged(const Bstr&) override { return Renew(); }

private:
    HRESULT Renew()
    {
        // The record is read again in full whatever changed, which is why both notices can share
        // this method and ignore their arguments.
        return ComBoundary([&] {
            std::lock_guard g(lock_);
            if (listener_) listener_->QueueChanged(ReadQueueRecord(queue_.Get()));
        });
    }
    std::mutex lock_;
    ComPtr<IACDQueue> queue_;
    // A plain pointer for the calls; listenerObject_ holds the reference that keeps it valid. Both
    // are cleared together under lock_.
    ICallCenterListener* listener_;
    ComPtr<IUnknown> listenerObject_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

// The root's subscription to the distributor's supervisor notifications.
class CSupervisorSink final : public ComObject<CSupervisorSink, IACDSupervisorNotification> {
public:
    CSupervisorSink(ComPtr<IACDSupervisorSession> session, CCallCenterCS* owner) : session_(std::move(session)), owner_(owner)
    {
    }
    // The subscription is made without lock_, since a notice delivered during the call takes that
    // lock itself. The point and cookie are stored only once the call has succeeded.
    void Advise()
    {
        ComPtr<IConnectionPointContainer> container;
        CheckComResult(session_->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
        ComPtr<IConnectionPoint> point;
        CheckComResult(container->FindConnectionPoint(IID_IACDSupervisorNotification, point.Put()));
        DWORD cookie = 0;
        CheckComResult(point->Advise(static_cast<IACDSupervisorNotification*>(this), &cookie));
        std::lock_guard g(lock_);
        point_ = std::move(point);
        cookie_ = cookie;
    }
    bool WaitReady(DWORD ms) { return ready_.Wait(ms); }
    // Runs as the owner goes: once it returns no notice reaches the owner, those already under
    // way on other threads having ended (a notice on this thread may be what lets the owner go).
    void Detach()
    {
        ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        std::map<std::u16string, ComPtr<CQueuePropertySink>> sinks;
        {
            std::unique_lock g(lock_);
            point = std::move(point_);
            cookie = std::exchange(cookie_, 0);
            // An AddQueue still under way no longer finds its key after the swap, so it
            // unsubscribes its own new sink instead of storing it.
            sinks.swap(queueSinks_);
            // Cleared before the wait, so no new use can begin and the count can only fall.
            owner_ = nullptr;
            // Uses on this thread are left out, as waiting for them would never end. With
            // ownerUses_ at 3 and t_ownerUses at 1, the wait lasts until the two uses on other
            // threads are over. The wait gives up lock_, which those uses need in order to finish.
            ownerIdle_.wait(g, [&] { return ownerUses_ <= t_ownerUses; });
        }
        // Done outside lock_, because both kinds of Unadvise call into other objects, and a notice
        // arriving meanwhile needs the lock.
        if (point && cookie) point->Unadvise(cookie);
        for (auto& [id, sink] : sinks)
            if (sink) sink->Unadvise();
    }

    // The first report: the queues, then the agents, then the flag Initialize waits for. A null
    // collection counts as empty. If an item fails, the rest is skipped and the flag stays unset,
    // so Initialize runs into its timeout.
    HRESULT InitOnAdvise(IACDQueueCollection* pQueues, IACDAgentCollection* pAgents) override
    {
        return ComBoundary([&] {
            std::int32_t count = 0;
            if (pQueues) CheckComResult(pQueues->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDQueue> queue;
                CheckComResult(pQueues->get_Item(i, queue.Put()));
                AddQueue(queue);
            }
            count = 0;
            if (pAgents) CheckComResult(pAgents->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDAgent> agent;
                CheckComResult(pAgents->get_Item(i, agent.Put()));
                AddAgent(agent.Get());
            }
            ready_.Set();
        });
    }
    HRESULT OnQueueCreated(IACDQueue* pQueue) override
    {
        if (!pQueue) return E_INVALIDARG;
        return ComBoundary([&] { AddQueue(ComPtr<IACDQueue>(pQueue)); });
    }
    HRESULT OnQueueDeleted(IACDQueue* pQueue) override
    {
        if (!pQueue) return E_INVALIDARG;
        return ComBoundary([&] {
            Bstr id;
            CheckComResult(pQueue->get_QueueID(&id));
            ComPtr<CQueuePropertySink> sink;
            // Taken before the sink is removed, so the root stays alive until the deletion has
            // been reported.
            const OwnerUse owner(*this);
            {
                std::lock_guard g(lock_);
                auto it = queueSinks_.find(std::u16string(id.View()));
                if (it != queueSinks_.end()) {
                    sink = std::move(it->second);
                    queueSinks_.erase(it);
                }
            }
            // The sink must stop before the root hears of the deletion. QueueChanged stores
            // whatever record it gets, so a late property notice would otherwise put the deleted
            // queue back into the table.
            if (sink) sink->Unadvise();
            if (owner) owner->QueueDeleted(std::u16string(id.View()));
        });
    }
    HRESULT OnAgentCreated(IACDAgent* pAgent) override
    {
        if (!pAgent) return E_INVALIDARG;
        return ComBoundary([&] { AddAgent(pAgent); });
    }
    HRESULT OnAgentDeleted(IACDAgent* pAgent) override
    {
        if (!pAgent) return E_INVALIDARG;
        return ComBoundary([&] {
            Bstr login;
            CheckComResult(pAgent->get_LoginName(&login));
            // The use lasts as long as AgentDeleted, which can wait for a loading agent up to
            // kAgentLoadWaitMs, that is 10 seconds. Detach on another thread waits that long too.
            if (const OwnerUse owner(*this); owner) owner->AgentDeleted(std::u16string(login.View()));
        });
    }

private:
    // The owner for one notice, counted, while the notice lasts (Detach waits for it). An
    // owner in its last release is not used: it is being destroyed, and what a notice made
    // of it (a queue's sink, an agent's tracker) would hold it past its end.
    class OwnerUse {
    public:
        explicit OwnerUse(CSupervisorSink& sink) : sink_(sink)
        {
            std::lock_guard g(sink_.lock_);
            // The check and the count are one step under lock_: Detach either sees this use in the
            // count, or has already cleared owner_ and the use comes out empty.
            if (sink_.owner_ && sink_.owner_->TryAddRef()) {
                owner_ = ComPtr<CCallCenterCS>::Attach(sink_.owner_);
                ++sink_.ownerUses_;
                ++t_ownerUses;
            }
        }
        ~OwnerUse()
        {
            // A use that got no owner was never counted, so there is nothing to take back.
            if (!owner_) return;
            --t_ownerUses;
            {
                std::lock_guard g(sink_.lock_);
                --sink_.ownerUses_;
                sink_.ownerIdle_.notify_all();
            }
            // Possibly the last reference: the owner's end, which waits for the notices under
            // way, no longer counts this one.
            owner_ = nullptr;
        }
        OwnerUse(const OwnerUse&) = delete;
        OwnerUse& operator=(const OwnerUse&) = delete;
        explicit operator bool() const { return owner_ != nullptr; }
        CCallCenterCS* operator->() const { return owner_.Get(); }
        CCallCenterCS* get() const { return owner_.Get(); }

    private:
        CSupervisorSink& sink_;
        ComPtr<CCallCenterCS> owner_;
    };
    void AddQueue(ComPtr<IACDQueue> queue)
    {
        const OwnerUse owner(*this);
        if (!owner) return;
        Bstr id;
        CheckComResult(queue->get_QueueID(&id));
        const std::u16string key(id.View());
        {
            // The first report and the creation may both name a new queue: it counts once.
            std::lock_guard g(lock_);
            if (queueSinks_.count(key)) return;
            // The null entry claims the key before any outside call is made. A second report of
            // the same queue returns above, while this one goes on without the lock.
            queueSinks_[key] = nullptr;
        }
        // Reported before the property sink subscribes, so the desktops hear of the queue before
        // any change to it is recorded.
        owner->QueueCreated(ReadQueueRecord(queue.Get()));
        ComPtr<IUnknown> ownerObject;
        owner->QueryInterface(IID_IUnknown, ownerObject.PutVoid());
        auto sink = CQueuePropertySink::Make(queue, owner.get(), ownerObject);
        sink->Advise();
        bool keep = false;
        {
            std::lock_guard g(lock_);
            auto it = queueSinks_.find(key);
            // During the calls above the queue may have been deleted, the root may have let go, or
            // a deletion and a new creation may have put another sink here. The new sink is stored
            // only if its own claim still stands.
            keep = owner_ && it != queueSinks_.end() && !it->second;
            if (keep) it->second = sink;
        }
        // A sink that isn't stored would be out of Detach's reach, and its reference would keep
        // the root alive, so it is undone here.
        if (!keep) sink->Unadvise();
    }
    void AddAgent(IACDAgent* agent)
    {
        const OwnerUse owner(*this);
        if (!owner) return;
        Bstr login, display;
        CheckComResult(agent->get_LoginName(&login));
        // Other logins get no entry, no tracker and no event, and get_Agent then answers them with
        // kErrNotAnAgent.
        if (!IsCallCenterAgent(login.View())) return;
        CheckComResult(agent->get_DisplayName(&display));
        std::u16string personal;
        ComPtr<IACDQueue> personalQueue;
        // A personal queue is optional: if the call fails or gives null, the tracker gets an empty
        // queue id and the agent is still added.
        if (SUCCEEDED(agent->get_PersonalQueue(personalQueue.Put())) && personalQueue) {
            Bstr id;
            CheckComResult(personalQueue->get_QueueID(&id));
            personal = std::u16string(id.View());
        }
        // The order matters from here on. AgentAnnounced makes the fresh entry, TrackAgent stores
        // the tracker only in an entry that exists and isn't loaded, and Advise comes last, since
        // AgentReady ignores a login without an entry.
        owner->AgentAnnounced(std::u16string(login.View()));
        const std::u16string user = users_.UserIdOf(std::u16string(login.View()));
        ComPtr<IUnknown> ownerObject;
        owner->QueryInterface(IID_IUnknown, ownerObject.PutVoid());
        auto tracker = CCallCenterAgentTracker::Make(ComPtr<IACDAgent>(agent), owner.get(), ownerObject,
                                                     std::u16string(login.View()), std::u16string(display.View()),
                                                     personal, user);
        owner->TrackAgent(std::u16string(login.View()), tracker);
        tracker->Advise();
    }

    std::mutex lock_;
    ComPtr<IACDSupervisorSession> session_;
    // Not counted, because the root holds this sink and a reference back would keep both alive.
    // OwnerUse turns it into a counted reference for the length of one notice.
    CCallCenterCS* owner_;
    int ownerUses_ = 0; // notices under way that reach the owner
    std::condition_variable ownerIdle_;
    static thread_local int t_ownerUses; // of this thread, in any sink
    CUserIdLookup users_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    CReadyFlag ready_;
    // Keyed by queue id. A null sink marks a queue whose AddQueue is still running, so code that
    // walks the map has to check for null.
    std::map<std::u16string, ComPtr<CQueuePropertySink>> queueSinks_;
};

thread_local int CSupervisorSink::t_ownerUses = 0;

CCallCenterCS::CCallCenterCS()
{
    events_.SetAdviseHook([this](DWORD cookie) { SendConfiguration(cookie); });
}

// After an explicit Close the sink and the agent map are already empty, so only the event
// subscriptions are gone through again.
CCallCenterCS::~CCallCenterCS() { Close(); }

void CCallCenterCS::Initialize()
{
    Security::CServerScope asServer;
    CheckComResult(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection_.PutVoid()));
    ComPtr<ICAFacadeEngine> engine;
    CheckComResult(connection_->QueryInterface(IID_ICAFacadeEngine, engine.PutVoid()));
    ComPtr<IDispatch> monitor;
    CheckComResult(engine->get_ConnectionMonitor(monitor.Put()));
    // Success with a null monitor counts as a failure too, because the next line calls through the
    // pointer.
    if (!monitor) ThrowComError(E_FAIL);
    CheckComResult(monitor->QueryInterface(IID_IKelvoConnectionMonitor, connectionMonitor_.PutVoid()));
    ComPtr<IACDRuntimeStatistics> statistics;
    CheckComResult(connection_->get_Statistics(statistics.Put()));
    globalStatistics_ = MakeOpaqueHolder(ComPtr<IUnknown>(statistics.Get()));
    ComPtr<IACDSupervisorSession> session;
    CheckComResult(connection_->OpenSupervisorSession(session.Put()));
    if (!session) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - pSession"));
    // Every call-center module registers the same names in the same order.
    RegisterStateNames(connection_.Get());
    // Read after the registration, so that the table can include the names just registered.
    StatusTable statuses = ReadRegisteredStatuses(connection_.Get());
    {
        std::lock_guard g(lock_);
        statuses_ = std::move(statuses);
    }
    auto sink = CSupervisorSink::Make(session, this);
    {
        std::lock_guard g(lock_);
        // Stored before Advise, so that Close can still detach the sink if the subscription fails
        // or the first report doesn't come in time.
        supervisorSink_ = sink;
    }
    sink->Advise();
    // For 1460 the macro gives 0x800705B4. The sink stays subscribed when this is raised, until
    // Close runs.
    if (!sink->WaitReady(kFirstReportWaitMs)) ThrowComError(HRESULT_FROM_WIN32(1460)); // ERROR_TIMEOUT
}

void CCallCenterCS::Close()
{
    ComPtr<CSupervisorSink> sink;
    std::map<std::u16string, AgentEntry> agents;
    {
        // Sink and entries are only moved out under the lock. Detach waits for notices on other
        // threads, and those may need lock_ to finish, so holding it here would stop both sides.
        std::lock_guard g(lock_);
        sink = std::move(supervisorSink_);
        agents.swap(agents_);
    }
    if (sink) sink->Detach();
    for (auto& [login, entry] : agents)
        if (entry.tracker) entry.tracker->Shutdown();
    events_.UnadviseAll();
}

ComPtr<CCallCenterAgentTracker> CCallCenterCS::TrackerOf(const std::u16string& login)
{
    std::lock_guard g(lock_);
    auto it = agents_.find(login);
    // The flag decides, not the pointer: TrackAgent stores the tracker while the agent is still
    // loading.
    return it != agents_.end() && it->second.loaded ? it->second.tracker : nullptr;
}

void CCallCenterCS::TrackAgent(const std::u16string& login, ComPtr<CCallCenterAgentTracker> tracker)
{
    std::lock_guard g(lock_);
    auto it = agents_.find(login);
    // An entry that is missing or already loaded is left as it is, and the tracker passed in is
    // dropped.
    if (it != agents_.end() && !it->second.loaded) it->second.tracker = std::move(tracker);
}

// Takes no lock of its own: it reads the tables on the understanding that lock_, which the
// connection point was given, is held. Agents still loading are left out and reach the desktop
// later through AgentReady's event.
void CCallCenterCS::SendConfiguration(DWORD cookie)
{
    AgentTable agents;
    for (const auto& [login, entry] : agents_)
        if (entry.loaded && entry.tracker) agents[login] = entry.tracker->Record();
    {
        Security::CServerScope asServer;
        // Read afresh for each subscription, as no notice renews the exit codes. The other tables
        // are used as they stand.
        exitCodes_ = ReadExitCodes(connection_.Get());
    }
    const std::u16string text = WriteCallCenterConfig(agents, queues_, statuses_, exitCodes_, DeskLocalNow());
    // Goes to the new subscription alone; the other desktops already have their picture.
    events_.RaiseInvokeTo(cookie, 1, {Variant(Bstr(text))});
}

// Completes the entry and wakes whoever waits for it in get_Agent or AgentDeleted. Table and event
// change in one locked step, so a desktop subscribing at that moment finds the agent in its
// configuration or gets the event.
void CCallCenterCS::AgentReady(const std::u16string& login, CCallCenterAgentTracker* tracker)
{
    std::lock_guard g(lock_);
    auto it = agents_.find(login);
    // The agent was deleted while he was loading, so there is nothing to complete or to announce.
    if (it == agents_.end()) return;
    it->second.tracker = ComPtr<CCallCenterAgentTracker>(tracker);
    it->second.loaded = true;
    it->second.ready->Set();
    events_.RaiseInvoke(4, {Variant(Bstr(login)), Variant(Bstr(tracker->Record().displayName))});
}

// The session methods only pass events on. The root keeps no session table: a new desktop's
// picture of an agent comes from his tracker's Record.
void CCallCenterCS::AgentSessionCreated(const std::u16string& login, const SessionRecord& s)
{
    events_.RaiseInvoke(9, {Variant(Bstr(s.id)), Variant(Bstr(s.type)), Variant(Bstr(login)), Variant(Bstr(s.address)),
                            Variant(s.available)});
}

// The login isn't sent: desktops match the session by the id they got when it was created. The
// availability and address events work the same way.
void CCallCenterCS::AgentSessionClosed(const std::u16string&, const std::u16string& sessionId)
{
    events_.RaiseInvoke(10, {Variant(Bstr(sessionId))});
}

void CCallCenterCS::AgentSessionAvailability(const std::u16string&, const std::u16string& sessionId, bool available)
{
    events_.RaiseInvoke(11, {Variant(Bstr(sessionId)), Variant(available)});
}

void CCallCenterCS::AgentSessionAddress(const std::u16string&, const std::u16string& sessionId,
                                        const std::u16string& address)
{
    events_.RaiseInvoke(13, {Variant(Bstr(sessionId)), Variant(Bstr(address))});
}

void CCallCenterCS::AgentJoinedQueue(const std::u16string& login, const std::u16string& queueId)
{
    events_.RaiseInvoke(6, {Variant(Bstr(login)), Variant(Bstr(queueId))});
}

void CCallCenterCS::AgentLeftQueue(const std::u16string& login, const std::u16string& queueId)
{
    events_.RaiseInvoke(7, {Variant(Bstr(login)), Variant(Bstr(queueId))});
}

void CCallCenterCS::AgentStatus(const std::u16string& login, std::int32_t state)
{
    events_.RaiseInvoke(8, {Variant(Bstr(login)), Variant(state)});
}

void CCallCenterCS::QueueCreated(const QueueRecord& queue)
{
    std::lock_guard g(lock_);
    queues_[queue.id] = queue;
    events_.RaiseInvoke(2, {Variant(Bstr(queue.id)), Variant(Bstr(queue.displayName)), Variant(Bstr(queue.owner)),
                            Variant(queue.enabled)});
}

// Raises no event. The renewed record shows up only in the configuration sent to desktops that
// subscribe later.
void CCallCenterCS::QueueChanged(const QueueRecord& queue)
{
    std::lock_guard g(lock_);
    queues_[queue.id] = queue;
}

void CCallCenterCS::QueueDeleted(const std::u16string& queueId)
{
    std::lock_guard g(lock_);
    queues_.erase(queueId);
    events_.RaiseInvoke(3, {Variant(Bstr(queueId))});
}

void CCallCenterCS::AgentAnnounced(const std::u16string& login)
{
    ComPtr<CCallCenterAgentTracker> replaced;
    {
        std::lock_guard g(lock_);
        AgentEntry& entry = agents_[login];
        // Moved out before the entry is reset, so that the old tracker can be shut down after the
        // lock is released.
        replaced = std::move(entry.tracker);
        entry = AgentEntry();
        // A new flag rather than the old one reset: threads waiting on the old flag keep it alive
        // through their own shared_ptr, and AgentDeleted tells by the flag which announcement an
        // entry belongs to.
        entry.ready = std::make_shared<CReadyFlag>();
    }
    // An agent announced again starts over: the old tracker stops following him.
    if (replaced) replaced->Shutdown();
}

void CCallCenterCS::AgentDeleted(const std::u16string& login)
{
    std::shared_ptr<CReadyFlag> ready;
    {
        std::lock_guard g(lock_);
        auto it = agents_.find(login);
        if (it == agents_.end()) return;
        // The copy keeps the flag alive during the wait, which runs without lock_ because
        // AgentReady needs that lock to set it.
        ready = it->second.ready;
    }
    // A tracker that never loads is dropped all the same: it was never handed out.
    ready->Wait(kAgentLoadWaitMs);
    ComPtr<CCallCenterAgentTracker> tracker;
    {
        std::lock_guard g(lock_);
        auto it = agents_.find(login);
        // A different flag means the agent was announced again during the wait. The deletion was
        // for the earlier entry, so the new one stays and no event is raised.
        if (it == agents_.end() || it->second.ready != ready) return;
        tracker = std::move(it->second.tracker);
        agents_.erase(it);
    }
    // Shut down before the event goes out, and outside lock_, which a tracker reporting on another
    // thread may be waiting for.
    if (tracker) tracker->Shutdown();
    events_.RaiseInvoke(5, {Variant(Bstr(login))});
}

HRESULT CCallCenterCS::get_Agent(ICallCenterAgentCS** ppAgent)
{
    if (!ppAgent) return E_POINTER;
    *ppAgent = nullptr;
    return ComBoundary([&] {
        // Any length: the account is the channel client's.
        const std::u16string user = Utf8ToUtf16(RemoteLink::CallingAccountName());
        std::shared_ptr<CReadyFlag> ready;
        {
            std::lock_guard g(lock_);
            // The map compares logins exactly, so the account name must match the announced login
            // in case as well.
            auto it = agents_.find(user);
            if (it == agents_.end()) ThrowComErrorDescription(kErrNotAnAgent, kNotAnAgent);
            ready = it->second.ready;
        }
        // The result of the wait is ignored. The entry may have gone, been replaced or still be
        // loading, so the second lookup decides by the loaded flag.
        ready->Wait(kAgentLoadWaitMs);
        ComPtr<CCallCenterAgentTracker> tracker;
        {
            std::lock_guard g(lock_);
            auto it = agents_.find(user);
            if (it == agents_.end() || !it->second.loaded) ThrowComErrorDescription(kErrNotAnAgent, kNotAnAgent);
            tracker = it->second.tracker;
        }
        Security::CServerScope asServer;
        auto agent = CCallCenterAgentCS::Make(connection_, connectionMonitor_, user, tracker);
        // The local pointer still owns the agent here. If this raises, the agent is released and
        // the desktop's pointer stays null.
        agent->StartWorkstationSearch();
        *ppAgent = static_cast<ICallCenterAgentCS*>(agent.Detach());
    });
}

// The desktops share the one holder made in Initialize; each call hands out a further reference to
// it.
HRESULT CCallCenterCS::get_GlobalStatistics(IDispatch** ppStatistics)
{
    if (!ppStatistics) return E_POINTER;
    *ppStatistics = ComPtr<IDispatch>(globalStatistics_).Detach();
    return S_OK;
}

// Asks the distributor and not agents_, so the answer doesn't depend on whether the agent has
// finished loading here.
HRESULT CCallCenterCS::get_AgentStatistics(const Bstr& agent_login, IDispatch** ppStatistics)
{
    if (!ppStatistics) return E_INVALIDARG;
    *ppStatistics = nullptr;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDAgent> agent;
        CheckComResult(connection_->GetAgentByLoginName(agent_login, agent.Put()));
        ComPtr<IACDRuntimeStatistics> statistics;
        CheckComResult(agent->get_Statistics(statistics.Put()));
        *ppStatistics = MakeOpaqueHolder(ComPtr<IUnknown>(statistics.Get())).Detach();
    });
}

HRESULT CCallCenterCS::get_QueueStatistics(const Bstr& queue_id, IDispatch** ppStatistics)
{
    if (!ppStatistics) return E_INVALIDARG;
    *ppStatistics = nullptr;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> queue;
        CheckComResult(connection_->GetQueueByID(queue_id, queue.Put()));
        ComPtr<IACDRuntimeStatistics> statistics;
        CheckComResult(queue->get_Statistics(statistics.Put()));
        *ppStatistics = MakeOpaqueHolder(ComPtr<IUnknown>(statistics.Get())).Detach();
    });
}

// The holder keeps the queue itself; no separate request object is fetched.
HRESULT CCallCenterCS::get_QueueRequests(const Bstr& queue_id, IDispatch** ppRequests)
{
    if (!ppRequests) return E_INVALIDARG;
    *ppRequests = nullptr;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> queue;
        CheckComResult(connection_->GetQueueByID(queue_id, queue.Put()));
        *ppRequests = MakeOpaqueHolder(ComPtr<IUnknown>(queue.Get())).Detach();
    });
}

// Lists the ids of the outbound and predictive outbound queues, read from a session opened for
// this call. With five queues of which two are outbound, the array has elements 0 and 1; with none
// it is empty and the call still succeeds.
HRESULT CCallCenterCS::get_CampaignIDs(Variant* pIDs)
{
    if (!pIDs) return E_POINTER;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDSupervisorSession> session;
        CheckComResult(connection_->OpenSupervisorSession(session.Put()));
        ComPtr<IACDQueueCollection> queues;
        CheckComResult(session->get_Queues(queues.Put()));
        std::int32_t count = 0;
        CheckComResult(queues->get_Count(&count));
        // Collected first, because the array needs its size when it is made and the number of
        // matching queues isn't known before the loop ends.
        std::vector<Bstr> ids;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDQueue> queue;
            CheckComResult(queues->get_Item(i, queue.Put()));
            ACDQueueType type{};
            CheckComResult(queue->get_QueueType(&type));
            if (type != ACDQueueType_Outbound && type != ACDQueueType_OutboundPredictive) continue;
            Bstr id;
            CheckComResult(queue->get_QueueID(&id));
            ids.push_back(id);
        }
        SafeArray array(VT_VARIANT, static_cast<ULONG>(ids.size()));
        for (std::size_t i = 0; i < ids.size(); ++i)
            CheckComResult(array.Put({static_cast<LONG>(i)}, Variant(ids[i])));
        *pIDs = Variant::FromArray(std::move(array));
    });
}

void CCallCenterCS::CheckMayChangeSettings()
{
    const auto* token = Security::CurrentPeerToken();
    // Either role is enough: access is denied only when both checks fail.
    if (!KELvo::Security::IsCallerInRole(std::u16string_view(kSupervisorsRole), token) &&
        !KELvo::Security::IsCallerInRole(KELvo::Security::KELVO_ROLE_ADMINS, token))
        ThrowComError(E_ACCESSDENIED);
}

void CCallCenterCS::ReadProperty(const Bstr& name, Variant* value)
{
    const std::u16string lower = Lower(name.View());
    // Comparing in lower case makes ISLogin and islogin meet the same administrators' check. Other
    // names go straight on to the distributor.
    if ((lower == u"islogin" || lower == u"ispassword") &&
        !KELvo::Security::IsCallerInRole(KELvo::Security::KELVO_ROLE_ADMINS, Security::CurrentPeerToken()))
        ThrowComError(E_ACCESSDENIED);
    Security::CServerScope asServer;
    CheckComResult(connection_->get_Property(name, value));
}

void CCallCenterCS::WriteProperty(const Bstr& name, const Variant& value)
{
    // Must come before CServerScope, because the check is about the caller's token. If it raises,
    // the distributor isn't touched.
    CheckMayChangeSettings();
    Security::CServerScope asServer;
    CheckComResult(connection_->put_Property(name, &value));
}

HRESULT CCallCenterCS::get_Property(const Bstr& Name, Variant* pValue)
{
    if (!pValue) return E_POINTER;
    return ComBoundary([&] { ReadProperty(Name, pValue); });
}

HRESULT CCallCenterCS::put_Property(const Bstr& Name, const Variant* pValue)
{
    if (!pValue) return E_POINTER;
    return ComBoundary([&] { WriteProperty(Name, *pValue); });
}

// Shares ReadProperty with get_Property, as PutProperty shares WriteProperty with put_Property, so
// a role rule changed there holds for both forms.
HRESULT CCallCenterCS::GetProperty(const Bstr& Name, Variant* pValue)
{
    if (!pValue) return E_POINTER;
    return ComBoundary([&] { ReadProperty(Name, pValue); });
}

HRESULT CCallCenterCS::PutProperty(const Bstr& Name, const Variant& Value)
{
    return ComBoundary([&] { WriteProperty(Name, Value); });
}

HRESULT CCallCenterCS::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return ComBoundary([&] { *ppEnum = NewConnectionPointsEnum({&events_}).Detach(); });
}

HRESULT CCallCenterCS::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != DIID_DCallCenterCSEvents) return CONNECT_E_NOCONNECTION;
    // COM expects a returned interface pointer to carry a reference that the caller releases.
    events_.AddRef();
    *ppCP = &events_;
    return S_OK;
}

// Answers S_OK for ICallCenterCS alone; even its base interface gets S_FALSE, which tells a client
// not to look for error details there.
HRESULT CCallCenterCS::InterfaceSupportsErrorInfo(const IID& riid) { return riid == IID_ICallCenterCS ? S_OK : S_FALSE; }

} // namespace KELvo::Acd::Desk
