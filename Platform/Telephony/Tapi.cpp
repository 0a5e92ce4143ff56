// The telephony object: initialisation over the provider host, its addresses, the
// registrations of call notifications and the delivery of events.
#include "Platform/Telephony/ClientObjects.h"
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/ProviderHost.h"

#include <algorithm>

namespace Platform::Telephony {

namespace {

class CAddressEnum final : public ComObject<CAddressEnum, IEnumAddress> {
public:
    explicit CAddressEnum(std::vector<ComPtr<CTapiAddress>> items, std::size_t at = 0) : items_(std::move(items)), at_(at) {}
    HRESULT Next(std::uint32_t celt, ITAddress** out, std::uint32_t* fetched) override
    {
        if (!out)
            return E_POINTER;
        std::uint32_t n = 0;
        for (; n < celt && at_ < items_.size(); ++n, ++at_) {
            out[n] = items_[at_].Get();
            out[n]->AddRef();
        }
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        at_ = 0;
        return S_OK;
    }
    HRESULT Skip(std::uint32_t celt) override
    {
        at_ = std::min(items_.size(), at_ + celt);
        return at_ < items_.size() ? S_OK : S_FALSE;
    }
    HRESULT Clone(IEnumAddress** out) override
    {
        if (!out)
            return E_POINTER;
        *out = Make(items_, at_).Detach();
        return S_OK;
    }

private:
    std::vector<ComPtr<CTapiAddress>> items_;
    std::size_t at_;
};

// A text a provider puts in a record about a line: the record is asked for with room for
// extra bytes of text, then once more at the size the provider says it needs. Empty when
// the provider fails, the text is absent or the record still does not fit; the text's
// ending NUL is dropped.
template <class Record, class Ask>
std::u16string ReadRecordText(std::size_t extra, Ask ask, DWORD Record::*sizeField, DWORD Record::*offsetField)
{
    std::vector<std::uint8_t> buffer(sizeof(Record) + extra);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto* record = reinterpret_cast<Record*>(buffer.data());
        record->dwTotalSize = static_cast<DWORD>(buffer.size());
        if (ask(record) != 0)
            break;
        if (record->dwNeededSize > record->dwTotalSize) {
            buffer.assign(record->dwNeededSize, 0);
            continue;
        }
        auto bytes = VarData(record, record->*sizeField, record->*offsetField);
        std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
        if (!text.empty() && text.back() == u'\0')
            text.pop_back();
        return text;
    }
    return {};
}

CALLINFOCHANGE_CAUSE InfoCause(DWORD bit)
{
    switch (bit) {
    case LINECALLINFOSTATE_DEVSPECIFIC: return CIC_DEVSPECIFIC;
    case LINECALLINFOSTATE_BEARERMODE: return CIC_BEARERMODE;
    case LINECALLINFOSTATE_RATE: return CIC_RATE;
    case LINECALLINFOSTATE_APPSPECIFIC: return CIC_APPSPECIFIC;
    case LINECALLINFOSTATE_CALLID: return CIC_CALLID;
    case LINECALLINFOSTATE_RELATEDCALLID: return CIC_RELATEDCALLID;
    case LINECALLINFOSTATE_ORIGIN: return CIC_ORIGIN;
    case LINECALLINFOSTATE_REASON: return CIC_REASON;
    case LINECALLINFOSTATE_COMPLETIONID: return CIC_COMPLETIONID;
    case LINECALLINFOSTATE_TRUNK: return CIC_TRUNK;
    case LINECALLINFOSTATE_CALLERID: return CIC_CALLERID;
    case LINECALLINFOSTATE_CALLEDID: return CIC_CALLEDID;
    case LINECALLINFOSTATE_CONNECTEDID: return CIC_CONNECTEDID;
    case LINECALLINFOSTATE_REDIRECTIONID: return CIC_REDIRECTIONID;
    case LINECALLINFOSTATE_REDIRECTINGID: return CIC_REDIRECTINGID;
    case LINECALLINFOSTATE_USERUSERINFO: return CIC_USERUSERINFO;
    case LINECALLINFOSTATE_TREATMENT: return CIC_TREATMENT;
    case LINECALLINFOSTATE_CALLDATA: return CIC_CALLDATA;
    default: return CIC_OTHER;
    }
}

CALL_STATE_EVENT_CAUSE DisconnectCause(DWORD mode)
{
    switch (mode) {
    case LINEDISCONNECTMODE_NORMAL: return CEC_DISCONNECT_NORMAL;
    case LINEDISCONNECTMODE_BUSY: return CEC_DISCONNECT_BUSY;
    case LINEDISCONNECTMODE_BADADDRESS: return CEC_DISCONNECT_BADADDRESS;
    case LINEDISCONNECTMODE_NOANSWER: return CEC_DISCONNECT_NOANSWER;
    case LINEDISCONNECTMODE_CANCELLED: return CEC_DISCONNECT_CANCELLED;
    case LINEDISCONNECTMODE_REJECT: return CEC_DISCONNECT_REJECTED;
    case LINEDISCONNECTMODE_BLOCKED:
    case LINEDISCONNECTMODE_DONOTDISTURB: return CEC_DISCONNECT_BLOCKED;
    case 0: return CEC_DISCONNECT_NORMAL; // idle without a mode: ended normally
    default: return CEC_DISCONNECT_FAILED;
    }
}

} // namespace

