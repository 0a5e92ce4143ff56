// ConsultativeCall, AddToConference (of two switchboard calls), CreateCallSession and
// WaitForLine.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/Proprietary/CallToolBlocks.h"

namespace KELvo::CallTools {

namespace {

// ConsultativeCall and AddToConference pass this same text to SwitchboardCallOf when they look for
// the switchboard call behind a telephony call. A run without one ends with E_FAIL.
constexpr std::string_view kNoSwitchboardCall = "*pSwitchboardCall";

// Turns a parameter into a call in two steps: conversion to VT_UNKNOWN, then QueryInterface for
// the call interface. A parameter that was not given fails in the conversion, so a tool that calls
// this directly treats the parameter as required.
ComPtr<Tel::ITCallInfo> GivenCall(const Variant& value)
{
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_UNKNOWN));
    // A variant can hold a null object and still convert, so this check has to come before the
    // QueryInterface call through that pointer.
    if (!object.Unknown()) ThrowComError(Platform::E_INVALIDARG);
    ComPtr<Tel::ITCallInfo> call;
    Check(object.Unknown()->QueryInterface(Tel::ITCallInfo::iid, call.PutVoid()));
    return call;
}

// A call parameter, or the context's current call when it is empty.
ComPtr<Tel::ITCallInfo> CallOrCurrent(IDispatchEx* params, const char16_t* name, ITAPIContext* context)
{
    // Only an empty value falls back to the current call. A value of the wrong type goes to
    // GivenCall and fails there, so a bad parameter is never quietly replaced by the current call.
    const Variant value = GetByName(params, Bstr(name));
    return value.IsEmpty() ? CurrentCall(context) : GivenCall(value);
}

} // namespace

// Places a new audio call from the line of an existing switchboard call and names that call as the
// related one. It returns 0 once PlaceCall has succeeded; nothing here waits for the new call to
// be answered.
std::int32_t CConsultativeCallRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<ISwitchboardCall> call =
        SwitchboardCallOf(CallOrCurrent(params, u"Call", context.Get()).Get(), kNoSwitchboardCall);
    Variant destination;
    // The conversion lets a script give the number as an integer: 207 is dialled as "207".
    Check(Platform::ChangeType(destination, GetByName(params, Bstr(u"DestinationAddress")), Platform::VT_BSTR));
    SwitchboardPlaceCallParams record{};
    record.MediaType = SwitchboardMediaType_Audio;
    record.pRelatedCall = call;
    ComPtr<ISwitchboardLine> line;
    // The line comes from the call itself, so the new call goes out from the same line as the one
    // it relates to. Success with a null line is possible as far as this code is concerned and
    // ends the run as E_UNEXPECTED.
    Check(call->get_Parent(line.Put()));
    if (!line) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardPrivateLine> privateLine;
    Check(line->QueryInterface(ISwitchboardPrivateLine::iid, privateLine.PutVoid()));
    ComPtr<ISwitchboardCall> placed; // not the scenario's: let go at once
    Check(privateLine->PlaceCall(destination.Str(), &record, placed.Put()));
    return 0;
}

// FirstCall may be left out and then means the current call, but SecondCall must be given. Both
// switchboard calls are found before CompleteConference, so a failed lookup leaves the two calls
// as they were.
std::int32_t CAddToConferenceRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> first = CallOrCurrent(params, u"FirstCall", context.Get());
    ComPtr<Tel::ITCallInfo> second = GivenCall(GetByName(params, Bstr(u"SecondCall")));
    ComPtr<ISwitchboardCall> firstCall = SwitchboardCallOf(first.Get(), kNoSwitchboardCall);
    ComPtr<ISwitchboardCall> secondCall = SwitchboardCallOf(second.Get(), kNoSwitchboardCall);
    Check(firstCall->CompleteConference(secondCall.Get()));
    return 0;
}

// Passes this session's stop on to the session that Execute started. The pointer is copied under
// the lock and fired after the lock is released, so whatever Fire sets off does not run while
// lock_ is held.
HRESULT CCreateCallSessionRun::OnEvent(Platform::VARIANT_BOOL)
{
    ComPtr<IEventObject> child;
    {
        std::lock_guard guard(lock_);
        child = childStop_;
    }
    if (child) child->Fire();
    return Platform::S_OK;
}

// Blocks in RunSessionForCall for as long as the new session lasts, then returns 0. The new
// session gets its own stop event, which OnEvent fires when this session is stopped.
std::int32_t CCreateCallSessionRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                            IEventObject* stop)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = GivenCall(GetByName(params, Bstr(u"Call")));
    ComPtr<Tel::ITBasicCallControl> control;
    Check(call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
    ComPtr<IEventObject> child = CreateEventObject();
    {
        // childStop_ has to be set before the relay is advised below. A stop arriving earlier
        // would find it null in OnEvent and be lost to the new session.
        std::lock_guard guard(lock_);
        childStop_ = child;
    }
    ComPtr<Tel::ITAddress> address;
    Check(call->get_Address(address.Put()));
    ComPtr<ITAPILineAccess> line;
    Check(context->get_TAPILineAccessEx(address.Get(), line.Put()));
    if (!line) ThrowComError(Platform::E_UNEXPECTED);
    // The new session runs until it ends; this session's stop reaches it meanwhile.
    Subscription relay;
    relay.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    Check(line->RunSessionForCall(control.Get(), TheBlock().serviceBlock.Get(), service, params, child.Get()));
    return 0;
}

