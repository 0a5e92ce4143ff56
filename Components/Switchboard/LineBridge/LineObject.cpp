/*
 * Ties a telephony line of the kit to one line of the switchboard engine and keeps that tie
 * through loss and return of the engine. Init finds the engine line and turns its capabilities
 * into TAPI's. Open subscribes to the line's private events and Close withdraws the subscription.
 * Engine calls are matched to kit calls through an index keyed by COM identity, filled by
 * BindSwitchboardCall and read by FindCall. Unbind drops engine pointers, subscription and calls,
 * and Rebind looks the line up again by name. Lock() guards the binding and subscription fields,
 * indexLock_ the index, and eventsLock_ the entry of events.
 */
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"
#include "Components/Switchboard/LineBridge/Provider.h"
#include "Components/Switchboard/LineBridge/RequestTimeout.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Guid.h"

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::LONG;

namespace {

T::RuntimeClass<CKelvoTSPLine> g_lineClass("CKelvoTSPLine");

constexpr Platform::GUID kMspClass = Platform::MakeGuid("{5914309C-1391-4144-8ED8-36B40A3326A7}");

// Turns the engine's -1 for "no limit" into the finite 10000 before a signed count becomes a
// DWORD; uncast, -1 would read 4294967295. Other values pass through: 0 stays 0 and 8 stays 8.
DWORD Unlimited(std::int32_t value)
{
    return value == -1 ? 10000 : static_cast<DWORD>(value);
}

// A null line, a line without a connection point container and a container without this point all
// end in a null result, so callers test the pointer and not an error code.
ComPtr<Platform::IConnectionPoint> PrivatePoint(ISwitchboardPrivateLine* line)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    ComPtr<Platform::IConnectionPoint> point;
    if (line && Platform::SUCCEEDED(line->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())))
        container->FindConnectionPoint(IID_ISwitchboardLinePrivateEventNotification, point.Put());
    return point;
}

// COM gives one IUnknown pointer per object whichever interface is asked, so this pointer can be
// compared and used as a map key where interface pointers could differ. The result is borrowed
// from hold and is good as long as hold keeps its reference.
Platform::IUnknown* IdentityOf(ISwitchboardCall* call, ComPtr<Platform::IUnknown>& hold)
{
    if (!call || Platform::FAILED(call->QueryInterface(Platform::IID_IUnknown, hold.PutVoid())))
        return nullptr;
    return hold.Get();
}

} // namespace

CKelvoTSPLine::~CKelvoTSPLine()
{
    // Does nothing when the line has no engine or is not subscribed, so a line already closed or
    // unbound passes straight through.
    Unsubscribe();
    ClearCallIndex();
}