ClientCallState MapClientCallState(DWORD lineState, DWORD mode, bool reported)
{
    switch (lineState) {
    case LINECALLSTATE_OFFERING:
    case LINECALLSTATE_ACCEPTED: return {true, CS_OFFERING, CEC_NONE};
    case LINECALLSTATE_DIALTONE:
    case LINECALLSTATE_DIALING:
    case LINECALLSTATE_PROCEEDING:
    case LINECALLSTATE_RINGBACK:
    case LINECALLSTATE_BUSY:
    case LINECALLSTATE_SPECIALINFO: return {true, CS_INPROGRESS, CEC_NONE};
    case LINECALLSTATE_CONNECTED:
    case LINECALLSTATE_CONFERENCED: return {true, CS_CONNECTED, CEC_NONE};
    case LINECALLSTATE_ONHOLD:
    case LINECALLSTATE_ONHOLDPENDCONF:
    case LINECALLSTATE_ONHOLDPENDTRANSFER: return {true, CS_HOLD, CEC_NONE};
    case LINECALLSTATE_DISCONNECTED: return {true, CS_DISCONNECTED, DisconnectCause(mode)};
    case LINECALLSTATE_IDLE:
        if (reported)
            return {false, CS_DISCONNECTED, CEC_NONE};
        return {true, CS_DISCONNECTED, DisconnectCause(mode)};
    default: return {false, CS_IDLE, CEC_NONE};
    }
}

HRESULT HresultFromLineError(LONG error)
{
    switch (static_cast<DWORD>(error)) {
    case 0: return S_OK;
    case LINEERR_NOMEM: return TAPI_E_NOTENOUGHMEMORY;
    case LINEERR_OPERATIONUNAVAIL: return TAPI_E_NOTSUPPORTED;
    case LINEERR_INVALMEDIAMODE: return TAPI_E_INVALIDMEDIATYPE;
    case LINEERR_ALLOCATED: return TAPI_E_ALLOCATED;
    case LINEERR_CALLUNAVAIL: return TAPI_E_CALLUNAVAIL;
    case LINEERR_INVALADDRESS: return TAPI_E_INVALADDRESS;
    case LINEERR_INVALCALLSTATE: return TAPI_E_INVALCALLSTATE;
    case LINEERR_NOTOWNER:
    case LINEERR_INVALCALLPRIVILEGE: return TAPI_E_NOTOWNER;
    default: return TAPI_E_OPERATIONFAILED;
    }
}

HRESULT CreateTapiObject(ITTAPI** tapi)
{
    return CTapi::CreateInstance(nullptr, IID_ITTAPI, reinterpret_cast<void**>(tapi));
}

// ---- shared state and waits ----

