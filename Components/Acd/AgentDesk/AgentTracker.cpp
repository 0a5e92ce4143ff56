/*
 * Turns the distributor's notifications about one agent into numbered desktop events and calls on
 * the listener. Advise subscribes, InitOnAdvise fills in the first state, and later notifications
 * change it until Shutdown. A handler that changes shared fields does so under lock_, copies out
 * the agent objects it must tell, and raises events and calls the listener once the guard has
 * ended. Event 1 is the opening snapshot, 2 a new state, 3 a new phone session and 4 a closed one.
 * At most one phone session is kept at a time.
 */
#include "Components/Acd/AgentDesk/AgentTracker.h"

#include "Components/Acd/AgentDesk/CallCenterAgent.h"
#include "Components/Acd/AgentDesk/PhoneSession.h"
#include "Components/Acd/AgentDesk/SupervisionSettings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Acd/AgentDesk/DeskTime.h"
#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <cmath>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

// A getter that fails raises, so the caller gets a complete record or none at all.
SessionRecord ReadSession(IACDAgentSession* session)
{
    SessionRecord r;
    Bstr text;
    CheckComResult(session->get_Type(&text));
    r.type = std::u16string(text.View());
    CheckComResult(session->get_Address(&text));
    r.address = std::u16string(text.View());
    VARIANT_BOOL available = VARIANT_FALSE;
    CheckComResult(session->get_IsAvailableForDistribution(&available));
    // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE and not with 1.
    r.available = available != VARIANT_FALSE;
    CheckComResult(session->get_SessionID(&text));
    r.id = std::u16string(text.View());
    CheckComResult(session->get_StartTime(&r.startTime));
    return r;
}

std::u16string SessionId(IACDAgentSession* session)
{
    Bstr id;
    CheckComResult(session->get_SessionID(&id));
    return std::u16string(id.View());
}

} // namespace

// listener_ is a plain pointer and listenerObject_ the counted reference that keeps it valid, so
// the two must belong to the same object. Nothing is subscribed yet, and state_ stays 0 until
// InitOnAdvise.
CCallCenterAgentTracker::CCallCenterAgentTracker(ComPtr<IACDAgent> agent, ICallCenterListener* listener,
                                                 ComPtr<IUnknown> listenerObject, std::u16string login, std::u16string displayName,
                                                 std::u16string personalQueue, std::u16string repositoryUser)
    : agent_(std::move(agent)), listener_(listener), listenerObject_(std::move(listenerObject)), personalQueue_(std::move(personalQueue)), login_(std::move(login)),
      displayName_(std::move(displayName)), repositoryUser_(std::move(repositoryUser))
{
}

