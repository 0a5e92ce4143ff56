// BlindTransfer, and the blocks that read what is around a call without changing it:
// GetPartyCall (the other call of the same call identifier) and GetCallInfo (the connected
// party and the line).
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"

namespace KELvo::CallControl {

namespace {

Bstr LineNameOf(Tel::ITCallInfo* call)
{
    ComPtr<Tel::ITAddress> address;
    Check(call->get_Address(address.Put()));
    if (!address) ThrowComError(Platform::E_UNEXPECTED);
    Bstr name;
    Check(address->get_AddressName(&name));
    return name;
}

// The switchboard line behind a telephony call's address: the system's addresses carry no
// do-not-disturb or message-waiting state of their own, their lines do.
ComPtr<ISwitchboardPrivateLine> PrivateLineOf(Tel::ITCallInfo* call)
{
    ComPtr<Tel::ITAddress> address;
    Check(call->get_Address(address.Put()));
    if (!address) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<Msp::ISwitchboardLineAccess> access;
    Check(address->QueryInterface(Msp::ISwitchboardLineAccess::iid, access.PutVoid()));
    ComPtr<ISwitchboardLine> line;
    Check(access->get_SwitchboardLine(line.Put()));
    if (!line) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardPrivateLine> privateLine;
    Check(line->QueryInterface(ISwitchboardPrivateLine::iid, privateLine.PutVoid()));
    return privateLine;
}

// The other call of the session call's telephony hub; null when the hub does not hold
// exactly two calls or holds no other. False when the context gives no hub at all.
bool OtherInTelephonyHub(ITAPIContext* context, Tel::ITCallInfo* call, ComPtr<Tel::ITCallInfo>& other)
{
    ComPtr<Tel::ITCallHub> hub;
    if (Platform::FAILED(context->get_CallHub(call, hub.Put())) || !hub) return false;
    std::int32_t count = 0;
    Check(hub->get_NumCalls(&count));
    if (count != 2) return true;
    ComPtr<Tel::IEnumCall> calls;
    Check(context->EnumerateCallsInHub(hub.Get(), calls.Put()));
    for (;;) {
        ComPtr<Tel::ITCallInfo> listed;
        Platform::ULONG fetched = 0;
        if (!calls || calls->Next(1, listed.Put(), &fetched) != Platform::S_OK || fetched == 0 || !listed) return true;
        if (!SameObject(listed.Get(), call)) {
            other = listed;
            return true;
        }
    }
}

// The other call's line through the switchboard hub, for calls the context gives no hub.
ComPtr<ISwitchboardPrivateLine> OtherLineInSwitchboardHub(Tel::ITCallInfo* call)
{
    ComPtr<Msp::ISwitchboardCallAccess> access;
    if (Platform::FAILED(call->QueryInterface(Msp::ISwitchboardCallAccess::iid, access.PutVoid())) || !access)
        ThrowComError(Platform::E_INVALIDARG);
    ComPtr<ISwitchboardCall> own;
    Check(access->get_SwitchboardCall(own.Put()));
    if (!own) ThrowComError(Platform::E_INVALIDARG);
    ComPtr<ISwitchboardCallHub> hub;
    Check(own->get_CallHub(hub.Put()));
    if (!hub) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardCalls> calls;
    Check(hub->get_Calls(calls.Put()));
    if (!calls) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardCall> third;
    if (Platform::SUCCEEDED(calls->get_Item(2, third.Put())) && third) ThrowComError(Platform::E_INVALIDARG);
    ComPtr<ISwitchboardCall> other;
    Check(calls->get_Item(0, other.Put()));
    if (SameObject(other.Get(), own.Get())) {
        other = nullptr;
        Check(calls->get_Item(1, other.Put()));
    }
    if (!other) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardLine> line;
    Check(other->get_Parent(line.Put()));
    if (!line) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardPrivateLine> privateLine;
    Check(line->QueryInterface(ISwitchboardPrivateLine::iid, privateLine.PutVoid()));
    return privateLine;
}

// The line of the other party, or null when there is no single other party.
ComPtr<ISwitchboardPrivateLine> OtherPartysLine(ITAPIContext* context, Tel::ITCallInfo* call)
{
    ComPtr<Tel::ITCallInfo> other;
    if (!OtherInTelephonyHub(context, call, other)) return OtherLineInSwitchboardHub(call);
    return other ? PrivateLineOf(other.Get()) : nullptr;
}

} // namespace

std::int32_t CGetDNDRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    ComPtr<ISwitchboardPrivateLine> line = OtherPartysLine(context.Get(), call.Get());
    if (!line) return 1;
    Platform::VARIANT_BOOL dnd = Platform::VARIANT_FALSE;
    Check(line->get_DoNotDisturb(&dnd));
    return dnd == Platform::VARIANT_TRUE ? 0 : 1;
}