void TapiShared::Post(std::function<void(CTapi&)> work)
{
    std::lock_guard g(lock);
    if (!tapi)
        return;
    CTapi* target = tapi;
    queue.Post([this, target, work = std::move(work)] {
        {
            std::lock_guard inner(lock);
            if (!tapi)
                return;
        }
        work(*target);
    });
}

std::function<void(LONG)> CompletionWait::Callback()
{
    return [state = state_](LONG result) {
        {
            std::lock_guard g(state->lock);
            state->finished = true;
            state->result = result;
        }
        state->done.notify_all();
    };
}

LONG CompletionWait::Wait()
{
    std::unique_lock g(state_->lock);
    state_->done.wait(g, [&] { return state_->finished; });
    return state_->result;
}

// ---- the telephony object ----

CTapi::CTapi()
{
    events_ = &AddConnectionPoint(IID_ITTAPIEventNotification);
}

CTapi::~CTapi()
{
    Shutdown();
}

HRESULT CTapi::Initialize()
{
    {
        std::lock_guard g(lock_);
        if (shared_)
            return E_UNEXPECTED;
        shared_ = std::make_shared<TapiShared>();
        shared_->tapi = this;
    }
    auto& host = ProviderHost::Instance();
    host.Acquire();
    std::weak_ptr<TapiShared> weak = shared_;
    int watcher = host.AddLineWatcher([weak](DWORD msg, DWORD deviceId) {
        if (auto shared = weak.lock())
            shared->Post([msg, deviceId](CTapi& t) { t.OnLineChange(msg, deviceId); });
    });
    std::vector<ComPtr<CTapiAddress>> made;
    for (DWORD id : host.Lines()) {
        made.push_back(CTapiAddress::Make(shared_, this, id));
        made.back()->AttachMsp();
    }
    std::lock_guard g(lock_);
    watcher_ = watcher;
    addresses_ = std::move(made);
    return S_OK;
}

HRESULT CTapi::Shutdown()
{
    std::shared_ptr<TapiShared> shared;
    std::vector<ComPtr<CTapiAddress>> addresses;
    std::map<std::pair<DWORD, DWORD>, ComPtr<CTapiCall>> calls;
    int watcher;
    {
        std::lock_guard g(lock_);
        if (!shared_)
            return S_OK;
        shared = shared_;
        watcher = watcher_;
    }
    // The delivery thread cannot wait for itself to end: a sink shuts down after its event.
    if (shared->queue.OnQueueThread())
        return E_UNEXPECTED;
    auto& host = ProviderHost::Instance();
    host.RemoveLineWatcher(watcher);
    {
        std::lock_guard g(lock_);
        addresses = addresses_;
    }
    for (auto& a : addresses)
        a->Close();
    // What was queued before is delivered; nothing after.
    shared->queue.Stop();
    {
        std::lock_guard g(shared->lock);
        shared->tapi = nullptr;
    }
    std::map<DWORD, ComPtr<CTapiCallHub>> hubs;
    {
        std::lock_guard g(lock_);
        calls.swap(calls_);
        hubs.swap(hubs_);
        addresses_.clear();
        registrations_.clear();
        shared_.reset();
    }
    // Calls and their hubs hold each other until the calls leave them.
    for (auto& [key, call] : calls) {
        if (auto hub = call->Hub())
            hub->Leave(call.Get());
        call->SetHub(nullptr);
    }
    hubs.clear();
    calls.clear(); // deallocated while the providers are still there
    for (auto& a : addresses)
        a->ShutdownMsp();
    addresses.clear();
    host.Release();
    return S_OK;
}

HRESULT CTapi::EnumerateAddresses(IEnumAddress** out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard g(lock_);
    if (!shared_)
        return E_UNEXPECTED;
    *out = CAddressEnum::Make(addresses_).Detach();
    return S_OK;
}

