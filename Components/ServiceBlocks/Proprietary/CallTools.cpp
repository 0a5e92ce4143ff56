// PopCall, PushCall, Assign, RelatedCall, MarkForUnHold and Crypt.
#include "Components/Common/PinHash/PinHash.h"
#include "Components/ServiceBlocks/Proprietary/CallToolBlocks.h"

namespace KELvo::CallTools {

namespace {

constexpr std::int32_t kDisconnectedGroup = 0x100;
constexpr std::int32_t kIdleGroup = 0x200;

ComPtr<Tel::ITCallInfo> CallOf(const Variant& value)
{
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_UNKNOWN));
    if (!object.Unknown()) ThrowComError(Platform::E_INVALIDARG);
    ComPtr<Tel::ITCallInfo> call;
    Check(object.Unknown()->QueryInterface(Tel::ITCallInfo::iid, call.PutVoid()));
    return call;
}

// The calls an enumerator gives, in order.
std::vector<ComPtr<Tel::ITCallInfo>> Calls(Tel::IEnumCall* calls)
{
    std::vector<ComPtr<Tel::ITCallInfo>> all;
    for (;;) {
        ComPtr<Tel::ITCallInfo> call;
        Platform::ULONG fetched = 0;
        if (!calls || calls->Next(1, call.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
        if (call) all.push_back(std::move(call));
    }
    return all;
}

} // namespace

CUnholdOnRelease::CUnholdOnRelease() : lock_(BlockModule()) {}

CUnholdOnRelease::~CUnholdOnRelease()
{
    if (!call_) return;
    CCR_STATE state{};
    if (Platform::FAILED(call_->get_State(&state))) return; // nothing known: left as it is
    if ((static_cast<std::int32_t>(state) & (kDisconnectedGroup | kIdleGroup)) == 0) call_->Unhold();
}

HRESULT CUnholdOnRelease::PutCall(ISwitchboardCall* call)
{
    call_ = ComPtr<ISwitchboardCall>(call);
    return Platform::S_OK;
}

std::int32_t CPopCallRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call;
    Check(context->get_PopCall(call.Put()));
    PutByName(params, Bstr(u"ReturnValue"), Variant(static_cast<Platform::IDispatch*>(call.Get())));
    return 0;
}

std::int32_t CPushCallRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call = CallOf(GetByName(params, Bstr(u"Call")));
    Check(context->put_PushCall(call.Get()));
    return 0;
}

std::int32_t CAssignRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    PutByName(params, Bstr(u"ReturnValue"), GetByName(params, Bstr(u"Value")));
    return 0;
}

std::int32_t CRelatedCallRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    const Tel::CALLINFO_LONG item = CallIdItem();
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> own = CurrentCall(context.Get());
    ComPtr<Tel::IEnumCall> group;
    Check(context->EnumerateCalls(own.Get(), group.Put(), nullptr));
    ComPtr<Tel::ITCallInfo> other;
    for (ComPtr<Tel::ITCallInfo>& call : Calls(group.Get()))
        if (!SameObject(call.Get(), own.Get())) {
            other = call;
            break;
        }
    if (!other) return 1;
    ComPtr<Tel::ITAddress> address;
    Check(other->get_Address(address.Put()));
    std::int32_t related = 0;
    Check(other->get_CallInfoLong(Tel::CIL_RELATEDCALLID, &related));
    ComPtr<Tel::IEnumCall> onAddress;
    Check(context->EnumerateCallsOnAddress(address.Get(), onAddress.Put()));
    for (ComPtr<Tel::ITCallInfo>& call : Calls(onAddress.Get())) {
        std::int32_t id = 0;
        Check(call->get_CallInfoLong(item, &id));
        if (id != related) continue;
        PutByName(params, Bstr(u"ReturnValue"), Variant(static_cast<Platform::IDispatch*>(call.Get())));
        std::int32_t itsRelated = 0;
        Check(call->get_CallInfoLong(Tel::CIL_RELATEDCALLID, &itsRelated));
        PutByName(params, Bstr(u"IsRelated2"), Variant(std::int32_t{itsRelated != 0 ? 1 : 0}));
        return 0;
    }
    return 1;
}

std::int32_t CMarkForUnHoldRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ISwitchboardCall> marked;
    const Variant value = GetByName(params, Bstr(u"Call"));
    if (!value.IsEmpty()) {
        Variant object;
        Check(Platform::ChangeType(object, value, Platform::VT_DISPATCH));
        if (Platform::IDispatch* call = object.Dispatch()) {
            if (Platform::FAILED(call->QueryInterface(ISwitchboardCall::iid, marked.PutVoid()))) {
                ComPtr<Msp::ISwitchboardCallAccess> access;
                Check(call->QueryInterface(Msp::ISwitchboardCallAccess::iid, access.PutVoid()));
                Check(access->get_SwitchboardCall(marked.Put()));
            }
        }
    }
    ComPtr<IUnholdOnRelease> marker;
    const Variant held = GetByName(session, Bstr(kUnholdMarkerName));
    if (!held.IsEmpty()) {
        Variant object;
        Check(Platform::ChangeType(object, held, Platform::VT_UNKNOWN));
        if (!object.Unknown()) ThrowComError(Platform::E_NOINTERFACE);
        Check(object.Unknown()->QueryInterface(IUnholdOnRelease::iid, marker.PutVoid()));
    } else {
        auto made = CUnholdOnRelease::Make();
        marker = ComPtr<IUnholdOnRelease>(made.Get());
        PutByName(session, Bstr(kUnholdMarkerName), Variant(static_cast<Platform::IUnknown*>(marker.Get())));
    }
    Check(marker->PutCall(marked.Get()));
    return 0;
}

std::int32_t CCryptRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    const Variant value = GetByName(params, Bstr(u"InputValue"));
    std::u16string text;
    if (!value.IsEmpty()) {
        Variant converted;
        Check(Platform::ChangeType(converted, value, Platform::VT_BSTR));
        text = std::u16string(converted.Str().View());
    }
    // The text's UTF-8 bytes, the system's narrow text, as stored PINs are hashed.
    PutByName(params, Bstr(u"ReturnValue"), Variant(Bstr(HashPin(text))));
    return 0;
}

} // namespace KELvo::CallTools
