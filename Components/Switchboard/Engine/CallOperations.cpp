// The client operations of a call: each counts its request, checks its condition under
// the call lock and posts its step, which checks again when it runs on the line's queue.
#include "Components/Switchboard/Engine/SwitchboardCall.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/CallMedia.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/PlaceCallParameters.h"
#include "Platform/Com/Guid.h"

namespace KELvo {

namespace {

using Platform::Bstr;
using LineEvents = CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>;

// The key of a disconnect-on-idle entry: the GUID, or for a text that is no GUID in
// registry form a name-based key made from the text, so that such texts still get one
// entry each.
Platform::GUID EntryKey(const Bstr& text)
{
    Platform::GUID g{};
    if (Platform::SUCCEEDED(Platform::GuidFromString(text.View(), &g))) return g;
    const std::u16string_view v = text.View();
    std::uint64_t h1 = 1469598103934665603ull, h2 = 0x9E3779B97F4A7C15ull;
    for (char16_t ch : v) {
        h1 = (h1 ^ ch) * 1099511628211ull;
        h2 = (h2 ^ ch) * 0x100000001B3ull + 0x7F;
    }
    g.Data1 = static_cast<std::uint32_t>(h1);
    g.Data2 = static_cast<std::uint16_t>(h1 >> 32);
    g.Data3 = static_cast<std::uint16_t>(h1 >> 48);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(h2 >> (8 * i));
    return g;
}

} // namespace

// ---- Checks and posts ----------------------------------------------------------------

HRESULT CSwitchboardCall::Accept()
{
    IncrementCounter(EngineCounter::AcceptRequests);
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (State() != CCR_STATE_OFFERED) RefuseForState();
        Post([](CSwitchboardCall& call) { call.AcceptStep(); });
    });
}

HRESULT CSwitchboardCall::Answer()
{
    IncrementCounter(EngineCounter::AnswerRequests);
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (!InStateGroup(State(), kGroupOffered) || !line_->CanAnswer(this)) RefuseForState();
        Post([](CSwitchboardCall& call) { call.AnswerStep(); });
    });
}

HRESULT CSwitchboardCall::Hold(CCR_ONHOLD reason)
{
    IncrementCounter(EngineCounter::HoldRequests);
    std::lock_guard<std::recursive_mutex> c(callLock_);
    // A call whose far end has gone cannot be held: it is ended instead.
    if (InStateGroup(State(), kGroupDisconnected)) return Disconnect(CCR_DISCONNECT_NORMAL);
    return Platform::ComBoundary([&] {
        if (!InStateGroup(State(), kGroupOffered | kGroupConnected) || !line_->CanHold(this)) RefuseForState();
        const std::int32_t r = reason;
        Post([r](CSwitchboardCall& call) { call.HoldStep(r); });
    });
}

HRESULT CSwitchboardCall::Unhold()
{
    IncrementCounter(EngineCounter::UnholdRequests);
    std::lock_guard<std::recursive_mutex> c(callLock_);
    // A call whose far end has gone has nobody to come back to: it is ended instead, as a
    // hold ends it, and never shown connected again (a transfer that completed while its
    // service gave up waiting must leave the handed-over parties alone).
    if (InStateGroup(State(), kGroupDisconnected)) return Disconnect(CCR_DISCONNECT_NORMAL);
    return Platform::ComBoundary([&] {
        // Only a held call comes back. An ended one is refused: an unhold that comes after the
        // call's end (a client answering a late event) would otherwise make the ended call its
        // line's current call, putting the line's live call on hold, and show it connected.
        if (!InStateGroup(State(), kGroupOnHold) || !line_->CanUnhold(this)) RefuseForState();
        Post([](CSwitchboardCall& call) { call.UnholdStep(); });
    });
}

HRESULT CSwitchboardCall::Mute(Platform::VARIANT_BOOL vbVal)
{
    return Platform::ComBoundary([&] {
        const bool mute = vbVal != Platform::VARIANT_FALSE;
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (!mute) {
            ComPtr<ISwitchboardCallHubInternal> hub;
            ComPtr<IUnknown> guard;
            GetCallHub(&hub, &guard);
            if (hub && !hub->CanAddParties(1))
                ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_CONFERENCE_FULL));
        }
        Post([mute](CSwitchboardCall& call) { call.MuteStep(mute); });
    });
}

