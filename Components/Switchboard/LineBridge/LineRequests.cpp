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
    // The other handlers of the map come with the placing, transfer, conference and
    // treatment requests; their types complete as unknown ones until then.
    static const T::RequestMapEntry map[] = {
        T::MapRequest(T::REQUEST_SETCALLDATA, &CKelvoTSPLine::OnSetCallData),
        T::MapRequest(T::REQUEST_ACCEPT, &CKelvoTSPLine::OnAccept),
        T::MapRequest(T::REQUEST_ANSWER, &CKelvoTSPLine::OnAnswer),
        T::MapRequest(T::REQUEST_DROPCALL, &CKelvoTSPLine::OnDropCall),
        T::MapRequest(T::REQUEST_FORWARD, &CKelvoTSPLine::OnForward),
        T::MapRequest(T::REQUEST_HOLD, &CKelvoTSPLine::OnHold),
        T::MapRequest(T::REQUEST_UNHOLD, &CKelvoTSPLine::OnUnhold),
        T::MapRequest(T::REQUEST_GENERATEDIGITS, &CKelvoTSPLine::OnGenerateDigits),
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
        } else if (!BindingOf(call)) {
            CompleteRequest(request, T::LINEERR_INVALCALLHANDLE);
        } else if (auto engine = EngineCallOf(call)) {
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

} // namespace KELvo