std::int32_t CGetWMRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    ComPtr<Tel::IEnumCall> calls;
    std::int32_t count = 0;
    Check(context->EnumerateCalls(call.Get(), calls.Put(), &count));
    if (count != 2) return 1;
    for (;;) {
        ComPtr<Tel::ITCallInfo> listed;
        Platform::ULONG fetched = 0;
        if (!calls || calls->Next(1, listed.Put(), &fetched) != Platform::S_OK || fetched == 0 || !listed) return 1;
        if (SameObject(listed.Get(), call.Get())) continue;
        Platform::VARIANT_BOOL waiting = Platform::VARIANT_FALSE;
        Check(PrivateLineOf(listed.Get())->get_MessageWaiting(&waiting));
        return waiting == Platform::VARIANT_TRUE ? 0 : 1;
    }
}

std::int32_t CPutWMRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    Variant value;
    Check(FetchParam(params, u"MessageWaiting", value));
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    ComPtr<ISwitchboardPrivateLine> line = OtherPartysLine(context.Get(), call.Get());
    if (!line) return 1;
    // Missing reads as empty, which clears the indication.
    Variant flag;
    Check(Platform::ChangeType(flag, value.IsEmpty() ? Variant(std::int32_t{0}) : value, Platform::VT_I2));
    Check(line->put_MessageWaiting(static_cast<Platform::VARIANT_BOOL>(flag.I2())));
    return 0;
}

std::int32_t CBlindTransferRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    ComPtr<Tel::ITBasicCallControl> control;
    Check(call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
    Bstr destination;
    Check(ReadWideParam(params, u"DestinationAddress", destination));
    std::int32_t level = 0;
    ReadLongParam(params, u"ExtendedError", level);
    return CallResultBranch(level, control->BlindTransfer(destination));
}

std::int32_t CGetPartyCallRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    Variant value;
    Check(FetchParam(params, u"Call", value));
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = CallFromValue(value);
    if (!call) call = CurrentCall(context.Get());
    ComPtr<Tel::IEnumCall> calls;
    std::int32_t count = 0;
    Check(context->EnumerateCalls(call.Get(), calls.Put(), &count));
    if (count >= 3) return 2;
    if (!calls) return 1;
    const Tel::CALLINFO_LONG item = CallIdItem();
    std::int32_t id = 0;
    Check(call->get_CallInfoLong(item, &id));
    Check(calls->Reset());
    for (;;) {
        ComPtr<Tel::ITCallInfo> listed;
        Platform::ULONG fetched = 0;
        if (calls->Next(1, listed.Put(), &fetched) != Platform::S_OK || fetched == 0 || !listed) return 1;
        std::int32_t listedId = 0;
        Check(listed->get_CallInfoLong(item, &listedId));
        if (listedId != id || SameObject(listed.Get(), call.Get())) continue;
        PutByName(params, Bstr(u"Party"), Variant(static_cast<Platform::IDispatch*>(listed.Get())));
        PutByName(params, Bstr(u"LineName"), Variant(LineNameOf(listed.Get())));
        return 0;
    }
}

std::int32_t CGetCallInfoRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    Variant value;
    Check(FetchParam(params, u"Call", value));
    ComPtr<Tel::ITCallInfo> call = CallFromValue(value);
    if (!call) call = CurrentCall(GetTAPIContext(session).Get());
    // An unknown party reads as empty: the block reports what the call knows.
    Bstr name, number;
    if (Platform::FAILED(call->get_CallInfoString(Tel::CIS_CONNECTEDIDNAME, &name))) name = Bstr(u"");
    if (Platform::FAILED(call->get_CallInfoString(Tel::CIS_CONNECTEDIDNUMBER, &number))) number = Bstr(u"");
    PutByName(params, Bstr(u"ConnectedIDName"), Variant(name.IsNull() ? Bstr(u"") : name));
    PutByName(params, Bstr(u"ConnectedIDNumber"), Variant(number.IsNull() ? Bstr(u"") : number));
    PutByName(params, Bstr(u"LineName"), Variant(LineNameOf(call.Get())));
    return 0;
}

} // namespace KELvo::CallControl
