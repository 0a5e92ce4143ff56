// The call monitor of a queued caller's call.
#include "Components/Acd/QueueBlocks/CallMonitor.h"

#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"
#include "Components/Crew/Crew.h"
#include "Platform/PropertySet/PropertySetText.h"

namespace KELvo::Acd {

namespace {

using ServiceBlocks::Check;
using Platform::Variant;

// The two group values are tested as bit masks. The connected value is used both ways: as a mask
// on a notified state and by equality on the state read from the call.
constexpr std::int32_t kDisconnectedGroup = 0x100;
constexpr std::int32_t kIdleGroup = 0x200;
constexpr std::int32_t kConnected = 0x40;

// Either group bit is enough. A state of 0x140 is gone because of its 0x100 bit, while 0x41 has
// neither 0x100 nor 0x200 and is not.
bool Gone(std::int32_t state) { return (state & kDisconnectedGroup) || (state & kIdleGroup); }

// The identifiers of "Connected with Internal" and "Connected with External", registered
// once per process on first need. The connection they were registered over is let go at
// once: the identifiers are all that is used, and a connection kept in a static would hold
// the distributor's engine open past the end of everything else.
struct ConnectedStates {
    std::int32_t internal = 0, external = 0;
};
const ConnectedStates& TheConnectedStates()
{
    static std::mutex lock;
    static bool registered = false;
    static ConnectedStates states;
    // Callers that arrive during the first registration wait here for the identifiers. Once
    // registered they do not change, so the reference may be read after the lock is released.
    std::lock_guard g(lock);
    if (!registered) {
        ComPtr<IACDConnection> opened = Blocks::OpenConnection();
        states.internal = Blocks::RegisterState(opened.Get(), u"Connected with Internal", ACDObjectsType_CustomerSession);
        states.external = Blocks::RegisterState(opened.Get(), u"Connected with External", ACDObjectsType_CustomerSession);
        // Set last: if the connection or either registration raises, the flag stays false and the
        // next caller tries again.
        registered = true;
    }
    return states;
}

// Replaces the first property of that name or appends a new one, so call data that already carries
// a session identifier gets the new one in its place and not a second entry.
void SetValue(Platform::PropertySet::Properties& set, std::u16string_view name, const std::u16string& value)
{
    for (auto& p : set)
        if (p.name == name) {
            p.value = Variant(Bstr(value));
            return;
        }
    set.emplace_back(std::u16string(name), Variant(Bstr(value)));
}

struct AbandonJob {
    // The job runs the module's code after the monitor has gone: the module stays loaded
    // until it ends (the lock goes last, after the session, which goes after the block).
    Platform::ServerLock moduleLock{ServiceBlocks::BlockModule()};
    ComPtr<IACDCustomerSession> session;
    ComPtr<IWorkingObjectPool> pool;
};

std::uint32_t RunAbandonJob(void* context)
{
    // Takes over the job that RunAfterAbandon released, so it is freed on every way out of this
    // function.
    std::unique_ptr<AbandonJob> job(static_cast<AbandonJob*>(context));
    try {
        // The block runs outside any scenario, so it gets one fresh bag that serves as service
        // context, session context and parameters alike, and a stop event created just for this
        // run.
        ComPtr<Platform::IDispatchEx> bag = ServiceBlocks::CreateContextObject();
        ComPtr<IEventObject> stop = ServiceBlocks::CreateEventObject();
        ComPtr<IServiceBlock> block = ServiceBlocks::TakeServiceBlock(job->pool.Get());
        try {
            // A bag that refuses the item does not stop the run; the block is then run without the
            // caller's session in its context.
            ServiceBlocks::PutByName(bag.Get(), Bstr(u"ACDQueueItem"),
                                     Variant(static_cast<Platform::IDispatch*>(job->session.Get())));
        } catch (const ComError&) {
        }
        block->Run(bag.Get(), bag.Get(), bag.Get(), stop.Get());
    } catch (const ComError&) {
        // Nobody is left to tell: the caller has gone and the session is closed.
    }
    return 0;
}

} // namespace


// The monitor's code belongs to the module, which therefore has to stay loaded for as long as a
// monitor exists.
CACDCallMonitor::CACDCallMonitor() : moduleLock_(ServiceBlocks::BlockModule()) {}
CACDCallMonitor::~CACDCallMonitor() = default;

HRESULT CreateCallMonitor(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CACDCallMonitor::CreateInstance(outer, riid, ppv);
}

ComPtr<ISwitchboardCall> CACDCallMonitor::GetPartyCall(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCallHub> hub;
    // A call without a hub has no partner, which is an ordinary answer and not an error. Failures
    // after this point are raised.
    if (Platform::FAILED(call->get_CallHub(hub.Put())) || !hub) return nullptr;
    ComPtr<ISwitchboardCalls> calls;
    Check(hub->get_Calls(calls.Put()));
    std::int32_t count = 0;
    Check(calls->get_Count(&count));
    // A hub of one holds just the call itself.
    if (count <= 1) return nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ISwitchboardCall> other;
        Check(calls->get_Item(i, other.Put()));
        // Compared by object identity, since the hub may hand out another interface pointer for
        // the same call. With the calls A, B and C in the hub and A asked for, B is returned.
        if (other && !ServiceBlocks::SameObject(other.Get(), call)) return other;
    }
    return nullptr;
}