// Only wakes the loop in Execute and decides nothing about lines. A hub event asks for another
// look at the parties, while a disconnected state ends the wait the way a stop does.
HRESULT CWaitForLineRun::Event(Tel::TAPI_EVENT type, Platform::IDispatch* event)
{
    return Platform::ComBoundary([&] {
        Tel::CALL_STATE state = Tel::CS_IDLE;
        if (type == Tel::TE_CALLHUB) wait_->SignalWithoutState();
        else if (StateOfEvent(type, event, state) && state == Tel::CS_DISCONNECTED) wait_->SignalStop();
        return Platform::S_OK;
    });
}

// Waits until another party of the current call's hub is on a line of a wanted kind. It returns 0
// when one is found, 1 when the time is up and 2 when stopped.
std::int32_t CWaitForLineRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    // Clears what an earlier run left behind. It must come before the two subscriptions, because a
    // signal that arrived after them would be wiped out here.
    wait_->Reset();
    Subscription stopped, hub;
    stopped.Advise(stop, IEventObjectNotification::iid, waker_.Get());
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    // The hub subscription is made before the call state is read, so a change that falls between
    // the two still arrives as an event.
    hub.Advise(context.Get(), ICallHubEventNotification::iid, static_cast<ICallHubEventNotification*>(this));
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    Tel::CALL_STATE state = Tel::CS_IDLE;
    Check(call->get_CallState(&state));
    if (state == Tel::CS_CONNECTED) wait_->SignalWithoutState(); // look at the hub at once
    std::int32_t timeout = 0;
    const Variant value = GetByName(params, Bstr(u"Timeout"));
    if (!value.IsEmpty()) {
        Variant number;
        Check(Platform::ChangeType(number, value, Platform::VT_I4));
        timeout = number.I4();
    }
    // An empty Timeout, 0 and -1 all mean no limit. Any other negative value counts as already
    // used up: -5 makes the remaining time less than 1 and returns 1 before the hub is looked at.
    const bool limited = timeout != 0 && timeout != -1;
    const std::uint32_t start = ModuleTickCount();
    const std::uint32_t wanted = static_cast<std::uint32_t>(TheBlock().lineType);
    for (;;) {
        std::uint32_t left = 0xFFFFFFFFu;
        if (limited) {
            // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
            // 0x00000100 gives 512 ms. Widening to 64 bits then lets the result go below zero, so
            // a timeout of 500 leaves -12 instead of a huge wait.
            const std::int64_t remaining =
                static_cast<std::int64_t>(timeout) - static_cast<std::int64_t>(ModuleTickCount() - start);
            if (remaining < 1) return 1;
            left = static_cast<std::uint32_t>(remaining);
        }
        switch (wait_->Wait(left)) {
        case CallStateWait::Woken::Stop: return 2;
        case CallStateWait::Woken::TimedOut: return 1;
        case CallStateWait::Woken::Call: break;
        }
        // Cleared before the parties are read, so an event during the enumeration sets the signal
        // again and brings another round. Clearing it afterwards could drop a party that joined in
        // between.
        wait_->ClearCallSignal();
        ComPtr<Tel::ITCallHub> callHub;
        Check(context->get_CallHub(call.Get(), callHub.Put()));
        if (!callHub) continue;
        ComPtr<Tel::IEnumCall> calls;
        Check(callHub->EnumerateCalls(calls.Put()));
        for (;;) {
            ComPtr<Tel::ITCallInfo> party;
            Platform::ULONG fetched = 0;
            // A missing enumerator, a failing Next and the end of the list all end this pass. The
            // outer loop then waits for the next signal with whatever time is left.
            if (!calls || calls->Next(1, party.Put(), &fetched) != Platform::S_OK || fetched == 0 || !party) break;
            // The call's own line must not count, or waiting for an internal party from an
            // internal line would succeed at once.
            if (SameObject(party.Get(), call.Get())) continue;
            ComPtr<Tel::ITAddress> address;
            Check(party->get_Address(address.Put()));
            ComPtr<Msp::ISwitchboardLineAccess> access;
            if (!address || Platform::FAILED(address->QueryInterface(Msp::ISwitchboardLineAccess::iid, access.PutVoid())) ||
                !access)
                ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pSwitchboardLineAcc!=NULL");
            ComPtr<ISwitchboardLine> line;
            Check(access->get_SwitchboardLine(line.Put()));
            if (!line) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pSwitchboardLine!=NULL");
            SwitchboardLineKind kind = SwitchboardLineKind_Internal;
            Check(line->get_Kind(&kind));
            const auto bit = static_cast<std::uint32_t>(kind);
            // lineType is a set of bits indexed by the line kind: with 2 (binary 10), a kind of
            // value 1 matches and a kind of value 0 does not. The bound keeps the shift in range,
            // and kinds of 3 or more never match.
            if (bit < 3 && (wanted & (1u << bit))) return 0;
        }
    }
}

} // namespace KELvo::CallTools