HRESULT CSwitchboardCall::Disconnect(CCR_DISCONNECT reason)
{
    IncrementCounter(EngineCounter::DisconnectRequests);
    return Platform::ComBoundary([&] {
        // The state is read without the call lock: hubs disconnect their members while
        // they hold their own lock.
        if (InStateGroup(State(), kGroupIdle)) RefuseForState();
        const std::int32_t r = reason;
        Post([r](CSwitchboardCall& call) { call.DisconnectStep(r); }, true);
    });
}

HRESULT CSwitchboardCall::put_Treatment(SwitchboardCallTreatment newVal)
{
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        treatment_ = newVal;
        RaiseLineEvent(
            LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnTreatmentChanged, Self(), newVal));
    });
}

HRESULT CSwitchboardCall::put_AppSpecific(std::int32_t newVal)
{
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> d(dataLock_);
        appSpecific_ = newVal;
        RaiseLineEvent(
            LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnAppSpecificChanged, Self(), newVal));
    });
}

// ---- Steps on the line's queue -------------------------------------------------------

void CSwitchboardCall::AcceptStep()
{
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (State() != CCR_STATE_OFFERED) return;
        // The pickup group takes the call before its state shows it ringing: a pickup made
        // by whoever saw it ringing must find it there.
        line_->CallRinging(this);
        SetState(CCR_STATE_ACCEPTED);
    }
    ComPtr<ISwitchboardCallInternal> peer;
    ComPtr<IUnknown> peerGuard;
    GetPeer(&peer, &peerGuard);
    if (peer) peer->PostRingback();
    line_->CallAccepted(this);
}

void CSwitchboardCall::AnswerStep()
{
    if (!InStateGroup(State(), kGroupOffered) || !line_->CanAnswer(this)) return;
    line_->CallAnswer(this);
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (!InStateGroup(State(), kGroupOffered)) return;
        SetState(held_ ? CCR_STATE_CONNECTED_HELD : CCR_STATE_CONNECTED);
    }
    ComPtr<ISwitchboardCallInternal> peer;
    ComPtr<IUnknown> peerGuard;
    GetPeer(&peer, &peerGuard);
    if (peer) peer->PostConnected(false);
}

void CSwitchboardCall::HoldStep(std::int32_t reason)
{
    bool wasOffered;
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (!InStateGroup(State(), kGroupOffered | kGroupConnected) || !line_->CanHold(this)) return;
        wasOffered = InStateGroup(State(), kGroupOffered);
        line_->CallHold(this);
        media_->Disable();
        SetState(kGroupOnHold | reason);
    }
    ComPtr<ISwitchboardCallInternal> peer;
    ComPtr<IUnknown> peerGuard;
    if (wasOffered) {
        GetPeer(&peer, &peerGuard);
        if (peer) peer->PostConnected(true);
    }
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> hubGuard;
    GetCallHub(&hub, &hubGuard);
    if (hub) hub->HoldCall(this);
}

void CSwitchboardCall::UnholdStep()
{
    // Only a held call: one that went or ended since the request stays as it is.
    if (!InStateGroup(State(), kGroupOnHold) || !line_->CanUnhold(this)) return;
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> hubGuard;
    GetCallHub(&hub, &hubGuard);
    if (hub) hub->UnholdCall(this);
    line_->CallUnhold(this);
    std::lock_guard<std::recursive_mutex> c(callLock_);
    if (!InStateGroup(State(), kGroupOnHold)) return;
    SetState(held_ ? CCR_STATE_CONNECTED_HELD : CCR_STATE_CONNECTED);
    media_->Enable();
}

void CSwitchboardCall::MuteStep(bool mute)
{
    if (isMute_ == mute) return;
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> hubGuard;
    GetCallHub(&hub, &hubGuard);
    if (hub) hub->SetCallMuted(this, mute); // a failure ends the step unchanged
    isMute_ = mute;
    RaiseLineEvent(LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnIsMuteChanged, Self(),
                                        mute ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE));
}