HRESULT CKelvoTSPLine::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    // One pointer answers for all three interfaces, so a caller that compares IUnknown pointers
    // sees a single object.
    if (riid == IID_ISwitchboardLinePrivateEventNotification || riid == IID_ISwitchboardLineEventNotification ||
        riid == Platform::IID_IUnknown) {
        *ppv = static_cast<ISwitchboardLinePrivateEventNotification*>(this);
        // The reference belongs to the caller, who must release it; it is also how an engine that
        // stores the sink keeps the line alive.
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

CKelvoTSPDevice* CKelvoTSPLine::KelvoDevice() const
{
    return static_cast<CKelvoTSPDevice*>(Device());
}

// Hands out a counted copy taken under the lock, so Unbind may clear the member while the caller
// still works with the engine line. Null while the line is unbound, which callers must expect.
ComPtr<ISwitchboardPrivateLine> CKelvoTSPLine::SwitchboardLine()
{
    std::lock_guard g(Lock());
    return line_;
}

ComPtr<IVirtualPBX> CKelvoTSPLine::Switchboard()
{
    std::lock_guard g(Lock());
    return switchboard_;
}

std::u16string CKelvoTSPLine::LineGuid()
{
    std::lock_guard g(Lock());
    return lineGuid_;
}

// The name and the GUID must be in place before LoadCapabilities runs: it names the address after
// the line and derives the permanent line GUID from lineGuid_.
void CKelvoTSPLine::Init(T::CTSPIDevice* device, DWORD deviceId, DWORD position, void* item)
{
    CTSPILineConnection::Init(device, deviceId, position, item);
    SetMspClass(kMspClass);
    try {
        auto pbx = KelvoDevice()->Switchboard();
        ComPtr<ISwitchboardPrivateLine> line;
        // A non-null item must be an ISwitchboardLine pointer, since the void pointer is cast back
        // without a check. Without an item the position picks the engine line unchanged: position
        // 2 asks for item 2.
        if (item) {
            static_cast<ISwitchboardLine*>(item)->QueryInterface(IID_ISwitchboardPrivateLine, line.PutVoid());
        } else if (pbx) {
            ComPtr<ISwitchboardLines> lines;
            ComPtr<ISwitchboardLine> at;
            if (Platform::SUCCEEDED(pbx->get_Lines(lines.Put())) &&
                Platform::SUCCEEDED(lines->get_Item(static_cast<std::int32_t>(position), at.Put())) && at)
                at->QueryInterface(IID_ISwitchboardPrivateLine, line.PutVoid());
        }
        if (!line)
            return;
        Bstr name, guid;
        line->get_Name(&name);
        line->get_Guid(&guid);
        {
            // The three fields change together under the lock, so another thread does not see a
            // new engine line beside an old GUID.
            std::lock_guard g(Lock());
            switchboard_ = pbx;
            line_ = line;
            lineGuid_ = std::u16string(guid.View());
        }
        SetName(std::u16string(name.View()));
        // The kit keeps the line by this identifier; two names with one hash stay two lines.
        SetPermanentLineId(HashDeviceName(name.View()));
        LoadCapabilities();
    } catch (...) {
        // The line stays unbound, present with the kit's capabilities.
    }
}

// Fills the line's and the address's capabilities from one engine structure. If that cannot be
// read, the method leaves before CreateAddress, so the defaults stay and no address is made here.
void CKelvoTSPLine::LoadCapabilities()
{
    std::lock_guard g(Lock());
    if (!line_)
        return;
    SwitchboardLineCapabilities c{};
    if (Platform::FAILED(line_->get_Capabilities(&c)))
        return;
    auto& caps = DevCaps();
    caps.dwBearerModes = T::LINEBEARERMODE_VOICE;
    DWORD media = 0;
    if (c.lMediaTypes & SwitchboardMediaType_Audio)
        media |= T::LINEMEDIAMODE_INTERACTIVEVOICE;
    if (c.lMediaTypes & SwitchboardMediaType_Video)
        media |= T::LINEMEDIAMODE_VIDEO;
    if (c.lMediaTypes & SwitchboardMediaType_Fax)
        media |= T::LINEMEDIAMODE_G3FAX | T::LINEMEDIAMODE_G4FAX;
    if (c.lMediaTypes & SwitchboardMediaType_Data)
        media |= T::LINEMEDIAMODE_DIGITALDATA;
    caps.dwMediaModes = media;
    const auto& gen = c.GenerateTonesCapabilities;
    // The engine's bits and the reported ones part after busy: 0x10 becomes 0x8 and 0x20 becomes
    // 0x10, so the mask cannot be copied. Standard tones 0x36 give 0x1E, and 0x1F when custom
    // tones exist as well.
    DWORD tones = 0;
    if (gen.lStandardTones & 0x2)
        tones |= 0x2; // ringback
    if (gen.lStandardTones & 0x4)
        tones |= 0x4; // busy
    if (gen.lStandardTones & 0x10)
        tones |= 0x8; // beep
    if (gen.lStandardTones & 0x20)
        tones |= 0x10; // billing
    if (gen.lMaxNumOfCustomTones != 0)
        tones |= 0x1; // custom
    caps.dwGenerateToneModes = tones;
    caps.dwGenerateToneMaxNumFreq = static_cast<DWORD>(gen.lMaxNumOfCustomTones);
    // Bits other than pulse and DTMF are masked off, so an engine mode with no TAPI meaning here
    // is not offered to clients.
    caps.dwGenerateDigitModes = static_cast<DWORD>(gen.lDigitModes) & (T::LINEDIGITMODE_PULSE | T::LINEDIGITMODE_DTMF);
    const auto& mon = c.MonitorTonesCapabilities;
    caps.dwMonitorToneMaxNumFreq = static_cast<DWORD>(mon.lMaxNumFrequencies);
    caps.dwMonitorToneMaxNumEntries = static_cast<DWORD>(mon.lMaxNumTones);
    caps.dwMonitorDigitModes = static_cast<DWORD>(mon.lDigitModes) & 0x7;
    caps.dwDevCapFlags |= T::LINEDEVCAPFLAGS_DIALBILLING | T::LINEDEVCAPFLAGS_DIALQUIET | T::LINEDEVCAPFLAGS_DIALDIALTONE;
    caps.dwMaxNumActiveCalls = Unlimited(c.lMaxNumActiveCalls);
    // Any mode other than Hold and Disconnect, including one added to the engine later, falls to
    // 1.
    caps.dwAnswerMode = c.AnswerMode == SwitchboardAnswerMode_Hold ? 4 : c.AnswerMode == SwitchboardAnswerMode_Disconnect ? 2 : 1;
    caps.dwRingModes = static_cast<DWORD>(c.lRingPatterns);
    caps.dwLineStates |= T::LINEDEVSTATE_INSERVICE | T::LINEDEVSTATE_OUTOFSERVICE;
    if (c.lOperations & SwitchboardLineOperation_MessageWaiting)
        caps.dwLineStates |= T::LINEDEVSTATE_MSGWAITON | T::LINEDEVSTATE_MSGWAITOFF;
    // Zero sizes tell clients that no user-user information can be sent or received with a call.
    caps.dwUUIAcceptSize = caps.dwUUIAnswerSize = caps.dwUUIMakeCallSize = caps.dwUUIDropSize = 0;
    caps.dwUUISendUserUserInfoSize = caps.dwUUICallInfoSize = 0;
    // The members run pause, speed, digit duration and wait for dial tone. The inter-digit period
    // stands as the speed, while pause and wait are 0 in both limits; the defaults equal the
    // minimum.
    caps.MinDialParams = {0, static_cast<DWORD>(gen.lMinInterDigitPeriod), static_cast<DWORD>(gen.lMinDigitDuration), 0};
    caps.MaxDialParams = {0, static_cast<DWORD>(gen.lMaxInterDigitPeriod), static_cast<DWORD>(gen.lMaxDigitDuration), 0};
    caps.DefaultDialParams = caps.MinDialParams;
    // The masks overlap, which is why they are joined with OR and not added: 0x40 is in the base
    // and in 0x144, and 0x4 is in both 0x144 and 0x84. All three operations together give 0x1CC.
    DWORD features = 0x40;
    if (c.lOperations & SwitchboardLineOperation_DoNotDisturb)
        features |= 0x144;
    if (c.lOperations & SwitchboardLineOperation_ForwardInfo)
        features |= 0x84;
    if (c.lOperations & SwitchboardLineOperation_PlaceCall)
        features |= 0x8;
    caps.dwLineFeatures = features;
    if (c.lOperations & SwitchboardLineOperation_MessageWaiting)
        caps.dwSettableDevStatus |= T::LINEDEVSTATUSFLAGS_MSGWAIT;
    caps.dwAvailableTracking = 0;
    // A GUID text that does not parse leaves the permanent GUID as the kit set it.
    Platform::GUID permanent;
    if (Platform::SUCCEEDED(Platform::GuidFromString(Platform::Utf16ToUtf8(lineGuid_), &permanent)))
        caps.PermanentLineGuid = permanent;

    // The extension ID lets a client tell internal, external and virtual lines apart. An
    // unreadable or different kind sets none.
    SwitchboardLineKind kind{};
    if (Platform::SUCCEEDED(line_->get_Kind(&kind))) {
        switch (kind) {
        case SwitchboardLineKind_Internal:
            SetExtensionId(Platform::MakeGuid("{68C3C61E-DAA7-4F40-899C-FCD71EFB6F6A}"), 0x00010000, 0x00030000);
            break;
        case SwitchboardLineKind_External:
            SetExtensionId(Platform::MakeGuid("{9E017A38-579B-4886-9D54-2877277C7E8F}"), 0x00010000, 0x00030000);
            break;
        case SwitchboardLineKind_Virtual:
            SetExtensionId(Platform::MakeGuid("{68101C3C-BABB-462A-8607-CE87CD57DCB8}"), 0x00010000, 0x00030000);
            break;
        default: break;
        }
    }
    Bstr dialable;
    line_->get_DialableAddress(&dialable);
    // The address takes the line's name and the same media modes as the line. Each limit passes
    // through Unlimited, so an engine without a conference limit shows 10000 in both conference
    // arguments.
    auto address = CreateAddress(std::u16string(dialable.View()), Name(), media, Unlimited(c.lMaxNumActiveCalls),
                                 Unlimited(c.lMaxNumOnHoldCalls), Unlimited(c.lMaxNumOnHoldPendingCalls),
                                 Unlimited(c.lMaxNumConference), Unlimited(c.lMaxNumConference));
    auto& ac = address->AddressCaps();
    ac.dwMaxCallDataSize = 0xFFFFFFFF;
    ac.dwCallerIDFlags = ac.dwCalledIDFlags = ac.dwConnectedIDFlags = ac.dwRedirectionIDFlags = ac.dwRedirectingIDFlags =
        T::LINECALLPARTYID_NAME;
    ac.dwDialToneModes = 1;
    ac.dwBusyModes = 1;
    ac.dwSpecialInfo = 0x10;
    ac.dwDisconnectModes = 0x000C92FF;
    // The off-hook case replaces the whole value, adding 0x40, so it has to come before the OR
    // steps or it would wipe their bits. Off-hook with PlaceCall gives 0x2000F0F4; ForwardInfo on
    // top gives 0x200EF0F4.
    DWORD flags = 0x2000F094;
    if (c.lOperations & SwitchboardLineOperation_PlaceCall_OriginatorOffHook)
        flags = 0x2000F0D4;
    if (c.lOperations & SwitchboardLineOperation_PlaceCall)
        flags |= 0x20;
    if (c.lOperations & SwitchboardLineOperation_ForwardInfo)
        flags |= 0x000E0000;
    ac.dwAddrCapFlags = flags;
    ac.dwRemoveFromConfCaps = 3;
    ac.dwRemoveFromConfState = T::LINECALLSTATE_DISCONNECTED;
    ac.dwTransferModes = 3;
    ac.dwParkModes = 2;
    ac.dwForwardModes = (c.lOperations & SwitchboardLineOperation_ForwardInfo) ? 0xFFFF : T::LINEFORWARDMODE_UNCOND;
    ac.dwMaxForwardEntries = ac.dwMaxSpecificEntries = 100;
    // Do-not-disturb and forwarding share bit 0x1, so both together give 0x3001. With neither,
    // that bit stays clear unless another operation is given a mask holding it.
    DWORD addressFeatures = 0;
    if (c.lOperations & SwitchboardLineOperation_DoNotDisturb)
        addressFeatures |= 0x2001;
    if (c.lOperations & SwitchboardLineOperation_ForwardInfo)
        addressFeatures |= 0x1001;
    if (c.lOperations & SwitchboardLineOperation_PlaceCall)
        addressFeatures |= 0x2;
    if (c.lOperations & SwitchboardLineOperation_UnparkCall)
        addressFeatures |= 0x80;
    if (c.lOperations & SwitchboardLineOperation_PickupCallFromAddress)
        addressFeatures |= 0x400;
    if (c.lOperations & SwitchboardLineOperation_PickupCallFromGroup)
        addressFeatures |= 0x200;
    ac.dwAddressFeatures = addressFeatures;
    ac.dwCallFeatures2 = 0x2C3;
    ac.dwConnectedModes = 5;
    ac.dwOfferingModes = 1;
    ac.dwAvailableMediaModes = media;
    address->CallTreatments() = {{T::LINECALLTREATMENT_MUSIC, u"Music"}, {T::LINECALLTREATMENT_RINGBACK, u"Ringback"}};
}

// The base queues the request before the work item is posted, so a worker that starts at once
// already finds it. The result is false whatever the base returned.
bool CKelvoTSPLine::AddAsynchRequest(T::CTSPIRequest* request)
{
    CTSPILineConnection::AddAsynchRequest(request);
    KelvoDevice()->Pool().AddWork(this, 0);
    return false;
}

// Posts the same work item as AddAsynchRequest without adding a request, to get the queue looked
// at again.
void CKelvoTSPLine::ScheduleQueue()
{
    KelvoDevice()->Pool().AddWork(this, 0);
}

// An already subscribed line returns true without a second Advise, which would deliver each event
// twice. The fields are written after Advise has succeeded, so a failure leaves the line plainly
// unsubscribed and can be tried again.
bool CKelvoTSPLine::Subscribe()
{
    std::lock_guard g(Lock());
    if (!line_ || subscribed_)
        return subscribed_;
    auto point = PrivatePoint(line_.Get());
    DWORD cookie = 0;
    if (!point || Platform::FAILED(point->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(this), &cookie)))
        return false;
    point_ = point;
    cookie_ = cookie;
    subscribed_ = true;
    return true;
}

