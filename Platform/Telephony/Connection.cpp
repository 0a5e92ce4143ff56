#include "Platform/Telephony/Connection.h"
#include "Platform/Telephony/Address.h"
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/Device.h"

#include <algorithm>

namespace Platform::Telephony {

// ---- requests ----

CTSPIConnection::~CTSPIConnection() = default;

bool CTSPIConnection::AddAsynchRequest(CTSPIRequest* request)
{
    std::lock_guard g(Lock());
    queue_.push_back(TspPtr<CTSPIRequest>(request));
    return true;
}

std::span<const RequestMapEntry> CTSPIConnection::GetRequestMap() const
{
    return {};
}

void CTSPIConnection::OnTimer() {}

void CTSPIConnection::ScheduleQueue()
{
    ReceiveData();
}

void CTSPIConnection::ReceiveData(DWORD)
{
    bool again = true;
    while (again)
        ProcessHead(again);
}

void CTSPIConnection::ProcessHead(bool& again)
{
    again = false;
    TspPtr<CTSPIRequest> head;
    bool first;
    {
        std::lock_guard g(Lock());
        if (queue_.empty())
            return;
        head = queue_.front();
        visiting_ = true;
        std::lock_guard r(head->Lock());
        first = head->state_ == STATE_INITIAL;
        if (first && !head->startTickSet_) {
            head->startTick_ = Provider() ? Provider()->GetTickCount() : 0;
            head->startTickSet_ = true;
        }
    }
    RequestHandler handler = nullptr;
    for (const auto& entry : GetRequestMap())
        if (entry.type == head->Type()) {
            handler = entry.handler;
            break;
        }
    try {
        if (handler)
            (this->*handler)(head.Get(), nullptr);
        else
            CompleteRequest(head.Get(), static_cast<LONG>(OperationFailedCode()));
    } catch (...) {
        // A handler's failure must not leave its request open for ever.
        CompleteRequest(head.Get(), static_cast<LONG>(OperationFailedCode()));
    }
    std::lock_guard g(Lock());
    visiting_ = false;
    again = first && head->State() == STATE_COMPLETED && !queue_.empty();
}

void CTSPIConnection::CompleteRequest(CTSPIRequest* request, LONG result)
{
    bool schedule;
    {
        std::lock_guard g(Lock());
        {
            std::lock_guard r(request->Lock());
            if (request->state_ == STATE_COMPLETED)
                return;
            request->state_ = STATE_COMPLETED;
            request->result_ = static_cast<DWORD>(result);
        }
        TspPtr<CTSPIRequest> keep(request);
        auto it = std::find_if(queue_.begin(), queue_.end(), [&](auto& r) { return r.Get() == request; });
        if (it != queue_.end())
            queue_.erase(it);
        schedule = !visiting_ && !queue_.empty() && queue_.front()->State() == STATE_INITIAL;
    }
    // A consultation call set up with success consults for the call held for it, the call
    // of a transfer or the conference call, before the client hears of the completion:
    // dropping it unplaced must find that call to take it back.
    if (result == 0)
        if (CTSPICallAppearance* consultation = request->Data().consultCall) {
            if (request->Type() == REQUEST_SETUPXFER && request->Call())
                consultation->SetAttachedCall(request->Call());
            else if ((request->Type() == REQUEST_SETUPCONF || request->Type() == REQUEST_PREPAREADDCONF) &&
                     request->Data().conferenceCall)
                consultation->SetAttachedCall(request->Data().conferenceCall);
        }
    if (Provider())
        Provider()->CompleteRequestId(request->RequestId(), result);
    // A digit generation's end is also its call's LINE_GENERATE, done or cancelled, with
    // the generation's end-to-end identifier: clients hear of the end that way.
    if (request->Type() == REQUEST_GENERATEDIGITS && request->Call())
        if (auto* line = request->Call()->Line())
            line->Send(request->Call()->Handle(), LINE_GENERATE,
                       result == 0 ? LINEGENERATETERM_DONE : LINEGENERATETERM_CANCEL, request->Data().endToEndId,
                       Provider() ? Provider()->GetTickCount() : 0);
    if (schedule)
        ScheduleQueue();
}

TspPtr<CTSPIRequest> CTSPIConnection::GetCurrentRequest()
{
    std::lock_guard g(Lock());
    return queue_.empty() ? nullptr : queue_.front();
}

TspPtr<CTSPIRequest> CTSPIConnection::FindRequest(DWORD type, CTSPICallAppearance* call)
{
    std::lock_guard g(Lock());
    for (auto& r : queue_)
        if (r->Type() == type && (!call || r->Call() == call))
            return r;
    return nullptr;
}

std::size_t CTSPIConnection::QueuedRequests()
{
    std::lock_guard g(Lock());
    return queue_.size();
}

void CTSPIConnection::FailRequests()
{
    std::deque<TspPtr<CTSPIRequest>> queued;
    {
        std::lock_guard g(Lock());
        queued = queue_;
        // Nothing left is started by the completions below.
        visiting_ = true;
    }
    for (auto& r : queued)
        CompleteRequest(r.Get(), static_cast<LONG>(OperationFailedCode()));
    std::lock_guard g(Lock());
    visiting_ = false;
}

// ---- lines ----

CTSPILineConnection::CTSPILineConnection()
{
    caps_.dwBearerModes = LINEBEARERMODE_VOICE;
    caps_.dwMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE;
    caps_.dwAddressModes = 1; // addresses by identifier
    caps_.dwStringFormat = 3; // UTF-16
    caps_.dwMaxNumActiveCalls = 1;
}

CTSPILineConnection::~CTSPILineConnection() = default;

LONG CTSPILineConnection::OperationFailedCode() const
{
    return static_cast<LONG>(LINEERR_OPERATIONFAILED);
}

void CTSPILineConnection::Init(CTSPIDevice* device, DWORD deviceId, DWORD position, void*)
{
    Join(device->Provider(), ObjectKind::Connection, ObjectKind::Line);
    std::lock_guard g(Lock());
    SetDeviceId(deviceId);
    position_ = position;
}

LONG CTSPILineConnection::Open(DWORD htLine, LineEventProc events)
{
    std::lock_guard g(Lock());
    if (removed_)
        return LINEERR_NODEVICE;
    if (open_)
        return LINEERR_ALLOCATED;
    open_ = true;
    htLine_ = htLine;
    events_ = std::move(events);
    return 0;
}

LONG CTSPILineConnection::Close()
{
    std::lock_guard g(Lock());
    open_ = false;
    events_ = nullptr;
    return 0;
}

void CTSPILineConnection::OnRemove()
{
    std::vector<TspPtr<CTSPIAddressInfo>> addresses;
    {
        std::lock_guard g(Lock());
        addresses.swap(addresses_);
        removed_ = true;
    }
    FailRequests();
    for (auto& a : addresses)
        a->Reset();
}

LONG CTSPILineConnection::GetDevCaps(LINEDEVCAPS* caps)
{
    if (LONG r = static_cast<LONG>(BeginVarStruct(caps)))
        return r;
    std::u16string name, switchName, info;
    {
        std::lock_guard g(Lock());
        DWORD total = caps->dwTotalSize;
        *caps = caps_;
        caps->dwTotalSize = total;
        caps->dwNeededSize = caps->dwUsedSize = sizeof(LINEDEVCAPS);
        caps->dwProviderInfoSize = caps->dwProviderInfoOffset = 0;
        caps->dwSwitchInfoSize = caps->dwSwitchInfoOffset = 0;
        caps->dwLineNameSize = caps->dwLineNameOffset = 0;
        caps->dwDevSpecificSize = caps->dwDevSpecificOffset = 0;
        caps->dwPermanentLineID = permanentId_;
        caps->dwNumAddresses = static_cast<DWORD>(addresses_.size());
        name = name_;
    }
    if (Provider())
        info = Provider()->ProviderInfo();
    if (Device())
        switchName = Device()->SwitchName();
    auto text = [&](const std::u16string& s, DWORD& size, DWORD& offset) {
        if (!s.empty())
            AppendVarData(caps, size, offset, s.c_str(), static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)));
    };
    text(info, caps->dwProviderInfoSize, caps->dwProviderInfoOffset);
    text(switchName, caps->dwSwitchInfoSize, caps->dwSwitchInfoOffset);
    text(name, caps->dwLineNameSize, caps->dwLineNameOffset);
    return 0;
}