HRESULT CTapi::RegisterCallNotifications(ITAddress* address, VARIANT_BOOL monitor, VARIANT_BOOL owner, std::int32_t,
                                         std::int32_t callbackInstance, std::int32_t* cookie)
{
    if (!address || !cookie)
        return E_POINTER;
    if (!monitor && !owner)
        return E_INVALIDARG;
    ComPtr<CTapiAddress> ours;
    {
        std::lock_guard g(lock_);
        if (!shared_)
            return E_UNEXPECTED;
        for (auto& a : addresses_)
            if (IsSameObject(static_cast<ITAddress*>(a.Get()), address))
                ours = a;
        if (!ours)
            return E_INVALIDARG;
    }
    if (HRESULT hr = ours->EnsureOpen(); FAILED(hr))
        return hr;
    std::lock_guard g(lock_);
    *cookie = nextRegistration_++;
    ours->AddRegistration(*cookie, {owner != 0, monitor != 0, callbackInstance});
    registrations_[*cookie] = ours;
    return S_OK;
}

HRESULT CTapi::UnregisterNotifications(std::int32_t cookie)
{
    ComPtr<CTapiAddress> address;
    {
        std::lock_guard g(lock_);
        auto it = registrations_.find(cookie);
        if (it == registrations_.end())
            return E_INVALIDARG;
        address = it->second;
        registrations_.erase(it);
    }
    address->RemoveRegistration(cookie);
    return S_OK;
}

HRESULT CTapi::get_EventFilter(std::int32_t* mask)
{
    if (!mask)
        return E_POINTER;
    std::lock_guard g(lock_);
    *mask = filter_;
    return S_OK;
}

HRESULT CTapi::put_EventFilter(std::int32_t mask)
{
    std::lock_guard g(lock_);
    filter_ = mask;
    return S_OK;
}

HRESULT CTapi::SetCallHubTracking(const Variant&, VARIANT_BOOL tracking)
{
    // Every call this object follows is in the hub of its call identifier already: the
    // flag is only kept.
    std::lock_guard g(lock_);
    hubTracking_ = tracking != VARIANT_FALSE;
    return S_OK;
}

ComPtr<CTapiAddress> CTapi::FindAddress(DWORD deviceId)
{
    std::lock_guard g(lock_);
    for (auto& a : addresses_)
        if (a->DeviceId() == deviceId)
            return a;
    return nullptr;
}

ComPtr<CTapiCall> CTapi::FindCall(DWORD deviceId, DWORD hdCall)
{
    std::lock_guard g(lock_);
    auto it = calls_.find({deviceId, hdCall});
    return it == calls_.end() ? nullptr : it->second;
}

void CTapi::AdoptCall(CTapiCall* call)
{
    std::lock_guard g(lock_);
    calls_[{call->AddressObject()->DeviceId(), call->Handle()}] = ComPtr<CTapiCall>(call);
}

void CTapi::Fire(TAPI_EVENT kind, IDispatch* event)
{
    {
        std::lock_guard g(lock_);
        if (!(filter_ & kind))
            return;
    }
    events_->Fire<ITTAPIEventNotification>([&](ITTAPIEventNotification* sink) { return sink->Event(kind, event); });
}

void CTapi::ReportCallState(CTapiCall* call, CALL_STATE state, CALL_STATE_EVENT_CAUSE cause)
{
    CALL_PRIVILEGE offered;
    std::int32_t cb = 0;
    call->AddressObject()->OfferedPrivilege(offered, cb);
    Fire(TE_CALLSTATE, MakeCallStateEvent(call, state, cause, cb).Get());
    if (call->IsIdle())
        ForgetCall(call);
}

void CTapi::ForgetCall(CTapiCall* call)
{
    ComPtr<CTapiCall> hold(call); // the map's reference may be the last
    {
        std::lock_guard g(lock_);
        calls_.erase({call->AddressObject()->DeviceId(), call->Handle()});
    }
    RefreshHub(call, true);
}

