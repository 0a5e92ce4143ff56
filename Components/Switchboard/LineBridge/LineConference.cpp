// Conferences: the client's conference call and its parties over the engine's two ways of
// conferencing a call (hold it pending a conference and place the consultation call later,
// or place the consultation call at once without holding), and the consultation links that
// tie a conferenced call to the call of this line that shows its other party.
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"
#include "Components/Switchboard/LineBridge/PendingCalls.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::LONG;

namespace {

std::u16string NewConferenceCreator()
{
    return std::u16string(kConferenceCreatorPrefix) + Platform::GuidToString16(Platform::NewGuid());
}

// The target of a conference without hold; empty (the hold path) without the flag or
// without an address.
std::u16string NoHoldTarget(const std::vector<std::uint8_t>& raw)
{
    const auto* params = CallParamsOf(raw);
    if (!params || !(params->dwCallParamFlags & T::LINECALLPARAMFLAGS_NOHOLDCONFERENCE))
        return {};
    return TargetAddressOf(raw);
}

// Readies an unplaced consultation call for a later Dial: false when it has no binding or
// is placed already.
bool PrepareConsultation(T::CTSPICallAppearance* consultation, const std::vector<std::uint8_t>& raw,
                         ISwitchboardCall* related)
{
    std::lock_guard g(consultation->Lock());
    SwitchboardBinding* binding = BindingOf(consultation);
    if (!binding || binding->call)
        return false;
    FillPlaceCallParams(binding->placeParams, CallParamsOf(raw), 0, related);
    return true;
}

} // namespace

HRESULT CKelvoTSPLine::PlaceNoHoldConsultation(T::CTSPICallAppearance* consultation, ISwitchboardCall* engine,
                                               const std::u16string& target, const std::u16string& creator)
{
    // Held across the placement, as for an ordinary call: a drop waits for it and then finds
    // the engine call bound, or it finds the drop's mark.
    std::lock_guard g(consultation->Lock());
    SwitchboardBinding* binding = BindingOf(consultation);
    if (binding && binding->dropped)
        return static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE);
    SwitchboardPlaceCallParams params;
    ResetPlaceCallParams(params);
    params.strCreatorGuid = Bstr(creator);
    ComPtr<ISwitchboardCall> placed;
    const HRESULT hr = engine->NoHoldConference(Bstr(target), &params, placed.Put());
    if (Platform::FAILED(hr))
        return hr;
    if (!placed)
        return Platform::E_FAIL; // an operation failure for the client
    if (binding && binding->dropped) {
        // The client's call is gone: nobody would end what rings now.
        placed->Disconnect(CCR_DISCONNECT_NORMAL);
        return static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE);
    }
    BindSwitchboardCall(consultation, placed.Get(), nullptr);
    return Platform::S_OK;
}

T::TspPtr<T::CTSPIConferenceCall> ConferenceOf(T::CTSPICallAppearance* call)
{
    auto* address = call ? call->Address() : nullptr;
    if (!address)
        return nullptr;
    for (auto& other : address->Calls()) {
        if (!other->IsConferenceCall())
            continue;
        auto* conference = static_cast<T::CTSPIConferenceCall*>(other.Get());
        for (std::size_t i = 0;; ++i) {
            auto party = conference->GetParty(i);
            if (!party)
                break;
            if (party.Get() == call)
                return T::TspPtr<T::CTSPIConferenceCall>(conference);
        }
    }
    return nullptr;
}

void UnlinkConsultationCall(T::CTSPICallAppearance* call)
{
    SwitchboardBinding* binding = call ? BindingOf(call) : nullptr;
    if (!binding)
        return;
    T::TspPtr<T::CTSPICallAppearance> mirror;
    {
        std::lock_guard g(call->Lock());
        binding->consultation = nullptr;
        mirror = std::exchange(binding->mirror, nullptr);
    }
    if (auto* other = mirror ? BindingOf(mirror.Get()) : nullptr) {
        std::lock_guard g(mirror->Lock());
        other->consultation = nullptr;
        other->mirror = nullptr;
    }
}

T::TspPtr<T::CTSPICallAppearance> CKelvoTSPLine::FindPartyCall(T::CTSPICallAppearance* call)
{
    auto engine = EngineCallOf(call);
    if (!engine)
        return nullptr;
    Platform::Variant parties;
    if (Platform::FAILED(engine->get_Parties(&parties)) || !parties.IsArray())
        return nullptr;
    const auto elements = parties.Array()->Elements();
    if (elements.empty() || elements[0].Type() != Platform::VT_DISPATCH || !elements[0].Dispatch())
        return nullptr;
    ComPtr<ISwitchboardCall> party;
    if (Platform::FAILED(elements[0].Dispatch()->QueryInterface(IID_ISwitchboardCall, party.PutVoid())) || !party)
        return nullptr;
    return FindCall(party.Get());
}