LONG CTSPILineConnection::GetDevConfig(std::vector<std::uint8_t>&)
{
    return LINEERR_OPERATIONUNAVAIL;
}

LONG CTSPILineConnection::SetDevConfig(const std::vector<std::uint8_t>&)
{
    return LINEERR_OPERATIONUNAVAIL;
}

LONG CTSPILineConnection::ReceiveMSPData(CTSPICallAppearance*, const std::vector<std::uint8_t>&)
{
    return LINEERR_OPERATIONFAILED;
}

void CTSPILineConnection::OnCallRemoved(CTSPICallAppearance*) {}

std::u16string CTSPILineConnection::ConvertPartyNumber(const std::u16string& number)
{
    return number;
}

bool CTSPILineConnection::IsOpen()
{
    std::lock_guard g(Lock());
    return open_;
}

bool CTSPILineConnection::IsRemoved()
{
    std::lock_guard g(Lock());
    return removed_;
}

DWORD CTSPILineConnection::HtLine()
{
    std::lock_guard g(Lock());
    return htLine_;
}

std::u16string CTSPILineConnection::Name()
{
    std::lock_guard g(Lock());
    return name_;
}

void CTSPILineConnection::SetName(std::u16string name)
{
    std::lock_guard g(Lock());
    name_ = std::move(name);
}