void CCallCenterAgentTracker::Advise()
{
    ComPtr<IConnectionPointContainer> container;
    CheckComResult(agent_->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
    ComPtr<IConnectionPoint> point;
    CheckComResult(container->FindConnectionPoint(IID_IACDAgentNotification, point.Put()));
    DWORD cookie = 0;
    CheckComResult(point->Advise(static_cast<IACDAgentNotification*>(this), &cookie));
    // Taken only after the subscription call has returned: InitOnAdvise may arrive during it and
    // locks the same mutex, which is not recursive.
    std::lock_guard g(lock_);
    point_ = std::move(point);
    cookie_ = cookie;
}

// Clears listener_ before unsubscribing, so a notification that still arrives finds no listener to
// call. A second call finds no point, cookie or phone session left and does nothing more.
void CCallCenterAgentTracker::Shutdown()
{
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    ComPtr<CCallCenterPhoneSessionCS> phone;
    {
        std::lock_guard g(lock_);
        point = std::move(point_);
        cookie = std::exchange(cookie_, 0);
        listener_ = nullptr;
        phone = std::move(phoneSession_);
        phoneSessionId_.clear();
        if (phone) phone->SessionClosed();
    }
    // Runs without lock_, since a handler still at work may need that lock to finish.
    if (point && cookie) point->Unadvise(cookie);
    // Declared outside the guarded block so that the reference is released after the unlock; it
    // may be the last one to the root.
    ComPtr<IUnknown> listener;
    {
        std::lock_guard g(lock_);
        listener = std::move(listenerObject_);
    }
}

// Callers keep the second element alive for the length of their call, so a Shutdown on another
// thread cannot release the listener in the middle of it.
std::pair<ICallCenterListener*, ComPtr<IUnknown>> CCallCenterAgentTracker::Listener()
{
    std::lock_guard g(lock_);
    return {listener_, listenerObject_};
}

void CCallCenterAgentTracker::AddClient(CCallCenterAgentCS* client, DWORD cookie)
{
    // Held from reading the state until the client is listed. A state change therefore either
    // shows in this snapshot or finds the client in the list and reaches it as event 2.
    std::lock_guard g(lock_);
    if (!listener_) ThrowComError(E_UNEXPECTED);
    const std::u16string allowed = AllowedStatusesText(agent_.Get(), listener_->Connection());
    // Whole seconds since the state began, counted from the start the distributor gave
    // with the subscription whatever changed since.
    const double days = DeskLocalNow() - stateStart_;
    // A DATE difference counts days, so it is multiplied by 86400 and the fraction dropped: 0.0005
    // days gives 43.2 and is sent as 43.
    const auto seconds = static_cast<std::int32_t>(std::trunc(days * 86400.0));
    Variant session;
    session.SetDispatch(phoneSession_ ? static_cast<IDispatch*>(static_cast<ICallCenterPhoneSessionCS*>(phoneSession_.Get()))
                                      : nullptr);
    client->Events().RaiseInvokeTo(cookie, 1,
                                   {Variant(state_), Variant(seconds), Variant(Bstr(displayName_)), Variant(Bstr(login_)),
                                    Variant(Bstr(personalQueue_)), Variant(Bstr(allowed)), session});
    // An agent object with two subscriptions gets event 1 for each cookie but is listed once, so
    // later events are raised on it once.
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
}

void CCallCenterAgentTracker::RemoveClient(CCallCenterAgentCS* client)
{
    std::lock_guard g(lock_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

// The caller must hold lock_ and should let the result outlive the guard. clients_ holds uncounted
// pointers, so each is held through TryHold first; dropping the last hold under lock_ would run
// the agent object's destructor, whose RemoveClient locks the same mutex.
std::vector<ComPtr<CCallCenterAgentCS>> CCallCenterAgentTracker::Clients()
{
    std::vector<ComPtr<CCallCenterAgentCS>> out;
    for (CCallCenterAgentCS* c : clients_)
        if (c->TryHold()) out.push_back(ComPtr<CCallCenterAgentCS>::Attach(c));
    return out;
}

std::size_t CCallCenterAgentTracker::ClientCount()
{
    std::lock_guard g(lock_);
    return clients_.size();
}

std::int32_t CCallCenterAgentTracker::State()
{
    std::lock_guard g(lock_);
    return state_;
}

AgentRecord CCallCenterAgentTracker::Record()
{
    std::lock_guard g(lock_);
    // Copied under one lock, so that state, start time and queues belong together.
    return AgentRecord{login_, displayName_, state_, stateStart_, personalQueue_, queues_, std::nullopt};
}

HRESULT CCallCenterAgentTracker::InitOnAdvise(std::int32_t State, DATE LastStateDate, IACDAgentSessionCollection* pSessions,
                                              IACDQueueCollection* pQueues)
{
    return ComBoundary([&] {
        // Either collection may be null; without queues the set simply becomes empty. A failing
        // count or item ends the call before the state is stored or the listener told.
        if (pSessions) {
            std::int32_t count = 0;
            CheckComResult(pSessions->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDAgentSession> session;
                CheckComResult(pSessions->get_Item(i, session.Put()));
                std::u16string closed;
                // A session whose phone session cannot start keeps the agent ready all the same.
                try {
                    // The first phone session that starts is kept while it is open, and later ones
                    // are passed over. No event 3 is raised here, because AddClient hands the
                    // phone session over in event 1.
                    UsePhoneSession(session.Get(), ReadSession(session.Get()), closed);
                } catch (const ComError&) {
                }
            }
        }
        std::set<std::u16string> queues;
        if (pQueues) {
            std::int32_t count = 0;
            CheckComResult(pQueues->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDQueue> queue;
                CheckComResult(pQueues->get_Item(i, queue.Put()));
                Bstr id;
                CheckComResult(queue->get_QueueID(&id));
                queues.insert(std::u16string(id.View()));
            }
        }
        {
            std::lock_guard g(lock_);
            state_ = State;
            stateStart_ = LastStateDate;
            queues_ = std::move(queues);
        }
        // Comes last, so that Record and State already give the new values when the listener asks
        // for them.
        if (auto [l, keep] = Listener(); l) l->AgentReady(login_, this);
    });
}

HRESULT CCallCenterAgentTracker::OnStateChanged(std::int32_t State)
{
    return ComBoundary([&] {
        std::vector<ComPtr<CCallCenterAgentCS>> clients;
        {
            std::lock_guard g(lock_);
            state_ = State;
            // Taken under the same lock as the write above, which is what keeps AddClient's
            // snapshot and event 2 in step.
            clients = Clients();
        }
        for (const auto& c : clients) c->Events().RaiseInvoke(2, {Variant(State)});
        if (auto [l, keep] = Listener(); l) l->AgentStatus(login_, State);
    });
}

ComPtr<CCallCenterPhoneSessionCS> CCallCenterAgentTracker::PhoneSession()
{
    std::lock_guard g(lock_);
    return phoneSession_;
}

bool CCallCenterAgentTracker::ClosePhoneSession(const std::u16string& sessionId)
{
    ComPtr<CCallCenterPhoneSessionCS> phone;
    {
        std::lock_guard g(lock_);
        // Only the agent session behind the phone session counts; with another id nothing is
        // closed and the caller gets false.
        if (!phoneSession_ || sessionId != phoneSessionId_) return false;
        phone = std::move(phoneSession_);
        phoneSessionId_.clear();
        phone->SessionClosed();
    }
    return true;
}

// Works in steps so that the new phone session starts without lock_ held. closedId is filled
// before Init can raise, so the caller learns of the closed session even when the new one fails.
bool CCallCenterAgentTracker::UsePhoneSession(IACDAgentSession* session, const SessionRecord& record,
                                              std::u16string& closedId)
{
    closedId.clear();
    ComPtr<CCallCenterPhoneSessionCS> current;
    {
        std::lock_guard g(lock_);
        current = phoneSession_;
    }
    // The order of the tests matters: an open phone session, a session of another kind or a
    // missing listener must leave the current one untouched.
    if (current && current->IsOpen()) return false;
    if (!IsPhoneSessionType(record.type)) return false;
    auto [listener, keep] = Listener();
    if (!listener) return false;
    {
        std::lock_guard g(lock_);
        if (phoneSession_) {
            closedId = phoneSessionId_;
            ComPtr<CCallCenterPhoneSessionCS> old = std::move(phoneSession_);
            phoneSessionId_.clear();
            old->SessionClosed();
        }
    }
    auto phone = CCallCenterPhoneSessionCS::Make();
    phone->Init(PhoneSessionContext{ComPtr<IACDAgentSession>(session), ComPtr<IACDConnection>(listener->Connection()), record,
                                    repositoryUser_});
    // Stored only after Init succeeded; if it raised, phoneSession_ stays null and phoneSessionId_
    // empty.
    std::lock_guard g(lock_);
    phoneSession_ = std::move(phone);
    sessionRecord_ = record;
    sessionAvailable_ = record.available;
    phoneSessionId_ = record.id;
    return true;
}

void CCallCenterAgentTracker::RaisePhoneSessionAdded(const std::vector<ComPtr<CCallCenterAgentCS>>& clients)
{
    // Read afresh, since the phone session may have been closed since it was made; then there is
    // nothing to announce.
    ComPtr<CCallCenterPhoneSessionCS> phone = PhoneSession();
    if (!phone) return;
    for (const auto& c : clients) {
        Variant session;
        session.SetDispatch(static_cast<IDispatch*>(static_cast<ICallCenterPhoneSessionCS*>(phone.Get())));
        c->Events().RaiseInvoke(3, {session});
    }
}

HRESULT CCallCenterAgentTracker::OnSessionCreated(IACDAgentSession* pSession)
{
    if (!pSession) return E_INVALIDARG;
    return ComBoundary([&] {
        const SessionRecord record = ReadSession(pSession);
        std::u16string closed;
        bool made = false;
        try {
            made = UsePhoneSession(pSession, record, closed);
        } catch (const ComError&) {
            // No phone session for it; the picture still learns of the session.
            if (auto [l, keep] = Listener(); l) {
                if (!closed.empty()) l->AgentSessionClosed(login_, closed);
                l->AgentSessionCreated(login_, record);
            }
            throw;
        }
        std::vector<ComPtr<CCallCenterAgentCS>> clients;
        {
            std::lock_guard g(lock_);
            clients = Clients();
        }
        // The closing goes out before the adding. If phone session A is no longer open and B
        // arrives, desktops get event 4 with A's id and then event 3 with B's object; if A is
        // still open, they get neither.
        if (!closed.empty())
            for (const auto& c : clients) c->Events().RaiseInvoke(4, {Variant(Bstr(closed))});
        if (made) RaisePhoneSessionAdded(clients);
        if (auto [l, keep] = Listener(); l) {
            if (!closed.empty()) l->AgentSessionClosed(login_, closed);
            l->AgentSessionCreated(login_, record);
        }
    });
}

HRESULT CCallCenterAgentTracker::OnSessionClosed(const Bstr& bstrSessionID)
{
    return ComBoundary([&] {
        const std::u16string id(bstrSessionID.View());
        // Desktops hear only of the phone session's end, while the listener is told about every
        // session id that closes.
        if (ClosePhoneSession(id)) {
            std::vector<ComPtr<CCallCenterAgentCS>> clients;
            {
                std::lock_guard g(lock_);
                clients = Clients();
            }
            for (const auto& c : clients) c->Events().RaiseInvoke(4, {Variant(Bstr(id))});
        }
        if (auto [l, keep] = Listener(); l) l->AgentSessionClosed(login_, id);
    });
}

HRESULT CCallCenterAgentTracker::OnSessionAvailabilityChanged(IACDAgentSession* pSession, VARIANT_BOOL bAvailable)
{
    if (!pSession) return E_INVALIDARG;
    return ComBoundary([&] {
        {
            std::lock_guard g(lock_);
            // Compares COM identity, not pointers, as one object can be reached through different
            // interface pointers.
            if (phoneSession_ && Platform::IsSameObject(phoneSession_->AgentSession(), pSession))
                sessionAvailable_ = bAvailable != VARIANT_FALSE;
        }
        if (auto [l, keep] = Listener(); l) l->AgentSessionAvailability(login_, SessionId(pSession), bAvailable != VARIANT_FALSE);
    });
}

HRESULT CCallCenterAgentTracker::OnAgentSessionAddressChanged(IACDAgentSession* pSession, const Bstr& bstrAddress)
{
    if (!pSession) return E_INVALIDARG;
    return ComBoundary([&] {
        if (auto [l, keep] = Listener(); l) l->AgentSessionAddress(login_, SessionId(pSession), std::u16string(bstrAddress.View()));
    });
}

HRESULT CCallCenterAgentTracker::OnQueueAdded(IACDQueue* pQueue)
{
    if (!pQueue) return E_INVALIDARG;
    return ComBoundary([&] {
        Bstr id;
        CheckComResult(pQueue->get_QueueID(&id));
        {
            std::lock_guard g(lock_);
            // A queue reported twice stays one entry in the set, though the listener is told both
            // times.
            queues_.insert(std::u16string(id.View()));
        }
        if (auto [l, keep] = Listener(); l) l->AgentJoinedQueue(login_, std::u16string(id.View()));
    });
}

HRESULT CCallCenterAgentTracker::OnQueueRemoved(const Bstr& bstrQueueID)
{
    return ComBoundary([&] {
        {
            std::lock_guard g(lock_);
            // Erasing an id that is not in the set does nothing, and the listener is still told.
            queues_.erase(std::u16string(bstrQueueID.View()));
        }
        if (auto [l, keep] = Listener(); l) l->AgentLeftQueue(login_, std::u16string(bstrQueueID.View()));
    });
}

// The tracker keeps neither type nor role, so both notifications succeed without any effect.
HRESULT CCallCenterAgentTracker::OnAgentTypeChanged(ACDAgentType) { return S_OK; }
HRESULT CCallCenterAgentTracker::OnAgentRoleChanged(ACDAgentRole) { return S_OK; }

} // namespace KELvo::Acd::Desk
