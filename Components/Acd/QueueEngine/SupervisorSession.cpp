/*
 * Answers a supervisor's questions from snapshots taken at the moment of the call, and turns
 * engine news into calls posted to subscribers' queues. Queue and agent news comes from the
 * broadcaster through FireObject to the supervisor point. Counter news comes from the monitor,
 * through one relay per subscription. Both points share the session's recursive lock, under which
 * the advise hooks run, so a new subscriber's first state is posted ahead of later news. The
 * relays have to be closed and taken off the monitor at the last release, while the session is
 * still whole.
 */
#include "Components/Acd/QueueEngine/SupervisorSession.h"

#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/LastReference.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"

#include <algorithm>

namespace KELvo::Acd {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// A null or empty type lists every session; otherwise the session's type must equal it,
// case and all.
bool TypeMatches(IACDSession* session, const Bstr& type)
{
    // Tested before the session is asked, so a session whose type cannot be read is still listed
    // when no filter is given, but is left out once one is.
    if (type.IsNull() || type.Length() == 0) return true;
    Bstr own;
    if (Platform::FAILED(session->get_Type(&own))) return false;
    return own.View() == type.View();
}

// Orders by object address, which gives a fixed order while the objects live but says nothing
// about age or number. std::less is used because the built-in comparison of unrelated pointers has
// no guaranteed order.
template <class T>
void SortByIdentity(std::vector<ComPtr<T>>& items)
{
    std::sort(items.begin(), items.end(),
              [](const ComPtr<T>& a, const ComPtr<T>& b) { return std::less<const T*>()(a.Get(), b.Get()); });
}

} // namespace

// Hands what the monitor tells (synchronously, under the monitor's locks) to one
// subscription's own queue, with copies of the arguments, without the session's lock (the
// session calls the monitor under it); closed, it hands on nothing.
class CACDSupervisorSession::CCounterRelay final
    : public Platform::ComObject<CCounterRelay, IACDCounterMonitorNotification> {
public:
    static constexpr bool aggregatable = false;

    // Takes no lock, so it has to run before the relay is given to the monitor, which may call
    // from then on.
    void Bind(std::shared_ptr<CDeliveryQueueBase> queue) { queue_ = std::move(queue); }
    // Waits for a Hand under way on another thread; once it returns, this relay posts nothing
    // more. Calls already in the queue are not touched.
    void Close()
    {
        std::lock_guard g(lock_);
        queue_.reset();
    }

    HRESULT OnCountersCreated(const Bstr& parent, std::int32_t kind, std::uint32_t count,
                              const ACDCounterInfo* infos) override
    {
        // Null infos is accepted with a count of 0: the copy is then made from an empty range, and
        // the sink is told of zero counters.
        if (count != 0 && !infos) return Platform::E_POINTER;
        // The call runs later from the queue, when the caller's array may be gone, so it carries
        // its own. The shared pointer lets copies of the call share one array.
        auto copied = std::make_shared<std::vector<ACDCounterInfo>>(infos, infos + count);
        Hand([parent, kind, copied](Platform::IUnknown* sink) {
            return static_cast<IACDCounterMonitorNotification*>(sink)->OnCountersCreated(
                parent, kind, static_cast<std::uint32_t>(copied->size()), copied->data());
        });
        return Platform::S_OK;
    }
    HRESULT OnCountersParentDeleted(const Bstr& parent, std::int32_t kind) override
    {
        Hand([parent, kind](Platform::IUnknown* sink) {
            return static_cast<IACDCounterMonitorNotification*>(sink)->OnCountersParentDeleted(parent, kind);
        });
        return Platform::S_OK;
    }

private:
    // Holds the lock across the post, not just across the test, so that Close cannot come between
    // the two.
    void Hand(const SinkCall& call)
    {
        std::lock_guard g(lock_);
        // Open, the session is whole: it closes its relays in its last release. The replay
        // and what follows it go whatever the backlog, as the subscription's first state.
        if (queue_) queue_->PostCall(call, true);
    }

    std::mutex lock_;
    std::shared_ptr<CDeliveryQueueBase> queue_;
};

