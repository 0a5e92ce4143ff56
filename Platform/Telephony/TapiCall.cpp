// A call of the client object model: its state as the client sees it, its information
// read from the provider, and the call control requests, each completed by the provider.
#include "Platform/Telephony/ClientObjects.h"
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/ProviderHost.h"
#include "Platform/Com/SafeArray.h"

#include <utility>

namespace Platform::Telephony {

CTapiCall::CTapiCall(std::shared_ptr<TapiShared> shared, CTapiAddress* address, DWORD hdCall, CALL_PRIVILEGE privilege,
                     std::u16string destination)
    : shared_(std::move(shared)), address_(address), deviceId_(address->DeviceId()), hdCall_(hdCall),
      privilege_(privilege), destination_(std::move(destination))
{
}

CTapiCall::~CTapiCall()
{
    if (mspCall_) {
        address_->ShutdownMspCall(mspCall_.Get());
        mspCall_ = nullptr;
    }
    // The last holder let the call go: the provider deallocates it.
    if (CServiceProvider* provider = Provider())
        provider->lineCloseCall(hdCall_);
}

CServiceProvider* CTapiCall::Provider()
{
    return ProviderHost::Instance().ProviderOf(deviceId_);
}

HRESULT CTapiCall::get_Address(ITAddress** address)
{
    if (!address)
        return E_POINTER;
    *address = address_.Get();
    (*address)->AddRef();
    return S_OK;
}

HRESULT CTapiCall::get_CallState(CALL_STATE* state)
{
    if (!state)
        return E_POINTER;
    std::lock_guard g(lock_);
    // Idle means not yet connected. Once Connect is under way the call is in progress, even
    // while the provider has reported nothing of it yet (a switch that dials before it tells
    // of any progress): whoever holds the call must still see one to drop. The event of the
    // first reported progress comes all the same, since only what the provider reported is
    // kept as the state.
    *state = state_ == CS_IDLE && connecting_ ? CS_INPROGRESS : state_;
    return S_OK;
}

HRESULT CTapiCall::get_Privilege(CALL_PRIVILEGE* privilege)
{
    if (!privilege)
        return E_POINTER;
    *privilege = privilege_;
    return S_OK;
}

ComPtr<CTapiCallHub> CTapiCall::Hub()
{
    std::lock_guard g(lock_);
    return hub_;
}

void CTapiCall::SetHub(ComPtr<CTapiCallHub> hub)
{
    std::lock_guard g(lock_);
    hub_.Swap(hub);
}

HRESULT CTapiCall::get_CallHub(ITCallHub** hub)
{
    if (!hub)
        return E_POINTER;
    *hub = nullptr;
    auto current = Hub();
    // A call without a call identifier, or one this object no longer follows (idle),
    // is in no hub.
    if (!current)
        return TAPI_E_OPERATIONFAILED;
    return current->QueryInterface(IID_ITCallHub, reinterpret_cast<void**>(hub));
}

DWORD CTapiCall::ReadCallId()
{
    std::vector<std::uint8_t> buffer;
    LINECALLINFO* info;
    if (FAILED(ReadInfo(buffer, info)))
        return 0;
    return info->dwCallID;
}

bool CTapiCall::IsIdle()
{
    std::lock_guard g(lock_);
    return idle_;
}

bool CTapiCall::ApplyLineState(DWORD lineState, DWORD mode, CALL_STATE& state, CALL_STATE_EVENT_CAUSE& cause)
{
    std::lock_guard g(lock_);
    if (lineState == LINECALLSTATE_IDLE)
        idle_ = true;
    auto mapped = MapClientCallState(lineState, mode, reportedDisconnect_);
    if (!mapped.valid || (mapped.state == state_ && mapped.state != CS_DISCONNECTED))
        return false;
    if (mapped.state == CS_DISCONNECTED) {
        if (reportedDisconnect_)
            return false;
        reportedDisconnect_ = true;
    }
    state_ = mapped.state;
    state = mapped.state;
    cause = mapped.cause;
    return true;
}

DWORD CTapiCall::LeaveConference()
{
    std::lock_guard g(lock_);
    return std::exchange(partyOf_, 0);
}

bool CTapiCall::FailPlacement(CALL_STATE& state, CALL_STATE_EVENT_CAUSE& cause)
{
    std::lock_guard g(lock_);
    connecting_ = false;
    if (reportedDisconnect_)
        return false;
    reportedDisconnect_ = true;
    idle_ = true;
    state = state_ = CS_DISCONNECTED;
    cause = CEC_DISCONNECT_FAILED;
    return true;
}

HRESULT CTapiCall::RunRequest(DWORD type, RequestData data)
{
    CServiceProvider* provider = Provider();
    if (!provider)
        return TAPI_E_OPERATIONFAILED;
    auto call = provider->FindCall(hdCall_);
    if (!call)
        return TAPI_E_CALLUNAVAIL;
    data.call = call.Get();
    CompletionWait wait;
    LONG r = ProviderHost::Instance().Submit(deviceId_, type, std::move(data), wait.Callback());
    if (r < 0)
        return HresultFromLineError(r);
    return HresultFromLineError(wait.Wait());
}

HRESULT CTapiCall::Connect(VARIANT_BOOL sync)
{
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
        if (state_ != CS_IDLE || connecting_ || idle_)
            return TAPI_E_INVALCALLSTATE;
        connecting_ = true;
    }
    CServiceProvider* provider = Provider();
    auto call = provider ? provider->FindCall(hdCall_) : nullptr;
    if (!call) {
        std::lock_guard g(lock_);
        connecting_ = false;
        return TAPI_E_CALLUNAVAIL;
    }
    RequestData data;
    data.call = call.Get();
    data.digits = destination_;
    // From now on the telephony object keeps the call until it is idle; before, a created
    // call lives only while the client holds it.
    ComPtr<CTapiCall> self(this);
    shared_->Post([self](CTapi& tapi) {
        tapi.AdoptCall(self.Get());
        tapi.RefreshHub(self.Get(), false);
    });
    if (sync) {
        CompletionWait wait;
        LONG r = ProviderHost::Instance().Submit(deviceId_, REQUEST_MAKECALL, std::move(data), wait.Callback());
        if (r >= 0)
            r = wait.Wait();
        // A placed call stays placed: it is connected once.
        std::lock_guard g(lock_);
        connecting_ = r == 0;
        return HresultFromLineError(r);
    }
    // Asynchronously: a failure arrives as the call's disconnection.
    auto shared = shared_;
    LONG r = ProviderHost::Instance().Submit(deviceId_, REQUEST_MAKECALL, std::move(data), [self, shared](LONG result) {
        if (result == 0)
            return;
        shared->Post([self](CTapi& tapi) { tapi.OnPlacementFailed(self); });
    });
    if (r < 0) {
        std::lock_guard g(lock_);
        connecting_ = false;
        return HresultFromLineError(r);
    }
    return S_OK;
}