void CSwitchboardCall::DisconnectStep(std::int32_t reason)
{
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> hubGuard;
    GetCallHub(&hub, &hubGuard);
    if (!hub) {
        Terminate(reason, true, CCR_STATE_IDLE);
        return;
    }
    hub->LockEvents();
    try {
        Terminate(reason, true, CCR_STATE_IDLE);
    } catch (...) {
        hub->UnlockEvents();
        throw;
    }
    hub->UnlockEvents();
}

// ---- Disconnect-on-idle list ---------------------------------------------------------

HRESULT CSwitchboardCall::_ScheduleCallToDisconnectOnIdle(const Bstr& strGuid, ISwitchboardCall* pCall)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        if (InStateGroup(State(), kGroupIdle)) RefuseForState();
        const Platform::GUID key = EntryKey(strGuid);
        if (!pCall) {
            std::pair<ComPtr<IUnknown>, ComPtr<ISwitchboardCall>> dropped;
            std::lock_guard<std::recursive_mutex> d(dataLock_);
            dropped = std::move(disconnectOnIdle_[key]);
            disconnectOnIdle_[key] = {};
            return Platform::S_OK;
        }
        ComPtr<IUnknown> guard;
        if (HRESULT hr = pCall->get_IdleGuard(guard.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        if (!guard) return Platform::S_FALSE; // that call has ended already
        std::pair<ComPtr<IUnknown>, ComPtr<ISwitchboardCall>> replaced;
        std::lock_guard<std::recursive_mutex> d(dataLock_);
        replaced = std::move(disconnectOnIdle_[key]);
        disconnectOnIdle_[key] = {guard, ComPtr<ISwitchboardCall>(pCall)};
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardCall::_GetCallToDisconnectOnIdle(const Bstr& strGuid, ISwitchboardCall** pCall)
{
    if (!pCall) return Platform::E_POINTER;
    *pCall = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        std::pair<ComPtr<IUnknown>, ComPtr<ISwitchboardCall>> dropped;
        std::lock_guard<std::recursive_mutex> d(dataLock_);
        auto it = disconnectOnIdle_.find(EntryKey(strGuid));
        if (it == disconnectOnIdle_.end()) return Platform::S_FALSE;
        if (!it->second.second) return Platform::S_OK;
        CCR_STATE state = CCR_STATE_UNKNOWN;
        it->second.second->get_State(&state);
        if (InStateGroup(state, kGroupIdle)) {
            // The entry stays, empty: later reads give S_OK with no call.
            dropped = std::move(it->second);
            it->second = {};
            return Platform::S_FALSE;
        }
        *pCall = ComPtr<ISwitchboardCall>(it->second.second).Detach();
        return Platform::S_OK;
    });
}

// ---- Present but not done here -------------------------------------------------------

HRESULT CSwitchboardCall::Secure() { return Platform::S_OK; }
HRESULT CSwitchboardCall::put_MediaType(SwitchboardMediaType) { return Platform::E_NOTIMPL; }

HRESULT CSwitchboardCall::SetupTransfer2(const Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::SetupTransferRequests);
    if (pVal) *pVal = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardCall::SetupConference2(const Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::SetupConferenceRequests);
    if (pVal) *pVal = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardCall::CampOn(std::int32_t* pVal)
{
    IncrementCounter(EngineCounter::CampOnRequests);
    if (pVal) *pVal = 0;
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardCall::Intrude(std::int32_t* pVal)
{
    IncrementCounter(EngineCounter::IntrudeRequests);
    if (pVal) *pVal = 0;
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardCall::Callback(std::int32_t* pVal)
{
    IncrementCounter(EngineCounter::CallbackRequests);
    if (pVal) *pVal = 0;
    return Platform::E_NOTIMPL;
}

// Transfer, park and conference are in CallTransfer.cpp.
// The media methods are in CallMediaMethods.cpp.
HRESULT CSwitchboardCall::CreatePlaceCallParams(ISwitchboardPlaceCallParameters** pVal)
{
    if (!pVal) return Platform::E_INVALIDARG;
    *pVal = nullptr;
    try {
        *pVal = MakePlaceCallParameters().Detach();
        return Platform::S_OK;
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo
