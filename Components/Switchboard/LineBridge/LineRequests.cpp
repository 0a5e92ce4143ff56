// The line's request map and the handlers that act on one call in simple ways, with the
// line-wide forwarding request. Every handler's work happens on the request's first
// visit; every visit ends with the time-out check.
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;

std::span<const T::RequestMapEntry> CKelvoTSPLine::GetRequestMap() const
{
    static const T::RequestMapEntry map[] = {
        T::MapRequest(T::REQUEST_SETCALLDATA, &CKelvoTSPLine::OnSetCallData),
        T::MapRequest(T::REQUEST_ACCEPT, &CKelvoTSPLine::OnAccept),
        T::MapRequest(T::REQUEST_ANSWER, &CKelvoTSPLine::OnAnswer),
        T::MapRequest(T::REQUEST_DROPCALL, &CKelvoTSPLine::OnDropCall),
        T::MapRequest(T::REQUEST_FORWARD, &CKelvoTSPLine::OnForward),
        T::MapRequest(T::REQUEST_HOLD, &CKelvoTSPLine::OnHold),
        T::MapRequest(T::REQUEST_UNHOLD, &CKelvoTSPLine::OnUnhold),
        T::MapRequest(T::REQUEST_GENERATEDIGITS, &CKelvoTSPLine::OnGenerateDigits),
        T::MapRequest(T::REQUEST_MAKECALL, &CKelvoTSPLine::OnMakeCall),
        T::MapRequest(T::REQUEST_DIAL, &CKelvoTSPLine::OnDial),
        T::MapRequest(T::REQUEST_SETUPXFER, &CKelvoTSPLine::OnSetupTransfer),
        T::MapRequest(T::REQUEST_COMPLETEXFER, &CKelvoTSPLine::OnCompleteTransfer),
        T::MapRequest(T::REQUEST_UNPARK, &CKelvoTSPLine::OnUnpark),
        T::MapRequest(T::REQUEST_PICKUP, &CKelvoTSPLine::OnPickup),
        T::MapRequest(T::REQUEST_BLINDXFER, &CKelvoTSPLine::OnBlindTransfer),
        T::MapRequest(T::REQUEST_REDIRECT, &CKelvoTSPLine::OnRedirect),
        T::MapRequest(T::REQUEST_SWAPHOLD, &CKelvoTSPLine::OnSwapHold),
        T::MapRequest(T::REQUEST_PARK, &CKelvoTSPLine::OnPark),
        T::MapRequest(T::REQUEST_SECURECALL, &CKelvoTSPLine::OnSecureCall),
        T::MapRequest(T::REQUEST_GENERATETONE, &CKelvoTSPLine::OnGenerateTone),
        T::MapRequest(T::REQUEST_SETCALLTREATMENT, &CKelvoTSPLine::OnSetCallTreatment),
        T::MapRequest(T::REQUEST_SETDEVSTATUS, &CKelvoTSPLine::OnSetLineDevStatus),
        T::MapRequest(T::REQUEST_SETUPCONF, &CKelvoTSPLine::OnSetupConference),
        T::MapRequest(T::REQUEST_PREPAREADDCONF, &CKelvoTSPLine::OnPrepareAddToConference),
        T::MapRequest(T::REQUEST_ADDCONF, &CKelvoTSPLine::OnAddToConference),
        T::MapRequest(T::REQUEST_REMOVEFROMCONF, &CKelvoTSPLine::OnRemoveFromConference),
    };
    return map;
}

bool CKelvoTSPLine::FinishVisit(T::CTSPIRequest*)
{
    CheckTimeout();
    return true;
}

template <class Op>
bool CKelvoTSPLine::CallOperation(T::CTSPIRequest* request, Op op)
{
    if (request->Start()) {
        if (!request->Call()) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else if (auto engine = EngineCallOf(request->Call()); !engine) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else {
            HRESULT hr = op(engine.Get(), request);
            CompleteRequest(request, Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : 0);
        }
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnAccept(T::CTSPIRequest* request, const void*)
{
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest*) { return c->Accept(); });
}

bool CKelvoTSPLine::OnAnswer(T::CTSPIRequest* request, const void*)
{
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest*) { return c->Answer(); });
}

bool CKelvoTSPLine::OnHold(T::CTSPIRequest* request, const void*)
{
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest*) { return c->Hold(CCR_ONHOLD_NORMAL); });
}

bool CKelvoTSPLine::OnUnhold(T::CTSPIRequest* request, const void*)
{
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest*) { return c->Unhold(); });
}

bool CKelvoTSPLine::OnSetCallData(T::CTSPIRequest* request, const void*)
{
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest* r) {
        // Call data is UTF-8 text from end to end.
        const auto& bytes = r->Data().callData;
        return c->put_Data(Bstr::FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    });
}