HRESULT CTapiCall::Answer()
{
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
        if (state_ != CS_OFFERING)
            return TAPI_E_INVALCALLSTATE;
    }
    return RunRequest(REQUEST_ANSWER, {});
}

HRESULT CTapiCall::Disconnect(DISCONNECT_CODE)
{
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
        if (idle_ || reportedDisconnect_)
            return TAPI_E_INVALCALLSTATE;
    }
    CServiceProvider* provider = Provider();
    if (!provider)
        return TAPI_E_OPERATIONFAILED;
    auto& host = ProviderHost::Instance();
    CompletionWait wait;
    DWORD id = host.NewRequestId(wait.Callback());
    LONG r = provider->lineDrop(id, hdCall_);
    if (r < 0) {
        host.ForgetRequest(id);
        return HresultFromLineError(r);
    }
    return HresultFromLineError(wait.Wait());
}

HRESULT CTapiCall::Hold(VARIANT_BOOL hold)
{
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
    }
    return RunRequest(hold ? REQUEST_HOLD : REQUEST_UNHOLD, {});
}

HRESULT CTapiCall::RunLineRequest(DWORD type, RequestData data)
{
    CompletionWait wait;
    LONG r = ProviderHost::Instance().Submit(deviceId_, type, std::move(data), wait.Callback());
    if (r < 0)
        return HresultFromLineError(r);
    return HresultFromLineError(wait.Wait());
}

bool CTapiCall::BeginPlacement()
{
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER || state_ != CS_IDLE || connecting_ || idle_)
            return false;
        connecting_ = true;
    }
    // Placed from now on: the telephony object follows it (as after Connect).
    ComPtr<CTapiCall> self(this);
    shared_->Post([self](CTapi& tapi) {
        tapi.AdoptCall(self.Get());
        tapi.RefreshHub(self.Get(), false);
    });
    return true;
}

