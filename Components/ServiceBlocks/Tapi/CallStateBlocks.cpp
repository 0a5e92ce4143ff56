// The blocks that change the session's call and wait for the outcome (Answer, Disconnect,
// Hold, Unhold), ProtectCall, and the blocks that only wait for a state (WaitAnswer,
// WaitConnect, WaitForState). A stopped session wakes every wait; the block then returns
// as if the change had happened, leaving the call as the telephony layer has it.
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"

#include <bit>

namespace KELvo::CallControl {

namespace {

// The branch after a wait woken by the call: 1 when the call went, else 0.
std::int32_t ConnectedOrGone(CallStateWait::Woken woken, Tel::CALL_STATE last)
{
    return woken == CallStateWait::Woken::Call && last == Tel::CS_DISCONNECTED ? 1 : 0;
}

constexpr std::int32_t kTreatmentMusic = 4;
constexpr std::int32_t kTreatmentRingback = 2;

} // namespace

std::int32_t CAnswerRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop)
{
    RunState run;
    const Tel::CALL_STATE state = Begin(session, run);
    if (state == Tel::CS_CONNECTED) return 0;
    if (state != Tel::CS_OFFERING) return 1;
    const HRESULT hr = Control(run.call.Get())->Answer();
    if (hr == kInvalidCallState) {
        // Somebody else may have answered meanwhile.
        Tel::CALL_STATE now = Tel::CS_IDLE;
        Check(run.call->get_CallState(&now));
        if (now == Tel::CS_CONNECTED) return 0;
        ThrowComError(kInvalidCallState);
    }
    // Any other refusal is left to the call's events: the wait tells what became of it.
    const CallStateWait::Woken woken = WaitForCall(stop, run);
    return ConnectedOrGone(woken, LastState());
}

std::int32_t CDisconnectRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop)
{
    RunState run;
    if (Begin(session, run) == Tel::CS_DISCONNECTED) return 0;
    Check(Control(run.call.Get())->Disconnect(Tel::DC_NORMAL));
    WaitForCall(stop, run);
    return 0;
}

std::int32_t CHoldRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    RunState run;
    const Tel::CALL_STATE state = Begin(session, run);
    if (state == Tel::CS_HOLD) return 0;
    if (state != Tel::CS_CONNECTED && state != Tel::CS_OFFERING) return 1;
    std::int32_t treatment = kTreatmentMusic;
    if (params) {
        Variant value;
        Check(FetchParam(params, u"CallTreatment", value));
        Variant number;
        if (!value.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(number, value, Platform::VT_I4)) &&
            number.I4() == kTreatmentRingback)
            treatment = kTreatmentRingback;
    }
    Check(run.call->put_CallInfoLong(Tel::CIL_CALLTREATMENT, treatment));
    if (Platform::FAILED(Control(run.call.Get())->Hold(Platform::VARIANT_TRUE))) return 1;
    const CallStateWait::Woken woken = WaitForCall(stop, run);
    return ConnectedOrGone(woken, LastState());
}

std::int32_t CUnholdRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop)
{
    RunState run;
    const Tel::CALL_STATE state = Begin(session, run);
    if (state == Tel::CS_CONNECTED) return 0;
    if (state != Tel::CS_HOLD) return 1;
    if (Platform::FAILED(Control(run.call.Get())->Hold(Platform::VARIANT_FALSE))) return 1;
    const CallStateWait::Woken woken = WaitForCall(stop, run);
    return ConnectedOrGone(woken, LastState());
}

std::int32_t CProtectCallRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject*)
{
    // The handler keeps the call after the scenario when the block is not to drop it.
    PutByName(session, Bstr(u"TAPICallProtection"), Variant(TheBlock().dropCall == 0));
    return 0;
}

template <bool OfferedWaits>
std::int32_t CWaitConnectedRun<OfferedWaits>::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*,
                                                      IEventObject* stop)
{
    typename CWaitConnectedRun::RunState run;
    const Tel::CALL_STATE state = this->Begin(session, run);
    if (state == Tel::CS_CONNECTED) return 0;
    const bool waits = state == Tel::CS_IDLE || state == Tel::CS_INPROGRESS || (OfferedWaits && state == Tel::CS_OFFERING);
    if (!waits) return 1;
    const CallStateWait::Woken woken = this->WaitForCall(stop, run);
    return ConnectedOrGone(woken, this->LastState());
}

template class CWaitConnectedRun<false>;
template class CWaitConnectedRun<true>;

Wake CWaitForStateRun::WakeOn(Tel::CALL_STATE s)
{
    const std::uint32_t bit = static_cast<std::uint32_t>(s) < 32 ? 1u << static_cast<std::uint32_t>(s) : 0;
    if (s == Tel::CS_IDLE || s == Tel::CS_DISCONNECTED || (TheBlock().states & bit))
        return Wake::Store;
    return Wake::Ignore;
}

std::int32_t CWaitForStateRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    const std::uint32_t states = TheBlock().states;
    const std::int32_t n = std::popcount(states);
    // The rank of a selected state: the selected states below it.
    auto rank = [&](Tel::CALL_STATE s) -> std::int32_t {
        const auto bit = static_cast<std::uint32_t>(s);
        if (bit >= 32 || !(states & (1u << bit))) return -1;
        return std::popcount(states & ((1u << bit) - 1));
    };
    RunState run;
    const Tel::CALL_STATE state = Begin(session, run);
    if (const std::int32_t r = rank(state); r >= 0) return r;
    if (state == Tel::CS_DISCONNECTED) return n;
    Variant value;
    Check(FetchParam(params, u"Timeout", value));
    std::int32_t seconds = 0;
    if (!value.IsEmpty()) {
        Variant number;
        Check(Platform::ChangeType(number, value, Platform::VT_I4));
        seconds = number.I4();
    }
    const auto milliseconds = static_cast<std::uint32_t>(seconds) * 1000u;
    switch (WaitForCall(stop, run, milliseconds)) {
    case CallStateWait::Woken::TimedOut: return n + 1;
    case CallStateWait::Woken::Stop: return n;
    case CallStateWait::Woken::Call: break;
    }
    const std::int32_t r = rank(LastState());
    return r >= 0 ? r : n;
}

} // namespace KELvo::CallControl