// The points take the address of lock_, which is declared before them in the class and so is built
// earlier and destroyed later. The hooks capture the bare session pointer and add no reference,
// which would otherwise keep the session alive for good.
CACDSupervisorSession::CACDSupervisorSession()
    : countersPoint_(this, IID_IACDCounterMonitorNotification, NotifyPolicy(), &lock_),
      supervisorPoint_(this, IID_IACDSupervisorNotification, NotifyPolicy(), &lock_)
{
    // A new subscriber first hears every queue and agent, alone and before any later news.
    supervisorPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        // Both collections are built now, at the advise, so the subscriber gets the state as of
        // its subscription, not as of delivery. The call holds references to them until it has
        // run.
        ComPtr<IACDQueueCollection> queues = Queues();
        ComPtr<IACDAgentCollection> agents = Agents();
        supervisorPoint_.RaiseTo(cookie, [queues, agents](Platform::IUnknown* sink) {
            return static_cast<IACDSupervisorNotification*>(sink)->InitOnAdvise(queues.Get(), agents.Get());
        });
    });
    // This point needs both hooks because each subscription owns a relay and a monitor entry that
    // must be undone; for the supervisor point the session keeps nothing per subscriber.
    countersPoint_.SetAdviseHook([this](Platform::DWORD cookie) { SubscribeCounters(cookie); });
    countersPoint_.SetDropHook([this](Platform::DWORD cookie) { UnsubscribeCounters(cookie); });
}

// Keeps a count of its own beside the base's, raised first, so that Release can tell the last
// reference before the base acts on it.
Platform::ULONG CACDSupervisorSession::AddRef()
{
    references_.fetch_add(1);
    return ComObject::AddRef();
}

Platform::ULONG CACDSupervisorSession::Release()
{
    // Must stay ahead of the base release, which may destroy the object: OnLastRelease still uses
    // the lock, the map and the monitor.
    ReleaseWithLastReferenceHook(references_, [this] { OnLastRelease(); });
    return ComObject::Release();
}

void CACDSupervisorSession::OnLastRelease()
{
    // Emptied under the lock but worked through outside it, so the monitor is not called with the
    // session's lock held here. An unsubscribe that comes later finds no entry and returns, so no
    // subscription is removed twice. Declared outside the block, the relays are also released
    // without the lock.
    std::map<Platform::DWORD, CounterSubscription> gone;
    {
        std::lock_guard g(lock_);
        gone.swap(counterSubscriptions_);
    }
    for (auto& [cookie, subscription] : gone) {
        // Closed first, so that news the monitor is sending meanwhile is dropped instead of
        // posted.
        subscription.relay->Close();
        monitor_->RemoveCounterSink(subscription.monitorCookie);
    }
}

void CACDSupervisorSession::SubscribeCounters(Platform::DWORD cookie)
{
    // Owner's lock held (the advise hook): the replay is posted before any later news.
    auto relay = CCounterRelay::Make();
    // Bound before AddCounterSink, because the monitor replays existing counters to the relay and
    // an unbound relay drops what it is told.
    relay->Bind(countersPoint_.QueueOf(cookie));
    // Both snapshots stay in scope until the monitor has returned, since the two vectors below
    // carry bare addresses of statistics inside these agents and queues.
    const auto agents = core_->Agents().registry.Snapshot();
    const auto queues = core_->Queues().Snapshot();
    std::vector<const CACDRuntimeStatistics*> agentStatistics, queueStatistics;
    for (const auto& agent : agents) agentStatistics.push_back(&agent->Statistics());
    for (const auto& queue : queues) queueStatistics.push_back(&queue->Statistics());
    const Platform::DWORD monitorCookie = monitor_->AddCounterSink(relay.Get(), agentStatistics, queueStatistics);
    // Two cookies are in play: the point's is the key, the monitor's is kept in the value. If the
    // point gave 2 and the monitor 9, dropping 2 looks up the entry and removes sink 9 from the
    // monitor.
    counterSubscriptions_[cookie] = {relay, monitorCookie};
}

void CACDSupervisorSession::UnsubscribeCounters(Platform::DWORD cookie)
{
    // Owner's lock held (the drop hook).
    auto it = counterSubscriptions_.find(cookie);
    // An entry may be gone already, taken by OnLastRelease; there is then nothing left to undo.
    if (it == counterSubscriptions_.end()) return;
    // Moved out before the erase, which destroys the entry, because the relay and the monitor's
    // cookie are still needed below.
    CounterSubscription subscription = std::move(it->second);
    counterSubscriptions_.erase(it);
    subscription.relay->Close();
    monitor_->RemoveCounterSink(subscription.monitorCookie);
}