// True means that the engine accepted the withdrawal in this call. If Unadvise fails, the cookie
// and subscribed_ stay as they were, so a later attempt can still name the same subscription.
bool CKelvoTSPLine::Unsubscribe()
{
    std::lock_guard g(Lock());
    if (!switchboard_ || !subscribed_)
        return false;
    auto point = PrivatePoint(line_.Get());
    if (!point || Platform::FAILED(point->Unadvise(cookie_)))
        return false;
    point_ = nullptr;
    cookie_ = 0;
    subscribed_ = false;
    return true;
}

LONG CKelvoTSPLine::Open(DWORD htLine, T::LineEventProc events)
{
    if (LONG r = CTSPILineConnection::Open(htLine, std::move(events)))
        return r;
    // A line open in the kit but deaf to the engine would show clients stale states, so a failed
    // subscription undoes the base's Open.
    if (!Subscribe()) {
        CTSPILineConnection::Close();
        return T::LINEERR_RESOURCEUNAVAIL;
    }
    return 0;
}

// Every step runs even if an earlier one fails, so the kit's side is closed in any case. The
// base's error comes first; a base result of 0 with a withdrawal that did not succeed gives
// LINEERR_OPERATIONFAILED.
LONG CKelvoTSPLine::Close()
{
    bool cancelled = Unsubscribe();
    ClearCallIndex();
    LONG r = CTSPILineConnection::Close();
    return r != 0 ? r : (cancelled ? 0 : T::LINEERR_OPERATIONFAILED);
}

