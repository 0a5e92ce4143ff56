#include "Components/Acd/CCPortal/AgentTracker.h"

#include "Components/Acd/AlarmDesk/CounterRegistry.h"
#include "Components/Acd/CCPortal/ConfigurationDocument.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"

#include <algorithm>

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

// Runs a tracker handler under the sink's lock while the sink is attached; failures go back
// to the distributor with error information.
template <class F>
HRESULT CallOwner(std::mutex& lock, CAgentTracker* const& owner, F&& call)
{
    return ComBoundary([&] {
        std::lock_guard g(lock);
        if (owner) call(*owner);
    });
}

class CAgentNotificationSink final : public ComObject<CAgentNotificationSink, IACDAgentNotification, ISinkDetach> {
public:
    explicit CAgentNotificationSink(CAgentTracker* owner) : owner_(owner) {}
    HRESULT OnSessionCreated(IACDAgentSession* session) override
    {
        if (!session) return E_INVALIDARG;
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnSessionCreated(session); });
    }
    HRESULT OnSessionClosed(const Bstr& id) override
    {
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnSessionClosed(id); });
    }
    HRESULT OnStateChanged(std::int32_t state) override
    {
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnStateChanged(state, GetLocalDateTime()); });
    }
    HRESULT OnQueueAdded(IACDQueue* queue) override
    {
        if (!queue) return E_INVALIDARG;
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) {
            Bstr id;
            CheckComResult(queue->get_QueueID(&id));
            t.OnQueueAdded(id);
        });
    }
    HRESULT OnQueueRemoved(const Bstr& id) override
    {
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnQueueRemoved(id); });
    }
    HRESULT OnSessionAvailabilityChanged(IACDAgentSession* session, VARIANT_BOOL available) override
    {
        if (!session) return E_INVALIDARG;
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnSessionAvailabilityChanged(session, available); });
    }
    HRESULT InitOnAdvise(std::int32_t state, DATE start, IACDAgentSessionCollection* sessions,
                         IACDQueueCollection* queues) override
    {
        if (!sessions) return E_INVALIDARG;
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) {
            t.OnStateChanged(state, start);
            std::int32_t count = 0;
            CheckComResult(sessions->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDAgentSession> session;
                CheckComResult(sessions->get_Item(i, session.Put()));
                if (!session) ThrowAssertionFailed(E_FAIL, "spSession");
                t.OnSessionCreated(session.Get());
            }
            if (!queues) return;
            CheckComResult(queues->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDQueue> queue;
                CheckComResult(queues->get_Item(i, queue.Put()));
                if (!queue) ThrowAssertionFailed(E_FAIL, "spQueue");
                Bstr id;
                CheckComResult(queue->get_QueueID(&id));
                t.OnQueueAdded(id);
            }
        });
    }
    HRESULT OnAgentSessionAddressChanged(IACDAgentSession* session, const Bstr&) override
    {
        return session ? S_OK : E_INVALIDARG;
    }
    HRESULT OnAgentTypeChanged(ACDAgentType type) override
    {
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnAgentTypeChanged(type); });
    }
    HRESULT OnAgentRoleChanged(ACDAgentRole) override { return S_OK; }
    HRESULT Detach() override
    {
        std::lock_guard g(lock_);
        owner_ = nullptr;
        return S_OK;
    }

private:
    std::mutex lock_;
    CAgentTracker* owner_;
};

class CAgentSessionNotificationSink final
    : public ComObject<CAgentSessionNotificationSink, IACDAgentSessionNotification, ISinkDetach> {
public:
    explicit CAgentSessionNotificationSink(CAgentTracker* owner) : owner_(owner) {}
    HRESULT OnRequestAdded(IACDCustomerSession* request) override
    {
        if (!request) return E_INVALIDARG;
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnRequestAdded(request); });
    }
    HRESULT OnRequestRemoved(const Bstr& id) override
    {
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnRequestRemoved(id); });
    }
    HRESULT OnInitOnAdvise(IACDCustomerSessionCollection* requests) override
    {
        if (!requests) return E_INVALIDARG;
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) {
            std::int32_t count = 0;
            CheckComResult(requests->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDCustomerSession> request;
                CheckComResult(requests->get_Item(i, request.Put()));
                if (!request) ThrowAssertionFailed(E_FAIL, "spRequest");
                t.OnRequestAdded(request.Get());
            }
        });
    }
    HRESULT OnRequestConnected(const Bstr& id) override
    {
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnRequestConnected(id, true); });
    }
    HRESULT OnRequestDisconnected(const Bstr& id) override
    {
        return CallOwner(lock_, owner_, [&](CAgentTracker& t) { t.OnRequestConnected(id, false); });
    }
    HRESULT Detach() override
    {
        std::lock_guard g(lock_);
        owner_ = nullptr;
        return S_OK;
    }

