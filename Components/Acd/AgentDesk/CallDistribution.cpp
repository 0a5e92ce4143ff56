/*
 * Connects one call to the objects that control it and to the owner that receives reports about
 * it. AddControl queries an object for four control interfaces, has the call's information
 * reported, and lets Store keep each interface found and subscribe to its events. Event handlers
 * then update a mask per slot and pass states, parties and the combined mask to the owner, while
 * call operations go through Operate, which tests those masks before it touches a control. One
 * recursive lock guards slots and masks and stays held during calls out, so a control can notify
 * on the same thread while it is being called.
 */
#include "Components/Acd/AgentDesk/CallDistribution.h"

#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

// The control interfaces and their notification interfaces, in slot order.
const IID& ControlIid(int kind)
{
    // Indexed by Kind, so the order must stay call control, playback, recording, dialling. A
    // swapped entry would make the casts in CallInfo and Operate treat one interface as another.
    static const IID iids[] = {IAgentCallControl::iid, IACDPlaybackControl::iid, IAgentCallRecording::iid,
                               IOutboundDialControl::iid};
    return iids[kind];
}
const IID& EventsIid(int kind)
{
    // Store chooses its sink with the same pairing of kind and event interface, so a change here
    // needs the matching change in that switch.
    static const IID iids[] = {IAgentCallEvents::iid, IACDPlaybackEvents::iid, IAgentCallEvents2::iid,
                               IOutboundDialEvents::iid};
    return iids[kind];
}

// Every control interface begins with the same information method.
HRESULT CallInfo(int kind, IUnknown* control, std::int32_t* state, Bstr* numbers, Bstr* names, std::int32_t* count,
                 std::int32_t* operations)
{
    // These casts hold only because the pointer came from QueryInterface for ControlIid(kind); an
    // IUnknown obtained in another way may point at a different part of the object. The default
    // case is kDialling.
    switch (kind) {
    case 0: return static_cast<IAgentCallControl*>(control)->GetInfo(state, numbers, names, count, operations);
    case 1: return static_cast<IACDPlaybackControl*>(control)->GetInfo(state, numbers, names, count, operations);
    case 2: return static_cast<IAgentCallRecording*>(control)->GetInfo(state, numbers, names, count, operations);
    default: return static_cast<IOutboundDialControl*>(control)->GetCallInfo(state, numbers, names, count, operations);
    }
}

// Compares COM identity. Two interface pointers to one object may differ in value, but a query for
// IUnknown gives the same pointer each time, so both sides are queried first. Null or a failed
// query counts as different, so an empty slot does not match even a null argument.
bool SameObject(IUnknown* a, IUnknown* b)
{
    if (!a || !b) return false;
    ComPtr<IUnknown> ia, ib;
    if (FAILED(a->QueryInterface(IID_IUnknown, ia.PutVoid())) || FAILED(b->QueryInterface(IID_IUnknown, ib.PutVoid())))
        return false;
    return ia.Get() == ib.Get();
}

} // namespace

CCallDistribution::CCallDistribution(IPhoneCallReport* owner, std::int32_t callId, ComPtr<IUnknown> ownerObject)
    : owner_(owner), callId_(callId), ownerObject_(std::move(ownerObject))
{
}

// Ends no subscription itself. By COM rules a connection point holds a reference to its sink, so
// DetachControls or RemoveControl has to end the subscriptions before this object can go away.
CCallDistribution::~CCallDistribution() = default;

// The caller must hold lock_. The mask of an empty slot stays in masks_ but does not count: call
// control at 0x400 and a recording mask of 0x800 without a recording control give 0x400.
std::int32_t CCallDistribution::MaskLocked() const
{
    std::int32_t mask = 0;
    for (int k = 0; k < kKinds; ++k)
        if (slots_[k].control) mask |= masks_[k];
    return mask;
}

std::int32_t CCallDistribution::Mask()
{
    std::lock_guard g(lock_);
    return MaskLocked();
}

// The flag is set only after a successful query, so after a failure the next interface, or a later
// AddControl, tries again. The operations value goes to the owner alone; masks_ is filled from
// notifications.
void CCallDistribution::ReportInfoOnce(Kind kind, IUnknown* control)
{
    std::lock_guard g(lock_);
    if (infoReported_) return;
    std::int32_t state = 0, count = 0, operations = 0;
    Bstr numbers, names;
    if (FAILED(CallInfo(kind, control, &state, &numbers, &names, &count, &operations))) return;
    infoReported_ = true;
    owner_->ReportCallInfo(callId_, state, numbers, names, count, operations);
}