void CKelvoTSPLine::OnRemove()
{
    {
        // Waits for the events running now; the engine may still deliver later ones.
        std::unique_lock g(eventsLock_);
        eventsClosed_ = true;
    }
    // Runs after eventsLock_ is released: an event arriving during Unadvise can then enter, see
    // eventsClosed_ and leave, where it would otherwise wait on a thread that may be waiting for
    // the engine.
    Unsubscribe();
    CTSPILineConnection::OnRemove();
}

// The handler must test whether the returned lock is owned and hold it until it ends, as OnRemove
// waits on exactly that. Being shared, it lets several events run side by side.
std::shared_lock<std::shared_mutex> CKelvoTSPLine::EnterEvent()
{
    std::shared_lock g(eventsLock_);
    if (eventsClosed_ || IsRemoved())
        g.unlock();
    return g;
}

void CKelvoTSPLine::CheckTimeout()
{
    CheckRequestTimeout(*this);
}

void CKelvoTSPLine::OnTimer()
{
    DWORD mode, count = 0;
    {
        // Mode and count are taken together under the lock, but the message goes out after it, so
        // client code is not called with the line locked. The count sent is the one before the
        // increment: 3 is sent and 4 is stored. Mode 0 means not ringing and leaves the count
        // alone.
        std::lock_guard g(Lock());
        mode = RingMode();
        if (mode != 0)
            count = ringCount_++;
    }
    if (mode != 0)
        SendLineDevState(T::LINEDEVSTATE_RINGING, mode, count);
    // A request whose end never comes is completed here too, not only when another
    // request of the line is queued.
    CheckTimeout();
}