void CKelvoTSPLine::LinkConsultationCall(T::CTSPICallAppearance* conferenced, T::CTSPICallAppearance* party)
{
    SwitchboardBinding* a = BindingOf(conferenced);
    SwitchboardBinding* b = BindingOf(party);
    if (!a || !b)
        return;
    UnbindCall(conferenced);
    {
        std::lock_guard g(conferenced->Lock());
        a->consultation = nullptr;
        a->mirror = T::TspPtr<T::CTSPICallAppearance>(party);
    }
    std::lock_guard g(party->Lock());
    b->consultation = T::TspPtr<T::CTSPICallAppearance>(conferenced);
    b->mirror = nullptr;
}

bool CKelvoTSPLine::EndConsultationCall(T::CTSPICallAppearance* call)
{
    auto conference = ConferenceOf(call);
    if (!conference)
        return false;
    UnlinkConsultationCall(call);
    call->SetCallState(T::LINECALLSTATE_CONNECTED, 0, 0);
    conference->RemoveParty(call);
    call->SetCallState(T::LINECALLSTATE_IDLE, 0, 0);
    // The call a party is attached to is its conference: one held for the conference's next
    // party comes back.
    if (conference->CallState() == T::LINECALLSTATE_ONHOLDPENDCONF)
        conference->SetCallState(T::LINECALLSTATE_CONNECTED, 0, 0);
    return true;
}

CKelvoTSPLine::PartyDrop CKelvoTSPLine::DropConferencedParty(T::CTSPICallAppearance* call)
{
    // The party is looked for in its conference, not judged by its state alone: the end of
    // the conversation reported by the engine takes it out on another thread, back to
    // connected first and out of the conference then. Dropped meanwhile as an ordinary call,
    // it would go idle while still a party, and the client, which drops the conference once
    // its last party has ended, would find one left and keep the conference's call.
    if (call->CallState() != T::LINECALLSTATE_CONFERENCED && EngineCallOf(call))
        return PartyDrop::NotAParty;
    if (EndConsultationCall(call))
        return PartyDrop::Ended;
    // Taken out of its conference meanwhile, it is conferenced no longer and ends as any
    // other call.
    return call->CallState() == T::LINECALLSTATE_CONFERENCED ? PartyDrop::Refused : PartyDrop::NotAParty;
}

bool CKelvoTSPLine::EndConferenceParties(T::CTSPICallAppearance* call)
{
    if (!call->IsConferenceCall())
        return true;
    auto* conference = static_cast<T::CTSPIConferenceCall*>(call);
    while (auto party = conference->GetParty(0))
        if (!EndConsultationCall(party.Get()))
            return false;
    return true;
}

void CKelvoTSPLine::ReleaseHeldForConsultation(T::CTSPICallAppearance* call)
{
    if (call->CallState() != T::LINECALLSTATE_DIALTONE)
        return;
    auto held = call->AttachedCall();
    if (!held)
        return;
    const DWORD state = held->CallState();
    if (state != T::LINECALLSTATE_ONHOLDPENDCONF && state != T::LINECALLSTATE_ONHOLDPENDTRANSFER)
        return;
    if (auto engine = EngineCallOf(held.Get()))
        engine->Unhold();
}

