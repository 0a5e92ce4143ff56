/*
 * Connects a proxy line to one call leg that runs to a terminal outside the system. A leg starts
 * in CallTerminal, which dials out, or in OfferCall, which answers a call coming in; both claim
 * the single slot stubCall_ under the line lock. LegConnected then hands the far end's audio
 * resource to the proxy line and signals off hook, and CallEnding empties the slot and signals on
 * hook. Digits travel from the connection point through CDigitSink and DigitReported into
 * CFlashDigits. Fields are read or swapped under the line lock, while calls into the proxy line,
 * the calls and the connection point are made after it is released.
 */
#include "Components/Switchboard/Engine/StubLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/ProxyLine.h"
#include "Components/Switchboard/Engine/SwitchboardModule.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"

#include <functional>

namespace KELvo {

namespace {

using Platform::Bstr;

// In milliseconds; the longest gap between two digits that still belong to one sequence.
constexpr std::uint32_t kDefaultFlashTimeoutMs = 500;
constexpr std::string_view kDefaultFlashSequence = "##";

constexpr Platform::CategoryInfo kActiveObjects{Platform::MakeGuid("{EE3623B1-02CE-11d3-9602-00000101371B}"),
                                                u"KELvo Active Objects"};
constexpr Platform::CategoryInfo kLines{Platform::MakeGuid("{6AE25670-07CA-4f5c-8A2D-4772BD349548}"),
                                        u"KELvo Switchboard Lines"};
// The class info further down passes the length of this array as a literal 2, so a category added
// here needs that number raised with it.
constexpr const Platform::CategoryInfo* kLineCategories[] = {&kActiveObjects, &kLines};

// Wraps a closure as a work item. What the closure captures lives as long as the task, which is
// how ConnectedIdChanging keeps its objects alive until the step runs.
class CFunctionTask final : public CTask {
public:
    explicit CFunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

private:
    std::function<void()> fn_;
};

// Two nulls count as the same and one null as different, so a real call compared with an empty
// stubCall_ does not match.
bool Same(IUnknown* a, IUnknown* b)
{
    if (!a || !b) return a == b;
    return Platform::IsSameObject(a, b);
}

} // namespace

// ---- Flash by digits ----

void CFlashDigits::Configure(Bstr sequence, std::uint32_t timeoutMs)
{
    // Digits gathered under the old sequence are dropped. lastTick_ may stay stale, because it is
    // not consulted while the buffer is empty.
    sequence_ = std::move(sequence);
    timeoutMs_ = timeoutMs;
    buffer_.clear();
}

// The whole buffer must equal the sequence, not just its end. With "##" and 500 ms, '#' at 1000
// and '#' at 1300 make a flash; '1' at 1000, '#' at 1200 and '#' at 1400 leave "1##", which
// matches nothing until a pause clears it.
bool CFlashDigits::Digit(char16_t digit, std::uint32_t tick)
{
    if (sequence_.Empty()) return false;
    // The gap is measured from the previous digit, not from the first, and a gap of exactly
    // timeoutMs_ still continues the sequence. The unsigned subtraction survives a wrap of the
    // tick count: from 0xFFFFFF00 to 0x64 it gives 356.
    if (!buffer_.empty() && tick - lastTick_ > timeoutMs_) buffer_.clear();
    lastTick_ = tick;
    buffer_.push_back(digit);
    if (buffer_ != sequence_.View()) return false;
    // Emptied at once, so the next sequence needs no pause before it: "####" typed quickly is two
    // flashes of "##".
    buffer_.clear();
    return true;
}

// ---- The line's own subscriber: it takes the digits of the leg ----

class CStubLine::CDigitSink final
    : public Platform::ComObject<CDigitSink, ISwitchboardLinePrivateEventNotification> {
public:
    static constexpr bool aggregatable = false;
    // A plain pointer, since a counted one would form a cycle with the line's digitSink_. Detach
    // must therefore clear it before the line goes away.
    explicit CDigitSink(CStubLine* line) : line_(line) {}
    void Detach()
    {
        // OnMonitorDigit keeps this lock while it calls into the line, so Detach returns after a
        // running report has finished and later ones find null. The order is sink lock, then line
        // lock; calling Detach with the line lock held could deadlock.
        std::lock_guard lock(lock_);
        line_ = nullptr;
    }

    HRESULT OnMonitorDigit(ISwitchboardCall* call, std::uint8_t digit, SDT_MODE, std::int32_t tick) override
    {
        std::lock_guard lock(lock_);
        if (line_) line_->DigitReported(call, digit, tick);
        return Platform::S_OK;
    }
    // Nothing else concerns it.
    HRESULT OnShutdown() override { return Platform::S_OK; }
    HRESULT OnRingModeChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnStateChanged(SwitchboardLineState) override { return Platform::S_OK; }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                  Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                         Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo*) override { return Platform::S_OK; }
    HRESULT OnCallDeleted(ISwitchboardCall*, CCR_STATE) override { return Platform::S_OK; }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnCallStateChanged(ISwitchboardCall*, CCR_STATE, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnCallHubChanged(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t, const Bstr&, const Bstr&) override
    {
        return Platform::S_OK;
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return Platform::S_OK; }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override
    {
        return Platform::S_OK;
    }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return Platform::S_OK; }

private:
    std::mutex lock_;
    CStubLine* line_;
};