void CTapi::DropEmptyConference(DWORD deviceId, DWORD conference)
{
    CServiceProvider* provider = ProviderHost::Instance().ProviderOf(deviceId);
    auto call = provider ? provider->FindCall(conference) : nullptr;
    if (!call || !call->IsConferenceCall())
        return;
    auto* held = static_cast<CTSPIConferenceCall*>(call.Get());
    if (held->PartyCount() != 0)
        return;
    if (held->CallState() == LINECALLSTATE_IDLE) {
        provider->lineCloseCall(conference);
        return;
    }
    // Nobody waits for the drop: its end comes back as the conference's idle state.
    auto& host = ProviderHost::Instance();
    const DWORD id = host.NewRequestId([](LONG) {});
    if (provider->lineDrop(id, conference) < 0)
        host.ForgetRequest(id);
}

void CTapi::CloseEndedConference(DWORD deviceId, DWORD hdCall)
{
    CServiceProvider* provider = ProviderHost::Instance().ProviderOf(deviceId);
    auto call = provider ? provider->FindCall(hdCall) : nullptr;
    if (!call || !call->IsConferenceCall() || call->CallState() != LINECALLSTATE_IDLE)
        return;
    if (static_cast<CTSPIConferenceCall*>(call.Get())->PartyCount() == 0)
        provider->lineCloseCall(hdCall);
}

void CTapi::RefreshHub(CTapiCall* call, bool leaving)
{
    const DWORD next = leaving ? 0 : call->ReadCallId();
    auto previous = call->Hub();
    if ((previous ? previous->CallId() : 0) == next)
        return;
    std::vector<std::pair<CALLHUB_EVENT, ComPtr<CTapiCallHub>>> events;
    {
        std::lock_guard g(lock_);
        if (previous && previous->Leave(call)) {
            events.emplace_back(CHE_CALLLEAVE, previous);
            auto it = hubs_.find(previous->CallId());
            if (previous->Count() == 0 && it != hubs_.end() && it->second == previous) {
                events.emplace_back(CHE_CALLHUBIDLE, previous);
                hubs_.erase(it);
            }
        }
        ComPtr<CTapiCallHub> joined;
        if (next) {
            auto& hub = hubs_[next];
            if (!hub) {
                hub = CTapiCallHub::Make(next);
                events.emplace_back(CHE_CALLHUBNEW, hub);
            }
            hub->Join(call);
            events.emplace_back(CHE_CALLJOIN, hub);
            joined = hub;
        }
        call->SetHub(joined);
    }
    for (auto& [kind, hub] : events)
        Fire(TE_CALLHUB, MakeCallHubEvent(kind, hub.Get(), call).Get());
}

void CTapi::OnPlacementFailed(ComPtr<CTapiCall> call)
{
    CALL_STATE state;
    CALL_STATE_EVENT_CAUSE cause;
    if (call->FailPlacement(state, cause))
        ReportCallState(call.Get(), state, cause);
}

