/*
 * Ties telephony calls to engine calls through a binding stored in each call, and carries client
 * requests across that link. Where the kit's own method can refuse a request, it runs first and
 * the engine is asked afterwards. The request methods read the binding under the call's lock, and
 * several copy out a counted reference so that the engine is asked once the lock is free. A call
 * initialised with a creation context is bound through its line; destroying a call detaches its
 * binding.
 */
#include "Components/Switchboard/LineBridge/CallClasses.h"
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::LONG;

namespace {
T::RuntimeClass<CKelvoTSPCall> g_callClass("CKelvoTSPCall");
T::RuntimeClass<CKelvoTSPConferenceCall> g_conferenceClass("CKelvoTSPConferenceCall");
T::RuntimeClass<CKelvoTSPAddress> g_addressClass("CKelvoTSPAddress");
} // namespace

SwitchboardBinding::SwitchboardBinding()
{
    ResetPlaceCallParams(placeParams);
}

// Takes no lock itself. Setting a null pointer to null again changes nothing, so it may run on a
// binding already detached.
void SwitchboardBinding::Detach()
{
    consultation = nullptr;
    mirror = nullptr;
    switchboard = nullptr;
    call = nullptr;
    hub = nullptr;
}

// The two call classes share no common base that holds the binding, hence a cast for each. A null
// call also gives null. The pointer leads into the call itself, so it is valid only while the call
// lives, and no lock is taken here: callers hold the call's lock while they use it.
SwitchboardBinding* BindingOf(T::CTSPICallAppearance* call)
{
    if (auto* c = dynamic_cast<CKelvoTSPCall*>(call))
        return &c->binding;
    if (auto* c = dynamic_cast<CKelvoTSPConferenceCall*>(call))
        return &c->binding;
    return nullptr;
}

ComPtr<ISwitchboardCall> EngineCallOf(T::CTSPICallAppearance* call)
{
    if (!call)
        return nullptr;
    // The counted reference is copied before the lock goes, so the caller's engine call stays
    // alive even if the binding is detached right after.
    std::lock_guard g(call->Lock());
    auto* binding = BindingOf(call);
    return binding ? binding->call : nullptr;
}

// Looking for the engine call and setting the mark happen under one hold of the lock; otherwise a
// call bound between the two steps would be missed by the drop and still go on.
ComPtr<ISwitchboardCall> EngineCallOfDropped(T::CTSPICallAppearance* call)
{
    if (!call)
        return nullptr;
    std::lock_guard g(call->Lock());
    auto* binding = BindingOf(call);
    if (!binding)
        return nullptr;
    // A placement still to come, or under way, finds the mark under the same lock.
    if (!binding->call)
        binding->dropped = true;
    return binding->call;
}

template <class Base>
CKelvoCallT<Base>::~CKelvoCallT()
{
    binding.Detach();
}

// Returns the request id once the request is completed, or a LINEERR_ value, in which case the id
// is not completed. The line first settles whether the call is a conference party, then a
// conference's own parties are ended, then the engine call is disconnected, and only then does the
// call go idle.
template <class Base>
LONG CKelvoCallT<Base>::DropCall(DWORD requestId)
{
    auto* line = dynamic_cast<CKelvoTSPLine*>(this->Line());
    // Without a line nothing can take a party out of its conference, so a conferenced call is
    // refused; in any other state it is dropped as an ordinary call.
    const auto party = line ? line->DropConferencedParty(this)
                       : this->CallState() == T::LINECALLSTATE_CONFERENCED ? CKelvoTSPLine::PartyDrop::Refused
                                                                           : CKelvoTSPLine::PartyDrop::NotAParty;
    if (party == CKelvoTSPLine::PartyDrop::Refused)
        return T::LINEERR_INVALCALLHANDLE;
    // The line has already ended the party, so the engine is not asked to disconnect here; only
    // the state and the completion remain.
    if (party == CKelvoTSPLine::PartyDrop::Ended) {
        this->SetCallState(T::LINECALLSTATE_IDLE, 0, 0);
        this->Provider()->CompleteRequestId(requestId, 0);
        return static_cast<LONG>(requestId);
    }
    if (line && !line->EndConferenceParties(this))
        return T::LINEERR_OPERATIONFAILED;
    if (line)
        line->ReleaseHeldForConsultation(this);
    auto engine = EngineCallOfDropped(this);
    // With no engine call there is nothing to disconnect, and the drop still succeeds. If the
    // engine refuses, the call keeps its state.
    if (engine) {
        Platform::HRESULT hr = engine->Disconnect(CCR_DISCONNECT_NORMAL);
        if (Platform::FAILED(hr))
            return static_cast<LONG>(MapSwitchboardError(hr));
    }
    this->SetCallState(T::LINECALLSTATE_IDLE, 0, 0);
    this->Provider()->CompleteRequestId(requestId, 0);
    return static_cast<LONG>(requestId);
}

// The engine takes one mask for both uses, so it gets the union. Monitoring DTMF (2) while
// gathering pulse (1) asks for 3; ending the monitoring with 0 asks for 1, and the gathering goes
// on. It takes the call's lock itself, which is why both callers close their locked block first.
template <class Base>
LONG CKelvoCallT<Base>::AskSwitchboardDigits()
{
    ComPtr<ISwitchboardCall> engine;
    DWORD modes;
    {
        std::lock_guard g(this->Lock());
        engine = binding.call;
        modes = (binding.monitoredDigits | binding.gatheredDigits) &
                (T::LINEDIGITMODE_PULSE | T::LINEDIGITMODE_DTMF | T::LINEDIGITMODE_DTMFEND);
    }
    if (!engine)
        return T::LINEERR_INVALCALLHANDLE;
    Platform::HRESULT hr = engine->MonitorDigits(static_cast<std::int32_t>(modes));
    return Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : 0;
}

template <class Base>
LONG CKelvoCallT<Base>::GatherDigits(DWORD modes)
{
    if (LONG r = Base::GatherDigits(modes))
        return r;
    {
        std::lock_guard g(this->Lock());
        binding.gatheredDigits = modes;
    }
    return AskSwitchboardDigits();
}

template <class Base>
LONG CKelvoCallT<Base>::MonitorDigits(DWORD modes)
{
    if (LONG r = Base::MonitorDigits(modes))
        return r;
    {
        std::lock_guard g(this->Lock());
        binding.monitoredDigits = modes;
    }
    return AskSwitchboardDigits();
}

template <class Base>
LONG CKelvoCallT<Base>::MonitorTones(const std::vector<T::ToneEntry>& tones)
{
    if (LONG r = Base::MonitorTones(tones))
        return r;
    // Held until the method returns, so the stored tones and the engine's request cannot be
    // interleaved with those of another caller.
    std::lock_guard g(this->Lock());
    if (!binding.call)
        return T::LINEERR_INVALCALLHANDLE;
    binding.tones = tones;
    std::vector<SDT_TONE> list(tones.size());
    // Each list entry points into this vector. It gets its full size at once, so the pointers stay
    // valid, and it must outlive the engine call below.
    std::vector<std::array<std::uint32_t, 3>> frequencies(tones.size());
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const auto& t = tones[i];
        frequencies[i] = {t.frequency1, t.frequency2, t.frequency3};
        // The cookie is the tone's index in binding.tones.
        list[i].ulCookie = static_cast<std::uint32_t>(i);
        list[i].ulDuration = t.duration;
        // Frequencies 350, 440, 0 give a size of 2; a tone with only the first gives 1.
        list[i].ulFrequenciesSize = t.frequency3 ? 3 : t.frequency2 ? 2 : 1;
        list[i].arrFrequencies = frequencies[i].data();
    }
    Platform::HRESULT hr = binding.call->MonitorCustomTones(static_cast<std::int32_t>(list.size()), list.data());
    return Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : 0;
}

