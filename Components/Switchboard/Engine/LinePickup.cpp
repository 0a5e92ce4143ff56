// Taking over a call that rings or is parked elsewhere: group and address pickup, TakeCall
// and UnparkCall. Each moves the call to this line through the call's transfer primitive,
// which ends it on its old line and creates the new call here before it returns. The line
// group keeps the ringing calls of the lines that share it.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/LineBase.h"
#include "Components/Switchboard/Engine/LineGroup.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Orb/WorkingObjectPool.h"

#include <algorithm>
#include <climits>

namespace KELvo {

namespace {

using Platform::Bstr;

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    Check(call->get_State(&state));
    return state;
}

// A park number as text: leading white space, one sign, then digits up to the first other
// character; no digits read as 0, and a number too large for 32 bits is clamped.
std::int64_t ParkNumberOf(const Bstr& text)
{
    const std::u16string_view v = text.View();
    std::size_t i = 0;
    while (i < v.size() && (v[i] == u' ' || (v[i] >= u'\t' && v[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) negative = v[i++] == u'-';
    std::int64_t n = 0;
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) n = std::min<std::int64_t>(n * 10 + (v[i] - u'0'), INT_MAX + 1ll);
    n = negative ? -n : n;
    return std::clamp<std::int64_t>(n, INT_MIN, INT_MAX);
}

ComPtr<ISwitchboardCallInternal> InternalOf(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCallInternal> internal;
    if (HRESULT hr = call->QueryInterface(IID_ISwitchboardCallInternal, internal.PutVoid()); Platform::FAILED(hr))
        ThrowComError(hr);
    return internal;
}

} // namespace

// ---- What feeds the group ----

ComPtr<ISwitchboardGroupInternal> CLineBase::PickupGroup()
{
    ComPtr<IValue> group;
    {
        std::lock_guard lock(lock_);
        group = group_;
    }
    if (!group) return nullptr;
    ComPtr<ISwitchboardGroupInternal> internal;
    const HRESULT direct = group->GetInterface(IID_ISwitchboardGroupInternal, internal.PutVoid());
    if (Platform::SUCCEEDED(direct) && internal) return internal;
    ComPtr<Platform::IErrorInfo> why; // the first answer's text, given back when the pool fails too
    Platform::GetErrorInfo(0, why.Put());
    // The stored "Group" is the group's own object, held through its active proxy, which
    // has no interface proxy for the group's private interface (it is in no type library).
    // The group's working-object pool hands that interface out: the lines go through it.
    // When the group is not there either, the first answer stands.
    ComPtr<IWorkingObjectPool> pool;
    if (Platform::SUCCEEDED(group->GetInterface(IID_IWorkingObjectPool, pool.PutVoid())) && pool &&
        Platform::SUCCEEDED(Orb::WorkingObjectPoolGet2(pool.Get(), IID_ISwitchboardGroupInternal, internal.PutVoid())) &&
        internal)
        return internal;
    if (Platform::SUCCEEDED(direct)) ThrowComError(Platform::E_NOINTERFACE);
    RaiseComError(direct, why);
}

void CLineBase::CallRinging(ISwitchboardCallInternal* call)
{
    // Before the call's state shows it ringing: whoever sees it ringing finds it in the
    // group. A group that cannot be reached leaves the call ringing, as one without a group.
    try {
        if (ComPtr<ISwitchboardGroupInternal> group = PickupGroup()) group->Add(call);
    } catch (const ComError&) {
    }
}

void CLineBase::CallEnding(ISwitchboardCallInternal* call)
{
    // The call ends whatever the group says: a group that cannot be reached keeps nothing
    // that matters, since its prune drops ended calls anyway.
    try {
        if (ComPtr<ISwitchboardGroupInternal> group = PickupGroup()) group->Remove(call);
    } catch (const ComError&) {
    }
}

HRESULT CLineBase::TranslateForCall(const Bstr& destination, std::int32_t flags, Bstr* address,
                                    ComPtr<IUnknown>* lock, ComPtr<ISwitchboardLineInternal>* line)
{
    return Platform::ComBoundary([&] {
        Translation translation = Translate(destination, flags);
        *address = translation.address;
        *lock = std::move(translation.lock);
        *line = std::move(translation.line);
    });
}

// ---- Moving a call here ----

ComPtr<ISwitchboardCall> CLineBase::MoveCallHere(ISwitchboardCallInternal* call, const Bstr& creator,
                                                  std::int32_t origin)
{
    ComPtr<IUnknown> lock;
    Check(GetLock(lock.Put()));
    Bstr address;
    Check(get_DialableAddress(&address));
    std::uint32_t parkNumber = 0; // asked for by the primitive, not needed here
    ComPtr<ISwitchboardCall> moved;
    call->TransferTo(lock.Get(), this, Bstr(), address, creator, CCR_DISCONNECT_PICKUP, origin, true, &parkNumber,
                     &moved);
    return moved;
}

namespace {

// S_OK with the new call, S_FALSE with none.
HRESULT Hand(ComPtr<ISwitchboardCall> moved, ISwitchboardCall** pVal)
{
    *pVal = moved.Detach();
    return *pVal ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace

HRESULT CLineBase::PickupCallFromGroup(const Bstr& strGroupID, const Bstr& strCreatorGuid, ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::PickupRequests);
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        if (!(operations_ & SwitchboardLineOperation_PickupCallFromGroup))
            ThrowComErrorMessage(SWITCHBOARD_E_OPERATION_UNAVAILABLE);
        // Only the line's own group can be used, and an empty identifier names it.
        if (!strGroupID.Empty()) ThrowComErrorMessage(SWITCHBOARD_E_INVALID_GROUPID);
        ComPtr<ISwitchboardGroupInternal> group = PickupGroup();
        if (!group) ThrowComErrorMessage(SWITCHBOARD_E_OPERATION_UNAVAILABLE);
        ComPtr<ISwitchboardCallInternal> call = group->Take(this);
        if (!call) return Platform::E_FAIL;
        return Hand(MoveCallHere(call.Get(), strCreatorGuid, SwitchboardCallOrigin_Pickup), pVal);
    });
}

HRESULT CLineBase::PickupCallFromAddress(const Bstr& strDestAddress, const Bstr& strCreatorGuid,
                                         ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::PickupRequests);
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        if (!(operations_ & SwitchboardLineOperation_PickupCallFromAddress))
            ThrowComErrorMessage(SWITCHBOARD_E_OPERATION_UNAVAILABLE);
        Translation translation = Translate(strDestAddress, ATF_DontLock);
        ISwitchboardLineInternal* named = translation.line.Get();
        if (Platform::IsSameObject(named, static_cast<ISwitchboardLineInternal*>(this)))
            ThrowComErrorMessage(SWITCHBOARD_E_INVALID_ADDRESS, strDestAddress);
        SwitchboardLineKind kind = SwitchboardLineKind_External;
        Check(named->get_Kind(&kind));
        if (kind == SwitchboardLineKind_External) ThrowComErrorMessage(SWITCHBOARD_E_INVALID_ADDRESS, strDestAddress);