// ---- The class ----

const Platform::CoClassInfo ClassInfo_SwitchboardStubLine{CLSID_SwitchboardStubLine, u"KELvo.Switchboard.Line.Stub.1",
                                                          u"KELvo.Switchboard.Line.Stub", u"Stub Line",
                                                          kLineCategories, 2};

CStubLine::CStubLine() : CLineBase(0, ClassInfo_SwitchboardStubLine) {}

HRESULT CStubLine::get_Kind(SwitchboardLineKind* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = SwitchboardLineKind_Virtual;
    return Platform::S_OK;
}

void CStubLine::FillCapabilities(SwitchboardLineCapabilities& caps)
{
    // One active call and none on hold agree with the single slot stubCall_ and with CanHold,
    // which refuses.
    caps.lMaxNumActiveCalls = 1;
    caps.lMaxNumOnHoldCalls = 0;
    caps.lMaxNumOnHoldPendingCalls = 0;
    caps.lMaxNumConference = 2;
    caps.AnswerMode = SwitchboardAnswerMode_None;
    caps.lRingPatterns = 0;
}

// As a virtual line: the user locator's number and description, else the configured
// address and the name.
CallerIdentity CStubLine::CallerId()
{
    return LocatorOrConfiguredCallerId();
}

HRESULT CStubLine::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    if (HRESULT hr = CLineBase::Load(pReader, plRegisterFlags); Platform::FAILED(hr)) return hr;
    return Platform::ComBoundary([&] {
        // The configuration is read before the line lock is taken, so a read that throws leaves
        // the earlier reference and flash settings in place.
        ComPtr<IUnknown> proxy = ReadPairReference(pReader, u"Proxy");
        const Bstr sequence = Bstr::FromUtf8(ReadEngineStringSetting("FlashSequence", kDefaultFlashSequence));
        const std::uint32_t timeout = ReadEngineSetting("FlashTimeout", kDefaultFlashTimeoutMs);
        std::lock_guard lock(LineLock());
        proxyRef_ = std::move(proxy);
        flash_.Configure(sequence, timeout);
    });
}

HRESULT CStubLine::Unload()
{
    HRESULT hr = CLineBase::Unload();
    // Declared outside the locked block: proxy_ is a plain pointer, and this reference keeps the
    // proxy line alive through the Unpair call below. It is let go on return, with the line lock
    // free.
    ComPtr<IUnknown> reference;
    CProxyLine* paired;
    {
        std::lock_guard lock(LineLock());
        paired = std::exchange(proxy_, nullptr);
        reference = std::move(proxyRef_);
    }
    if (paired) paired->Unpair();
    return hr;
}

HRESULT CStubLine::AttachEngine(CVirtualPBX* engine)
{
    HRESULT hr = CLineBase::AttachEngine(engine);
    if (Platform::FAILED(hr)) return hr;
    return Platform::ComBoundary([&] {
        ComPtr<IUnknown> reference;
        {
            std::lock_guard lock(LineLock());
            reference = proxyRef_;
        }
        auto* proxy = dynamic_cast<CProxyLine*>(PairedLine(reference.Get()));
        // A line configured without a proxy passes with proxy_ null; a reference that leads to
        // something other than a proxy line fails the attachment.
        if (reference && !proxy) ThrowComError(Platform::E_NOINTERFACE);
        std::lock_guard lock(LineLock());
        proxy_ = proxy;
    });
}

void CStubLine::Unpair()
{
    std::lock_guard lock(LineLock());
    proxy_ = nullptr;
}

ComPtr<CProxyLine> CStubLine::Proxy()
{
    // Turns the plain pointer into a counted reference under the lock, so a caller can go on using
    // the proxy line even if Unpair clears proxy_ meanwhile.
    std::lock_guard lock(LineLock());
    return ComPtr<CProxyLine>(proxy_);
}

// The line takes the digits of its leg as one of its own subscribers, after the clients'
// subscribers have had their chance to see them too.
HRESULT CStubLine::Start()
{
    HRESULT hr = CLineBase::Start();
    if (Platform::FAILED(hr)) return hr;
    return Platform::ComBoundary([&] {
        ComPtr<CDigitSink> sink = CDigitSink::Make(this);
        ComPtr<Platform::IConnectionPoint> point;
        CheckComResult(FindConnectionPoint(IID_ISwitchboardLinePrivateEventNotification, point.Put()));
        DWORD cookie = 0;
        CheckComResult(point->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(sink.Get()), &cookie));
        // Stored after Advise has succeeded; Shutdown needs the point and the cookie together to
        // undo the subscription.
        std::lock_guard lock(LineLock());
        digitSink_ = sink;
        digitPoint_ = point;
        digitCookie_ = cookie;
    });
}

void CStubLine::Shutdown()
{
    CLineBase::Shutdown();
    ComPtr<CDigitSink> sink;
    ComPtr<Platform::IConnectionPoint> point;
    DWORD cookie;
    {
        // Taking the fields out leaves nulls and a zero cookie, so a second Shutdown skips both
        // steps below.
        std::lock_guard lock(LineLock());
        sink = std::move(digitSink_);
        point = std::move(digitPoint_);
        cookie = std::exchange(digitCookie_, 0);
    }
    // First no new subscription calls, then Detach for a report that may already be on its way
    // into the sink. Both run without the line lock, which DigitReported takes under the sink's
    // lock.
    if (point) point->Unadvise(cookie);
    if (sink) sink->Detach();
}

Bstr CStubLine::TerminalNumber()
{
    std::lock_guard lock(LineLock());
    return terminal_;
}

// Only the terminal number is the stub line's business: its user properties stay those of
// its owner.
HRESULT CStubLine::OnLmEvent(LM_EVENT event, ILmUserInfo*, ILmLineInfo*, const Bstr& strTerminalNumber)
{
    std::lock_guard lock(LineLock());
    // A logon with a null number keeps the terminal known before, while an empty but non-null one
    // replaces it, and CallTerminal then treats the user as logged off. Events other than logon
    // and logout change nothing.
    if (event == LME_USER_LOGON && !strTerminalNumber.IsNull())
        terminal_ = strTerminalNumber;
    else if (event == LME_USER_LOGOUT)
        terminal_ = Bstr();
    return Platform::S_OK;
}

// ---- The leg ----

ComPtr<ISwitchboardCallInternal> CStubLine::StubCall()
{
    std::lock_guard lock(LineLock());
    return stubCall_;
}

void CStubLine::DisconnectLeg(CCR_DISCONNECT reason)
{
    // The leg is copied out first, so Disconnect runs with the line lock free; CallEnding needs
    // that lock.
    if (ComPtr<ISwitchboardCallInternal> call = StubCall()) call->Disconnect(reason);
}

void CStubLine::CallTerminal(const Bstr& callerId, const Bstr& callerName, ISwitchboardCallInternal* call)
{
    CVirtualPBX* engine = CheckAttached();
    if (engine->IsOverloaded()) ThrowComErrorMessage(SWITCHBOARD_E_OVERLOADING_DETECTED);
    const Bstr terminal = TerminalNumber();
    if (terminal.Empty()) return; // logged off: the proxy line rings alone
    // The external line is secured before a hub or a call exists, so running out of lines leaves
    // nothing to clean up.
    std::optional<LockedLine> trunk = engine->NextExternalLine();
    if (!trunk) ThrowComErrorMessage(SWITCHBOARD_E_NO_FREE_LINES);

    ComPtr<ISwitchboardCallHub> hub = CreateSwitchboardCallHub(engine);
    SwitchboardCallInfo info{};
    info.State = CCR_STATE_UNKNOWN;
    info.MediaType = SwitchboardMediaType_Audio;
    info.strThisID = callerId;
    info.strCallerID = callerId;
    info.strThisIDName = callerName;
    info.strCallerIDName = callerName;
    info.strCalledID = terminal;
    ComPtr<ISwitchboardCall> created = CreateCall(hub.Get(), info);
    ComPtr<ISwitchboardCallInternal> leg;
    CheckComResult(created->QueryInterface(IID_ISwitchboardCallInternal, leg.PutVoid()));
    {
        // The slot is claimed before the trunk is offered the call, because LegConnected and
        // CallEnding ignore a call that is not stubCall_. If another leg holds the slot, leg is
        // set to null as the mark that this one lost.
        std::lock_guard lock(LineLock());
        if (stubCall_) {
            leg = nullptr;
        } else {
            stubCall_ = leg;
            // The proxy line's ringing call is held beside the leg until CallEnding lets both go.
            proxyCall_ = ComPtr<ISwitchboardCallInternal>(call);
            // A '#' left over from the previous leg must not complete a sequence with the first
            // digit of this one.
            flash_.Clear();
        }
    }
    if (!leg) {
        // The refused call ends without touching the leg in the slot, since CallEnding finds that
        // it is not stubCall_.
        created->Disconnect(CCR_DISCONNECT_FAILED); // one leg at a time
        return;
    }
    // Without a detector the leg still carries the call; only the flash by digits is lost.
    created->MonitorDigits(SDT_DTMF);

    // The trunk is offered the original caller's number and name, both as caller and as connected
    // party, rather than the stub line's own identity.
    SwitchboardCallInfo offer{};
    offer.MediaType = SwitchboardMediaType_Audio;
    offer.lOrigin = _SwitchboardCallOrigin_ExternalCallerID;
    offer.strCallerID = callerId;
    offer.strCallerIDName = callerName;
    offer.strConnectedID = callerId;
    offer.strConnectedIDName = callerName;
    offer.strCalledID = terminal;
    ComPtr<ISwitchboardCall> offered;
    if (HRESULT hr = trunk->line->OfferCall(trunk->lock.Get(), hub.Get(), &offer, terminal, offered.Put());
        Platform::FAILED(hr)) {
        // Ending the created call also frees the slot, through CallEnding, so that a later ring
        // can place a new leg.
        created->Disconnect(CCR_DISCONNECT_FAILED);
        ThrowComErrorInfo(hr);
    }
}