void CTapi::OnLineMessage(DWORD deviceId, DWORD hdCall, DWORD msg, std::uintptr_t p1, std::uintptr_t p2,
                          std::uintptr_t p3)
{
    auto address = FindAddress(deviceId);
    if (!address)
        return;
    switch (msg) {
    case LINE_NEWCALL: {
        CALL_PRIVILEGE privilege;
        std::int32_t cb;
        DWORD handle = static_cast<DWORD>(p1);
        if (!address->OfferedPrivilege(privilege, cb)) {
            // Nobody here takes calls of this line: let the provider drop its handle.
            if (CServiceProvider* provider = ProviderHost::Instance().ProviderOf(deviceId))
                provider->lineCloseCall(handle);
            return;
        }
        auto call = CTapiCall::Make(shared_, address.Get(), handle, privilege, std::u16string());
        call->AttachMspCall();
        AdoptCall(call.Get());
        Fire(TE_CALLNOTIFICATION,
             MakeCallNotificationEvent(call.Get(), privilege == CP_OWNER ? CNE_OWNER : CNE_MONITOR, cb).Get());
        RefreshHub(call.Get(), false);
        return;
    }
    case LINE_CALLSTATE: {
        auto call = FindCall(deviceId, hdCall);
        if (!call) {
            if (p1 == LINECALLSTATE_IDLE)
                CloseEndedConference(deviceId, hdCall);
            return;
        }
        CALL_STATE state;
        CALL_STATE_EVENT_CAUSE cause;
        if (call->ApplyLineState(static_cast<DWORD>(p1), static_cast<DWORD>(p2), state, cause))
            ReportCallState(call.Get(), state, cause);
        else if (call->IsIdle())
            ForgetCall(call.Get());
        if (p1 == LINECALLSTATE_IDLE)
            if (DWORD conference = call->LeaveConference())
                DropEmptyConference(deviceId, conference);
        return;
    }
    case LINE_CALLINFO: {
        auto call = FindCall(deviceId, hdCall);
        if (!call)
            return;
        CALL_PRIVILEGE offered;
        std::int32_t cb = 0;
        address->OfferedPrivilege(offered, cb);
        for (DWORD bit = 1; bit; bit <<= 1)
            if (p1 & bit)
                Fire(TE_CALLINFOCHANGE, MakeCallInfoChangeEvent(call.Get(), InfoCause(bit), cb).Get());
        if (p1 & LINECALLINFOSTATE_CALLID)
            RefreshHub(call.Get(), false);
        return;
    }
    case LINE_MONITORDIGITS: {
        auto call = FindCall(deviceId, hdCall);
        if (!call)
            return;
        CALL_PRIVILEGE offered;
        std::int32_t cb = 0;
        address->OfferedPrivilege(offered, cb);
        Fire(TE_DIGITEVENT, MakeDigitEvent(call.Get(), static_cast<std::uint8_t>(p1), static_cast<std::int32_t>(p2), 0, cb).Get());
        return;
    }
    case LINE_GENERATE: {
        auto call = FindCall(deviceId, hdCall);
        if (!call)
            return;
        CALL_PRIVILEGE offered;
        std::int32_t cb = 0;
        address->OfferedPrivilege(offered, cb);
        Fire(TE_GENERATEEVENT, MakeDigitGenerationEvent(call.Get(), static_cast<std::int32_t>(p1),
                                                        static_cast<std::int32_t>(p3), cb).Get());
        return;
    }
    case LINE_LINEDEVSTATE: {
        ADDRESS_EVENT kind;
        switch (p1) {
        case LINEDEVSTATE_INSERVICE: address->SetInService(true); kind = AE_STATE; break;
        case LINEDEVSTATE_OUTOFSERVICE: address->SetInService(false); kind = AE_STATE; break;
        case LINEDEVSTATE_MSGWAITON: kind = AE_MSGWAITON; break;
        case LINEDEVSTATE_MSGWAITOFF: kind = AE_MSGWAITOFF; break;
        case LINEDEVSTATE_RINGING: kind = AE_RINGING; break;
        default: return;
        }
        Fire(TE_ADDRESS, MakeAddressEvent(address.Get(), kind).Get());
        return;
    }
    case LINE_CLOSE:
        // Nothing reaches the address until a registration opens it again.
        if (address->ClosedByProvider())
            Fire(TE_TAPIOBJECT, MakeTapiObjectEvent(this, TE_ADDRESSCLOSE, address.Get()).Get());
        return;
    case LINE_ADDRESSSTATE:
        if (p2 & LINEADDRESSSTATE_FORWARD)
            Fire(TE_ADDRESS, MakeAddressEvent(address.Get(), AE_FORWARD).Get());
        if (p2 & LINEADDRESSSTATE_CAPSCHANGE)
            Fire(TE_ADDRESS, MakeAddressEvent(address.Get(), AE_CAPSCHANGE).Get());
        return;
    default:
        return;
    }
}