// Ends the old subscription first, then stores the new control, then subscribes to it.
// RemoveControl and DetachControls call this with the lock already held, which the recursive mutex
// allows.
void CCallDistribution::Store(Kind kind, ComPtr<IUnknown> control)
{
    std::lock_guard g(lock_);
    Slot& slot = slots_[kind];
    // Moving the pointer out empties the slot at once, while the local reference keeps the old
    // control alive through the unadvise below. The cookie is cleared along with it, so it cannot
    // be used twice; 0 stands for no subscription.
    ComPtr<IUnknown> old = std::move(slot.control);
    const DWORD oldCookie = std::exchange(slot.cookie, 0);
    if (old && oldCookie) {
        ComPtr<IConnectionPointContainer> container;
        if (SUCCEEDED(old->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) && container) {
            try {
                UnadviseConnectionPoint(container.Get(), EventsIid(kind), oldCookie);
            } catch (const ComError&) {
                // The control may already have let its subscribers go.
            }
        }
    }
    if (!control) return;
    // The slot is filled before subscribing, so a notification sent from within the advise call
    // already counts in MaskLocked.
    slot.control = control;
    if (!slot.subscribe) return;
    ComPtr<IConnectionPointContainer> container;
    CheckComResult(control->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
    // Several bases of this class derive from IUnknown, so a direct conversion would be ambiguous.
    // The cast must name the base that matches EventsIid(kind).
    IUnknown* sink = nullptr;
    switch (kind) {
    case kCallControl: sink = static_cast<IAgentCallEvents*>(this); break;
    case kPlayback: sink = static_cast<IACDPlaybackEvents*>(this); break;
    case kRecording: sink = static_cast<IAgentCallEvents2*>(this); break;
    default: sink = static_cast<IOutboundDialEvents*>(this); break;
    }
    slot.cookie = AdviseConnectionPoint(container.Get(), EventsIid(kind), sink);
}

// One object may fill several slots: with call control and recording it gets two subscriptions. An
// object that offers none of the interfaces changes no slot, yet the mask is still reported at the
// end. Null throws E_POINTER.
void CCallDistribution::AddControl(IUnknown* control)
{
    if (!control) ThrowComError(E_POINTER);
    ComPtr<IUnknown> found[kKinds];
    for (int k = 0; k < kKinds; ++k)
        if (FAILED(control->QueryInterface(ControlIid(k), found[k].PutVoid()))) found[k] = nullptr;
    for (int k = 0; k < kKinds; ++k) {
        if (!found[k]) continue;
        // Asked before Store subscribes, so the owner gets the information ahead of notifications
        // that arrive through this subscription.
        ReportInfoOnce(static_cast<Kind>(k), found[k].Get());
        Store(static_cast<Kind>(k), std::move(found[k]));
    }
    std::lock_guard g(lock_);
    owner_->ReportCallOperations(callId_, MaskLocked());
}

// The loop goes on after a match because one object can sit in several slots. Comparing the mask
// before and after the loop gives at most one operations report, however many slots were emptied.
bool CCallDistribution::RemoveControl(IUnknown* control)
{
    std::lock_guard g(lock_);
    const std::int32_t before = MaskLocked();
    for (int k = 0; k < kKinds; ++k) {
        if (!SameObject(slots_[k].control.Get(), control)) continue;
        // Has to run before Store empties the slot, since GetState needs the control. The handler
        // also sets the call control mask to 0 and reports the state with what the other slots
        // still permit.
        if (k == kCallControl) {
            // A held call reports its hold ending with the control.
            std::int32_t state = 0;
            if (SUCCEEDED(static_cast<IAgentCallControl*>(slots_[k].control.Get())->GetState(&state)) && state == 4)
                OnCallStateChanged(4, 0, 0);
        }
        Store(static_cast<Kind>(k), nullptr);
    }
    const std::int32_t after = MaskLocked();
    if (after != before) owner_->ReportCallOperations(callId_, after);
    for (const Slot& s : slots_)
        if (s.control) return false;
    return true;
}

// Unlike RemoveControl, this sends the owner neither a state nor a mask.
void CCallDistribution::DetachControls()
{
    std::lock_guard g(lock_);
    for (int k = 0; k < kKinds; ++k) Store(static_cast<Kind>(k), nullptr);
}

// The slot itself must be filled even when the bit comes from call control. With a recording
// control, a recording mask of 0 and call control at 0x800, StartRecord passes; without the
// recording control it is refused. The lock stays held during the call, so another thread cannot
// replace the control meanwhile.
template <class I, class F>
HRESULT CCallDistribution::Operate(Kind kind, std::int32_t bit, bool orCallControl, F&& call)
{
    std::lock_guard g(lock_);
    IUnknown* control = slots_[kind].control.Get();
    if (!control) return kErrCallOperationRefused;
    auto effective = [&](int k) { return slots_[k].control ? masks_[k] : 0; };
    std::int32_t tested = effective(kind);
    if (orCallControl) tested |= effective(kCallControl);
    if (!(tested & bit)) return kErrCallOperationRefused;
    return call(static_cast<I*>(control));
}

HRESULT CCallDistribution::Answer()
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::Answer, false, [](IAgentCallControl* c) { return c->Answer(); });
}
HRESULT CCallDistribution::BlindTransfer(const Bstr& number)
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::BlindTransfer, false,
                                      [&](IAgentCallControl* c) { return c->BlindTransfer(number); });
}
HRESULT CCallDistribution::ConsultativeCall(const Bstr& number)
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::ConsultativeCall, false,
                                      [&](IAgentCallControl* c) { return c->ConsultativeCall(number); });
}
HRESULT CCallDistribution::ConsultativePlay(const Bstr& prompt)
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::ConsultativeCall, false,
                                      [&](IAgentCallControl* c) { return c->ConsultativePlay(prompt); });
}
HRESULT CCallDistribution::CompleteTransfer()
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::CompleteTransfer, false,
                                      [](IAgentCallControl* c) { return c->CompleteTransfer(); });
}
HRESULT CCallDistribution::CompleteConference()
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::CompleteConference, false,
                                      [](IAgentCallControl* c) { return c->CompleteConference(); });
}
HRESULT CCallDistribution::Disconnect()
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::Disconnect, false,
                                      [](IAgentCallControl* c) { return c->Disconnect(); });
}
HRESULT CCallDistribution::StartRecord()
{
    return Operate<IAgentCallRecording>(kRecording, CallOperation::StartRecord, true,
                                        [](IAgentCallRecording* c) { return c->StartRecord(); });
}
HRESULT CCallDistribution::StopRecord()
{
    return Operate<IAgentCallRecording>(kRecording, CallOperation::StopRecord, true,
                                        [](IAgentCallRecording* c) { return c->StopRecord(); });
}
// The playback control's slots after its information: the file name (not used here), then
// start, stop, pause and rewind.
HRESULT CCallDistribution::StartPlay()
{
    return Operate<IACDPlaybackControl>(kPlayback, CallOperation::StartPlay, true,
                                        [](IACDPlaybackControl* c) { return c->Replay(); });
}
HRESULT CCallDistribution::StopPlay()
{
    return Operate<IACDPlaybackControl>(kPlayback, CallOperation::StopPlay, true,
                                        [](IACDPlaybackControl* c) { return c->StopPlayback(); });
}
// Playback events set that slot's mask to StartPlay, StopPlay or 0, so the PausePlay bit can come
// only from the call control's mask. The same holds for RewindPlay.
HRESULT CCallDistribution::PausePlay()
{
    return Operate<IACDPlaybackControl>(kPlayback, CallOperation::PausePlay, true,
                                        [](IACDPlaybackControl* c) { return c->Reserved1(); });
}
HRESULT CCallDistribution::RewindPlay(std::int32_t seconds)
{
    return Operate<IACDPlaybackControl>(kPlayback, CallOperation::RewindPlay, true,
                                        [&](IACDPlaybackControl* c) { return c->Reserved2(seconds); });
}
HRESULT CCallDistribution::PlayInConference(const Bstr& name)
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::PlayInConference, false,
                                      [&](IAgentCallControl* c) { return c->PlayInConference(name); });
}
HRESULT CCallDistribution::StartDial()
{
    return Operate<IOutboundDialControl>(kDialling, CallOperation::StartDial, true,
                                         [](IOutboundDialControl* c) { return c->StartDial(); });
}
HRESULT CCallDistribution::CancelDial()
{
    return Operate<IOutboundDialControl>(kDialling, CallOperation::CancelDial, true,
                                         [](IOutboundDialControl* c) { return c->CancelDial(); });
}
HRESULT CCallDistribution::PostponeDial(std::int32_t timeout)
{
    return Operate<IOutboundDialControl>(kDialling, CallOperation::PostponeDial, true,
                                         [&](IOutboundDialControl* c) { return c->PostponeDial(timeout); });
}
HRESULT CCallDistribution::Hold()
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::Hold, false, [](IAgentCallControl* c) { return c->Hold(); });
}
HRESULT CCallDistribution::Unhold()
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::Unhold, false,
                                      [](IAgentCallControl* c) { return c->Unhold(); });
}
HRESULT CCallDistribution::SetMute()
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::SetMute, false,
                                      [](IAgentCallControl* c) { return c->SetMute(); });
}
HRESULT CCallDistribution::SetLoud()
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::SetLoud, false,
                                      [](IAgentCallControl* c) { return c->SetLoud(); });
}
HRESULT CCallDistribution::GenerateDigits(const Bstr& digits)
{
    return Operate<IAgentCallControl>(kCallControl, CallOperation::GenerateDigits, false,
                                      [&](IAgentCallControl* c) { return c->GenerateDigits(digits); });
}