HRESULT CStubLine::OfferCall(IUnknown*, IUnknown* callHub, const SwitchboardCallInfo* info, const Bstr&,
                             ISwitchboardCall** call)
{
    // The lock and the address are ignored. On S_FALSE, which is a success code, the line already
    // has a leg and *call stays null, so a caller has to test the pointer as well as the result.
    if (!call || !info) return Platform::E_POINTER;
    *call = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        WaitUntilStarted();
        ComPtr<ISwitchboardCallHub> hub;
        ComPtr<ISwitchboardCallHubInternal> internalHub;
        // A null hub is accepted: both pointers then stay null, the step below is skipped and
        // CreateCall receives no hub.
        if (callHub) {
            callHub->QueryInterface(IID_ISwitchboardCallHub, hub.PutVoid());
            callHub->QueryInterface(IID_ISwitchboardCallHubInternal, internalHub.PutVoid());
        }
        // Asked before CreateCall puts this line's own call in the hub, while the caller's call
        // can still be the single one there.
        if (internalHub)
            if (ComPtr<ISwitchboardCallInternal> single = internalHub->GetSingleCall()) single->PostProceeding();
        SwitchboardCallInfo offered = *info;
        const CallerIdentity own = CallerId();
        offered.strThisID = own.number;
        offered.strThisIDName = own.name;
        offered.State = CCR_STATE_OFFERED;
        ComPtr<ISwitchboardCall> created = CreateCall(hub.Get(), offered);
        ComPtr<ISwitchboardCallInternal> leg;
        CheckComResult(created->QueryInterface(IID_ISwitchboardCallInternal, leg.PutVoid()));
        bool taken = false;
        {
            std::lock_guard lock(LineLock());
            // As in CallTerminal, the slot is claimed before the call goes further: Answer leads
            // to LegConnected, which would ignore a call that is not yet stubCall_.
            if (!stubCall_) {
                stubCall_ = leg;
                flash_.Clear();
                taken = true;
            }
        }
        if (!taken) {
            created->Disconnect(CCR_DISCONNECT_FAILED);
            return Platform::S_FALSE;
        }
        created->MonitorDigits(SDT_DTMF);
        CheckComResult(created->Answer());
        *call = created.Detach();
        return Platform::S_OK;
    });
}

// ---- What the leg's calls tell the line ----

void CStubLine::LegConnected(ISwitchboardCallInternal* call)
{
    // Reached on answer, connection, remote unhold and a change of connected ID, so it may run
    // several times for one leg and has to bear repetition. Calls other than the current leg are
    // ignored.
    if (!Same(StubCall().Get(), call)) return;
    ComPtr<ISwitchboardCallInternal> peer;
    ComPtr<IUnknown> peerGuard;
    call->GetPeer(&peer, &peerGuard);
    if (!peer) return;
    ComPtr<ISwitchboardLine> peerLine;
    peer->get_Parent(peerLine.Put());
    // Starts as Virtual, the kind that is turned away. A peer on a virtual line does not supply
    // the handset; if the leg later reaches another kind of line, a change of connected ID brings
    // control back here.
    SwitchboardLineKind kind = SwitchboardLineKind_Virtual;
    if (!peerLine || Platform::FAILED(peerLine->get_Kind(&kind)) || kind == SwitchboardLineKind_Virtual) return;
    ComPtr<IResourceGroup> group = peer->GetResourceGroup();
    if (!group) return;
    ComPtr<IResourceInfo> resource;
    CheckComResult(group->get_SResource(resource.Put()));
    ComPtr<CProxyLine> proxy = Proxy();
    if (!proxy) return;
    // The handset is in place before the off-hook signal, so the proxy line has its audio resource
    // when it handles the signal.
    proxy->SetHandset(ComPtr<IUnknown>(resource.Get()));
    bool count;
    {
        std::lock_guard lock(LineLock());
        // The exchange lets one leg count once: the first pass reads false and counts, while a
        // second pass, say after a remote unhold, reads true and does not. CallEnding resets it.
        count = !std::exchange(legCounted_, true);
    }
    // Counted before the signal, so that whoever sees the proxy off hook sees the leg too.
    if (count) IncrementCounter(EngineCounter::ConnectedStubLegs);
    proxy->SignalOffHook();
}