void CTapi::OnLineChange(DWORD msg, DWORD deviceId)
{
    if (msg == LINE_CREATE) {
        std::shared_ptr<TapiShared> shared;
        {
            std::lock_guard g(lock_);
            shared = shared_;
        }
        if (!shared || FindAddress(deviceId))
            return;
        auto address = CTapiAddress::Make(shared, this, deviceId);
        address->AttachMsp();
        {
            std::lock_guard g(lock_);
            addresses_.push_back(address);
        }
        Fire(TE_TAPIOBJECT, MakeTapiObjectEvent(this, TE_ADDRESSCREATE, address.Get()).Get());
    } else if (msg == LINE_REMOVE) {
        ComPtr<CTapiAddress> address;
        std::vector<ComPtr<CTapiCall>> calls;
        {
            std::lock_guard g(lock_);
            auto it = std::find_if(addresses_.begin(), addresses_.end(), [&](auto& a) { return a->DeviceId() == deviceId; });
            if (it == addresses_.end())
                return;
            address = *it;
            addresses_.erase(it);
            std::erase_if(registrations_, [&](auto& r) { return r.second == address; });
            for (auto& [key, call] : calls_)
                if (key.first == deviceId)
                    calls.push_back(call);
        }
        for (auto& call : calls)
            ForgetCall(call.Get());
        address->Detach();
        Fire(TE_TAPIOBJECT, MakeTapiObjectEvent(this, TE_ADDRESSREMOVE, address.Get()).Get());
        address->ShutdownMsp();
    }
}

// ---- addresses ----

CTapiAddress::CTapiAddress(std::shared_ptr<TapiShared> shared, ITTAPI* tapi, DWORD deviceId)
    : shared_(std::move(shared)), tapi_(tapi), deviceId_(deviceId)
{
    CServiceProvider* provider = ProviderHost::Instance().ProviderOf(deviceId);
    if (!provider)
        return;
    // A client names a provider by its file, as the provider list does.
    providerName_ = Utf8ToUtf16(ProviderHost::Instance().ProviderFileOf(deviceId));
    name_ = ReadRecordText<LINEDEVCAPS>(
        1024, [&](LINEDEVCAPS* caps) { return provider->lineGetDevCaps(deviceId, caps); },
        &LINEDEVCAPS::dwLineNameSize, &LINEDEVCAPS::dwLineNameOffset);
    dialable_ = ReadRecordText<LINEADDRESSCAPS>(
        512, [&](LINEADDRESSCAPS* caps) { return provider->lineGetAddressCaps(deviceId, 0, caps); },
        &LINEADDRESSCAPS::dwAddressSize, &LINEADDRESSCAPS::dwAddressOffset);
}

HRESULT CTapiAddress::get_AddressCapabilityString(ADDRESS_CAPABILITY_STRING which, Bstr* text)
{
    if (!text)
        return E_POINTER;
    CServiceProvider* provider = ProviderHost::Instance().ProviderOf(deviceId_);
    if (!provider)
        return TAPI_E_OPERATIONFAILED;
    switch (which) {
    case ACS_LINEDEVICESPECIFIC:
        *text = Bstr(ReadRecordText<LINEDEVCAPS>(
            1024, [&](LINEDEVCAPS* caps) { return provider->lineGetDevCaps(deviceId_, caps); },
            &LINEDEVCAPS::dwDevSpecificSize, &LINEDEVCAPS::dwDevSpecificOffset));
        return S_OK;
    case ACS_ADDRESSDEVICESPECIFIC:
        *text = Bstr(ReadRecordText<LINEADDRESSCAPS>(
            1024, [&](LINEADDRESSCAPS* caps) { return provider->lineGetAddressCaps(deviceId_, 0, caps); },
            &LINEADDRESSCAPS::dwDevSpecificSize, &LINEADDRESSCAPS::dwDevSpecificOffset));
        return S_OK;
    default:
        return TAPI_E_NOTSUPPORTED;
    }
}

HRESULT CTapiAddress::get_State(ADDRESS_STATE* state)
{
    if (!state)
        return E_POINTER;
    std::lock_guard g(lock_);
    *state = inService_ && !gone_ ? AS_INSERVICE : AS_OUTOFSERVICE;
    return S_OK;
}

HRESULT CTapiAddress::get_AddressName(Bstr* name)
{
    if (!name)
        return E_POINTER;
    std::lock_guard g(lock_);
    *name = Bstr(name_);
    return S_OK;
}

HRESULT CTapiAddress::get_ServiceProviderName(Bstr* name)
{
    if (!name)
        return E_POINTER;
    std::lock_guard g(lock_);
    *name = Bstr(providerName_);
    return S_OK;
}