LONG CKelvoTSPLine::GetDevCaps(T::LINEDEVCAPS* caps)
{
    // The base must fill the structure first, because the GUID is appended behind its variable
    // data. The size is in bytes without a terminator: 38 characters make 76 bytes.
    if (LONG r = CTSPILineConnection::GetDevCaps(caps))
        return r;
    auto guid = LineGuid();
    if (!guid.empty())
        T::AppendVarData(caps, caps->dwDevSpecificSize, caps->dwDevSpecificOffset, guid.data(),
                         static_cast<DWORD>(guid.size() * sizeof(char16_t)));
    return 0;
}

// No configuration is kept for the line: readers get four zero bytes, and SetDevConfig accepts
// what it is given and drops it.
LONG CKelvoTSPLine::GetDevConfig(std::vector<std::uint8_t>& config)
{
    config.assign(4, 0);
    return 0;
}

LONG CKelvoTSPLine::SetDevConfig(const std::vector<std::uint8_t>&)
{
    return 0;
}

LONG CKelvoTSPLine::ReceiveMSPData(T::CTSPICallAppearance*, const std::vector<std::uint8_t>&)
{
    return 0;
}

// Cuts the links between this call and its consultation and mirror calls from both ends before
// unbinding it. The call's own lock is released before another call's is taken, so two linked
// calls removed at the same time cannot block each other.
void CKelvoTSPLine::OnCallRemoved(T::CTSPICallAppearance* call)
{
    if (auto* binding = BindingOf(call)) {
        T::TspPtr<T::CTSPICallAppearance> consultation, mirror;
        {
            std::lock_guard g(call->Lock());
            consultation = std::exchange(binding->consultation, nullptr);
            mirror = std::exchange(binding->mirror, nullptr);
        }
        for (auto* other : {consultation.Get(), mirror.Get()})
            if (auto* b = other ? BindingOf(other) : nullptr) {
                std::lock_guard g(other->Lock());
                // The other call may have been linked to a different one since, so a link is
                // cleared just when it still points here.
                if (b->consultation.Get() == call)
                    b->consultation = nullptr;
                if (b->mirror.Get() == call)
                    b->mirror = nullptr;
            }
    }
    UnbindCall(call);
}

// The identity is fetched from the engine before indexLock_ is taken. The result is a counted
// copy, so the call outlives an erase that follows at once. Null for a null or unknown engine
// call.
T::TspPtr<T::CTSPICallAppearance> CKelvoTSPLine::FindCall(ISwitchboardCall* call)
{
    ComPtr<Platform::IUnknown> hold;
    Platform::IUnknown* id = IdentityOf(call, hold);
    if (!id)
        return nullptr;
    std::shared_lock g(indexLock_);
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : it->second;
}

// The binding is written before the index entry, so an event that finds the call through FindCall
// meets one that already has its engine call. A null info makes the GUID come from the engine call
// itself.
void CKelvoTSPLine::BindSwitchboardCall(T::CTSPICallAppearance* call, ISwitchboardCall* engineCall,
                                        const SwitchboardCallInfo* info)
{
    auto pbx = Switchboard();
    {
        std::lock_guard g(call->Lock());
        if (auto* binding = BindingOf(call)) {
            binding->switchboard = pbx;
            binding->call = engineCall;
            if (pbx) {
                if (info) {
                    binding->callGuid = info->strGuid;
                } else if (engineCall) {
                    Bstr guid;
                    engineCall->get_Guid(&guid);
                    binding->callGuid = guid;
                }
            }
        }
    }
    ComPtr<Platform::IUnknown> hold;
    Platform::IUnknown* id = IdentityOf(engineCall, hold);
    // The engine is read again instead of reusing pbx, so an Unbind that finished in between also
    // keeps the call out of the index.
    if (!id || !Switchboard())
        return;
    std::unique_lock g(indexLock_);
    // A second binding of the same engine call replaces the first: the newest call gets the
    // events.
    index_[id] = T::TspPtr<T::CTSPICallAppearance>(call);
    // The identity stays alive with the engine call the binding holds.
}

void CKelvoTSPLine::UnbindCall(T::CTSPICallAppearance* call)
{
    ComPtr<ISwitchboardCall> engine;
    {
        std::lock_guard g(call->Lock());
        if (auto* binding = BindingOf(call)) {
            // Copied before Detach, because the identity is still needed to find the index entry.
            engine = binding->call;
            binding->Detach();
        }
    }
    ComPtr<Platform::IUnknown> hold;
    Platform::IUnknown* id = IdentityOf(engine.Get(), hold);
    if (!id)
        return;
    // Declared ahead of the lock, so it is destroyed after it: if this was the last reference, the
    // call ends with indexLock_ already free.
    T::TspPtr<T::CTSPICallAppearance> removed;
    std::unique_lock g(indexLock_);
    auto it = index_.find(id);
    // The entry may by now belong to a call bound later to the same engine call, and that one must
    // stay.
    if (it != index_.end() && it->second.Get() == call) {
        removed = std::move(it->second);
        index_.erase(it);
    }
}

// The whole map is swapped out under the lock, so lookups find nothing from then on, and the calls
// are detached without indexLock_ held. The raw keys may dangle once their call is detached, but
// they are not used again.
void CKelvoTSPLine::ClearCallIndex()
{
    std::map<Platform::IUnknown*, T::TspPtr<T::CTSPICallAppearance>> index;
    {
        std::unique_lock g(indexLock_);
        index.swap(index_);
    }
    for (auto& [id, call] : index) {
        std::lock_guard g(call->Lock());
        if (auto* binding = BindingOf(call.Get()))
            binding->Detach();
    }
}

// With a null info the data is read from the call's engine call. No engine call or a failed read
// leaves the call as it was.
void CKelvoTSPLine::ApplyCallInfo(T::CTSPICallAppearance* call, const SwitchboardCallInfo* info)
{
    SwitchboardCallInfo read;
    if (!info) {
        auto engine = EngineCallOf(call);
        if (!engine)
            return;
        InitCallInfo(read);
        if (Platform::FAILED(engine->get_Info(&read)))
            return;
        info = &read;
    }
    call->SetCallId(static_cast<DWORD>(info->lCallHubID));
    // A conference call keeps its origin; the engine call beneath it would report that of an
    // ordinary call.
    if (call->Origin() != T::LINECALLORIGIN_CONFERENCE) {
        auto origin = MapCallOrigin(info->lOrigin);
        call->SetCallOrigin(origin.origin);
        call->SetCallReason(origin.reason);
    }
    const DWORD both = T::LINECALLPARTYID_ADDRESS | T::LINECALLPARTYID_NAME;
    const DWORD type = kPartyAddressType;
    call->SetCallerId(both, std::u16string(info->strCallerID.View()), std::u16string(info->strCallerIDName.View()), type);
    call->SetCalledId(both, std::u16string(info->strCalledID.View()), std::u16string(info->strCalledIDName.View()), type);
    call->SetRedirectionId(both, std::u16string(info->strRedirectionID.View()),
                           std::u16string(info->strRedirectionIDName.View()), type);
    call->SetRedirectingId(both, std::u16string(info->strRedirectingID.View()),
                           std::u16string(info->strRedirectingIDName.View()), type);
    call->SetConnectedId(both, std::u16string(info->strConnectedID.View()), std::u16string(info->strConnectedIDName.View()),
                         type);
    // A related call that has left its hub (a transferred caller) reads 0: the call stays
    // related by the number it had, which its line may still go by.
    std::int32_t related = 0;
    if (info->pRelatedCall)
        info->pRelatedCall->get_CallHubID(&related);
    // No related call sets 0 and so clears the relation, and a related call in hub 42 sets 42. One
    // that reads 0, or whose read fails, leaves the earlier number.
    if (related != 0 || !info->pRelatedCall)
        call->SetRelatedCallId(static_cast<DWORD>(related));
}