void CStubLine::ConnectedIdChanging(ISwitchboardCallInternal* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    call->get_State(&state);
    if (!InStateGroup(state, kGroupConnected)) return;
    // The step runs later, so the task holds references to both the call and the line; the
    // captured this alone would not keep the line alive. If the leg has ended by then,
    // LegConnected sees that the call no longer matches and does nothing.
    ComPtr<ISwitchboardCallInternal> held(call);
    ComPtr<IUnknown> self(static_cast<ISwitchboardPrivateLine*>(this));
    PostCallStep(std::make_unique<CFunctionTask>([this, self, held] {
        try {
            LegConnected(held.Get());
        } catch (const ComError&) {
            // The leg keeps what it had.
        }
    }));
}

void CStubLine::CallRemoteHold(ISwitchboardCallInternal* call)
{
    // While the far end holds the leg, the proxy line loses its handset but gets no on-hook
    // signal. CallRemoteUnhold goes through LegConnected and gives the handset back.
    if (!Same(StubCall().Get(), call)) return;
    if (ComPtr<CProxyLine> proxy = Proxy()) proxy->SetHandset(nullptr);
}

void CStubLine::CallEnding(ISwitchboardCallInternal* call)
{
    CLineBase::CallEnding(call);
    // A second call turned away by CallTerminal or OfferCall ends here too, and must not clear the
    // slot or hang up the proxy line of the leg in use.
    if (!Same(StubCall().Get(), call)) return;
    // The references are moved into locals that outlive the locked block, so the final releases
    // happen without the line lock.
    ComPtr<ISwitchboardCallInternal> leg, proxyCall;
    bool counted;
    {
        std::lock_guard lock(LineLock());
        // A leg that rang but did not connect reads false here, and the gauge is not lowered for
        // it.
        counted = std::exchange(legCounted_, false);
        leg = std::move(stubCall_);
        proxyCall = std::move(proxyCall_);
    }
    // The leg is gone before the proxy hears of it, as at the connection.
    if (counted) DecrementCounter(EngineCounter::ConnectedStubLegs);
    if (ComPtr<CProxyLine> proxy = Proxy()) {
        // Sent even when the leg did not connect; the handset is withdrawn after the signal, the
        // reverse of the order in LegConnected.
        proxy->SignalOnHook();
        proxy->SetHandset(nullptr);
    }
}

void CStubLine::CallPeerDisconnected(ISwitchboardCallInternal* call, std::int32_t)
{
    // Once the far end has left, the leg has no further use. Its own end, reported as normal
    // whatever the peer's reason, takes the usual path through CallEnding.
    call->Disconnect(CCR_DISCONNECT_NORMAL);
}

void CStubLine::DigitReported(ISwitchboardCall* call, std::uint8_t digit, std::int32_t tick)
{
    bool flash;
    {
        std::lock_guard lock(LineLock());
        // Digits of a call that is not the current leg are dropped, so they cannot mix into its
        // flash buffer.
        if (!stubCall_ || !Same(static_cast<ISwitchboardCall*>(stubCall_.Get()), call)) return;
        flash = flash_.Digit(static_cast<char16_t>(digit), static_cast<std::uint32_t>(tick));
    }
    // Decided under the lock but signalled outside it, since Proxy() takes the line lock itself.
    if (flash)
        if (ComPtr<CProxyLine> proxy = Proxy()) proxy->SignalFlash();
}

HRESULT CreateStubLine(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreateLineObject<CStubLine>(outer, riid, ppv);
}

} // namespace KELvo