HRESULT CTapiAddress::get_TAPIObject(ITTAPI** tapi)
{
    if (!tapi)
        return E_POINTER;
    *tapi = tapi_;
    tapi_->AddRef();
    return S_OK;
}

HRESULT CTapiAddress::get_DialableAddress(Bstr* address)
{
    if (!address)
        return E_POINTER;
    std::lock_guard g(lock_);
    *address = Bstr(dialable_);
    return S_OK;
}

HRESULT CTapiAddress::CreateCall(const Bstr& destination, std::int32_t, std::int32_t, IDispatch** call)
{
    if (!call)
        return E_POINTER;
    *call = nullptr;
    if (HRESULT hr = EnsureOpen(); FAILED(hr))
        return hr;
    CServiceProvider* provider = ProviderHost::Instance().ProviderOf(deviceId_);
    if (!provider)
        return TAPI_E_OPERATIONFAILED;
    DWORD hdCall = 0;
    if (LONG r = provider->lineNewCall(deviceId_, 0, hdCall))
        return HresultFromLineError(r);
    auto made = CTapiCall::Make(shared_, this, hdCall, CP_OWNER, std::u16string(destination.View()));
    made->AttachMspCall();
    return made->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(call));
}

void CTapiAddress::AddRegistration(std::int32_t cookie, Registration r)
{
    std::lock_guard g(lock_);
    registrations_[cookie] = r;
}

bool CTapiAddress::RemoveRegistration(std::int32_t cookie)
{
    std::lock_guard g(lock_);
    return registrations_.erase(cookie) != 0;
}

bool CTapiAddress::HasRegistrations()
{
    std::lock_guard g(lock_);
    return !registrations_.empty();
}

bool CTapiAddress::OfferedPrivilege(CALL_PRIVILEGE& privilege, std::int32_t& callbackInstance)
{
    std::lock_guard g(lock_);
    const Registration* best = nullptr;
    for (auto& [cookie, r] : registrations_)
        if (r.owner && (!best || !best->owner))
            best = &r;
        else if (!best)
            best = &r;
    if (!best)
        return false;
    privilege = best->owner ? CP_OWNER : CP_MONITOR;
    callbackInstance = best->callbackInstance;
    return true;
}

HRESULT CTapiAddress::EnsureOpen()
{
    {
        std::lock_guard g(lock_);
        if (gone_)
            return TAPI_E_OPERATIONFAILED;
        if (open_)
            return S_OK;
        open_ = true;
    }
    std::weak_ptr<TapiShared> weak = shared_;
    DWORD device = deviceId_;
    LONG r = ProviderHost::Instance().OpenLine(deviceId_, [weak, device](DWORD, DWORD htCall, DWORD msg, std::uintptr_t p1,
                                                                            std::uintptr_t p2, std::uintptr_t p3) {
        if (auto shared = weak.lock())
            shared->Post([=](CTapi& t) { t.OnLineMessage(device, htCall, msg, p1, p2, p3); });
    });
    if (r != 0) {
        std::lock_guard g(lock_);
        open_ = false;
        return HresultFromLineError(r);
    }
    return S_OK;
}

void CTapiAddress::Close()
{
    {
        std::lock_guard g(lock_);
        if (!open_)
            return;
        open_ = false;
    }
    ProviderHost::Instance().CloseLine(deviceId_);
}

bool CTapiAddress::ClosedByProvider()
{
    {
        std::lock_guard g(lock_);
        if (!open_)
            return false;
        open_ = false;
    }
    // The provider's own side of the line is closed too, so that it can be opened again.
    ProviderHost::Instance().CloseLine(deviceId_);
    return true;
}

void CTapiAddress::SetInService(bool inService)
{
    std::lock_guard g(lock_);
    inService_ = inService;
}

void CTapiAddress::Detach()
{
    std::lock_guard g(lock_);
    gone_ = true;
    open_ = false;
    registrations_.clear();
}

} // namespace Platform::Telephony
