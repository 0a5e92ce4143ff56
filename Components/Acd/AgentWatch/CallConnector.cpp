/*
 * Joins callers' calls to an agent's line, or offers them to her by a call from the connector
 * line, and passes her line's events on to the line handler. In a headset session the ring and
 * busy events are first judged against the headset call that holds the line, and its loss starts a
 * timed call-back. Calls are moved to the line under the line handler's lock, while reminderLock_
 * guards the call-back timer, the login watcher and the counted owner. After Detach, LiveOwner
 * gives null, and work that needs the agent's line raises E_FAIL.
 */
#include "Components/Acd/AgentWatch/CallConnector.h"

#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/LoginCallWatcher.h"
#include "Components/Acd/AgentWatch/OfferWatcher.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Acd/AgentWatch/MonitorSettings.h"
#include "Components/Acd/AgentWatch/SessionHandler.h"

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// The owner is kept twice: owner_ is a plain pointer, ownerReference_ is counted. As the handler
// also holds the connector, the two keep each other alive until Detach drops the counted
// reference.
CCallConnector::CCallConnector(CConnectorSetup setup, CAgentSessionHandler* owner)
    : setup_(std::move(setup)), owner_(owner), ownerReference_(owner)
{
}

// The reference is copied under the lock, so a Detach on another thread cannot release the handler
// between the read and the caller's use of it. Callers keep the result in a local for as long as
// they use the owner or its line.
ComPtr<CAgentSessionHandler> CCallConnector::LiveOwner()
{
    std::lock_guard g(reminderLock_);
    return ownerReference_;
}

CCallConnector::~CCallConnector() = default;

void CCallConnector::SetLineHandler(Platform::ComPtr<CAgentLineHandler> handler) { lineHandler_ = std::move(handler); }

HRESULT CCallConnector::OnShutdown() { return lineHandler_ ? lineHandler_->OnShutdown() : Platform::S_OK; }

HRESULT CCallConnector::OnRingModeChanged(std::int32_t mode)
{
    if (!lineHandler_)
        return Platform::S_OK;
    // A headset line rings while the headset call holds it when a call is offered into the
    // headset; the agent is not alerted by her phone then.
    if (Headset() && mode != 0) {
        // Mode 0 does not come here and goes to the line handler even while the line is busy, so
        // the end of ringing is not held back. With the headset call up, mode 1 is swallowed and a
        // following mode 0 is forwarded.
        const ComPtr<CAgentSessionHandler> owner = LiveOwner();
        if (!owner)
            return Platform::S_OK;
        Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
        // Without a line busy stays false, and the ring is passed on as for a phone session.
        if (owner->Line()) {
            const HRESULT hr = owner->Line()->get_IsBusy(&busy);
            if (Platform::FAILED(hr))
                return hr;
        }
        if (busy != Platform::VARIANT_FALSE)
            return Platform::S_OK;
    }
    return lineHandler_->OnRingModeChanged(mode);
}

HRESULT CCallConnector::OnIsBusyChanged(Platform::VARIANT_BOOL busy)
{
    if (!Headset())
        return lineHandler_ ? lineHandler_->OnIsBusyChanged(busy) : Platform::S_OK;
    // A headset line that turns busy needs no action, and neither change reaches the line handler.
    // Only the change to idle counts, as it means that the headset call has gone.
    if (busy != Platform::VARIANT_FALSE)
        return Platform::S_OK;
    const ComPtr<CAgentSessionHandler> owner = LiveOwner();
    if (!owner)
        return Platform::S_OK;
    return Guarded([&] { HeadsetLost(*owner); });
}

HRESULT CCallConnector::OnInitSwitchboardLine(std::int32_t mode, SwitchboardLineState state, Platform::VARIANT_BOOL busy,
                                              Platform::VARIANT_BOOL dnd)
{
    // For a headset the initial state is replayed as a ring change followed by a busy change. A
    // line that is idle at this point therefore runs HeadsetLost at once, and the agent starts out
    // unavailable with a call-back scheduled if one is configured.
    if (!Headset())
        return lineHandler_ ? lineHandler_->OnInitSwitchboardLine(mode, state, busy, dnd) : Platform::S_OK;
    const HRESULT hr = OnRingModeChanged(mode);
    if (Platform::FAILED(hr))
        return hr;
    return OnIsBusyChanged(busy);
}

HRESULT CCallConnector::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    return lineHandler_ ? lineHandler_->OnCallCreated(call, info) : Platform::S_OK;
}