// Sets the monitor up for one call and session without subscribing to anything; StartMonitoring
// must follow. Clearing stopped_ and connected_ is what lets a monitor be started again after a
// stop.
void CACDCallMonitor::Initialise(ISwitchboardCall* call, IACDCustomerSession* session, IWorkingObjectPool* afterAbandon,
                                 std::int32_t endState)
{
    std::lock_guard g(lock_);
    endState_ = endState;
    call_ = ComPtr<ISwitchboardCall>(call);
    afterAbandon_ = ComPtr<IWorkingObjectPool>(afterAbandon);
    stopped_ = false;
    connected_ = false;
    ComPtr<IACDSessionManager> manager;
    Check(session->QueryInterface(IACDSessionManager::iid, manager.PutVoid()));
    // manager_ and session_ are two interfaces of the same customer session. A set manager_ also
    // tells StopLocked that there is something to stop.
    manager_ = manager;
    session_ = ComPtr<IACDSession>(static_cast<IACDSession*>(session));
    Bstr thisId;
    // The caller's number is extra information: if it cannot be read or put, monitoring goes on
    // without it.
    if (Platform::SUCCEEDED(call->get_PartyID(SwitchboardPartyType_This, &thisId))) {
        Variant value{Bstr(thisId)};
        session->put_Property(Bstr(u"ThisID"), &value);
    }
}

// Expects Initialise to have set the call and the session. Returns with both subscriptions made,
// or raises.
void CACDCallMonitor::StartMonitoring()
{
    Bstr data;
    Check(call_->get_Data(&data));
    Platform::PropertySet::Properties set = Platform::PropertySet::LoadText(data);
    Bstr id;
    Check(session_->get_SessionID(&id));
    // Leaves the session's identifier in the call's own data, where the queue entry block later
    // finds it and knows that this caller already has a session and a monitor.
    SetValue(set, u"CustomerSessionID", std::u16string(id.View()));
    SetValue(set, u"ACDCallType", u"Inbound");
    Check(call_->put_Data(Bstr(Platform::PropertySet::SaveText(set))));

    try {
        std::lock_guard g(lock_);
        // Both subscriptions are made before the call's state is read. A caller who hangs up in
        // between is then either notified or seen by the check below; with the reading first, a
        // hang-up just after it would go unnoticed.
        handlerSubscription_.Advise(session_.Get(), IACDSessionHandlerNotification::iid,
                                    static_cast<IACDSessionHandlerNotification*>(this));
        ComPtr<ISwitchboardLine> line;
        Check(call_->get_Parent(line.Put()));
        lineSubscription_.Advise(line.Get(), ISwitchboardLinePrivateEventNotification::iid,
                                 static_cast<ISwitchboardLinePrivateEventNotification*>(this));
        CCR_STATE state{};
        Check(call_->get_State(&state));
        Bstr guid, lineName;
        Check(call_->get_Guid(&guid));
        Check(line->get_Name(&lineName));
        // A call that is already over raises here, and the handler below then ends the session.
        if (Gone(state))
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - ((cs&CCR_STATE_DISCONNECTED_)==0) && "
                                                       "((cs&CCR_STATE_IDLE_)==0)");
        Variant g1{Bstr(guid)}, g2{Bstr(lineName)};
        session_->put_Property(Bstr(u"CallGUID"), &g1);
        session_->put_Property(Bstr(u"CallParentLine"), &g2);
    } catch (const ComError&) {
        // Takes back whichever subscriptions were made and closes the session. The result of the
        // stop is ignored so that the caller gets the first error.
        Stop();
        throw;
    }
}

HRESULT CACDCallMonitor::Start(ISwitchboardCall* pCall, std::int32_t lDisConnectedState, IACDCustomerSession* pSession)
{
    return Platform::ComBoundary([&] {
        if (!pCall || !pSession) ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - pCall && pSession");
        // Ends the session of an earlier start before its members are overwritten. On a new
        // monitor there is no manager yet and the stop does nothing.
        Check(Stop());
        // No pool is passed, so a monitor started this way never runs an after-abandon block.
        Initialise(pCall, pSession, nullptr, lDisConnectedState);
        StartMonitoring();
        return Platform::S_OK;
    });
}