void CTapiCall::EndPlacement(bool placed)
{
    if (placed)
        return;
    // Not placed after all: the call ends as a failed placement, and the telephony object
    // lets it go.
    ComPtr<CTapiCall> self(this);
    shared_->Post([self](CTapi& tapi) { tapi.OnPlacementFailed(self); });
}

namespace {

// The call behind another call control of the same client model, or null.
CTapiCall* CallOf(ITBasicCallControl* control)
{
    return control ? dynamic_cast<CTapiCall*>(control) : nullptr;
}

} // namespace

TspPtr<CTSPIConferenceCall> CTapiCall::NewConferenceCall()
{
    CServiceProvider* provider = Provider();
    auto own = provider ? provider->FindCall(hdCall_) : nullptr;
    auto* address = own ? own->Address() : nullptr;
    return address ? address->CreateConferenceCall(false) : nullptr;
}

namespace {

// A conference call no request took: it leaves its address again.
void DiscardConferenceCall(CTSPICallAppearance* conference)
{
    if (conference && conference->Address())
        conference->Address()->RemoveCall(conference);
}

} // namespace

HRESULT CTapiCall::Conference(ITBasicCallControl* call, VARIANT_BOOL sync)
{
    return Consult(call, sync, true);
}

HRESULT CTapiCall::Transfer(ITBasicCallControl* call, VARIANT_BOOL sync)
{
    return Consult(call, sync, false);
}

HRESULT CTapiCall::Consult(ITBasicCallControl* call, VARIANT_BOOL sync, bool conference)
{
    CTapiCall* consultation = CallOf(call);
    if (!consultation || consultation == this || consultation->deviceId_ != deviceId_)
        return E_INVALIDARG;
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
    }
    CServiceProvider* provider = Provider();
    auto consultCall = provider ? provider->FindCall(consultation->hdCall_) : nullptr;
    if (!consultCall)
        return TAPI_E_CALLUNAVAIL;
    if (!consultation->BeginPlacement())
        return TAPI_E_INVALCALLSTATE;
    RequestData setup;
    setup.consultCall = consultCall.Get();
    TspPtr<CTSPIConferenceCall> conferenceCall;
    if (conference) {
        conferenceCall = NewConferenceCall();
        if (!conferenceCall) {
            consultation->EndPlacement(false);
            return TAPI_E_CALLUNAVAIL;
        }
        setup.conferenceCall = conferenceCall.Get();
    }
    if (HRESULT hr = RunRequest(conference ? REQUEST_SETUPCONF : REQUEST_SETUPXFER, std::move(setup)); FAILED(hr)) {
        DiscardConferenceCall(conferenceCall.Get());
        consultation->EndPlacement(false);
        return hr;
    }
    {
        std::lock_guard g(consultation->lock_);
        consultation->transferred_ = ComPtr<CTapiCall>(this);
        consultation->conference_ = conferenceCall ? conferenceCall->Handle() : 0;
    }
    if (conferenceCall) {
        // Conferenced: this call is the conference's first party.
        std::lock_guard g(lock_);
        partyOf_ = conferenceCall->Handle();
    }
    RequestData dial;
    dial.call = consultCall.Get();
    dial.digits = consultation->destination_;
    if (sync) {
        HRESULT hr = consultation->RunLineRequest(REQUEST_DIAL, std::move(dial));
        consultation->EndPlacement(SUCCEEDED(hr));
        return hr;
    }
    // Asynchronously: a failed dial is the consultation call's disconnection.
    ComPtr<CTapiCall> self(consultation);
    auto shared = shared_;
    LONG r = ProviderHost::Instance().Submit(deviceId_, REQUEST_DIAL, std::move(dial), [self, shared](LONG result) {
        if (result != 0)
            shared->Post([self](CTapi& tapi) { tapi.OnPlacementFailed(self); });
    });
    return r < 0 ? HresultFromLineError(r) : S_OK;
}

HRESULT CTapiCall::BlindTransfer(const Bstr& destination)
{
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
    }
    RequestData data;
    data.digits = std::u16string(destination.View());
    return RunRequest(REQUEST_BLINDXFER, std::move(data));
}