CACDSupervisorSession::~CACDSupervisorSession()
{
    // Runs before any member is destroyed, so the lock and the point that a broadcast uses still
    // exist until the session is off the list.
    if (registered_) broadcaster_->Unregister(this);
}

HRESULT CACDSupervisorSession::CreateObject(Platform::REFIID riid, void** ppv)
{
    ComPtr<CACDSupervisorSession> session = Make();
    // The broadcaster gets a bare pointer, and the flag is set after it has been stored: if
    // Register throws, the destructor does not try to unregister. If QueryInterface fails, letting
    // go of the local reference destroys the session and takes it off the list again.
    session->broadcaster_->Register(session.Get());
    session->registered_ = true;
    return session->QueryInterface(riid, ppv);
}

ComPtr<IACDQueueCollection> CACDSupervisorSession::Queues()
{
    auto collection = CACDQueueCollection::Make();
    for (auto& queue : core_->Queues().Snapshot()) collection->Append(static_cast<IACDQueue*>(queue.Get()));
    return ComPtr<IACDQueueCollection>(collection.Get());
}

ComPtr<IACDAgentCollection> CACDSupervisorSession::Agents()
{
    auto collection = CACDAgentCollection::Make();
    for (auto& agent : core_->Agents().registry.Snapshot()) collection->Append(static_cast<IACDAgent*>(agent.Get()));
    return ComPtr<IACDAgentCollection>(collection.Get());
}