private:
    std::mutex lock_;
    CAgentTracker* owner_;
};

// Only a string value counts; anything else, or a failing read, is empty.
Bstr StringProperty(IACDSession* session, std::u16string_view name)
{
    Variant value;
    if (FAILED(session->get_Property(Bstr(name), &value)) || value.Type() != VT_BSTR) return Bstr();
    return value.Str();
}

} // namespace

std::int32_t SecondsSince(DATE since) { return static_cast<std::int32_t>((GetLocalDateTime() - since) * 86400.0); }

CAgentTracker::CAgentTracker(ComPtr<IACDAgent> agent, ComPtr<IAgentEvents> events)
    : events_(std::move(events)), agent_(std::move(agent))
{
    if (!events_) ThrowAssertionFailed(E_FAIL, "m_spEvents");
    if (!agent_) ThrowAssertionFailed(E_FAIL, "m_spAgent");
    CheckComResult(agent_->get_AgentID(&agentID_));
    auto sink = CAgentNotificationSink::Make(this);
    agentSubscription_ = std::make_unique<CAdviseHolder>(agent_.Get(), IID_IACDAgentNotification, sink.Get());
}

CAgentTracker::~CAgentTracker()
{
    // Each subscription detaches its sink (waiting for a call in progress) and ends.
    std::map<std::u16string, Session> sessions;
    {
        std::lock_guard g(sessionsLock_);
        sessions.swap(sessions_);
    }
    sessions.clear();
    agentSubscription_.reset();
}

void CAgentTracker::OnSessionCreated(IACDAgentSession* session)
{
    Bstr id, type;
    DATE start = 0;
    VARIANT_BOOL available = VARIANT_FALSE;
    CheckComResult(session->get_SessionID(&id));
    CheckComResult(session->get_Type(&type));
    CheckComResult(session->get_StartTime(&start));
    CheckComResult(session->get_IsAvailableForDistribution(&available));
    Bstr computer;
    ComPtr<IACDWorkstation> workstation;
    if (SUCCEEDED(session->get_Workstation(workstation.Put())) && workstation &&
        FAILED(workstation->get_Name(&computer)))
        computer = Bstr();
    {
        std::lock_guard g(sessionsLock_);
        auto [it, added] = sessions_.try_emplace(std::u16string(id.View()));
        if (!added) return;
        it->second = Session{start, type, computer, available != 0, nullptr};
        auto sink = CAgentSessionNotificationSink::Make(this);
        it->second.subscription = std::make_shared<CAdviseHolder>(session, IID_IACDAgentSessionNotification, sink.Get());
    }
    events_->OnSessionCreated(agentID_, id, type, computer, SecondsSince(start), available);
}

void CAgentTracker::OnSessionClosed(const Bstr& id)
{
    {
        std::lock_guard g(sessionsLock_);
        auto it = sessions_.find(std::u16string(id.View()));
        if (it == sessions_.end()) return;
        sessions_.erase(it);
    }
    events_->OnSessionClosed(agentID_, id);
}

void CAgentTracker::OnStateChanged(std::int32_t state, DATE since)
{
    {
        std::lock_guard g(stateLock_);
        stateKnown_ = true;
        state_ = state;
        stateSince_ = since;
    }
    events_->OnStateChanged(agentID_, state, SecondsSince(since));
}

void CAgentTracker::OnSessionAvailabilityChanged(IACDAgentSession* session, VARIANT_BOOL available)
{
    Bstr id;
    CheckComResult(session->get_SessionID(&id));
    {
        std::lock_guard g(sessionsLock_);
        auto it = sessions_.find(std::u16string(id.View()));
        if (it == sessions_.end()) return;
        it->second.available = available != 0;
    }
    events_->OnSessionAvailabilityChanged(agentID_, id, available);
}

