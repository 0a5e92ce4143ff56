// The wait-on-hold block (the caller on hold with a treatment for a time, then off hold
// until connected or gone) and the no-ring agent session block (binds the agent's standing
// call to a "Garniture" agent session and holds it until her side leaves). Every wait ends
// on the session's stop event and runs on the module's clock.
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"

namespace KELvo::Acd::Blocks {

namespace {
// All bits set, the largest count a wait can be given. A "Timeout" parameter of -1 casts to this
// same value, so the hold phase then waits as the unlimited waits do.
constexpr std::uint32_t kForever = 0xFFFFFFFFu;
// Bounds the wait for the session's initialisation report; when it runs out the run simply goes
// on.
constexpr std::uint32_t kInitialisationWait = 1000;
// Stands only when "Treatment" holds something that does not convert to a number, such as "abc".
// An absent or empty parameter gives 0 instead.
constexpr std::int32_t kTreatmentMusic = 4;
} // namespace

// The stop event, through waker_, and the call's state, through Event, both signal the one wake_.
// The waker is built from wake_, so wake_ must stay declared before it in the class.
CWaitOnHoldRun::CWaitOnHoldRun(CWaitOnHold* block)
    : CWorkingObject(block), wake_(std::make_shared<CallStateWait>()), waker_(CEventWaker::Make(wake_))
{
}

HRESULT CWaitOnHoldRun::Event(Tel::TAPI_EVENT type, Platform::IDispatch* event)
{
    return Platform::ComBoundary([&] {
        Tel::CALL_STATE state = Tel::CS_IDLE;
        // Other states, hold among them, leave the wait untouched.
        if (StateOfEvent(type, event, state) && (state == Tel::CS_CONNECTED || state == Tel::CS_DISCONNECTED))
            wake_->SignalState(state);
        return Platform::S_OK;
    });
}

// Two waits on the same wake_: first the time on hold, which only the stop event can cut short,
// then the time off hold, which a call event can end too. Each normal way out returns 0, so the
// result does not tell which one was taken.
std::int32_t CWaitOnHoldRun::Execute(IDispatchEx*, IDispatchEx* context, IDispatchEx* params, IEventObject* stop)
{
    // Working objects are pooled, so a signal from an earlier run may still be set and would end
    // the first wait at once. It must come before the stop event is advised, or a stop arriving
    // early would be wiped out.
    wake_->Reset();
    ComPtr<ITAPIContext> tapi = GetTAPIContext(context);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(tapi.Get());
    Subscription stopped, events;
    stopped.Advise(stop, IEventObjectNotification::iid, waker_.Get());
    Tel::CALL_STATE state = Tel::CS_IDLE;
    Check(call->get_CallState(&state));
    std::int32_t treatment = kTreatmentMusic;
    {
        Variant value;
        const HRESULT hr = FetchParam(params, u"Treatment", value);
        // A failed read ends the run without error information.
        if (Platform::FAILED(hr) && hr != Platform::DISP_E_UNKNOWNNAME) throw ComError(hr);
        Variant number;
        // Empty gives 0, the text "2" gives 2, and a value that cannot be converted keeps the
        // music default of 4.
        if (value.IsEmpty())
            treatment = 0;
        else if (Platform::SUCCEEDED(Platform::ChangeType(number, value, Platform::VT_I4)))
            treatment = number.I4();
    }
    std::int32_t timeout = 0;
    Check(ReadInt32Param(params, u"Timeout", timeout));
    // Set before Hold, so that the treatment is already chosen when the hold begins.
    Check(call->put_CallInfoLong(Tel::CIL_CALLTREATMENT, treatment));
    ComPtr<Tel::ITBasicCallControl> control;
    Check(call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
    // A call already on hold is not held again. A refused Hold ends the run quietly with 0, where
    // a failed Check raises.
    if (state != Tel::CS_HOLD && Platform::FAILED(control->Hold(Platform::VARIANT_TRUE))) return 0;
    if (wake_->Wait(static_cast<std::uint32_t>(timeout)) != CallStateWait::Woken::TimedOut) return 0;
    // Advised before the hold is released, so that a connect or disconnect reported during the
    // release is not missed.
    events.Advise(tapi.Get(), Tel::ITTAPIEventNotification::iid, static_cast<Tel::ITTAPIEventNotification*>(this));
    if (Platform::FAILED(control->Hold(Platform::VARIANT_FALSE))) return 0;
    // No Reset stands between the two waits, so a stop that arrived after the first one ran out is
    // not discarded.
    wake_->Wait(kForever);
    return 0;
}

// init_ is signalled by the session's own notification; end_ by the stop event or by the partner
// leaving. They are kept apart so that a late initialisation report cannot end the standing call.
CNoRingSessionStartRun::CNoRingSessionStartRun(CNoRingSessionStart* block)
    : CWorkingObject(block), init_(std::make_shared<CallStateWait>()), end_(std::make_shared<CallStateWait>()),
      endWaker_(CEventWaker::Make(end_))
{
}

HRESULT CNoRingSessionStartRun::OnInitializationFinished()
{
    init_->SignalWithoutState();
    return Platform::S_OK;
}

HRESULT CNoRingSessionStartRun::Event(Tel::TAPI_EVENT type, Platform::IDispatch* event)
{
    return Platform::ComBoundary([&] {
        if (type != Tel::TE_CALLHUB || !event) return Platform::S_OK;
        ComPtr<Tel::ITCallHubEvent> hubEvent;
        Check(event->QueryInterface(Tel::ITCallHubEvent::iid, hubEvent.PutVoid()));
        Tel::CALLHUB_EVENT kind{};
        Check(hubEvent->get_Event(&kind));
        if (kind != Tel::CHE_CALLLEAVE) return Platform::S_OK;
        ComPtr<Tel::ITCallInfo> left;
        Check(hubEvent->get_Call(left.Put()));
        ComPtr<Platform::IUnknown> identity;
        // COM gives one IUnknown pointer per object, whatever interface it is asked through, so
        // this pointer can be compared with the one Execute stored.
        if (left) Check(left->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
        std::lock_guard g(partnerLock_);
        // The test for null matters: with no partner recorded and no call in the event, two null
        // pointers would compare equal and end the session.
        if (identity && identity.Get() == partner_) end_->SignalWithoutState();
        return Platform::S_OK;
    });
}

std::int32_t CNoRingSessionStart::LoadConfig(IConfigObjectReader*)
{
    connection = OpenConnection();
    return 1;
}

std::int32_t CNoRingSessionStartRun::Execute(IDispatchEx*, IDispatchEx* context, IDispatchEx* params, IEventObject* stop)
{
    init_->Reset();
    end_->Reset();
    {
        // partner_ holds no reference, so an address left from an earlier run could by chance
        // equal that of a new call.
        std::lock_guard g(partnerLock_);
        partner_ = nullptr;
    }
    ComPtr<ITAPIContext> tapi = GetTAPIContext(context);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(tapi.Get());

    Variant given;
    const HRESULT read = FetchParam(params, u"AgentSession", given);
    if (read != Platform::DISP_E_UNKNOWNNAME) Check(read);
    ComPtr<IACDAgentSession> session;
    Variant object;
    // A value that is no object, or a null one, falls through to opening a session by "AgentID".
    // An object that is not an agent session fails the run instead.
    if (!given.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(object, given, Platform::VT_UNKNOWN)) &&
        object.Unknown()) {
        Check(object.Unknown()->QueryInterface(IACDAgentSession::iid, session.PutVoid()));
    } else {
        Bstr login;
        Check(ReadWideParam(params, u"AgentID", login));
        ComPtr<IACDAgent> agent;
        Check(TheBlock().connection->GetAgentByLoginName(login, agent.Put()));
        if (!agent) ThrowComError(Platform::E_POINTER);
        Check(agent->OpenAgentSession(Bstr(u"Garniture"), Bstr(), Platform::VARIANT_FALSE, session.Put()));
        if (!session) ThrowComError(Platform::E_POINTER);
        Subscription initialised;
        // Only a session opened here is subscribed to and waited for; one handed in by parameter
        // is used as it is.
        initialised.Advise(session.Get(), IACDSessionNotification::iid, static_cast<IACDSessionNotification*>(this));
        try {
            // Hands the new session back through the parameters. A ComError here is dropped, since
            // the run itself does not need the stored value.
            PutByName(params, Bstr(u"AgentSession"), Variant(static_cast<Platform::IDispatch*>(session.Get())));
        } catch (const ComError&) {
        }
        // The run goes on whether the distributor reported the initialisation or not.
        init_->Wait(kInitialisationWait);
    }

    ComPtr<ISwitchboardCall> switchboardCall = SwitchboardCallOf(call.Get(), "Assertion failed - pSwitchboardCall");

    ComPtr<Tel::IEnumCall> calls;
    std::int32_t count = 0;
    Check(tapi->EnumerateCalls(call.Get(), calls.Put(), &count));
    if (calls) {
        for (;;) {
            ComPtr<Tel::ITCallInfo> other;
            std::uint32_t fetched = 0;
            if (calls->Next(1, other.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
            // The agent's own call is in the enumeration too and must not become the partner.
            if (!other || SameObject(other.Get(), call.Get())) continue;
            Tel::CALL_STATE state = Tel::CS_IDLE;
            Check(other->get_CallState(&state));
            if (state == Tel::CS_DISCONNECTED) continue;
            ComPtr<Platform::IUnknown> identity;
            Check(other->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
            std::lock_guard g(partnerLock_);
            // With several live calls the last one enumerated wins. With none, partner_ stays null
            // and only the stop event ends the wait.
            partner_ = identity.Get();
        }
    }

    std::int32_t cookie = 0;
    Check(session->DoAction(Bstr(u"SetAgentCall"), Variant(static_cast<Platform::IDispatch*>(switchboardCall.Get())),
                            &cookie));
    Subscription stopped, hub;
    stopped.Advise(stop, IEventObjectNotification::iid, endWaker_.Get());
    hub.Advise(tapi.Get(), ICallHubEventNotification::iid, static_cast<ICallHubEventNotification*>(this));
    end_->Wait(kForever);
    ComPtr<Tel::ITBasicCallControl> control;
    Check(call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
    // Reached after a stop as well as after the partner has left: both ways the agent's call is
    // dropped.
    Check(control->Disconnect(Tel::DC_NORMAL));
    return 0;
}

} // namespace KELvo::Acd::Blocks