HRESULT CACDSupervisorSession::get_Queues(IACDQueueCollection** queues)
{
    if (!queues) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *queues = Queues().Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDSupervisorSession::get_Agents(IACDAgentCollection** agents)
{
    if (!agents) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *agents = Agents().Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDSupervisorSession::get_Algorithms(IACDAlgorithms** algorithms)
{
    if (!algorithms) return Platform::E_INVALIDARG;
    *algorithms = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Platform::CLSID> classes;
        // A failure to list the category fails the whole call, unlike a failure of a single class
        // below.
        CheckComResult(Platform::EnumClassesOfCategory(CATID_KelvoAcdRouters, &classes));
        auto collection = CACDAlgorithms::Make();
        for (const auto& clsid : classes) {
            // A class that cannot be made is left out without a word: the list shows what works.
            ComPtr<IACDAlgorithm> algorithm;
            // Success with a null pointer is treated like a failure, so the list holds no empty
            // entries.
            if (Platform::SUCCEEDED(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, IID_IACDAlgorithm,
                                                               algorithm.PutVoid())) &&
                algorithm)
                collection->Append(algorithm.Get());
        }
        *algorithms = static_cast<IACDAlgorithms*>(collection.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDSupervisorSession::get_AgentSessions(const Bstr& type, IACDAgentSessionCollection** sessions)
{
    if (!sessions) return Platform::E_INVALIDARG;
    *sessions = nullptr;
    return Platform::ComBoundary([&] {
        auto collection = CACDAgentSessionCollection::Make();
        for (auto& agent : core_->Agents().registry.Snapshot()) {
            // A vector of this call's own, so sorting it leaves the agent's list as it was. The
            // sort works within one agent; the agents themselves keep the order of the registry's
            // snapshot.
            auto own = agent->SessionObjects();
            SortByIdentity(own);
            for (auto& session : own)
                if (TypeMatches(static_cast<IACDAgentSession*>(session.Get()), type))
                    collection->Append(static_cast<IACDAgentSession*>(session.Get()));
        }
        *sessions = static_cast<IACDAgentSessionCollection*>(collection.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDSupervisorSession::get_CustomerSessions(const Bstr& type, IACDCustomerSessionCollection** sessions)
{
    if (!sessions) return Platform::E_INVALIDARG;
    *sessions = nullptr;
    return Platform::ComBoundary([&] {
        auto collection = CACDCustomerSessionCollection::Make();
        for (auto& queue : core_->Queues().Snapshot()) {
            ComPtr<IACDCustomerSessionCollection> loaded;
            // One queue that cannot give its sessions fails the whole call, and the caller's
            // pointer stays null; no partial list is handed out.
            CheckComResult(static_cast<IACDQueue*>(queue.Get())->get_Sessions(loaded.Put()));
            std::int32_t count = 0;
            CheckComResult(loaded->get_Count(&count));
            // Items here count from 0, unlike the supervisor's own collections, which count from
            // 1: with a count of 3 the loop asks for 0, 1 and 2.
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDCustomerSession> session;
                CheckComResult(loaded->get_Item(i, session.Put()));
                if (TypeMatches(session.Get(), type)) collection->Append(session.Get());
            }
        }
        *sessions = static_cast<IACDCustomerSessionCollection*>(collection.Detach());
        return Platform::S_OK;
    });
}

// Resets agents, then queues, then the global figures, and stops at the first failure. What was
// reset before it stays reset, so after an error the statistics may be partly cleared.
HRESULT CACDSupervisorSession::ResetRunTimeStatistics()
{
    return Platform::ComBoundary([&] {
        for (auto& agent : core_->Agents().registry.Snapshot()) {
            ComPtr<IACDRuntimeStatistics> statistics;
            CheckComResult(static_cast<IACDAgent*>(agent.Get())->get_Statistics(statistics.Put()));
            CheckComResult(statistics->Reset());
        }
        for (auto& queue : core_->Queues().Snapshot()) {
            ComPtr<IACDRuntimeStatistics> statistics;
            CheckComResult(static_cast<IACDQueue*>(queue.Get())->get_Statistics(statistics.Put()));
            CheckComResult(statistics->Reset());
        }
        CheckComResult(monitor_->ResetGlobal());
        return Platform::S_OK;
    });
}

HRESULT CACDSupervisorSession::get_Workstations(IACDWorkstationCollection** workstations)
{
    if (!workstations) return Platform::E_INVALIDARG;
    *workstations = nullptr;
    return Platform::ComBoundary([&] {
        auto collection = CACDWorkstationCollection::Make();
        for (auto& workstation : core_->Workstations().Snapshot())
            collection->Append(static_cast<IACDWorkstation*>(workstation.Get()));
        *workstations = static_cast<IACDWorkstationCollection*>(collection.Detach());
        return Platform::S_OK;
    });
}

HRESULT CACDSupervisorSession::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDSupervisorSession || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CACDSupervisorSession::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum({&countersPoint_, &supervisorPoint_}).Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDSupervisorSession::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    return FindConnectionPointAmong({&countersPoint_, &supervisorPoint_}, riid, point);
}

// Posts one piece of news to the supervisor point's sinks. The method must cast its object to the
// interface that iid names: held is typed as IUnknown but contains the pointer queried for iid, so
// another cast would call through the wrong table.
template <class Method>
void CACDSupervisorSession::FireObject(Platform::IUnknown* object, const Platform::IID& iid, Method method)
{
    ComPtr<Platform::IUnknown> held;
    // Asked before the session's lock is taken, so the object's code does not run under it here.
    // An object without the interface is passed over and no sink hears of it.
    if (Platform::FAILED(object->QueryInterface(iid, held.PutVoid()))) return;
    std::lock_guard g(lock_);
    // The call keeps its own reference, so the object outlives the broadcast until the sinks have
    // been told.
    supervisorPoint_.Raise([held, method](Platform::IUnknown* sink) { return method(static_cast<IACDSupervisorNotification*>(sink), held.Get()); });
}

void CACDSupervisorSession::FireAgentCreated(Platform::IUnknown* agent)
{
    FireObject(agent, IID_IACDAgent, [](IACDSupervisorNotification* s, Platform::IUnknown* a) {
        return s->OnAgentCreated(static_cast<IACDAgent*>(a));
    });
}

// The sinks get the agent object itself, not just its number; the reference taken in FireObject
// keeps it usable although the engine has dropped it.
void CACDSupervisorSession::FireAgentDeleted(Platform::IUnknown* agent)
{
    FireObject(agent, IID_IACDAgent, [](IACDSupervisorNotification* s, Platform::IUnknown* a) {
        return s->OnAgentDeleted(static_cast<IACDAgent*>(a));
    });
}

void CACDSupervisorSession::FireQueueCreated(Platform::IUnknown* queue)
{
    FireObject(queue, IID_IACDQueue, [](IACDSupervisorNotification* s, Platform::IUnknown* q) {
        return s->OnQueueCreated(static_cast<IACDQueue*>(q));
    });
}

// As with agents, the queue object stays alive until the posted call is done with it.
void CACDSupervisorSession::FireQueueDeleted(Platform::IUnknown* queue)
{
    FireObject(queue, IID_IACDQueue, [](IACDSupervisorNotification* s, Platform::IUnknown* q) {
        return s->OnQueueDeleted(static_cast<IACDQueue*>(q));
    });
}

} // namespace KELvo::Acd
