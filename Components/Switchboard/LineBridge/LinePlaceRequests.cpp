// The requests that place an engine call for a TAPI call: MakeCall (at once, or dial tone
// first when no number is given) and Dial (the number for a call left in dial tone), and
// those that take one the engine line makes: Unpark and Pickup; with the consultative
// transfer: SetupTransfer (which may place the consultation call at once) and
// CompleteTransfer.
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"
#include "Components/Switchboard/LineBridge/PendingCalls.h"
#include "Platform/Com/Guid.h"

#include <cstring>

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::LONG;

namespace {

// A new creator text for one placement: the provider's prefix and a fresh GUID in braces.
std::u16string NewCreator()
{
    return std::u16string(kRequestCreatorPrefix) + Platform::GuidToString16(Platform::NewGuid());
}

// The destination of a dial string, the rest going into the parameters' identities.
std::u16string PrepareDestination(std::u16string text, SwitchboardPlaceCallParams& params)
{
    if (!text.empty() && (text[0] == u'T' || text[0] == u't' || text[0] == u'P' || text[0] == u'p'))
        text.erase(0, 1);
    const auto first = text.find(u'=');
    if (first == std::u16string::npos)
        return text;
    std::u16string rest = text.substr(first + 1);
    text.resize(first);
    Bstr* fields[] = {&params.strCallingID, &params.strCallingIDName, &params.strCalledIDName};
    for (std::size_t i = 0; i < 3; ++i) {
        // The last field present takes the whole remainder, later '=' included.
        const auto end = i + 1 < 3 ? rest.find(u'=') : std::u16string::npos;
        *fields[i] = Bstr(rest.substr(0, end));
        if (end == std::u16string::npos)
            break;
        rest.erase(0, end + 1);
    }
    return text;
}

// Whether the client dropped the call before an engine call was bound to it.
bool DroppedUnplaced(T::CTSPICallAppearance* call)
{
    std::lock_guard g(call->Lock());
    SwitchboardBinding* binding = BindingOf(call);
    return binding && !binding->call && binding->dropped;
}

} // namespace

LONG CKelvoTSPLine::PlaceSwitchboardCall(T::CTSPICallAppearance* call, const std::u16string& creator,
                                         const std::u16string& destination)
{
    auto line = SwitchboardLine();
    if (!line)
        return T::LINEERR_OPERATIONFAILED;
    auto& pending = KelvoDevice()->PendingCalls();
    ComPtr<ISwitchboardCall> placed;
    HRESULT hr;
    {
        // Held across PlaceCall: the engine's events for the new call wait for the
        // registration, so they find the call bound.
        std::lock_guard g(call->Lock());
        SwitchboardBinding* binding = BindingOf(call);
        if (!binding || binding->call)
            return T::LINEERR_INVALCALLHANDLE;
        // The client dropped the call while its request waited: nothing is placed for it.
        if (binding->dropped)
            return T::LINEERR_INVALCALLSTATE;
        binding->placeParams.strCreatorGuid = Bstr(creator);
        const std::u16string to = PrepareDestination(destination, binding->placeParams);
        pending.AddPendingByCreator(creator);
        hr = line->PlaceCall(Bstr(to), &binding->placeParams, placed.Put());
        ResetPlaceCallParams(binding->placeParams);
        if (Platform::SUCCEEDED(hr) && placed) {
            if (binding->dropped) {
                // Dropped while the engine placed it: the placed call ends at once.
                placed->Disconnect(CCR_DISCONNECT_NORMAL);
                placed = nullptr;
                hr = static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE);
            } else {
                // Bound before the lock goes: a drop waiting for it finds the engine call.
                BindSwitchboardCall(call, placed.Get(), nullptr);
            }
        }
    }
    if (Platform::FAILED(hr) || !placed) {
        // Ended by signalling: nothing may go on waiting for a call that will not come.
        pending.SignalByCreator(creator);
        return Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : LONG(T::LINEERR_OPERATIONFAILED);
    }
    return 0;
}

void CKelvoTSPLine::EndPlacement(T::CTSPIRequest* request, T::CTSPICallAppearance* call, const std::u16string& creator)
{
    CompleteRequest(request, 0);
    ApplyCallInfo(call, nullptr);
    KelvoDevice()->PendingCalls().SignalByCreator(creator);
}