HRESULT CCallConnector::OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t operations)
{
    // A failing drop is remembered rather than returned at once, so that the line handler still
    // sees the state change. If both fail, the drop's error is the one reported.
    HRESULT dropped = Platform::S_OK;
    if (Headset() && call && (state & CCR_STATE_DISCONNECTED_))
        dropped = Guarded([&] { DropAfterTone(call); });
    const HRESULT hr = lineHandler_ ? lineHandler_->OnCallStateChanged(call, state, operations) : Platform::S_OK;
    return Platform::FAILED(dropped) ? dropped : hr;
}

namespace {

// The agent's side of a finished call, dropped once she has heard the far end go.
class CDropCall final : public CTask {
public:
    explicit CDropCall(ComPtr<ISwitchboardCall> call) : call_(std::move(call)) {}
    // The result of Disconnect is ignored, as there is no caller left on the timer to report it
    // to. The counted call_ keeps the call object valid until then.
    void Run() override { call_->Disconnect(CCR_DISCONNECT_NORMAL); }

private:
    ComPtr<ISwitchboardCall> call_;
};

// Runs the call-back from the module's timer. Its counted reference keeps the connector alive
// while the timer is pending, even if the session ends first; Remind then finds detached_ set and
// does nothing.
class CReminder final : public CTask {
public:
    explicit CReminder(ComPtr<CCallConnector> connector) : connector_(std::move(connector)) {}
    void Run() override
    {
        try {
            connector_->Remind();
        } catch (const ComError&) {
            // The agent stays unavailable; her next headset call makes her available again.
        }
    }

private:
    ComPtr<CCallConnector> connector_;
};

} // namespace

void CCallConnector::DropAfterTone(ISwitchboardCall* call)
{
    const std::uint32_t ms = MonitorSettings().garnitureDisconnectionToneTime;
    // With a tone time of 0 the call is dropped on this thread and a failure is raised to
    // OnCallStateChanged. Otherwise the drop waits ms milliseconds on the module's timer and its
    // failure is not reported.
    if (ms == 0) {
        CheckComResult(call->Disconnect(CCR_DISCONNECT_NORMAL));
        return;
    }
    SetModuleTimer(ms, std::make_unique<CDropCall>(ComPtr<ISwitchboardCall>(call)), true);
}

// The headset call is gone: the agent is out of distribution, her line is cleared, and she
// is called back; losing it again before the call-back ends her session.
void CCallConnector::HeadsetLost(CAgentSessionHandler& owner)
{
    owner.Reports().Available(false);
    ComPtr<ISwitchboardCalls> calls;
    // A line that cannot list its calls does not stop the handling, and neither does a call that
    // refuses to disconnect. A missing line or a failing count still raises and leaves the steps
    // below undone.
    if (Platform::SUCCEEDED(AgentLine()->get_Calls(calls.Put())))
        for (auto& call : CallsOf(calls.Get()))
            call->Disconnect(CCR_DISCONNECT_NORMAL);
    bool hungUpOnReminder = false;
    {
        std::lock_guard g(reminderLock_);
        if (detached_)
            return;
        // A timer that is still set means the agent lost the headset again before being called
        // back. With a timeout of 5000, a first loss sets the timer; a second one 3000 ms later
        // finds it, kills it and closes the session. Once Remind has run, reminder_ is 0 and a
        // loss counts as a first one again.
        if (reminder_) {
            KillModuleTimer(std::exchange(reminder_, 0));
            hungUpOnReminder = true;
        }
    }
    // Close is called with reminderLock_ released: the mutex is not recursive, so a Detach reached
    // from Close on this thread would deadlock. For the same reason detached_ is tested again
    // before a new timer is set.
    if (hungUpOnReminder)
        CheckComResult(owner.Session()->Close());
    const std::uint32_t ms = MonitorSettings().reminderCallBackTimeout;
    if (ms == 0)
        return;
    // The timer is set and its id stored under one lock. Otherwise a Remind on another thread
    // could clear reminder_ before the id was written, and the stale id would make the next loss
    // look like a hang-up during the wait.
    std::lock_guard g(reminderLock_);
    if (!detached_)
        reminder_ = SetModuleTimer(ms, std::make_unique<CReminder>(ComPtr<CCallConnector>(this)), true);
}