void CAgentTracker::OnRequestAdded(IACDCustomerSession* request)
{
    Bstr id;
    Request r;
    CheckComResult(request->get_SessionID(&id));
    CheckComResult(request->get_Address(&r.address));
    r.name = StringProperty(request, u"DisplayName");
    CheckComResult(request->get_Type(&r.type));
    ComPtr<IACDQueue> queue;
    CheckComResult(request->get_Queue(queue.Put()));
    if (!queue) ThrowAssertionFailed(E_FAIL, "spQueue");
    CheckComResult(queue->get_QueueID(&r.queue));
    if (r.queue.View().empty()) ThrowAssertionFailed(E_FAIL, "queue.Length()");
    CheckComResult(request->get_StartTime(&r.start));
    r.line = StringProperty(request, u"CallParentLine");
    r.call = StringProperty(request, u"CallGUID");
    {
        std::lock_guard g(requestsLock_);
        if (!requests_.try_emplace(std::u16string(id.View()), r).second) return;
    }
    events_->OnRequestAdded(agentID_, id, r.address, r.name, r.type, r.queue, r.start);
}

void CAgentTracker::OnRequestConnected(const Bstr& id, bool connected)
{
    {
        std::lock_guard g(requestsLock_);
        auto it = requests_.find(std::u16string(id.View()));
        if (it == requests_.end()) return;
        it->second.connected = connected;
    }
    if (connected)
        events_->OnRequestConnected(agentID_, id);
    else
        events_->OnRequestDisconnected(agentID_, id);
}

void CAgentTracker::OnRequestRemoved(const Bstr& id)
{
    {
        std::lock_guard g(requestsLock_);
        if (!requests_.erase(std::u16string(id.View()))) return;
    }
    events_->OnRequestRemoved(agentID_, id);
}

void CAgentTracker::OnQueueAdded(const Bstr& id)
{
    {
        std::lock_guard g(queuesLock_);
        if (std::any_of(queues_.begin(), queues_.end(), [&](const Bstr& q) { return q.View() == id.View(); })) return;
        queues_.push_back(id);
    }
    events_->OnQueueAdded(agentID_, id);
}

void CAgentTracker::OnQueueRemoved(const Bstr& id)
{
    {
        std::lock_guard g(queuesLock_);
        auto it = std::find_if(queues_.begin(), queues_.end(), [&](const Bstr& q) { return q.View() == id.View(); });
        if (it == queues_.end()) return;
        queues_.erase(it);
    }
    events_->OnQueueRemoved(agentID_, id);
}

void CAgentTracker::OnAgentTypeChanged(std::int32_t type) { events_->OnAgentTypeChanged(agentID_, type); }

void CAgentTracker::Replay(IAgentEvents& listener)
{
    bool known;
    std::int32_t state;
    DATE since;
    {
        std::lock_guard g(stateLock_);
        known = stateKnown_;
        state = state_;
        since = stateSince_;
    }
    // Before the distributor's first report there is no state to tell.
    if (known) listener.OnStateChanged(agentID_, state, SecondsSince(since));
    std::map<std::u16string, Session> sessions;
    {
        std::lock_guard g(sessionsLock_);
        sessions = sessions_;
    }
    for (const auto& [id, s] : sessions)
        listener.OnSessionCreated(agentID_, Bstr(id), s.type, s.computer, SecondsSince(s.start),
                                  s.available ? VARIANT_TRUE : VARIANT_FALSE);
    std::map<std::u16string, Request> requests;
    {
        std::lock_guard g(requestsLock_);
        requests = requests_;
    }
    for (const auto& [id, r] : requests) {
        listener.OnRequestAdded(agentID_, Bstr(id), r.address, r.name, r.type, r.queue, r.start);
        if (r.connected) listener.OnRequestConnected(agentID_, Bstr(id));
    }
    std::vector<Bstr> queues;
    {
        std::lock_guard g(queuesLock_);
        queues = queues_;
    }
    for (const Bstr& q : queues) listener.OnQueueAdded(agentID_, q);
}

HRESULT CAgentTracker::SetState(std::int32_t state)
{
    return ComBoundary([&] {
        if (!agent_) ThrowAssertionFailed(E_FAIL, "m_spAgent");
        if (state != LogoffStateId().load()) {
            CheckComResult(agent_->put_State(state));
            return;
        }
        ComPtr<IACDAgentSessionCollection> sessions;
        CheckComResult(agent_->get_Sessions(sessions.Put()));
        std::int32_t count = 0;
        if (sessions) CheckComResult(sessions->get_Count(&count));
        for (std::int32_t i = count - 1; i >= 0; --i) {
            ComPtr<IACDAgentSession> session;
            CheckComResult(sessions->get_Item(i, session.Put()));
            if (session) CheckComResult(session->Close());
        }
    });
}

} // namespace KELvo::Acd::Portal