// The mask is replaced before the report, so the owner gets the new state together with the
// operations that belong to it. Operations of 0x400 beside a playback control at 0x2000 are
// reported as 0x2400.
HRESULT CCallDistribution::OnCallStateChanged(std::int32_t state, std::int32_t duration, std::int32_t operations)
{
    std::lock_guard g(lock_);
    masks_[kCallControl] = operations;
    owner_->ReportCallState(callId_, state, duration, MaskLocked());
    return S_OK;
}

// Names come before numbers here and in ReportCallParties, but after them in GetInfo and
// ReportCallInfo. Both are Bstr, so a swap would compile without complaint.
HRESULT CCallDistribution::OnCallPartiesChanged(std::int32_t count, const Bstr& names, const Bstr& numbers,
                                                std::int32_t callType, std::int32_t operations)
{
    std::lock_guard g(lock_);
    masks_[kCallControl] = operations;
    owner_->ReportCallParties(callId_, count, names, numbers, callType, MaskLocked());
    return S_OK;
}

// This one belongs to dialling: it replaces the dialling mask and leaves the call control's mask
// in the total.
HRESULT CCallDistribution::OnStateChanged(std::int32_t state, std::int32_t duration, std::int32_t operations)
{
    std::lock_guard g(lock_);
    masks_[kDialling] = operations;
    owner_->ReportCallState(callId_, state, duration, MaskLocked());
    return S_OK;
}