bool CKelvoTSPLine::OnMakeCall(T::CTSPIRequest* request, const void*)
{
    if (request->Start()) {
        T::CTSPICallAppearance* call = request->Call();
        SwitchboardBinding* binding = call ? BindingOf(call) : nullptr;
        if (!binding) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else {
            const auto& data = request->Data();
            {
                std::lock_guard g(call->Lock());
                const auto* params = data.callParams.size() >= sizeof(T::LINECALLPARAMS)
                                         ? reinterpret_cast<const T::LINECALLPARAMS*>(data.callParams.data())
                                         : nullptr;
                FillPlaceCallParams(binding->placeParams, params, static_cast<std::int32_t>(data.countryCode), nullptr);
            }
            if (data.digits.empty()) {
                // The number comes later, through Dial.
                CompleteRequest(request, 0);
                call->SetCallState(T::LINECALLSTATE_DIALTONE, 0, 0);
            } else {
                const std::u16string creator = NewCreator();
                if (LONG r = PlaceSwitchboardCall(call, creator, data.digits))
                    CompleteRequest(request, r);
                else
                    EndPlacement(request, call, creator);
            }
        }
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnDial(T::CTSPIRequest* request, const void*)
{
    if (request->Start()) {
        T::CTSPICallAppearance* call = request->Call();
        SwitchboardBinding* binding = call ? BindingOf(call) : nullptr;
        bool placed = true;
        if (binding) {
            std::lock_guard g(call->Lock());
            placed = static_cast<bool>(binding->call);
        }
        if (!binding || placed) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else {
            const std::u16string creator = NewCreator();
            if (LONG r = PlaceSwitchboardCall(call, creator, request->Data().digits))
                CompleteRequest(request, r);
            else
                EndPlacement(request, call, creator);
        }
    }
    return FinishVisit(request);
}

template <class Take>
bool CKelvoTSPLine::TakeCall(T::CTSPIRequest* request, Take take)
{
    if (!request->Start())
        return FinishVisit(request);
    if (!request->Call() || !BindingOf(request->Call())) {
        // Checked first: a call the engine line took must have a TAPI call to go to.
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
    } else {
        auto& pending = KelvoDevice()->PendingCalls();
        const std::u16string creator = NewCreator();
        pending.AddPendingByCreator(creator);
        ComPtr<ISwitchboardCall> taken;
        HRESULT hr = Platform::S_OK;
        bool bound;
        // Read before the line's lock: the call's lock is never taken inside it.
        const bool droppedBefore = DroppedUnplaced(request->Call());
        {
            std::lock_guard g(Lock());
            auto line = SwitchboardLine();
            bound = static_cast<bool>(line);
            if (bound && droppedBefore)
                hr = static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE);
            else if (bound)
                hr = take(line.Get(), Bstr(creator), taken.Put());
        }
        if (bound && Platform::SUCCEEDED(hr) && taken) {
            std::lock_guard g(request->Call()->Lock());
            if (DroppedUnplaced(request->Call())) {
                // Dropped while the engine line handed it over: the taken call ends at once.
                taken->Disconnect(CCR_DISCONNECT_NORMAL);
                taken = nullptr;
                hr = static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE);
            } else {
                BindSwitchboardCall(request->Call(), taken.Get(), nullptr);
            }
        }
        if (!bound) {
            CompleteRequest(request, T::LINEERR_OPERATIONFAILED);
        } else if (Platform::FAILED(hr)) {
            CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
        } else if (!taken) {
            CompleteRequest(request, T::LINEERR_OPERATIONFAILED);
        } else {
            CompleteRequest(request, 0);
            ApplyCallInfo(request->Call(), nullptr);
        }
        // Signalled on every path: nothing may go on waiting for it.
        pending.SignalByCreator(creator);
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnUnpark(T::CTSPIRequest* request, const void*)
{
    const std::u16string parked = request->Data().digits;
    return TakeCall(request, [&](ISwitchboardPrivateLine* line, const Bstr& creator, ISwitchboardCall** taken) {
        return line->UnparkCall(Bstr(parked), creator, taken);
    });
}

bool CKelvoTSPLine::OnPickup(T::CTSPIRequest* request, const void*)
{
    const std::u16string from = request->Data().digits;
    const std::u16string group = request->Data().groupId;
    return TakeCall(request, [&](ISwitchboardPrivateLine* line, const Bstr& creator, ISwitchboardCall** taken) {
        return from.empty() ? line->PickupCallFromGroup(Bstr(group), creator, taken)
                            : line->PickupCallFromAddress(Bstr(from), creator, taken);
    });
}

bool CKelvoTSPLine::OnSetupTransfer(T::CTSPIRequest* request, const void*)
{
    if (!request->Start())
        return FinishVisit(request);
    T::CTSPICallAppearance* call = request->Call();
    T::CTSPICallAppearance* consultation = request->Data().consultCall;
    const auto* params = CallParamsOf(request->Data().callParams);
    // A one-step transfer names its destination in the parameters' target address.
    std::u16string oneStep;
    if (params && (params->dwCallParamFlags & ~DWORD(T::LINECALLPARAMFLAGS_ONESTEPTRANSFER - 1)))
        oneStep = TargetAddressOf(request->Data().callParams);
    auto engine = call ? EngineCallOf(call) : nullptr;
    SwitchboardBinding* consultBinding = consultation ? BindingOf(consultation) : nullptr;
    if (!engine || !consultBinding) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        return FinishVisit(request);
    }
    {
        std::lock_guard g(consultation->Lock());
        FillPlaceCallParams(consultBinding->placeParams, params, 0, engine.Get());
    }
    if (HRESULT hr = engine->Hold(CCR_ONHOLD_PENDING_TRANSFER); Platform::FAILED(hr)) {
        CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
    } else if (oneStep.empty()) {
        CompleteRequest(request, 0);
        consultation->SetCallState(T::LINECALLSTATE_DIALTONE, 0, 0);
    } else {
        const std::u16string creator = NewCreator();
        if (LONG r = PlaceSwitchboardCall(consultation, creator, oneStep)) {
            CompleteRequest(request, r);
            engine->Unhold(); // the held call is taken back; its own result does not change the request's
        } else {
            EndPlacement(request, consultation, creator);
        }
    }
    return FinishVisit(request);
}

void CKelvoTSPLine::CompleteIntoConference(T::CTSPIRequest* request, ISwitchboardCall* engine,
                                           ISwitchboardCall* consultEngine)
{
    T::CTSPICallAppearance* call = request->Call();
    T::CTSPICallAppearance* consultation = request->Data().consultCall;
    auto* conference = dynamic_cast<T::CTSPIConferenceCall*>(request->Data().conferenceCall);
    auto party = conference ? FindPartyCall(call) : nullptr;
    auto consultParty = party ? FindPartyCall(consultation) : nullptr;
    auto partyEngine = party ? EngineCallOf(party.Get()) : nullptr;
    auto consultPartyEngine = consultParty ? EngineCallOf(consultParty.Get()) : nullptr;
    if (!partyEngine || !consultPartyEngine) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        return;
    }
    PendingRegistrations held(KelvoDevice()->PendingCalls());
    for (ISwitchboardCall* c : {engine, consultEngine, partyEngine.Get(), consultPartyEngine.Get()})
        held.AddCall(c);
    if (HRESULT hr = engine->CompleteConference(consultEngine); Platform::FAILED(hr)) {
        CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
        return;
    }
    ComPtr<ISwitchboardCall> kept(engine);
    LinkConsultationCall(call, party.Get());
    LinkConsultationCall(consultation, consultParty.Get());
    UnbindCall(call);
    BindSwitchboardCall(conference, kept.Get(), nullptr);
    CompleteRequest(request, 0);
    ApplyCallInfo(conference, nullptr);
    conference->AddParty(call);
    conference->AddParty(consultation);
    conference->SetCallState(T::LINECALLSTATE_CONNECTED, 0, 0);
    call->SetCallState(T::LINECALLSTATE_CONFERENCED, 0, 0);
    consultation->SetCallState(T::LINECALLSTATE_CONFERENCED, 0, 0);
}

bool CKelvoTSPLine::OnCompleteTransfer(T::CTSPIRequest* request, const void*)
{
    if (!request->Start())
        return FinishVisit(request);
    T::CTSPICallAppearance* call = request->Call();
    T::CTSPICallAppearance* consultation = request->Data().consultCall;
    auto engine = call ? EngineCallOf(call) : nullptr;
    auto consultEngine = consultation ? EngineCallOf(consultation) : nullptr;
    if (!engine || !consultEngine) {
        CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
    } else if (request->Data().param1 != T::LINETRANSFERMODE_TRANSFER) {
        CompleteIntoConference(request, engine.Get(), consultEngine.Get());
    } else {
        HRESULT hr = engine->CompleteTransfer(consultEngine.Get());
        CompleteRequest(request, Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : 0);
    }
    return FinishVisit(request);
}

} // namespace KELvo
