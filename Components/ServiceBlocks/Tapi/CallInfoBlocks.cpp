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

} // namespace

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