template <class Base>
LONG CKelvoCallT<Base>::GetCallInfo(T::LINECALLINFO* info)
{
    if (LONG r = Base::GetCallInfo(info))
        return r;
    std::lock_guard g(this->Lock());
    if (!binding.callGuid.View().empty()) {
        // Sizes are in bytes: a text of 38 characters takes 76. If it cannot be appended, the
        // method still succeeds but leaves out the engine's data.
        auto guid = binding.callGuid.View();
        // The media stream provider finds the engine call by this text.
        if (!T::AppendVarData(info, info->dwDevSpecificSize, info->dwDevSpecificOffset, guid.data(),
                              static_cast<DWORD>(guid.size() * sizeof(char16_t))))
            return 0;
    }
    if (!binding.call)
        return 0;
    SwitchboardCallInfo callInfo;
    InitCallInfo(callInfo);
    if (Platform::SUCCEEDED(binding.call->get_Info(&callInfo))) {
        info->dwAppSpecific = static_cast<DWORD>(callInfo.lAppSpecific);
        // Call data is UTF-8 from end to end.
        std::string data = callInfo.strData.Utf8();
        // Forgets the call data the base reported, so that size and offset describe the engine's
        // data alone, or none when it is empty.
        info->dwCallDataSize = info->dwCallDataOffset = 0;
        if (!data.empty())
            T::AppendVarData(info, info->dwCallDataSize, info->dwCallDataOffset, data.data(), static_cast<DWORD>(data.size()));
    }
    return 0;
}

template <class Base>
LONG CKelvoCallT<Base>::SetAppSpecific(DWORD value)
{
    // The engine's answer is ignored; the result is the base's. The casts here and in GetCallInfo
    // keep the bits, so 0xFFFFFFFF travels as -1 and comes back unchanged.
    if (auto engine = EngineCallOf(this))
        engine->put_AppSpecific(static_cast<std::int32_t>(value));
    return Base::SetAppSpecific(value);
}

template <class Base>
void CKelvoCallT<Base>::SetCallState(DWORD state, DWORD mode, DWORD mediaMode)
{
    if (state != T::LINECALLSTATE_CONNECTED) {
        Base::SetCallState(state, mode, mediaMode);
        return;
    }
    // Read before the base changes the state, so what is put back below dates from before the
    // transition. With number 201, no name and the unknown flag, the flags become ADDRESS alone.
    T::PartyId connected = this->ConnectedId();
    if (connected.flags != 0 && !(connected.flags & (T::LINECALLPARTYID_UNKNOWN | T::LINECALLPARTYID_UNAVAIL))) {
        Base::SetCallState(state, mode, mediaMode);
        return;
    }
    Base::SetCallState(state, mode, mediaMode);
    // The connected party stays visible when it connects.
    DWORD flags = connected.number.empty() && connected.name.empty()
                      ? T::LINECALLPARTYID_UNKNOWN
                      : (connected.number.empty() ? 0 : T::LINECALLPARTYID_ADDRESS) |
                            (connected.name.empty() ? 0 : T::LINECALLPARTYID_NAME);
    this->SetConnectedId(flags, connected.number, connected.name, connected.addressType);
}

// The template's members are defined in this source file, so other sources link to these two
// instantiations; a further base class needs its own line here.
template class CKelvoCallT<T::CTSPICallAppearance>;
template class CKelvoCallT<T::CTSPIConferenceCall>;

void CKelvoTSPCall::InitCall(T::CTSPIAddressInfo* address, DWORD origin, DWORD reason, void* context)
{
    CKelvoCallT::InitCall(address, origin, reason, context);
    if (!context)
        return;
    // The context must point to a BoundCallCreation, as nothing checks its type. It is read only
    // during this call.
    auto* creation = static_cast<const BoundCallCreation*>(context);
    SetTrunk(0xFFFFFFFF);
    if (auto* line = dynamic_cast<CKelvoTSPLine*>(Line())) {
        line->BindSwitchboardCall(this, creation->call, creation->info);
        line->ApplyCallInfo(this, creation->info);
    }
}

// The line's Guid text goes into the device-specific area, counted in bytes; without a line or
// Guid the base's answer stands.
LONG CKelvoTSPAddress::GetAddressCaps(T::LINEADDRESSCAPS* caps)
{
    if (LONG r = CTSPIAddressInfo::GetAddressCaps(caps))
        return r;
    if (auto* line = dynamic_cast<CKelvoTSPLine*>(Line())) {
        auto guid = line->LineGuid();
        if (!guid.empty())
            T::AppendVarData(caps, caps->dwDevSpecificSize, caps->dwDevSpecificOffset, guid.data(),
                             static_cast<DWORD>(guid.size() * sizeof(char16_t)));
    }
    return 0;
}

} // namespace KELvo
