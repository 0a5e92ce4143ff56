// The blocks that move calls between lines or bring new calls in, each new call with a
// session of its own: Park, UnPark, PickUp, PlaceCall, Conference, AddToConference, Finish
// and Transfer. A new session gets a stop event of its own, which the block fires when it
// gives up on that session or when its own session is stopped while it waits.
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"

namespace KELvo::CallControl {

namespace {

constexpr HRESULT kDestinationBusy = static_cast<HRESULT>(0x80040034);
constexpr HRESULT kDestinationUnavailable = static_cast<HRESULT>(0x80040036);
constexpr std::int32_t kBusyCause = 2;
constexpr std::uint32_t kCauseWaitMilliseconds = 5000;

Tel::CALL_STATE StateOf(Platform::IUnknown* call)
{
    ComPtr<Tel::ITCallInfo> info;
    Check(call->QueryInterface(Tel::ITCallInfo::iid, info.PutVoid()));
    Tel::CALL_STATE state = Tel::CS_IDLE;
    Check(info->get_CallState(&state));
    return state;
}

ComPtr<Tel::ITBasicCallControl> ControlOf(Platform::IUnknown* call)
{
    ComPtr<Tel::ITBasicCallControl> control;
    Check(call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
    return control;
}

// A parameter taken as text: missing reads as empty, anything else is converted.
Bstr TextParam(IDispatchEx* params, const char16_t* name)
{
    Variant value;
    Check(FetchParam(params, name, value));
    if (value.IsEmpty()) return Bstr(u"");
    Variant text;
    Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
    return text.Str();
}

// A call given as a parameter, through IUnknown; a null object cannot be one.
ComPtr<Tel::ITCallInfo> CallAsUnknown(const Variant& value)
{
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_UNKNOWN));
    if (!object.Unknown()) ThrowComError(Platform::E_INVALIDARG);
    ComPtr<Tel::ITCallInfo> call;
    Check(object.Unknown()->QueryInterface(Tel::ITCallInfo::iid, call.PutVoid()));
    return call;
}

Platform::IDispatch* AsDispatch(Tel::ITBasicCallControl* call) { return static_cast<Platform::IDispatch*>(call); }

ComPtr<ITAPILineAccess> LineOfCall(ITAPIContext* context, Tel::ITCallInfo* call)
{
    ComPtr<Tel::ITAddress> address;
    Check(call->get_Address(address.Put()));
    ComPtr<ITAPILineAccess> line;
    Check(context->get_TAPILineAccessEx(address.Get(), line.Put()));
    if (!line) ThrowComError(Platform::E_UNEXPECTED);
    return line;
}

void SetTreatment(IDispatchEx* params, Tel::ITCallInfo* call)
{
    Variant value;
    Check(FetchParam(params, u"CallTreatment", value));
    std::int32_t treatment = 4;
    Variant number;
    if (!value.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(number, value, Platform::VT_I4)) && number.I4() == 2)
        treatment = 2;
    Check(call->put_CallInfoLong(Tel::CIL_CALLTREATMENT, treatment));
}

} // namespace

template <class Impl, class Working>
ComPtr<ITAPILineAccess> CLineBlock<Impl, Working>::LineAccess(const Bstr& name)
{
    if (!callEventHub) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ITAPILineAccessProvider> provider;
    const HRESULT hr = callEventHub->Get2(ITAPILineAccessProvider::iid, provider.PutVoid());
    if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, callEventHub.Get(), IWorkingObjectPool::iid);
    if (!provider) ThrowComError(Platform::E_NOINTERFACE);
    ComPtr<ITAPILineAccess> line;
    Check(provider->GetLineAccess(name, line.Put()));
    if (!line) ThrowComError(Platform::E_UNEXPECTED);
    return line;
}

std::int32_t CParkRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    RunState run;
    Begin(session, run);
    Variant value;
    Check(FetchParam(params, u"Call", value));
    ComPtr<Tel::ITCallInfo> call = CallFromValue(value);
    if (!call) call = run.call;
    Tel::CALL_STATE state = Tel::CS_IDLE;
    Check(call->get_CallState(&state));
    if (state == Tel::CS_CONNECTED)
        ThrowComErrorDescription(kParkInvalidCallState, "Assertion failed - cs != CS_CONNECTED");
    Bstr address;
    Check(Control(call.Get())->ParkIndirect(&address));
    WaitForCall(stop, run);
    try {
        PutByName(params, Bstr(u"ParkAddress"), Variant(address.IsNull() ? Bstr(u"") : address));
    } catch (const Platform::ComError&) {
        // The address is told when it can be; the park has happened either way.
    }
    return 0;
}

std::int32_t CUnParkRun::Execute(IDispatchEx* service, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    Bstr lineName;
    Check(ReadWideParam(params, u"LineName", lineName));
    ComPtr<IDispatchEx> newSession = CreateContextObject();
    ComPtr<ITAPILineAccess> line = TheBlock().LineAccess(lineName);
    ComPtr<IDispatchEx> newParams = CreateContextObject();
    ComPtr<IEventObject> newStop = CreateEventObject();
    const Bstr parked = TextParam(params, u"ParkedAddress");
    ComPtr<Tel::ITBasicCallControl> call;
    Check(line->PlaceCall(parked, TheBlock().serviceBlock.Get(), service, newSession.Get(), newParams.Get(),
                          newStop.Get(), call.Put()));
    if (!call) ThrowComError(Platform::E_UNEXPECTED);
    if (call->Unpark() != Platform::S_OK) return 1;
    PutByName(params, Bstr(u"UnparkedCall"), Variant(AsDispatch(call.Get())));
    return 0;
}

std::int32_t CPickUpRun::Execute(IDispatchEx* service, IDispatchEx*, IDispatchEx* params, IEventObject* stop)
{
    ComPtr<IDispatchEx> newSession = CreateContextObject();
    Bstr lineName;
    Check(ReadWideParam(params, u"LineName", lineName));
    ComPtr<ITAPILineAccess> line = TheBlock().LineAccess(lineName);
    ComPtr<IDispatchEx> newParams = CreateContextObject();
    ComPtr<IEventObject> pickStop = CreateEventObject();
    ComPtr<Tel::ITBasicCallControl> call;
    Check(line->PlaceCall(Bstr(), TheBlock().serviceBlock.Get(), service, newSession.Get(), newParams.Get(),
                          pickStop.Get(), call.Put()));
    if (!call) ThrowComError(Platform::E_UNEXPECTED);
    if (call->Pickup(Bstr(u"")) == Platform::S_OK) return 0;
    // Nothing picked up: the new session ends by itself or with this one.
    WaitForAnyEvent({pickStop.Get(), stop});
    Check(pickStop->Fire());
    return 1;
}

std::int32_t CPlaceCallRun::Execute(IDispatchEx* service, IDispatchEx*, IDispatchEx* params, IEventObject* stop)
{
    ComPtr<IDispatchEx> newSession = CreateContextObject();
    Bstr lineName;
    Check(ReadWideParam(params, u"LineName", lineName));
    ComPtr<ITAPILineAccess> line = TheBlock().LineAccess(lineName);
    ComPtr<IDispatchEx> newParams = CopyParams(params, {u"LineName", u"DestinationAddress"});
    std::int32_t level = 0;
    ReadLongParam(params, u"ExtendedError", level);
    ComPtr<IEventObject> placedStop = CreateEventObject();
    const Bstr destination = TextParam(params, u"DestinationAddress");
    ComPtr<Tel::ITBasicCallControl> call;
    Check(line->PlaceCall(destination, TheBlock().serviceBlock.Get(), service, newSession.Get(), newParams.Get(),
                          placedStop.Get(), call.Put()));
    if (!call) ThrowComError(Platform::E_UNEXPECTED);
    const HRESULT connected = call->Connect(Platform::VARIANT_TRUE);
    if (Platform::FAILED(connected)) return CallResultBranch(level, connected);
    const Tel::CALL_STATE state = StateOf(call.Get());
    if (state == Tel::CS_DISCONNECTED) {
        Check(placedStop->Fire());
        return CallResultBranch(level, Platform::E_FAIL);
    }
    if (TheBlock().waitCompletion) {
        WaitForAnyEvent({placedStop.Get(), stop});
        Check(placedStop->Fire());
        return 0;
    }
    return CallResultBranch(level, state == Tel::CS_CONNECTED ? Platform::S_OK : Platform::E_FAIL);
}

std::int32_t CConferenceRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                     IEventObject* stop)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    ComPtr<Tel::ITBasicCallControl> control = ControlOf(call.Get());
    ComPtr<ITAPILineAccess> line = LineOfCall(context.Get(), call.Get());
    ComPtr<IDispatchEx> addedSession = CreateContextObject();
    ComPtr<IDispatchEx> addedParams = CreateContextObject();
    ComPtr<IEventObject> addStop = CreateEventObject();
    const Bstr destination = TextParam(params, u"DestinationAddress");
    ComPtr<Tel::ITBasicCallControl> added;
    Check(line->PlaceCall(destination, TheBlock().serviceBlock.Get(), service, addedSession.Get(), addedParams.Get(),
                          addStop.Get(), added.Put()));
    if (!added) ThrowComError(Platform::E_UNEXPECTED);
    Check(control->Conference(added.Get(), Platform::VARIANT_TRUE));
    // The added call shows whether it joined: a conference that did not take place leaves it
    // disconnected.
    if (StateOf(added.Get()) == Tel::CS_DISCONNECTED) {
        Check(addStop->Fire());
        return 1;
    }
    if (!TheBlock().waitCompletion) return 0;
    WaitForAnyEvent({addStop.Get(), stop});
    Check(addStop->Fire());
    return 0;
}