HRESULT CTapiCall::SwapHold(ITBasicCallControl* call)
{
    CTapiCall* held = CallOf(call);
    if (!held || held == this || held->deviceId_ != deviceId_)
        return E_INVALIDARG;
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
    }
    CServiceProvider* provider = Provider();
    auto heldCall = provider ? provider->FindCall(held->hdCall_) : nullptr;
    if (!heldCall)
        return TAPI_E_CALLUNAVAIL;
    RequestData data;
    data.consultCall = heldCall.Get();
    return RunRequest(REQUEST_SWAPHOLD, std::move(data));
}

HRESULT CTapiCall::ParkIndirect(Bstr* address)
{
    if (!address)
        return E_POINTER;
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
    }
    // Room for any park address an engine hands out.
    std::vector<std::uint8_t> buffer(sizeof(VARSTRING) + 1024);
    auto* parked = reinterpret_cast<VARSTRING*>(buffer.data());
    parked->dwTotalSize = static_cast<DWORD>(buffer.size());
    BeginVarStruct(parked);
    RequestData data;
    data.param1 = LINEPARKMODE_NONDIRECTED;
    data.nonDirAddress = parked;
    if (HRESULT hr = RunRequest(REQUEST_PARK, std::move(data)); FAILED(hr))
        return hr;
    auto bytes = VarData(parked, parked->dwStringSize, parked->dwStringOffset);
    std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    *address = Bstr(text);
    return S_OK;
}

HRESULT CTapiCall::Unpark()
{
    if (!BeginPlacement())
        return privilege_ != CP_OWNER ? TAPI_E_NOTOWNER : TAPI_E_INVALCALLSTATE;
    RequestData data;
    data.digits = destination_;
    HRESULT hr = RunRequest(REQUEST_UNPARK, std::move(data));
    EndPlacement(SUCCEEDED(hr));
    return hr;
}

HRESULT CTapiCall::Pickup(const Bstr& group)
{
    if (!BeginPlacement())
        return privilege_ != CP_OWNER ? TAPI_E_NOTOWNER : TAPI_E_INVALCALLSTATE;
    RequestData data;
    data.digits = destination_;
    data.groupId = std::u16string(group.View());
    HRESULT hr = RunRequest(REQUEST_PICKUP, std::move(data));
    EndPlacement(SUCCEEDED(hr));
    return hr;
}

HRESULT CTapiCall::Dial(const Bstr& destination)
{
    {
        std::lock_guard g(lock_);
        if (privilege_ != CP_OWNER)
            return TAPI_E_NOTOWNER;
    }
    RequestData data;
    data.digits = std::u16string(destination.View());
    return RunRequest(REQUEST_DIAL, std::move(data));
}

HRESULT CTapiCall::Finish(FINISH_MODE mode)
{
    ComPtr<CTapiCall> transferred;
    DWORD conference;
    {
        std::lock_guard g(lock_);
        transferred = transferred_;
        conference = conference_;
    }
    if (!transferred)
        return TAPI_E_INVALCALLSTATE; // not a consultation call
    if (mode != FM_ASTRANSFER && mode != FM_ASCONFERENCE)
        return E_INVALIDARG;
    if (conference && mode == FM_ASTRANSFER)
        return TAPI_E_INVALCALLSTATE; // the other call is in the conference already
    CServiceProvider* provider = Provider();
    auto call = provider ? provider->FindCall(transferred->hdCall_) : nullptr;
    auto consultation = provider ? provider->FindCall(hdCall_) : nullptr;
    auto conferenceCall = conference && provider ? provider->FindCall(conference) : nullptr;
    if (!call || !consultation || (conference && !conferenceCall))
        return TAPI_E_CALLUNAVAIL;
    RequestData data;
    data.consultCall = consultation.Get();
    DWORD type = REQUEST_COMPLETEXFER;
    TspPtr<CTSPIConferenceCall> made;
    if (conference) {
        // Set up by Conference: this call joins the conference.
        type = REQUEST_ADDCONF;
        data.conferenceCall = conferenceCall.Get();
    } else {
        data.call = call.Get();
        data.param1 = LINETRANSFERMODE_TRANSFER;
        if (mode == FM_ASCONFERENCE) {
            // A transfer finished as a conference: both calls become its parties.
            made = transferred->NewConferenceCall();
            if (!made)
                return TAPI_E_CALLUNAVAIL;
            data.conferenceCall = made.Get();
            data.param1 = LINETRANSFERMODE_CONFERENCE;
        }
    }
    HRESULT hr = transferred->RunLineRequest(type, std::move(data));
    if (FAILED(hr)) {
        DiscardConferenceCall(made.Get());
        return hr;
    }
    // Both ends are parties of the conference now.
    if (made) {
        std::lock_guard g(transferred->lock_);
        transferred->partyOf_ = made->Handle();
    }
    std::lock_guard g(lock_);
    partyOf_ = made ? made->Handle() : conference;
    transferred_ = nullptr;
    conference_ = 0;
    return hr;
}