void CCallConnector::Remind()
{
    ComPtr<CAgentSessionHandler> owner;
    {
        std::lock_guard g(reminderLock_);
        // The timer has fired, so its id is cleared before anything can fail. CallBackPending is
        // false from here on, even if the call-back cannot be placed.
        reminder_ = 0;
        if (detached_ || !ownerReference_)
            return;
        owner = ownerReference_;
    }
    const ComPtr<ISwitchboardPrivateLine> line = AgentLine();
    ComPtr<IVirtualPBX> pbx;
    CheckComResult(line->get_Parent(pbx.Put()));
    if (!pbx)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pSwitchboard");
    ComPtr<ISwitchboardLine> login;
    CheckComResult(pbx->FindLineByName(Bstr(u"ACDGarnitureLogin"), login.Put()));
    if (!login)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pLoginLine");
    Bstr address;
    CheckComResult(login->get_DialableAddress(&address));
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    ComPtr<ISwitchboardCall> call;
    CheckComResult(line->PlaceCall(address, &params, call.Put()));
    if (!call)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pCall");
    // The watcher is attached without reminderLock_ held; the lock covers only the store, which
    // replaces the watcher of an earlier call-back.
    auto watcher = CLoginCallWatcher::Make(std::move(call), owner->Session());
    watcher->Attach();
    std::lock_guard g(reminderLock_);
    loginWatcher_ = std::move(watcher);
}

ComPtr<CLoginCallWatcher> CCallConnector::LoginWatcher()
{
    std::lock_guard g(reminderLock_);
    return loginWatcher_;
}

bool CCallConnector::CallBackPending()
{
    std::lock_guard g(reminderLock_);
    return reminder_ != 0;
}

// Ends the connector's part in the session and breaks the reference cycle with the handler.
// Setting detached_ in the same locked step that kills the timer keeps HeadsetLost from setting a
// new one afterwards.
void CCallConnector::Detach() noexcept
{
    ComPtr<CLoginCallWatcher> watcher;
    ComPtr<CAgentSessionHandler> owner; // let go outside the lock
    {
        std::lock_guard g(reminderLock_);
        detached_ = true;
        KillModuleTimer(std::exchange(reminder_, 0));
        watcher = std::move(loginWatcher_);
        owner = std::move(ownerReference_);
    }
}

namespace {

ComPtr<ISwitchboardCall> SwitchboardCallOf(Platform::IDispatch* call)
{
    return Query<ISwitchboardCall>(static_cast<Platform::IUnknown*>(call));
}

} // namespace

// Gives a counted line, so that the caller can use it after the local owner reference is gone. It
// raises instead of returning null, so callers need no check but must run where a ComError is
// caught.
ComPtr<ISwitchboardPrivateLine> CCallConnector::AgentLine()
{
    // Once the session has ended there is no agent's line to act on.
    const ComPtr<CAgentSessionHandler> owner = LiveOwner();
    ISwitchboardPrivateLine* line = owner ? owner->Line() : nullptr;
    if (!line)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pLine");
    return ComPtr<ISwitchboardPrivateLine>(line);
}

// Goes by the number of calls the line handler knows, not by the line's busy flag: a headset line
// is busy with the headset call while the agent is still free. Without a line handler she counts
// as free.
bool CCallConnector::AgentFree() { return !lineHandler_ || lineHandler_->CallCount() == 0; }

ComPtr<ISwitchboardCall> CCallConnector::Take(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCall> taken;
    CheckComResult(AgentLine()->TakeCall(call, Bstr(u""), taken.Put()));
    return taken;
}

ComPtr<ISwitchboardCall> CCallConnector::TakeIntoHeadset(ISwitchboardCall* call)
{
    // The line has to be busy before the call is moved, because that is the sign that the headset
    // call is still up. Unlike Take, this also raises when no joined call comes back.
    Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
    CheckComResult(AgentLine()->get_IsBusy(&busy));
    if (busy != Platform::VARIANT_TRUE)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - vbBusy==VARIANT_TRUE");
    ComPtr<ISwitchboardCall> taken = Take(call);
    if (!taken)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - *ppCall");
    return taken;
}

void CCallConnector::Beep(ISwitchboardCall* taken, std::uint32_t ms)
{
    if (ms == 0)
        return;
    // The tone is generated on the other party's call of the hub, not on the taken call itself;
    // without such a party there is no beep.
    if (ComPtr<ISwitchboardCall> peer = ConnectorPeerOf(taken))
        CheckComResult(peer->GenerateStandardTone(0, SGN_STDTONE_BEEP, static_cast<std::int32_t>(ms)));
}