bool CKelvoTSPLine::OnGenerateDigits(T::CTSPIRequest* request, const void*)
{
    if (request->Start()) {
        const auto& data = request->Data();
        SGN_MODE mode = data.digitMode == T::LINEDIGITMODE_PULSE ? SGN_PULSE : SGN_DTMF;
        auto engine = request->Call() ? EngineCallOf(request->Call()) : nullptr;
        if (!engine) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else {
            HRESULT hr = engine->GenerateDigits(static_cast<std::int32_t>(data.endToEndId), Bstr(data.digits),
                                                static_cast<std::int32_t>(data.duration), 0, mode);
            // On success the request stays started until the engine reports the end.
            if (Platform::FAILED(hr))
                CompleteRequest(request, static_cast<LONG>(MapSwitchboardError(hr)));
        }
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnDropCall(T::CTSPIRequest* request, const void*)
{
    if (request->Start()) {
        auto* call = request->Call();
        if (!call) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else if (const auto party = DropConferencedParty(call); party != PartyDrop::NotAParty) {
            CompleteRequest(request, party == PartyDrop::Ended ? 0 : LONG(T::LINEERR_INVALCALLHANDLE));
        } else if (!EndConferenceParties(call)) {
            CompleteRequest(request, T::LINEERR_OPERATIONFAILED);
        } else if (!BindingOf(call)) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else if (ReleaseHeldForConsultation(call); auto engine = EngineCallOfDropped(call)) {
            HRESULT hr = engine->Disconnect(CCR_DISCONNECT_NORMAL);
            CompleteRequest(request, Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : 0);
        } else {
            // Never placed: it ends here.
            CompleteRequest(request, 0);
            call->SetCallState(T::LINECALLSTATE_IDLE, 0, 0);
        }
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnForward(T::CTSPIRequest* request, const void*)
{
    if (!request->Start())
        return FinishVisit(request);
    LONG result = 0;
    {
        std::lock_guard g(Lock());
        auto line = SwitchboardLine();
        ComPtr<ISwitchboardForwardInfo> info;
        if (!line || Platform::FAILED(line->CreateForwardInfo(info.Put())) || !info) {
            result = T::LINEERR_OPERATIONFAILED;
        } else {
            bool dnd = false;
            HRESULT hr = Platform::S_OK;
            for (const auto& entry : request->Data().forwards) {
                static const std::pair<DWORD, std::int32_t> table[] = {
                    {T::LINEFORWARDMODE_UNCOND, 0x00},         {T::LINEFORWARDMODE_BUSY, 0x01},
                    {T::LINEFORWARDMODE_UNCONDINTERNAL, 0x20}, {T::LINEFORWARDMODE_BUSYINTERNAL, 0x21},
                    {T::LINEFORWARDMODE_UNCONDEXTERNAL, 0x30}, {T::LINEFORWARDMODE_BUSYEXTERNAL, 0x31},
                    {T::LINEFORWARDMODE_UNCONDSPECIFIC, 0x10}, {T::LINEFORWARDMODE_BUSYSPECIFIC, 0x11},
                    {T::LINEFORWARDMODE_NOANSW, 0x02},         {T::LINEFORWARDMODE_BUSYNA, 0x03},
                    {T::LINEFORWARDMODE_NOANSWINTERNAL, 0x22}, {T::LINEFORWARDMODE_BUSYNAINTERNAL, 0x23},
                    {T::LINEFORWARDMODE_NOANSWEXTERNAL, 0x32}, {T::LINEFORWARDMODE_BUSYNAEXTERNAL, 0x33},
                    {T::LINEFORWARDMODE_NOANSWSPECIFIC, 0x12}, {T::LINEFORWARDMODE_BUSYNASPECIFIC, 0x13},
                };
                const auto* found = std::find_if(std::begin(table), std::end(table),
                                                 [&](const auto& p) { return p.first == entry.mode; });
                if (found == std::end(table)) {
                    result = T::LINEERR_OPERATIONFAILED;
                    break;
                }
                SwitchboardForwardEntry e;
                e.lCondition = found->second;
                e.strCallerAddress = Bstr(entry.callerAddress);
                e.lDestCountryCode = static_cast<std::int32_t>(entry.destCountry);
                e.strDestAddress = Bstr(entry.destAddress);
                if (entry.mode == T::LINEFORWARDMODE_UNCOND && entry.destAddress.empty())
                    dnd = true;
                hr = info->Append(&e);
                if (Platform::FAILED(hr))
                    break;
            }
            if (result == 0 && Platform::SUCCEEDED(hr))
                hr = line->put_ForwardInfo(info.Get());
            if (result == 0 && Platform::SUCCEEDED(hr))
                hr = line->put_DoNotDisturb(dnd ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
            if (result == 0 && Platform::FAILED(hr))
                result = static_cast<LONG>(MapSwitchboardError(hr));
        }
    }
    CompleteRequest(request, result);
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnBlindTransfer(T::CTSPIRequest* request, const void*)
{
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest* r) {
        return c->BlindTransfer(Bstr(r->Data().digits), static_cast<std::int32_t>(r->Data().countryCode));
    });
}

bool CKelvoTSPLine::OnRedirect(T::CTSPIRequest* request, const void*)
{
    // An offered call redirected is an offered call transferred blind, in this country.
    return CallOperation(request,
                         [](ISwitchboardCall* c, T::CTSPIRequest* r) { return c->BlindTransfer(Bstr(r->Data().digits), 0); });
}

bool CKelvoTSPLine::OnSwapHold(T::CTSPIRequest* request, const void*)
{
    if (request->Start()) {
        auto active = request->Call() ? EngineCallOf(request->Call()) : nullptr;
        auto held = request->Data().consultCall ? EngineCallOf(request->Data().consultCall) : nullptr;
        if (!active || !held) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else {
            // The held call is taken back only once the active one is held.
            HRESULT hr = active->Hold(CCR_ONHOLD_NORMAL);
            if (Platform::SUCCEEDED(hr))
                hr = held->Unhold();
            CompleteRequest(request, Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : 0);
        }
    }
    return FinishVisit(request);
}

bool CKelvoTSPLine::OnPark(T::CTSPIRequest* request, const void*)
{
    if (request->Data().param1 == T::LINEPARKMODE_DIRECTED) {
        if (request->Start())
            CompleteRequest(request, T::LINEERR_INVALPARKMODE);
        return FinishVisit(request);
    }
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest* r) {
        Bstr address;
        HRESULT hr = c->Park(&address);
        if (Platform::SUCCEEDED(hr))
            if (T::VARSTRING* out = r->Data().nonDirAddress) {
                // The address with its terminator, as far as the client's buffer holds it.
                std::u16string text(address.View());
                T::AppendVarData(out, out->dwStringSize, out->dwStringOffset, text.c_str(),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
            }
        return hr;
    });
}

bool CKelvoTSPLine::OnSecureCall(T::CTSPIRequest* request, const void*)
{
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest*) { return c->Secure(); });
}

bool CKelvoTSPLine::OnGenerateTone(T::CTSPIRequest* request, const void*)
{
    return CallOperation(request, [](ISwitchboardCall* c, T::CTSPIRequest* r) -> HRESULT {
        const auto& d = r->Data();
        const auto cookie = static_cast<std::int32_t>(d.endToEndId);
        const auto duration = static_cast<std::int32_t>(d.duration);
        if (d.param1 == T::LINETONEMODE_CUSTOM) {
            if (d.tones.empty())
                return Platform::E_FAIL; // completes as a failed operation
            std::vector<SGN_TONE> tones;
            for (const auto& t : d.tones)
                tones.push_back({t.frequency, t.cadenceOn, t.cadenceOff, t.volume});
            return c->GenerateCustomTones(cookie, static_cast<std::int32_t>(tones.size()), tones.data(), duration);
        }
        SGN_STDTONE tone;
        switch (d.param1) {
        case T::LINETONEMODE_RINGBACK: tone = SGN_STDTONE_RINGBACK; break;
        case T::LINETONEMODE_BUSY: tone = SGN_STDTONE_BUSY; break;
        case T::LINETONEMODE_BILLING: tone = SGN_STDTONE_BILLING; break;
        default: tone = SGN_STDTONE_BEEP; break;
        }
        // The request ends when the engine accepts the tone, not when the tone ends.
        return c->GenerateStandardTone(cookie, tone, duration);
    });
}

bool CKelvoTSPLine::OnSetCallTreatment(T::CTSPIRequest* request, const void*)
{
    const DWORD treatment = request->Data().param1;
    if (treatment != T::LINECALLTREATMENT_RINGBACK && treatment != T::LINECALLTREATMENT_MUSIC) {
        if (request->Start())
            CompleteRequest(request, T::LINEERR_INVALPARAM);
        return FinishVisit(request);
    }
    return CallOperation(request, [treatment](ISwitchboardCall* c, T::CTSPIRequest*) {
        return c->put_Treatment(treatment == T::LINECALLTREATMENT_RINGBACK ? SwitchboardCallTreatment_Ringback
                                                                            : SwitchboardCallTreatment_Music);
    });
}

bool CKelvoTSPLine::OnSetLineDevStatus(T::CTSPIRequest* request, const void*)
{
    if (request->Start()) {
        LONG result = 0;
        if (request->Data().param1 != T::LINEDEVSTATUSFLAGS_MSGWAIT) {
            result = T::LINEERR_OPERATIONFAILED;
        } else {
            // The line's own flag changes when the engine reports the new value.
            std::lock_guard g(Lock());
            auto line = SwitchboardLine();
            if (!line) {
                result = T::LINEERR_OPERATIONFAILED;
            } else if (HRESULT hr = line->put_MessageWaiting(request->Data().param2 ? Platform::VARIANT_TRUE
                                                                                    : Platform::VARIANT_FALSE);
                       Platform::FAILED(hr)) {
                result = static_cast<LONG>(MapSwitchboardError(hr));
            }
        }
        CompleteRequest(request, result);
    }
    return FinishVisit(request);
}

} // namespace KELvo