HRESULT CTapiCall::DetectDigits(std::int32_t digitMode)
{
    CServiceProvider* provider = Provider();
    if (!provider)
        return TAPI_E_OPERATIONFAILED;
    return HresultFromLineError(provider->lineMonitorDigits(hdCall_, static_cast<DWORD>(digitMode)));
}

HRESULT CTapiCall::GenerateDigits(const Bstr& digits, std::int32_t digitMode)
{
    CServiceProvider* provider = Provider();
    auto call = provider ? provider->FindCall(hdCall_) : nullptr;
    if (!call)
        return TAPI_E_CALLUNAVAIL;
    RequestData data;
    data.call = call.Get();
    data.digits = std::u16string(digits.View());
    data.digitMode = static_cast<DWORD>(digitMode);
    {
        std::lock_guard g(lock_);
        data.endToEndId = nextGeneration_++;
    }
    // The generation ends later; its result is not waited for.
    LONG r = ProviderHost::Instance().Submit(deviceId_, REQUEST_GENERATEDIGITS, std::move(data), [](LONG) {});
    return r < 0 ? HresultFromLineError(r) : S_OK;
}

HRESULT CTapiCall::ReadInfo(std::vector<std::uint8_t>& buffer, LINECALLINFO*& info)
{
    CServiceProvider* provider = Provider();
    if (!provider)
        return TAPI_E_OPERATIONFAILED;
    buffer.assign(sizeof(LINECALLINFO) + 512, 0);
    for (;;) {
        info = reinterpret_cast<LINECALLINFO*>(buffer.data());
        info->dwTotalSize = static_cast<DWORD>(buffer.size());
        if (LONG r = provider->lineGetCallInfo(hdCall_, info))
            return HresultFromLineError(r);
        if (info->dwNeededSize <= info->dwTotalSize)
            return S_OK;
        buffer.assign(info->dwNeededSize, 0);
    }
}

HRESULT CTapiCall::get_CallInfoLong(CALLINFO_LONG which, std::int32_t* value)
{
    if (!value)
        return E_POINTER;
    std::vector<std::uint8_t> buffer;
    LINECALLINFO* info;
    if (HRESULT hr = ReadInfo(buffer, info); FAILED(hr))
        return hr;
    DWORD v;
    switch (which) {
    case CIL_MEDIATYPESAVAILABLE: v = info->dwMediaMode; break;
    case CIL_BEARERMODE: v = info->dwBearerMode; break;
    case CIL_ORIGIN: v = info->dwOrigin; break;
    case CIL_REASON: v = info->dwReason; break;
    case CIL_APPSPECIFIC: v = info->dwAppSpecific; break;
    case CIL_CALLTREATMENT: v = info->dwCallTreatment; break;
    case CIL_COUNTRYCODE: v = info->dwCountryCode; break;
    case CIL_CALLID: v = info->dwCallID; break;
    case CIL_RELATEDCALLID: v = info->dwRelatedCallID; break;
    case CIL_TRUNK: v = info->dwTrunk; break;
    case CIL_CALLERIDADDRESSTYPE: v = info->dwCallerIDAddressType; break;
    case CIL_CALLEDIDADDRESSTYPE: v = info->dwCalledIDAddressType; break;
    case CIL_CONNECTEDIDADDRESSTYPE: v = info->dwConnectedIDAddressType; break;
    case CIL_REDIRECTIONIDADDRESSTYPE: v = info->dwRedirectionIDAddressType; break;
    case CIL_REDIRECTINGIDADDRESSTYPE: v = info->dwRedirectingIDAddressType; break;
    default: return TAPI_E_NOTSUPPORTED;
    }
    *value = static_cast<std::int32_t>(v);
    return S_OK;
}

