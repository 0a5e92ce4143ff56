// WaitForParty (another live call of the session call's group) and WaitForConfParty (an
// exact count of live parties on internal and external lines). Time-outs are counted on
// the module's tick count.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"

namespace KELvo::CallControl {

namespace {

// Passed to NextEvent as the wait when WaitForConfParty has no Timeout.
constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

// Takes the calls one at a time, until the enumerator answers other than S_OK or fetches nothing.
// Without an enumerator the list is empty. Both waits call this anew on each pass, since parties
// come and go between events.
std::vector<ComPtr<Tel::ITCallInfo>> Parties(ITAPIContext* context, Tel::ITCallInfo* call)
{
    ComPtr<Tel::IEnumCall> calls;
    Check(context->EnumerateCalls(call, calls.Put(), nullptr));
    std::vector<ComPtr<Tel::ITCallInfo>> parties;
    for (;;) {
        ComPtr<Tel::ITCallInfo> listed;
        Platform::ULONG fetched = 0;
        if (!calls || calls->Next(1, listed.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
        if (listed) parties.push_back(std::move(listed));
    }
    return parties;
}

Tel::CALL_STATE StateOf(Tel::ITCallInfo* call)
{
    Tel::CALL_STATE state = Tel::CS_IDLE;
    Check(call->get_CallState(&state));
    return state;
}

// The time left before the deadline; false once it has passed.
bool Remaining(std::uint32_t deadline, std::uint32_t& left)
{
    // The unsigned difference also holds when the tick count wraps. With a deadline of 5000, tick
    // 3000 leaves 2000, while tick 5001 gives 0xFFFFFFFF, which is in the upper half and so counts
    // as passed. At tick 5000 the result is still true, with 0 left.
    left = deadline - ModuleTickCount();
    return left <= 0x7FFFFFFFu;
}

// An empty value gives 0, which in WaitForParty means a deadline of now. WaitForConfParty tests
// for empty first and then waits without a limit.
std::int32_t TimeoutSeconds(const Variant& value)
{
    if (value.IsEmpty()) return 0;
    Variant number;
    Check(Platform::ChangeType(number, value, Platform::VT_I4));
    return number.I4();
}

} // namespace

std::int32_t CWaitForPartyRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    RunState run;
    Begin(session, stop, run);
    Variant timeout;
    if (const HRESULT hr = FetchParam(params, u"Timeout", timeout); Platform::FAILED(hr)) return hr;
    // Fixed once before the loop, so events that bring no party do not extend the wait. A Timeout
    // of 30 puts the deadline 30000 ticks ahead.
    const std::uint32_t deadline =
        ModuleTickCount() + static_cast<std::uint32_t>(TimeoutSeconds(timeout)) * 1000u;
    for (;;) {
        for (const ComPtr<Tel::ITCallInfo>& party : Parties(run.context.Get(), run.call.Get())) {
            // The session call can be in its own list; without this test the block could report it
            // as the party found.
            if (SameObject(party.Get(), run.call.Get())) continue;
            if (StateOf(party.Get()) == Tel::CS_DISCONNECTED) continue;
            try {
                PutByName(params, Bstr(u"ReturnValue"), Variant(static_cast<Platform::IDispatch*>(party.Get())));
            } catch (const Platform::ComError&) {
                // The party was found; a scenario that keeps no ReturnValue still goes on.
            }
            return 0;
        }
        // The list is read before the deadline is tested, so a party already there is found even
        // with a Timeout of 0.
        std::uint32_t left = 0;
        if (!Remaining(deadline, left)) return 1;
        if (!NextEvent(left)) return 1;
    }
}

// Unlike WaitForParty, this does not skip the session call: on an internal or external line it
// counts as one of the parties.
std::int32_t CWaitForConfPartyRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params,
                                           IEventObject* stop)
{
    RunState run;
    Begin(session, stop, run);
    Variant timeout;
    Check(FetchParam(params, u"Timeout", timeout));
    const bool limited = !timeout.IsEmpty();
    const std::uint32_t deadline =
        limited ? ModuleTickCount() + static_cast<std::uint32_t>(TimeoutSeconds(timeout)) * 1000u : 0;
    Variant parties;
    if (const HRESULT hr = FetchParam(params, u"Parties", parties); Platform::FAILED(hr)) return hr;
    // Without Parties the wait is for 0, that is, until no live call on an internal or external
    // line is left.
    std::int32_t wanted = 0;
    if (!parties.IsEmpty()) {
        Variant number;
        Check(Platform::ChangeType(number, parties, Platform::VT_I4));
        wanted = number.I4();
    }
    for (;;) {
        std::int32_t count = 0;
        for (const ComPtr<Tel::ITCallInfo>& party : Parties(run.context.Get(), run.call.Get())) {
            if (StateOf(party.Get()) == Tel::CS_DISCONNECTED) continue;
            ComPtr<ISwitchboardCall> switchboard = SwitchboardCallOf(party.Get(), "pSwitchboard_Call");
            ComPtr<ISwitchboardLine> line;
            Check(switchboard->get_Parent(line.Put()));
            if (!line) ThrowComError(Platform::E_UNEXPECTED);
            SwitchboardLineKind kind = SwitchboardLineKind_Virtual;
            Check(line->get_Kind(&kind));
            if (kind == SwitchboardLineKind_Internal || kind == SwitchboardLineKind_External) ++count;
        }
        // Only the exact number ends the wait: with 3 wanted, a count of 4 goes on waiting until
        // one party leaves.
        if (count == wanted) return 0;
        std::uint32_t left = kNoLimit;
        if (limited && !Remaining(deadline, left)) return 1;
        if (!NextEvent(left)) return 1;
    }
}

} // namespace KELvo::CallControl