DWORD CTSPILineConnection::PermanentLineId()
{
    std::lock_guard g(Lock());
    return permanentId_;
}

void CTSPILineConnection::SetPermanentLineId(DWORD id)
{
    std::lock_guard g(Lock());
    permanentId_ = id;
}

GUID CTSPILineConnection::MspClass()
{
    std::lock_guard g(Lock());
    return msp_;
}

void CTSPILineConnection::SetMspClass(const GUID& clsid)
{
    std::lock_guard g(Lock());
    msp_ = clsid;
}

void CTSPILineConnection::SetExtensionId(const GUID& id, DWORD low, DWORD high)
{
    std::lock_guard g(Lock());
    extension_ = id;
    extLow_ = low;
    extHigh_ = high;
    hasExtension_ = true;
}

bool CTSPILineConnection::ExtensionId(GUID& id, DWORD& low, DWORD& high)
{
    std::lock_guard g(Lock());
    if (!hasExtension_)
        return false;
    id = extension_;
    low = extLow_;
    high = extHigh_;
    return true;
}

DWORD CTSPILineConnection::RingMode()
{
    std::lock_guard g(Lock());
    return ringMode_;
}

void CTSPILineConnection::SetRingMode(DWORD mode)
{
    {
        std::lock_guard g(Lock());
        if (ringMode_ == mode)
            return;
        ringMode_ = mode;
    }
    SendLineDevState(LINEDEVSTATE_OTHER);
}

DWORD CTSPILineConnection::DevStatusFlags()
{
    std::lock_guard g(Lock());
    return status_;
}

void CTSPILineConnection::SetDevStatusFlags(DWORD flags)
{
    DWORD changed;
    {
        std::lock_guard g(Lock());
        changed = status_ ^ flags;
        status_ = flags;
    }
    if (changed & LINEDEVSTATUSFLAGS_INSERVICE)
        SendLineDevState((flags & LINEDEVSTATUSFLAGS_INSERVICE) ? LINEDEVSTATE_INSERVICE : LINEDEVSTATE_OUTOFSERVICE);
    if (changed & LINEDEVSTATUSFLAGS_MSGWAIT)
        SendLineDevState((flags & LINEDEVSTATUSFLAGS_MSGWAIT) ? LINEDEVSTATE_MSGWAITON : LINEDEVSTATE_MSGWAITOFF);
}