HRESULT CTapiCall::put_CallInfoLong(CALLINFO_LONG which, std::int32_t value)
{
    if (which == CIL_CALLTREATMENT) {
        // What the other party hears while the call waits (held, transferred) is the
        // provider's to play: the request carries the treatment to its handler.
        RequestData data;
        data.param1 = static_cast<DWORD>(value);
        return RunRequest(REQUEST_SETCALLTREATMENT, std::move(data));
    }
    if (which != CIL_APPSPECIFIC)
        return TAPI_E_NOTSUPPORTED;
    CServiceProvider* provider = Provider();
    if (!provider)
        return TAPI_E_OPERATIONFAILED;
    return HresultFromLineError(provider->lineSetAppSpecific(hdCall_, static_cast<DWORD>(value)));
}

HRESULT CTapiCall::get_CallInfoString(CALLINFO_STRING which, Bstr* value)
{
    if (!value)
        return E_POINTER;
    std::vector<std::uint8_t> buffer;
    LINECALLINFO* info;
    if (HRESULT hr = ReadInfo(buffer, info); FAILED(hr))
        return hr;
    DWORD size, offset;
    switch (which) {
    case CIS_CALLERIDNAME: size = info->dwCallerIDNameSize; offset = info->dwCallerIDNameOffset; break;
    case CIS_CALLERIDNUMBER: size = info->dwCallerIDSize; offset = info->dwCallerIDOffset; break;
    case CIS_CALLEDIDNAME: size = info->dwCalledIDNameSize; offset = info->dwCalledIDNameOffset; break;
    case CIS_CALLEDIDNUMBER: size = info->dwCalledIDSize; offset = info->dwCalledIDOffset; break;
    case CIS_CONNECTEDIDNAME: size = info->dwConnectedIDNameSize; offset = info->dwConnectedIDNameOffset; break;
    case CIS_CONNECTEDIDNUMBER: size = info->dwConnectedIDSize; offset = info->dwConnectedIDOffset; break;
    case CIS_REDIRECTIONIDNAME: size = info->dwRedirectionIDNameSize; offset = info->dwRedirectionIDNameOffset; break;
    case CIS_REDIRECTIONIDNUMBER: size = info->dwRedirectionIDSize; offset = info->dwRedirectionIDOffset; break;
    case CIS_REDIRECTINGIDNAME: size = info->dwRedirectingIDNameSize; offset = info->dwRedirectingIDNameOffset; break;
    case CIS_REDIRECTINGIDNUMBER: size = info->dwRedirectingIDSize; offset = info->dwRedirectingIDOffset; break;
    default: return TAPI_E_NOTSUPPORTED;
    }
    auto bytes = VarData(info, size, offset);
    std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    *value = Bstr(text);
    return S_OK;
}

HRESULT CTapiCall::get_CallInfoBuffer(CALLINFO_BUFFER which, Variant* value)
{
    if (!value)
        return E_POINTER;
    std::vector<std::uint8_t> buffer;
    LINECALLINFO* info;
    if (HRESULT hr = ReadInfo(buffer, info); FAILED(hr))
        return hr;
    std::string_view bytes;
    if (which == CIB_DEVSPECIFICBUFFER)
        bytes = VarData(info, info->dwDevSpecificSize, info->dwDevSpecificOffset);
    else if (which == CIB_CALLDATABUFFER)
        bytes = VarData(info, info->dwCallDataSize, info->dwCallDataOffset);
    else
        return TAPI_E_NOTSUPPORTED;
    SafeArray array(VT_UI1, static_cast<ULONG>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        LONG index = static_cast<LONG>(i);
        array.Put({index}, Variant(static_cast<std::int32_t>(static_cast<std::uint8_t>(bytes[i]))));
    }
    *value = Variant::FromArray(std::move(array));
    return S_OK;
}

HRESULT CTapiCall::put_CallInfoBuffer(CALLINFO_BUFFER which, const Variant& value)
{
    if (which != CIB_CALLDATABUFFER)
        return TAPI_E_NOTSUPPORTED;
    RequestData data;
    if (value.Type() == VT_BSTR) {
        // Call data is UTF-8 text from end to end.
        std::string text = value.Str().Utf8();
        data.callData.assign(text.begin(), text.end());
    } else if (value.Type() == (VT_ARRAY | VT_UI1)) {
        for (const Variant& e : value.Array()->Elements()) {
            Variant b;
            if (FAILED(ChangeType(b, e, VT_UI1)))
                return E_INVALIDARG;
            data.callData.push_back(b.UI1());
        }
    } else {
        return E_INVALIDARG;
    }
    return RunRequest(REQUEST_SETCALLDATA, std::move(data));
}

} // namespace Platform::Telephony