std::int32_t CAddToConferenceRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    Variant first, second;
    Check(FetchParam(params, u"FirstCall", first));
    ComPtr<Tel::ITCallInfo> firstCall = first.IsEmpty() ? CurrentCall(context.Get()) : CallAsUnknown(first);
    Check(FetchParam(params, u"SecondCall", second));
    ComPtr<Tel::ITCallInfo> secondCall = CallAsUnknown(second);
    ComPtr<Tel::ITBasicCallControl> firstControl = ControlOf(firstCall.Get());
    ComPtr<Tel::ITBasicCallControl> secondControl = ControlOf(secondCall.Get());
    if (StateOf(firstCall.Get()) != Tel::CS_CONNECTED)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - eState == CS_CONNECTED");
    if (StateOf(secondCall.Get()) != Tel::CS_HOLD)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - eState == CS_HOLD");
    Check(firstControl->Conference(secondControl.Get(), Platform::VARIANT_TRUE));
    Check(secondControl->Finish(Tel::FM_ASCONFERENCE));
    return 0;
}

std::int32_t CFinishRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITBasicCallControl> control = ControlOf(CurrentCall(context.Get()).Get());
    control->Finish(TheBlock().asConference ? Tel::FM_ASCONFERENCE : Tel::FM_ASTRANSFER);
    // The consultation scenario ends here: the call has been handed over.
    WaitForAnyEvent({stop});
    return 0;
}

HRESULT CTransferRun::OnEvent(Platform::VARIANT_BOOL)
{
    ComPtr<IEventObject> consult;
    {
        std::lock_guard guard(consultLock_);
        consult = consultStop_;
    }
    if (consult) consult->Fire();
    return Platform::S_OK;
}

void CTransferRun::OnDeactivate()
{
    std::lock_guard guard(consultLock_);
    consultStop_ = nullptr;
}

std::int32_t CTransferRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                   IEventObject* stop)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    ComPtr<Tel::ITBasicCallControl> control = ControlOf(call.Get());
    ComPtr<ITAPILineAccess> line = LineOfCall(context.Get(), call.Get());
    std::int32_t level = 0;
    ReadLongParam(params, u"ExtendedError", level);
    ComPtr<IDispatchEx> consultSession = CreateContextObject();
    ComPtr<IEventObject> consultStop = CreateEventObject();
    {
        std::lock_guard guard(consultLock_);
        consultStop_ = consultStop;
    }
    SetTreatment(params, call.Get());
    ComPtr<IDispatchEx> consultParams =
        CopyParams(params, {u"CallTreatment", u"DestinationAddress", u"CallerID", u"CallerIDName"});
    PutByName(consultParams.Get(), Bstr(u"OriginCall"), Variant(static_cast<Platform::IDispatch*>(call.Get())));

    // The destination, then the calling number, its name and the called name, each only
    // when the one before it was given.
    std::u16string dial(TextParam(params, u"DestinationAddress").View());
    for (const char16_t* name : {u"CallerID", u"CallerIDName", u"CalledIDName"}) {
        Variant value;
        if (Platform::FAILED(FetchParam(params, name, value)) || value.IsEmpty()) break;
        Variant text;
        Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
        dial += u"=";
        dial += text.Str().View();
    }
    ComPtr<Tel::ITBasicCallControl> consult;
    Check(line->PlaceCall(Bstr(dial), TheBlock().serviceBlock.Get(), service, consultSession.Get(),
                          consultParams.Get(), consultStop.Get(), consult.Put()));
    if (!consult) ThrowComError(Platform::E_UNEXPECTED);
    Subscription stopRelay;
    stopRelay.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    ComPtr<IEventObject> causeEvent = CreateEventObject();
    PutByName(consultSession.Get(), Bstr(u"DisconnectionCauseEvent"),
              Variant(static_cast<Platform::IDispatch*>(causeEvent.Get())));

    const HRESULT transferred = control->Transfer(consult.Get(), Platform::VARIANT_FALSE);
    if (Platform::FAILED(transferred)) return CallResultBranch(level, transferred);
    if (StateOf(call.Get()) == Tel::CS_DISCONNECTED) return 0; // the call has left the session
    if (StateOf(consult.Get()) == Tel::CS_DISCONNECTED) {
        RunState run;
        Begin(session, run);
        if (StateOf(call.Get()) == Tel::CS_HOLD) {
            Check(control->Hold(Platform::VARIANT_FALSE));
            WaitForCall(stop, run);
        }
        WaitForAnyEvent({causeEvent.Get()}, kCauseWaitMilliseconds);
        Variant cause;
        Check(FetchParam(consultSession.Get(), u"DisconnectionCause", cause));
        Variant number;
        const bool busy = !cause.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(number, cause, Platform::VT_I4)) &&
                          number.I4() == kBusyCause;
        return CallResultBranch(level, busy ? kDestinationBusy : kDestinationUnavailable);
    }
    if (!TheBlock().waitCompletion) return 0;
    WaitForAnyEvent({consultStop.Get(), stop});
    consultStop->Fire();
    return 0;
}

} // namespace KELvo::CallControl