// Connect: a phone agent takes the call while her line is free; a headset agent while her
// headset call holds the line, with a beep unless the caller came through the connector.
ConnectionResult CCallConnector::ConnectNow(ISwitchboardCall* call)
{
    Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
    CheckComResult(AgentLine()->get_IsBusy(&busy));
    const bool lineBusy = busy != Platform::VARIANT_FALSE;
    // Both kinds need a call count of 0, but they read the busy flag in opposite ways. With no
    // calls, an idle line connects a phone agent and reports a headset agent busy; a busy line
    // does the reverse.
    if (!AgentFree())
        return ConnectionResult_NotConnectedBusy;
    if (setup_.kind == HandlerKind::Phone) {
        if (lineBusy)
            return ConnectionResult_NotConnectedBusy;
        Take(call);
        return ConnectionResult_Connected;
    }
    if (!lineBusy)
        return ConnectionResult_NotConnectedBusy;
    // The caller's line is looked up before the move, since taking the call can change which calls
    // share its hub. If it is the connector line the beep is left out.
    ComPtr<ISwitchboardLine> peerLine;
    if (ComPtr<ISwitchboardCall> peer = ConnectorPeerOf(call))
        peerLine = ParentOf(peer.Get());
    ComPtr<ISwitchboardCall> taken = TakeIntoHeadset(call);
    if (!Platform::IsSameObject(peerLine.Get(), setup_.connectorLine.Get()))
        Beep(taken.Get(), MonitorSettings().beepToneDurationConsultative);
    return ConnectionResult_Connected;
}

// A call for an agent who already has calls: waiting at her line as a further call, or
// joined to it at once.
void CCallConnector::ApplyBusyScenario(ISwitchboardCall* call, BusyProcessingScenario scenario)
{
    // Every scenario other than PutOnHold joins the call at once, so callers must sort out
    // DoNotConnect before they come here.
    if (scenario == BusyProcessingScenario_PutOnHold) {
        Bstr address;
        CheckComResult(AgentLine()->get_DialableAddress(&address));
        CheckComResult(call->BlindTransfer(address, 0));
    } else {
        Take(call);
    }
}

void CCallConnector::Offer(ISwitchboardCall* customer, IACDDistribution* distribution, const Bstr& callData)
{
    const ComPtr<CAgentSessionHandler> owner = LiveOwner();
    if (!owner)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - m_pOwner");
    const CNoAnswerSettings rules = NoAnswerRules(distribution, owner->Settings());

    // The agent sees who calls: the customer's connected party, else the number of the
    // customer's own party.
    Bstr callingId;
    CheckComResult(customer->get_PartyID(SwitchboardPartyType_Connected, &callingId));
    if (callingId.View().empty())
        if (ComPtr<ISwitchboardCall> peer = ConnectorPeerOf(customer))
            CheckComResult(peer->get_PartyID(SwitchboardPartyType_This, &callingId));
    Bstr callingName;
    if (rules.displayName)
        callingName = *rules.displayName;
    else
        CheckComResult(customer->get_PartyIDName(SwitchboardPartyType_Connected, &callingName));

    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    // A null calling number is replaced by an empty string, so the offer call never carries a null
    // one.
    params.strCallingID = callingId.IsNull() ? Bstr(u"") : callingId;
    params.strCallingIDName = callingName;
    params.strData = callData;
    params.lNoAnswerTimeout = rules.timeout;

    Bstr address;
    CheckComResult(AgentLine()->get_DialableAddress(&address));
    // The offer is placed from the connector line to the agent's address. Query raises if that
    // line is missing or is not a private line, so the offer fails before any call is placed.
    ComPtr<ISwitchboardPrivateLine> from = Query<ISwitchboardPrivateLine>(setup_.connectorLine.Get());
    ComPtr<ISwitchboardCall> offer;
    CheckComResult(from->PlaceCall(address, &params, offer.Put()));
    if (!offer)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pCall");
    // The offer's outcome is not awaited here. The watcher gets counted references to the
    // connector, both calls and the distribution, and the same no-answer timeout that was given to
    // the call.
    COfferWatcher::Make(Headset())->Start({ComPtr<CCallConnector>(this), offer, ComPtr<IACDDistribution>(distribution),
                                           ComPtr<ISwitchboardCall>(customer), rules.timeout, rules.changeStatus});
}

void CCallConnector::HeadsetOfferEnded(ISwitchboardCall* offer, ISwitchboardCall* customer,
                                       IACDDistribution* distribution, bool& taken)
{
    Bstr data;
    CheckComResult(offer->get_Data(&data));
    // The caller's flag makes repeated end events harmless: once taken is true, the customer's
    // call is not moved a second time. An offer whose data lacks the marker was not answered by
    // the agent and leaves the customer's call alone.
    if (taken || data.View().find(u"ConnectSessionFlag") == std::u16string_view::npos)
        return;
    {
        auto g = LineLock();
        ComPtr<ISwitchboardCall> joined = TakeIntoHeadset(customer);
        Beep(joined.Get(), MonitorSettings().beepToneDuration);
        taken = true;
    }
    if (lineHandler_)
        lineHandler_->ConnectedDistribution(distribution);
}