        ComPtr<IEnumSwitchboardCall> calls;
        Check(named->EnumerateCalls(calls.Put()));
        ComPtr<ISwitchboardCall> ringing;
        while (calls && !ringing) {
            ISwitchboardCall* next = nullptr;
            std::uint32_t fetched = 0;
            if (calls->Next(1, &next, &fetched) != Platform::S_OK || fetched == 0) break;
            ComPtr<ISwitchboardCall> held = ComPtr<ISwitchboardCall>::Attach(next);
            if (StateOf(held.Get()) == CCR_STATE_ACCEPTED) ringing = held;
        }
        if (!ringing) return Platform::E_FAIL;
        ComPtr<ISwitchboardCallInternal> call = InternalOf(ringing.Get());
        return Hand(MoveCallHere(call.Get(), strCreatorGuid, SwitchboardCallOrigin_Pickup), pVal);
    });
}

HRESULT CLineBase::TakeCall(ISwitchboardCall* pSourceCall, const Bstr& strCreatorGuid, ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::TakeCallRequests);
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    if (!pSourceCall) return Platform::E_POINTER;
    return Platform::ComBoundary([&]() -> HRESULT {
        // Taking a named call is offered together with group pickup.
        if (!(operations_ & SwitchboardLineOperation_PickupCallFromGroup))
            ThrowComErrorMessage(SWITCHBOARD_E_OPERATION_UNAVAILABLE);
        ComPtr<ISwitchboardCallInternal> call = InternalOf(pSourceCall);
        return Hand(MoveCallHere(call.Get(), strCreatorGuid, SwitchboardCallOrigin_Pickup), pVal);
    });
}

HRESULT CLineBase::UnparkCall(const Bstr& strDestAddress, const Bstr& strCreatorGuid, ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::UnparkCallRequests);
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        if (!(operations_ & SwitchboardLineOperation_UnparkCall))
            ThrowComErrorMessage(SWITCHBOARD_E_OPERATION_UNAVAILABLE);
        const std::int64_t number = ParkNumberOf(strDestAddress);
        if (number == 0) return Platform::E_INVALIDARG;
        CVirtualPBX* engine = CheckAttached();
        // A negative number names no park place.
        ComPtr<ISwitchboardCall> parked =
            number > 0 ? engine->FindParkedCall(static_cast<std::uint32_t>(number)) : nullptr;
        if (!parked) ThrowComErrorMessage(SWITCHBOARD_E_INVALID_PARK_ADDRESS);
        ComPtr<ISwitchboardCallInternal> call = InternalOf(parked.Get());
        return Hand(MoveCallHere(call.Get(), strCreatorGuid, SwitchboardCallOrigin_Unpark), pVal);
    });
}

} // namespace KELvo