void CKelvoTSPLine::SetInService(bool inService)
{
    DWORD flags = DevStatusFlags();
    SetDevStatusFlags(inService ? flags | T::LINEDEVSTATUSFLAGS_INSERVICE : flags & ~T::LINEDEVSTATUSFLAGS_INSERVICE);
}

// With notify the engine is still there and is asked to end the subscription; without it, the
// engine is taken as lost and the subscription is set aside for Rebind.
void CKelvoTSPLine::Unbind(bool notify)
{
    SetInService(false);
    ComPtr<IVirtualPBX> pbx;
    ComPtr<ISwitchboardPrivateLine> line;
    ComPtr<Platform::IConnectionPoint> point;
    {
        std::lock_guard g(Lock());
        // Unsubscribe takes Lock() again on this thread, so that lock has to be re-entrant.
        if (notify)
            Unsubscribe();
        if (!notify && subscribed_ && point_) {
            // Not withdrawn now: a lost engine would not answer. The engine that answers
            // again is asked to drop it before the line subscribes anew.
            point = std::exchange(stalePoint_, std::move(point_));
            staleCookie_ = cookie_;
        }
        // Cleared even when the withdrawal failed; otherwise subscribed_ would make the next
        // Subscribe return without advising.
        point_ = nullptr;
        cookie_ = 0;
        subscribed_ = false;
    }
    // Holds an older stale point that was just replaced, if there was one. It is let go outside
    // the lock, since a release can run engine code; the pointers moved out below are treated
    // likewise.
    point = nullptr;
    ClearCallIndex();
    {
        std::lock_guard g(Lock());
        pbx = std::move(switchboard_);
        line = std::move(line_);
    }
    pbx = nullptr;
    line = nullptr;
    // The index may not hold every call of the address, so each is detached here as well. The idle
    // state is set after the call's lock is released, as it can reach the client.
    if (auto address = GetAddress(0))
        for (auto& call : address->Calls()) {
            {
                std::lock_guard g(call->Lock());
                if (auto* binding = BindingOf(call.Get()))
                    binding->Detach();
            }
            call->SetCallState(T::LINECALLSTATE_IDLE, 0, 0);
        }
}

void CKelvoTSPLine::WithdrawStaleSubscription()
{
    ComPtr<Platform::IConnectionPoint> point;
    DWORD cookie = 0;
    {
        // Point and cookie leave together under the lock, so one stale subscription is withdrawn
        // once, and the engine is called with the lock free.
        std::lock_guard g(Lock());
        point = std::move(stalePoint_);
        cookie = std::exchange(staleCookie_, 0);
    }
    // An engine that was restarted knows no such cookie: its refusal changes nothing.
    if (point)
        point->Unadvise(cookie);
}

// The line is found by name, since the old engine pointers mean nothing to a new engine. Each
// early return skips the rest, so a line that was not found stays unsubscribed and out of service.
void CKelvoTSPLine::Rebind()
{
    try {
        {
            std::lock_guard g(Lock());
            switchboard_ = KelvoDevice()->Switchboard();
            if (!switchboard_)
                return;
            ComPtr<ISwitchboardLine> found;
            HRESULT hr = switchboard_->FindLineByName(Bstr(Name()), found.Put());
            if (Platform::FAILED(hr))
                return; // no line of that name: the line stays without one
            if (!found) {
                switchboard_ = nullptr;
                line_ = nullptr;
                return;
            }
            line_ = nullptr;
            found->QueryInterface(IID_ISwitchboardPrivateLine, line_.PutVoid());
            Bstr guid;
            if (line_ && Platform::SUCCEEDED(line_->get_Guid(&guid)))
                lineGuid_ = std::u16string(guid.View());
        }
        // Has to come before Subscribe, or an engine that had merely stopped answering would hold
        // two subscriptions for a while.
        WithdrawStaleSubscription();
        // Only an open line is subscribed: a closed one would be advised again when opened.
        if (IsOpen())
            Subscribe();
        // Comes last, so clients see the line in service once its engine line and subscription
        // have been dealt with.
        SetInService(true);
    } catch (...) {
    }
}

} // namespace KELvo