// The mask is kept even when nothing is reported. If call control already grants 0x2000, a
// playback mask going from 0x2000 to 0 leaves the total the same and the owner hears nothing.
void CCallDistribution::SetSideMask(Kind kind, std::int32_t mask)
{
    std::lock_guard g(lock_);
    const std::int32_t before = MaskLocked();
    masks_[kind] = mask;
    const std::int32_t after = MaskLocked();
    if (after != before) owner_->ReportCallOperations(callId_, after);
}

// The whole side mask is replaced, not merged, so starting also withdraws StartPlay: 0x2000
// becomes 0x4000. The two arguments are not used.
HRESULT CCallDistribution::PlaybackStarted(std::int32_t, std::int32_t)
{
    SetSideMask(kPlayback, CallOperation::StopPlay);
    return S_OK;
}
HRESULT CCallDistribution::PlaybackFinished()
{
    SetSideMask(kPlayback, CallOperation::StartPlay);
    return S_OK;
}
HRESULT CCallDistribution::PlaybackIdle(VARIANT_BOOL possible)
{
    SetSideMask(kPlayback, possible ? CallOperation::StartPlay : 0);
    return S_OK;
}
HRESULT CCallDistribution::OnRecordingStarted(std::int32_t)
{
    SetSideMask(kRecording, CallOperation::StopRecord);
    return S_OK;
}
HRESULT CCallDistribution::OnRecordingStopped()
{
    SetSideMask(kRecording, CallOperation::StartRecord);
    return S_OK;
}
// A false value clears the slot's mask entirely, StopRecord included. Any nonzero value counts as
// true, which covers VARIANT_TRUE, that is -1.
HRESULT CCallDistribution::OnRecordingPossible(VARIANT_BOOL possible)
{
    SetSideMask(kRecording, possible ? CallOperation::StartRecord : 0);
    return S_OK;
}

} // namespace KELvo::Acd::Desk