std::unique_lock<std::recursive_mutex> CCallConnector::LineLock()
{
    // Without a line handler the returned lock is empty and holds nothing. The mutex is recursive,
    // so line events that arrive on the same thread during a move can take it again.
    return lineHandler_ ? std::unique_lock(lineHandler_->Lock()) : std::unique_lock<std::recursive_mutex>();
}

HRESULT CCallConnector::OnLine(Platform::IDispatch* call, const void* result,
                               const std::function<void(ISwitchboardCall*)>& body)
{
    // The result pointer is only tested here; the body writes through its own typed copy. If the
    // body raises first, the caller's result stays unwritten and only the HRESULT tells of the
    // failure.
    if (!call || !result)
        return Platform::E_INVALIDARG;
    return Guarded([&] {
        ComPtr<ISwitchboardCall> customer = SwitchboardCallOf(call);
        auto g = LineLock();
        body(customer.Get());
    });
}

HRESULT CCallConnector::Connect(Platform::IDispatch* call, ConnectionResult* result)
{
    return OnLine(call, result, [&](ISwitchboardCall* customer) { *result = ConnectNow(customer); });
}

HRESULT CCallConnector::Connect2(Platform::IDispatch* call, BusyProcessingScenario scenario, ConnectionResult* result)
{
    return OnLine(call, result, [&](ISwitchboardCall* customer) {
        // Only the call count decides here; the line's busy flag is not read, and a headset call
        // gets no beep.
        if (AgentFree()) {
            Take(customer);
            *result = ConnectionResult_Connected;
        } else if (scenario == BusyProcessingScenario_DoNotConnect) {
            *result = ConnectionResult_NotConnectedBusy;
        } else {
            ApplyBusyScenario(customer, scenario);
            *result = ConnectionResult_Connected;
        }
    });
}

HRESULT CCallConnector::ConnectDistribution(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                            const Platform::Bstr& callData, ConnectionResult* result)
{
    if (!call || !result || !distribution)
        return Platform::E_INVALIDARG;
    // Phone agents, and headset agents without auto-answer, are offered the call. InProgress is
    // written before the offer is placed, so it is also there when the offer fails, and the
    // HRESULT has to be checked first.
    if (setup_.kind == HandlerKind::Phone || !autoAnswer_) {
        *result = ConnectionResult_InProgress;
        return Guarded([&] {
            ComPtr<ISwitchboardCall> customer = SwitchboardCallOf(call);
            ComPtr<IACDDistribution> assigned =
                Query<IACDDistribution>(static_cast<Platform::IUnknown*>(distribution));
            Offer(customer.Get(), assigned.Get(), callData);
        });
    }
    // A headset agent in auto-answer mode gets the call at once; her calls are tied to the
    // distribution for a second.
    return Guarded([&] {
        // Both interfaces are obtained before the call is moved, so an unsuitable distribution
        // object fails the operation while the customer's call is still where it was.
        ComPtr<IACDDistribution> assigned = Query<IACDDistribution>(static_cast<Platform::IUnknown*>(distribution));
        ComPtr<ISwitchboardCall> customer = SwitchboardCallOf(call);
        {
            auto g = LineLock();
            *result = ConnectNow(customer.Get());
        }
        if (lineHandler_)
            lineHandler_->ConnectedDistribution(assigned.Get());
    });
}

HRESULT CCallConnector::ConnectDistribution2(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                             const Platform::Bstr& callData, BusyProcessingScenario scenario,
                                             ConnectionResult* result)
{
    // Tested ahead of OnLine, whose body can already move the call; the same test in
    // ConnectDistribution would come too late to prevent that. Null call and result pointers are
    // caught by OnLine.
    if (!distribution)
        return Platform::E_INVALIDARG;
    const HRESULT hr = OnLine(call, result, [&](ISwitchboardCall* customer) {
        if (scenario == BusyProcessingScenario_DoNotConnect) {
            *result = ConnectionResult_NotConnectedBusy;
        } else if (!AgentFree()) {
            ApplyBusyScenario(customer, scenario);
            *result = ConnectionResult_Connected;
        }
    });
    if (Platform::FAILED(hr))
        return hr;
    // What the distribution's connection writes is what the caller sees.
    return ConnectDistribution(call, distribution, callData, result);
}

} // namespace KELvo::Acd