HRESULT CACDCallMonitor::Stop()
{
    // Held across the stop: the notification that stops the monitor may drop the last
    // reference a subscription held.
    ComPtr<Platform::IUnknown> keep(static_cast<IACDCallMonitor*>(this));
    return Platform::ComBoundary([&] {
        // Filled under the lock and acted on after it is released; it stays null when the caller
        // was not abandoned or the monitor had stopped before.
        ComPtr<IACDCustomerSession> abandoned;
        {
            std::lock_guard g(lock_);
            StopLocked(abandoned);
        }
        if (abandoned) RunAfterAbandon(std::move(abandoned));
        return Platform::S_OK;
    });
}

void CACDCallMonitor::StopLocked(ComPtr<IACDCustomerSession>& abandoned)
{
    // A stop acts once: a later one (the deletion that follows a disconnection in one
    // notification) would call the distributor again on the closed session and, where it
    // answered S_OK, run the after-abandon block twice.
    if (!manager_ || stopped_) return;
    // Set before the distributor is called: should closing the session bring a notification back
    // on this thread, the recursive lock lets it in and the flag turns it away.
    stopped_ = true;
    // The answer is kept for the last line of this method: exactly S_OK is required there, so
    // another success code does not count as an abandoned caller.
    const HRESULT unavailable = manager_->SetAvailableForDistribution(Platform::VARIANT_FALSE);
    // The subscriptions go before the state is set and the session closed, as the monitor would
    // otherwise still be registered for the events of its own ending.
    lineSubscription_.Unadvise();
    handlerSubscription_.Unadvise();
    manager_->SetSessionState(endState_);
    ComPtr<IACDCustomerSession> customer;
    if (Platform::SUCCEEDED(session_->QueryInterface(IACDCustomerSession::iid, customer.PutVoid())) && customer) {
        // Made not restorable while it is still open, then closed. A failure of either is raised,
        // leaves abandoned empty and so keeps the after-abandon block from running.
        Check(customer->put_IsRestorable(Platform::VARIANT_FALSE));
        Check(customer->Close());
    }
    // Abandoned means that the distributor answered S_OK, the caller never reached an internal or
    // external line, and a block is configured. With connected_ true, a hang-up is the normal end
    // of a conversation.
    if (unavailable == Platform::S_OK && !connected_ && afterAbandon_ && customer) abandoned = customer;
}

void CACDCallMonitor::RunAfterAbandon(ComPtr<IACDCustomerSession> session)
{
    auto job = std::make_unique<AbandonJob>();
    job->pool = afterAbandon_;
    job->session = std::move(session);
    // The job changes hands only when it was queued. If queueing fails, the unique_ptr frees it,
    // and its references with it, and no block runs.
    if (Kelvo_QueueWorkItem(&RunAbandonJob, job.get())) job.release();
}

// Finds the connector by way of the distribution's agent session, which carries it as the property
// "CallConnector". Returns S_OK when the caller was handed over and S_FALSE when the call has no
// partner to hand over.
HRESULT CACDCallMonitor::Connect(Platform::IUnknown* pDistribution)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        if (!pDistribution) ThrowComError(Platform::E_INVALIDARG);
        ComPtr<IACDDistribution> distribution;
        Check(pDistribution->QueryInterface(IACDDistribution::iid, distribution.PutVoid()));
        ComPtr<IACDAgentSession> agent;
        Check(distribution->get_AgentSession(agent.Put()));
        if (!agent) ThrowComError(Platform::E_POINTER);
        Variant property;
        Check(agent->get_Property(Bstr(u"CallConnector"), &property));
        Variant object;
        Check(Platform::ChangeType(object, property, Platform::VT_UNKNOWN));
        if (!object.Unknown()) ThrowComError(Platform::E_POINTER);
        ComPtr<IACDCallConnector> connector;
        Check(object.Unknown()->QueryInterface(IACDCallConnector::iid, connector.PutVoid()));
        ComPtr<ISwitchboardCall> call;
        {
            // Just the pointer is copied under the lock. The connector and the call are used
            // without it, so a slow connection does not hold up the line's notifications.
            std::lock_guard g(lock_);
            call = call_;
        }
        if (!call) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<ISwitchboardCall> partner = GetPartyCall(call.Get());
        if (partner) {
            Bstr data;
            Check(call->get_Data(&data));
            ConnectionResult result{};
            // The connector gets the other call of the hub, together with the data of the
            // monitored call.
            Check(connector->ConnectDistribution(partner.Get(), distribution.Get(), data, &result));
            return Platform::S_OK;
        }
        CCR_STATE state{};
        // No partner and a call that is over means a missed ending, so the session is ended here.
        // A call that still lives without a partner is left alone.
        if (Platform::SUCCEEDED(call->get_State(&state)) && Gone(state)) Check(Stop());
        return Platform::S_FALSE;
    });
}