void CTSPILineConnection::SendLineDevState(DWORD state, std::uintptr_t p2, std::uintptr_t p3)
{
    Send(0, LINE_LINEDEVSTATE, state, p2, p3);
}

void CTSPILineConnection::Send(DWORD htCall, DWORD msg, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3)
{
    LineEventProc events;
    DWORD htLine;
    {
        std::lock_guard g(Lock());
        if (!open_ || !events_)
            return;
        events = events_;
        htLine = htLine_;
    }
    events(htLine, htCall, msg, p1, p2, p3);
}

TspPtr<CTSPIAddressInfo> CTSPILineConnection::CreateAddress(const std::u16string& dialable, const std::u16string& name,
                                                            DWORD mediaModes, DWORD maxActive, DWORD maxOnHold,
                                                            DWORD maxOnHoldPending, DWORD maxConference,
                                                            DWORD maxTransConf)
{
    TspPtr<CTSPIAddressInfo> address(dynamic_cast<CTSPIAddressInfo*>(
        Provider()->CreateRuntimeObject(RuntimeKind::Address).Get()));
    DWORD id;
    {
        std::lock_guard g(Lock());
        id = static_cast<DWORD>(addresses_.size());
        addresses_.push_back(address);
    }
    address->Init(this, id, dialable, name);
    LINEADDRESSCAPS& caps = address->AddressCaps();
    caps.dwAvailableMediaModes = mediaModes;
    caps.dwMaxNumActiveCalls = maxActive;
    caps.dwMaxNumOnHoldCalls = maxOnHold;
    caps.dwMaxNumOnHoldPendingCalls = maxOnHoldPending;
    caps.dwMaxNumConference = maxConference;
    caps.dwMaxNumTransConf = maxTransConf;
    return address;
}

std::size_t CTSPILineConnection::AddressCount()
{
    std::lock_guard g(Lock());
    return addresses_.size();
}

TspPtr<CTSPIAddressInfo> CTSPILineConnection::GetAddress(std::size_t index)
{
    std::lock_guard g(Lock());
    return index < addresses_.size() ? addresses_[index] : nullptr;
}

// ---- phones ----

void CTSPIPhoneConnection::Init(CTSPIDevice* device, DWORD deviceId, DWORD position, void*)
{
    Join(device->Provider(), ObjectKind::Connection);
    SetDeviceId(deviceId);
    position_ = position;
}

LONG CTSPIPhoneConnection::Open()
{
    std::lock_guard g(Lock());
    open_ = true;
    return 0;
}

LONG CTSPIPhoneConnection::Close()
{
    std::lock_guard g(Lock());
    open_ = false;
    return 0;
}

bool CTSPIPhoneConnection::IsOpen()
{
    std::lock_guard g(Lock());
    return open_;
}

std::u16string CTSPIPhoneConnection::Name()
{
    std::lock_guard g(Lock());
    return name_;
}

void CTSPIPhoneConnection::SetName(std::u16string name)
{
    std::lock_guard g(Lock());
    name_ = std::move(name);
}

PhoneCaps CTSPIPhoneConnection::Caps()
{
    std::lock_guard g(Lock());
    return caps_;
}

void CTSPIPhoneConnection::SetCaps(const PhoneCaps& caps)
{
    std::lock_guard g(Lock());
    caps_ = caps;
}

void CTSPIPhoneConnection::AddButton(PhoneButton button)
{
    std::lock_guard g(Lock());
    buttons_.push_back(std::move(button));
}

std::vector<PhoneButton> CTSPIPhoneConnection::Buttons()
{
    std::lock_guard g(Lock());
    return buttons_;
}

LONG CTSPIPhoneConnection::OperationFailedCode() const
{
    return static_cast<LONG>(PHONEERR_OPERATIONFAILED);
}

} // namespace Platform::Telephony