bool CKelvoTSPLine::OnSetupConference(T::CTSPIRequest* request, const void*)
{
    if (!request->Start())
        return FinishVisit(request);
    const auto& data = request->Data();
    T::CTSPICallAppearance* call = request->Call();
    T::CTSPICallAppearance* consultation = data.consultCall;
    auto* conference = dynamic_cast<T::CTSPIConferenceCall*>(data.conferenceCall);
    auto engine = call && consultation && conference ? EngineCallOf(call) : nullptr;
    auto party = engine ? FindPartyCall(call) : nullptr;
    auto partyEngine = party ? EngineCallOf(party.Get()) : nullptr;
    if (!partyEngine) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        return FinishVisit(request);
    }
    PendingRegistrations held(KelvoDevice()->PendingCalls());
    held.AddCall(engine.Get());
    held.AddCall(partyEngine.Get());
    const std::u16string target = NoHoldTarget(data.callParams);
    if (!target.empty()) {
        const std::u16string creator = NewConferenceCreator();
        held.AddCreator(creator);
        HRESULT hr = PlaceNoHoldConsultation(consultation, engine.Get(), target, creator);
        if (Platform::FAILED(hr)) {
            CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
        } else {
            LinkConsultationCall(call, party.Get());
            BindSwitchboardCall(conference, engine.Get(), nullptr);
            CompleteRequest(request, 0);
            ApplyCallInfo(consultation, nullptr);
            ApplyCallInfo(conference, nullptr);
            conference->AddParty(call);
            conference->AddParty(consultation);
            call->SetCallState(T::LINECALLSTATE_CONFERENCED, 0, 0);
            consultation->SetCallState(T::LINECALLSTATE_PROCEEDING, 0, 0);
            conference->SetCallState(T::LINECALLSTATE_CONNECTED, 0, 0);
        }
        return FinishVisit(request);
    }
    if (!PrepareConsultation(consultation, data.callParams, engine.Get())) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
    } else if (HRESULT hr = engine->Hold(CCR_ONHOLD_PENDING_CONFERENCE); Platform::FAILED(hr)) {
        CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
    } else {
        LinkConsultationCall(call, party.Get());
        BindSwitchboardCall(conference, engine.Get(), nullptr);
        CompleteRequest(request, 0);
        ApplyCallInfo(conference, nullptr);
        conference->AddParty(call);
        call->SetCallState(T::LINECALLSTATE_CONFERENCED, 0, 0);
        consultation->SetCallState(T::LINECALLSTATE_DIALTONE, 0, 0);
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnPrepareAddToConference(T::CTSPIRequest* request, const void*)
{
    if (!request->Start())
        return FinishVisit(request);
    const auto& data = request->Data();
    T::CTSPICallAppearance* consultation = data.consultCall;
    auto* conference = dynamic_cast<T::CTSPIConferenceCall*>(data.conferenceCall);
    auto engine = consultation && conference ? EngineCallOf(conference) : nullptr;
    if (!engine) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        return FinishVisit(request);
    }
    const std::u16string target = NoHoldTarget(data.callParams);
    if (!target.empty()) {
        PendingRegistrations held(KelvoDevice()->PendingCalls());
        const std::u16string creator = NewConferenceCreator();
        held.AddCreator(creator);
        HRESULT hr = PlaceNoHoldConsultation(consultation, engine.Get(), target, creator);
        if (Platform::FAILED(hr)) {
            CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
        } else {
            CompleteRequest(request, 0);
            ApplyCallInfo(consultation, nullptr);
            conference->AddParty(consultation);
            consultation->SetCallState(T::LINECALLSTATE_PROCEEDING, 0, 0);
            conference->SetCallState(T::LINECALLSTATE_CONNECTED, 0, 0);
        }
        return FinishVisit(request);
    }
    if (!PrepareConsultation(consultation, data.callParams, engine.Get())) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
    } else if (HRESULT hr = engine->Hold(CCR_ONHOLD_PENDING_CONFERENCE); Platform::FAILED(hr)) {
        CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
    } else {
        CompleteRequest(request, 0);
        consultation->SetCallState(T::LINECALLSTATE_DIALTONE, 0, 0);
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnAddToConference(T::CTSPIRequest* request, const void*)
{
    if (!request->Start())
        return FinishVisit(request);
    const auto& data = request->Data();
    T::CTSPICallAppearance* consultation = data.consultCall;
    auto* conference = dynamic_cast<T::CTSPIConferenceCall*>(data.conferenceCall);
    auto engine = consultation && conference ? EngineCallOf(conference) : nullptr;
    auto consultEngine = engine ? EngineCallOf(consultation) : nullptr;
    auto party = consultEngine ? FindPartyCall(consultation) : nullptr;
    auto partyEngine = party ? EngineCallOf(party.Get()) : nullptr;
    if (!partyEngine) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        return FinishVisit(request);
    }
    PendingRegistrations held(KelvoDevice()->PendingCalls());
    held.AddCall(consultEngine.Get());
    held.AddCall(partyEngine.Get());
    if (HRESULT hr = engine->CompleteConference(consultEngine.Get()); Platform::FAILED(hr)) {
        CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
    } else {
        LinkConsultationCall(consultation, party.Get());
        conference->AddParty(consultation);
        conference->SetCallState(T::LINECALLSTATE_CONNECTED, 0, 0);
        consultation->SetCallState(T::LINECALLSTATE_CONFERENCED, 0, 0);
        held.Release();
        CompleteRequest(request, 0);
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnRemoveFromConference(T::CTSPIRequest* request, const void*)
{
    if (!request->Start())
        return FinishVisit(request);
    T::CTSPICallAppearance* call = request->Call();
    SwitchboardBinding* binding = call && request->Data().conferenceCall ? BindingOf(call) : nullptr;
    T::TspPtr<T::CTSPICallAppearance> mirror;
    if (binding) {
        std::lock_guard g(call->Lock());
        mirror = binding->mirror;
    }
    auto mirrorEngine = mirror ? EngineCallOf(mirror.Get()) : nullptr;
    if (!mirrorEngine) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
    } else {
        // The party leaves the conference when the engine reports the mirror call's end.
        HRESULT hr = mirrorEngine->Disconnect(CCR_DISCONNECT_NORMAL);
        CompleteRequest(request, Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : 0);
    }
    return FinishVisit(request);
}

} // namespace KELvo