HRESULT CACDCallMonitor::OnStartConnection(IACDDistribution* pDistribution)
{
    const HRESULT hr = Connect(pDistribution);
    // The S_FALSE of Connect is no failure for the distributor and becomes S_OK; real failures are
    // passed on.
    return Platform::FAILED(hr) ? hr : Platform::S_OK;
}

// The subscription covers the whole line, so events of its other calls arrive too and are told
// apart here. False when either call is null.
bool CACDCallMonitor::IsMonitored(ISwitchboardCall* call)
{
    std::lock_guard g(lock_);
    return call && call_ && ServiceBlocks::SameObject(call, call_.Get());
}

// Takes no account of which call the event was about: it reads the state and the partner of the
// monitored call anew, so it can be run on any hint, and repeatedly.
void CACDCallMonitor::ConnectedCheck()
{
    ComPtr<ISwitchboardCall> call;
    {
        std::lock_guard g(lock_);
        call = call_;
    }
    if (!call) return;
    CCR_STATE state{};
    // A held call (0x41) is not talking to anybody.
    if (Platform::FAILED(call->get_State(&state)) || static_cast<std::int32_t>(state) != kConnected) return;
    ComPtr<ISwitchboardCall> partner = GetPartyCall(call.Get());
    if (!partner) return;
    ComPtr<ISwitchboardLine> line;
    SwitchboardLineKind kind{};
    if (Platform::FAILED(partner->get_Parent(line.Put())) || !line || Platform::FAILED(line->get_Kind(&kind))) return;
    // With a partner on another kind of line, such as one still being served by the system,
    // connected_ stays as it was, and a hang-up may still count as abandoned.
    if (kind != SwitchboardLineKind_Internal && kind != SwitchboardLineKind_External) return;
    // Set before the states are registered, which may raise: a caller who has reached somebody
    // must not be taken for abandoned because a registration failed.
    connected_ = true;
    const ConnectedStates& states = TheConnectedStates();
    ComPtr<IACDSessionManager> manager;
    {
        std::lock_guard g(lock_);
        manager = manager_;
    }
    if (manager) manager->SetSessionState(kind == SwitchboardLineKind_Internal ? states.internal : states.external);
}

HRESULT CACDCallMonitor::OnCallStateChanged(ISwitchboardCall* pCall, CCR_STATE state, std::int32_t)
{
    return Platform::ComBoundary([&] {
        // A disconnection matters for the monitored call alone. A connection of any call on the
        // line is worth a check, because ConnectedCheck looks at the monitored call itself. A
        // state of 0x41 passes the mask but is refused there by the comparison with 0x40.
        if ((static_cast<std::int32_t>(state) & kDisconnectedGroup) && IsMonitored(pCall))
            Check(Stop());
        else if (static_cast<std::int32_t>(state) & kConnected)
            ConnectedCheck();
        return Platform::S_OK;
    });
}

HRESULT CACDCallMonitor::OnCallDeleted(ISwitchboardCall* pCall, CCR_STATE state)
{
    return Platform::ComBoundary([&] {
        // With a null hub and an empty identifier this reports that the call has left its hub, and
        // no connected check follows from it.
        Check(OnCallHubChanged(pCall, nullptr, 0, Bstr(), Bstr()));
        Check(OnCallStateChanged(pCall, state, 0));
        // Covers a deletion whose state lacks the disconnected bit, for example 0x200. When the
        // line above has already stopped the monitor, this second stop returns without effect.
        if (IsMonitored(pCall)) Check(Stop());
        return Platform::S_OK;
    });
}

HRESULT CACDCallMonitor::OnCallHubChanged(ISwitchboardCall* pCall, ISwitchboardCallHub* hub, std::int32_t, const Bstr& id,
                                          const Bstr& name)
{
    return Platform::ComBoundary([&] {
        // A hub and an identifier in one event lead to two checks, which do no harm, as both set
        // the state that fits the present partner.
        if (hub) ConnectedCheck();
        return OnConnectedIDChanged(pCall, id, name);
    });
}

HRESULT CACDCallMonitor::OnConnectedIDChanged(ISwitchboardCall*, const Bstr& id, const Bstr&)
{
    return Platform::ComBoundary([&] {
        // An empty identifier names no new partner, so there is nothing to check.
        if (!id.View().empty()) ConnectedCheck();
        return Platform::S_OK;
    });
}

} // namespace KELvo::Acd
