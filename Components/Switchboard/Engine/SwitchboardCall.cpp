// The call object's data, life, internal operations and events; the client operations
// that change its state are in CallOperations.cpp.
#include "Components/Switchboard/Engine/SwitchboardCall.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Switchboard/Engine/CallMedia.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/LineCounters.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/CallStateNames.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

#include <cstring>

namespace KELvo {

namespace {

using Platform::Bstr;
using LineEvents = CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>;

// A step of the call on its line's queue; it holds the call until it has run.
class CCallStep final : public CTask {
public:
    // The reference in call_ keeps the call alive while the step waits. endsCall marks a step that
    // must take effect even when the queue is dropped before reaching it.
    CCallStep(ComPtr<CSwitchboardCall> call, std::function<void(CSwitchboardCall&)> fn, bool endsCall)
        : call_(std::move(call)), fn_(std::move(fn)), runIfDropped_(endsCall) {}
    // A queue that is thrown away destroys its steps without running them. A step that ends the
    // call does its work here instead, while call_ and fn_ still exist. Only ComError is
    // swallowed; the noexcept(false) lets other exceptions out instead of terminating the process.
    ~CCallStep() noexcept(false) override
    {
        if (!runIfDropped_) return;
        try {
            fn_(*call_);
        } catch (const ComError&) {
        }
    }
    void Run() override
    {
        // Cleared before the call, so that a step that throws out of fn_ is not run a second time
        // by the destructor.
        runIfDropped_ = false;
        fn_(*call_);
    }

private:
    ComPtr<CSwitchboardCall> call_;
    std::function<void(CSwitchboardCall&)> fn_;
    bool runIfDropped_;
};

// Adapts a plain function to the task interface; the external call timer uses it. Unlike CCallStep
// it does nothing when it is dropped unrun.
class CFunctionTask final : public CTask {
public:
    explicit CFunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

private:
    std::function<void()> fn_;
};

// ExternalCallTimeout is in seconds; a value whose milliseconds do not fit is the longest
// delay there is.
std::uint32_t ExternalTimeoutMs(std::uint32_t seconds)
{
    // The test divides instead of multiplying, so it cannot overflow itself. 0xFFFFFFFE / 1000 is
    // 4294967: that many seconds gives 4294967000 ms, while 4294968 would wrap in 32 bits and
    // gives 0xFFFFFFFE instead.
    return seconds > 0xFFFFFFFEu / 1000 ? 0xFFFFFFFEu : seconds * 1000;
}

// Brings a reason from outside into 0..kLastDisconnectReason. This matters because
// PostPeerDisconnected adds it to kGroupDisconnected to form a state; a value out of range,
// negative ones included, becomes the last reason.
std::int32_t ClampReason(std::int32_t reason)
{
    return reason > kLastDisconnectReason || reason < 0 ? kLastDisconnectReason : reason;
}

} // namespace

bool CSwitchboardCall::GuidLess::operator()(const Platform::GUID& a, const Platform::GUID& b) const
{
    // Compares raw memory, so the order need not match that of the printed GUIDs. It is a
    // consistent strict order, which is what an ordered container needs.
    return std::memcmp(&a, &b, sizeof(Platform::GUID)) < 0;
}

// Only sets up what needs no line. The object is usable after Initialize has run; until then line_
// is empty, which get_Parent and the destructor check for.
CSwitchboardCall::CSwitchboardCall() : media_(std::make_unique<CCallMedia>(*this)), created_(ModuleTickCount())
{
    // A subscriber that comes after the end of the call's media hears of it at once.
    resourceEvents_.SetAdviseHook([this](Platform::DWORD cookie) {
        // Reads state_ without callLock_. A disconnected call counts as well as an idle one,
        // because PostPeerDisconnected already terminates the media.
        if (InStateGroup(state_.load(), kGroupDisconnected | kGroupIdle))
            resourceEvents_.RaiseTo(cookie, &ISwitchboardCallResourceEventNotification::OnIdle, Self());
    });
    // A call is counted as live from construction. Terminate moves it from LiveCalls to
    // EndedCalls, and the destructor takes it out of whichever of the two it is in.
    IncrementCounter(EngineCounter::LiveCalls);
    IncrementCounter(EngineCounter::CallsCreated);
}

CSwitchboardCall::~CSwitchboardCall()
{
    // The media object was given a reference to this call, so it goes first, while the other
    // members still exist. The watchdog follows because its function holds a bare pointer to this
    // call.
    media_.reset();
    watchdog_.reset();
    KillModuleTimer(externalTimer_);
    // An idle state means that Terminate has already moved the call to EndedCalls and lowered the
    // line's live count. A call destroyed without Terminate is still in LiveCalls.
    if (InStateGroup(state_.load(), kGroupIdle)) {
        DecrementCounter(EngineCounter::EndedCalls);
    } else {
        DecrementCounter(EngineCounter::LiveCalls);
        if (line_) line_->CounterSlot().AddToValue(kLineLiveCallsOffset, -1);
    }
}

ComPtr<ISwitchboardCallInternal> CreateSwitchboardCall(const CallCreation& creation)
{
    // If Initialize throws, the exception goes on to the creator and this local reference is
    // released on the way out.
    auto call = CSwitchboardCall::Make();
    call->Initialize(creation);
    return ComPtr<ISwitchboardCallInternal>(static_cast<ISwitchboardCallInternal*>(call.Get()));
}

// Fills the call from the creation data. The order matters: the line comes before anything that
// asks it, and the state and line kind before what is computed from them. The state is written
// directly, so no state event is raised and no hub is told. A given hub is only recorded here;
// joining it is the work of JoinHub.
void CSwitchboardCall::Initialize(const CallCreation& c)
{
    KELVO_ASSERT_ARG(c.info && c.line);
    engine_ = c.engine;
    line_ = c.line;
    lineObject_ = line_->LineObject();
    if (c.hub) {
        ComPtr<ISwitchboardCallHubInternal> hub;
        // The hub is stored only once both its internal interface and its guard have been
        // obtained, so hub_ and hubGuard_ are set together or not at all.
        if (Platform::FAILED(c.hub->QueryInterface(IID_ISwitchboardCallHubInternal, hub.PutVoid())))
            ThrowComError(Platform::E_INVALIDARG);
        ComPtr<IUnknown> guard;
        if (HRESULT hr = hub->get_IdleGuard(guard.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        hub_ = hub;
        hubGuard_ = guard;
    }
    hubId_ = c.hubId;
    guid_ = c.guid;

    const SwitchboardCallInfo& info = *c.info;
    if (info.pRelatedCall) {
        ComPtr<IUnknown> guard;
        if (HRESULT hr = info.pRelatedCall->get_IdleGuard(guard.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        // A related call that has ended gives no guard and is not kept.
        if (guard) {
            // Call and guard are kept as a pair: holding the guard keeps the related call from
            // going idle while this one refers to it.
            relatedGuard_ = guard;
            relatedCall_ = info.pRelatedCall;
        }
    }
    creatorGuid_ = info.strCreatorGuid;
    comment_ = info.strComment;
    origin_ = info.lOrigin;
    countryCode_ = info.lCountryCode;
    // The order must be that of the indices This, Caller, Called, Redirection and Redirecting, by
    // which get_PartyID and get_Info read the array. The connected party is kept apart because it
    // changes during the call.
    ids_ = {info.strThisID, info.strCallerID, info.strCalledID, info.strRedirectionID, info.strRedirectingID};
    names_ = {info.strThisIDName, info.strCallerIDName, info.strCalledIDName, info.strRedirectionIDName,
              info.strRedirectingIDName};
    connectedId_ = info.strConnectedID;
    connectedName_ = info.strConnectedIDName;
    data_ = info.strData;
    state_ = info.State;
    isMute_ = info.bMute != Platform::VARIANT_FALSE;
    treatment_ = info.Treatment;
    mediaType_ = info.MediaType;
    appSpecific_ = info.lAppSpecific;
    // Kept so that IsExternal and IsVirtual need not ask the line. It has to be set before
    // ArmExternalCallTimer, which tests IsExternal.
    lineKind_ = line_->CallLineKind();
    UpdateOperations();
    media_->CreateGroup(line_->CallResourceProvider().Get());

    // Balanced by the -1 in Terminate. The outgoing or incoming count below is a running total
    // that the end of the call does not lower.
    line_->CounterSlot().AddToValue(kLineLiveCallsOffset, 1);
    line_->CounterSlot().AddToValue(
        (origin_ & SwitchboardCallOrigin_Outgoing) ? kLineOutgoingCallsOffset : kLineIncomingCallsOffset, 1);
    ArmExternalCallTimer();
    {
        std::lock_guard<std::mutex> g(guardLock_);
        // The call holds one reference to its own guard until Terminate drops it. Others get
        // theirs through IdleGuard, and the call becomes idle only when the last one is gone.
        idleGuard_ = MakeIdleGuard(ComPtr<IUnknown>(static_cast<ISwitchboardCallInternal*>(this)), this);
    }
    // Keeps the object alive independently of its clients until Terminate, or the idle watchdog,
    // unlocks it. It comes last, so an Initialize that throws earlier leaves no lock behind.
    externalLock_.Lock(static_cast<ISwitchboardCallInternal*>(this));
}

// ---- Plain getters -------------------------------------------------------------------

HRESULT CSwitchboardCall::get_Guid(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = guid_;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_CreatorGuid(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = creatorGuid_;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_Comment(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = comment_;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_Parent(ISwitchboardLine** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    // Without a line, as before Initialize, there is no parent to return. Otherwise the caller
    // receives its own reference and must release it.
    if (!line_) return Platform::E_UNEXPECTED;
    *pVal = static_cast<ISwitchboardLine*>(line_->LineObject());
    (*pVal)->AddRef();
    return Platform::S_OK;
}

// Whole seconds since the object was constructed, rounded down: 61999 ms gives 61. It counts from
// creation, not from the connection, and does not stop when the call ends.
HRESULT CSwitchboardCall::get_Duration(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = static_cast<std::int32_t>((ModuleTickCount() - created_) / 1000);
    return Platform::S_OK;
}

// Without a related call this still succeeds and returns a null pointer. No lock is needed since
// relatedCall_ is set only in Initialize.
HRESULT CSwitchboardCall::get_RelatedCall(ISwitchboardCall** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = ComPtr<ISwitchboardCall>(relatedCall_).Detach();
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_CountryCode(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = countryCode_;
    return Platform::S_OK;
}

// The result is emptied first, so an unknown party type returns E_INVALIDARG with an empty string.
// Only the connected party is read under dataLock_; the other identities do not change after
// Initialize.
HRESULT CSwitchboardCall::get_PartyID(SwitchboardPartyType type, Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = Bstr();
    switch (type) {
    case SwitchboardPartyType_This: *pVal = ids_[This]; break;
    case SwitchboardPartyType_Caller: *pVal = ids_[Caller]; break;
    case SwitchboardPartyType_Called: *pVal = ids_[Called]; break;
    case SwitchboardPartyType_Connected: {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        *pVal = connectedId_;
        break;
    }
    case SwitchboardPartyType_Redirection: *pVal = ids_[Redirection]; break;
    case SwitchboardPartyType_Redirecting: *pVal = ids_[Redirecting]; break;
    default: return Platform::E_INVALIDARG;
    }
    return Platform::S_OK;
}

// Follows get_PartyID case by case, with the names in place of the numbers; a new party type has
// to be added to both.
HRESULT CSwitchboardCall::get_PartyIDName(SwitchboardPartyType type, Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = Bstr();
    switch (type) {
    case SwitchboardPartyType_This: *pVal = names_[This]; break;
    case SwitchboardPartyType_Caller: *pVal = names_[Caller]; break;
    case SwitchboardPartyType_Called: *pVal = names_[Called]; break;
    case SwitchboardPartyType_Connected: {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        *pVal = connectedName_;
        break;
    }
    case SwitchboardPartyType_Redirection: *pVal = names_[Redirection]; break;
    case SwitchboardPartyType_Redirecting: *pVal = names_[Redirecting]; break;
    default: return Platform::E_INVALIDARG;
    }
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_Origin(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = origin_;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_State(CCR_STATE* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = State();
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_CallHub(ISwitchboardCallHub** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    // Where several of these locks are nested the order is callLock_, then hubLock_, then
    // dataLock_. Taking them the other way round could deadlock with JoinHub, MoveToCallHub or
    // Terminate.
    std::lock_guard<std::recursive_mutex> h(hubLock_);
    std::lock_guard<std::recursive_mutex> d(dataLock_);
    *pVal = ComPtr<ISwitchboardCallHub>(hub_.Get()).Detach();
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_IsMute(Platform::VARIANT_BOOL* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = isMute_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_Treatment(SwitchboardCallTreatment* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = static_cast<SwitchboardCallTreatment>(treatment_.load());
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_AppSpecific(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = appSpecific_;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_Data(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard<std::recursive_mutex> g(dataLock_);
    *pVal = data_;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::put_Data(const Bstr& newVal)
{
    // Replaces the data under the lock that get_Data and get_Info read it with. It raises no event
    // and is accepted in any state.
    std::lock_guard<std::recursive_mutex> g(dataLock_);
    data_ = newVal;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_Operations(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = operations_;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_MediaType(SwitchboardMediaType* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = mediaType_;
    return Platform::S_OK;
}

HRESULT CSwitchboardCall::get_CallHubID(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = hubId_;
    return Platform::S_OK;
}

// After Terminate has given up the guard this returns S_FALSE and null, which tells a caller such
// as Initialize that the call has ended and should not be kept.
HRESULT CSwitchboardCall::get_IdleGuard(IUnknown** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = IdleGuard().Detach();
    return *pVal ? Platform::S_OK : Platform::S_FALSE;
}

ComPtr<IUnknown> CSwitchboardCall::IdleGuard()
{
    // The copy takes its reference under the lock, so Terminate cannot move the guard away halfway
    // through.
    std::lock_guard<std::mutex> g(guardLock_);
    return idleGuard_;
}

HRESULT CSwitchboardCall::get_Info(SwitchboardCallInfo* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    // The snapshot is built in a local and moved out at the end, so a failure on the way leaves
    // the caller's structure untouched. The boundary turns exceptions into an HRESULT.
    return Platform::ComBoundary([&] {
        SwitchboardCallInfo info;
        info.lOrigin = origin_;
        info.pParent = static_cast<ISwitchboardLine*>(line_->LineObject());
        info.strGuid = guid_;
        info.strCreatorGuid = creatorGuid_;
        info.strComment = comment_;
        get_Duration(&info.lDuration);
        info.pRelatedCall = relatedCall_;
        info.lCountryCode = countryCode_;
        info.strThisID = ids_[This];
        info.strThisIDName = names_[This];
        info.strCallerID = ids_[Caller];
        info.strCallerIDName = names_[Caller];
        info.strCalledID = ids_[Called];
        info.strCalledIDName = names_[Called];
        info.strRedirectionID = ids_[Redirection];
        info.strRedirectionIDName = names_[Redirection];
        info.strRedirectingID = ids_[Redirecting];
        info.strRedirectingIDName = names_[Redirecting];
        {
            // Both locks are held so that hub, hub ID and connected party belong together. The
            // state and operations are read afterwards without callLock_ and may already be newer.
            std::lock_guard<std::recursive_mutex> h(hubLock_);
            std::lock_guard<std::recursive_mutex> d(dataLock_);
            info.pCallHub = ComPtr<ISwitchboardCallHub>(hub_.Get());
            info.lCallHubID = hubId_;
            info.strConnectedID = connectedId_;
            info.strConnectedIDName = connectedName_;
            info.strData = data_;
        }
        info.State = State();
        info.lOperations = operations_;
        info.bMute = isMute_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        info.Treatment = static_cast<SwitchboardCallTreatment>(treatment_.load());
        info.MediaType = mediaType_;
        info.lAppSpecific = appSpecific_;
        *pVal = std::move(info);
    });
}

// Returns the other calls in the hub as an array of dispatch pointers. With this call and two
// others in the hub the array holds two entries, at indices 0 and 1. Without a hub, or with fewer
// than two members, the result is S_FALSE and an empty variant.
HRESULT CSwitchboardCall::get_Parties(Platform::Variant* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = Platform::Variant();
    return Platform::ComBoundary([&]() -> HRESULT {
        ComPtr<ISwitchboardCallHubInternal> hub;
        ComPtr<IUnknown> guard;
        GetCallHub(&hub, &guard);
        if (!hub) return Platform::S_FALSE;
        ComPtr<IEnumSwitchboardCall> members;
        if (HRESULT hr = hub->EnumerateCalls(members.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        std::vector<ComPtr<ISwitchboardCall>> all;
        for (;;) {
            ISwitchboardCall* next = nullptr;
            std::uint32_t fetched = 0;
            if (members->Next(1, &next, &fetched) != Platform::S_OK || !fetched) break;
            // The vector takes a reference of its own, so the one handed over by the enumerator is
            // released right after.
            all.emplace_back(next);
            next->Release();
        }
        // The count still includes this call, so fewer than two means there is nobody else to
        // list.
        if (all.size() < 2) return Platform::S_FALSE;
        std::vector<ComPtr<ISwitchboardCall>> others;
        for (auto& c : all)
            if (!Platform::IsSameObject(c.Get(), static_cast<ISwitchboardCallInternal*>(this))) others.push_back(c);
        Platform::SafeArray array(Platform::VT_DISPATCH, static_cast<Platform::ULONG>(others.size()));
        for (std::size_t i = 0; i < others.size(); ++i) {
            HRESULT hr = array.Put({static_cast<Platform::LONG>(i)},
                                   Platform::Variant(static_cast<Platform::IDispatch*>(others[i].Get())));
            if (Platform::FAILED(hr)) ThrowComError(hr);
        }
        *pVal = Platform::Variant::FromArray(std::move(array));
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardCall::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // Only failures of the public call interface are declared to carry rich error information.
    return riid == IID_ISwitchboardCall ? Platform::S_OK : Platform::S_FALSE;
}

// ---- Internal operations -------------------------------------------------------------

void CSwitchboardCall::GetPeer(ComPtr<ISwitchboardCallInternal>* peer, ComPtr<IUnknown>* peerGuard)
{
    *peer = nullptr;
    *peerGuard = nullptr;
    // The local guard keeps the hub from going idle during the lookup. With no hub both results
    // stay null, so callers must test the peer.
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> guard;
    GetCallHub(&hub, &guard);
    if (hub) hub->FindPeer(this, peer, peerGuard);
}

void CSwitchboardCall::GetThisID(Bstr* id, Bstr* name)
{
    *id = ids_[This];
    *name = names_[This];
}

// Copies hub and guard as a matching pair and lets go of the locks, so the caller can call the hub
// without them. The caller should keep the guard for as long as it uses the hub.
void CSwitchboardCall::GetCallHub(ComPtr<ISwitchboardCallHubInternal>* hub, ComPtr<IUnknown>* hubGuard)
{
    std::lock_guard<std::recursive_mutex> h(hubLock_);
    std::lock_guard<std::recursive_mutex> d(dataLock_);
    *hub = hub_;
    *hubGuard = hubGuard_;
}

void CSwitchboardCall::GetRelatedCall(ComPtr<ISwitchboardCall>* call, ComPtr<IUnknown>* guard)
{
    *call = relatedCall_;
    *guard = relatedGuard_;
}

bool CSwitchboardCall::IsExternal() { return lineKind_ == SwitchboardLineKind_External; }
bool CSwitchboardCall::IsVirtual() { return lineKind_ == SwitchboardLineKind_Virtual; }

bool CSwitchboardCall::IsInternal()
{
    switch (lineKind_) {
    case SwitchboardLineKind_Internal: return true;
    case SwitchboardLineKind_External: return false;
    // For any other kind, a virtual line included, the line object decides, and it is asked anew
    // each time.
    default: return line_->LineObject()->CountsAsInternal();
    }
}

bool CSwitchboardCall::PeerIsVirtual()
{
    // The guard is held until the answer is in, so the peer does not go idle while it is asked. No
    // peer counts as not virtual.
    ComPtr<ISwitchboardCallInternal> peer;
    ComPtr<IUnknown> guard;
    GetPeer(&peer, &guard);
    return peer && peer->IsVirtual();
}

// The conference assistant lines join with the conference steps.
bool CSwitchboardCall::IsOnConferenceAssistantLine() { return false; }

bool CSwitchboardCall::IsSpy() { return (origin_ & SwitchboardCallOrigin_Spy) != 0; }

// Works in three steps: check the state under callLock_, join the hub with no lock taken here,
// then record the hub and announce it. The state can change between the steps, which is why it is
// checked again at the end.
void CSwitchboardCall::JoinHub(ISwitchboardCallHub* hubItf, std::int32_t hubId, IUnknown* hubGuard)
{
    ComPtr<ISwitchboardCallHubInternal> hub;
    if (!hubItf || Platform::FAILED(hubItf->QueryInterface(IID_ISwitchboardCallHubInternal, hub.PutVoid())))
        ThrowComError(Platform::E_INVALIDARG);
    bool onHold;
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        // A call that is disconnected or ended is left out silently, whereas MoveToCallHub throws
        // in the same state.
        if (InStateGroup(State(), kGroupDisconnected | kGroupIdle)) return;
        onHold = InStateGroup(State(), kGroupOnHold);
    }
    // The hub's join calls back into its members; no call lock is held across it.
    hub->AddCall(this, isMute_, onHold);
    {
        std::lock_guard<std::recursive_mutex> h(hubLock_);
        std::lock_guard<std::recursive_mutex> d(dataLock_);
        // A call whose hub was already recorded, for instance by Initialize, joins without a
        // second OnCallHubChanged.
        if (!Platform::IsSameObject(hub_.Get(), hub.Get())) {
            hub_ = hub;
            hubGuard_ = hubGuard;
            hubId_ = hubId;
            // Raised under the locks so that hub events are queued in the order of the changes and
            // carry the matching connected party. The hub's guard travels with the event and keeps
            // the hub from going idle before delivery.
            RaiseLineEvent(LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnCallHubChanged, Self(),
                                                ComPtr<ISwitchboardCallHub>(hub.Get()), hubId, connectedId_,
                                                connectedName_),
                           ComPtr<IUnknown>(hubGuard));
        }
    }
    // A call that ended while it joined leaves again.
    if (InStateGroup(State(), kGroupIdle)) hub->RemoveCall(this, false);
}

// Leaves the present hub and joins another; with a null hub it only leaves. Between the two the
// call has no hub and GetPeer finds nobody.
void CSwitchboardCall::MoveToCallHub(ISwitchboardCallHubInternal* hub, std::int32_t hubId, IUnknown* hubGuard,
                                     bool keepHub)
{
    ComPtr<ISwitchboardCallHubInternal> old;
    ComPtr<IUnknown> oldGuard;
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (InStateGroup(State(), kGroupDisconnected | kGroupIdle)) ThrowComError(Platform::E_UNEXPECTED);
        {
            std::lock_guard<std::recursive_mutex> h(hubLock_);
            std::lock_guard<std::recursive_mutex> d(dataLock_);
            // Moved into locals so that RemoveCall below can run without the locks. oldGuard keeps
            // the old hub from going idle until this method returns.
            old = std::move(hub_);
            oldGuard = std::move(hubGuard_);
            hubId_ = 0;
            connectedId_ = Bstr();
            connectedName_ = Bstr();
            RaiseLineEvent(LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnCallHubChanged, Self(),
                                                ComPtr<ISwitchboardCallHub>(), 0, Bstr(), Bstr()));
        }
    }
    if (old) old->RemoveCall(this, keepHub);
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        // The hold was set by the other side in the old hub and means nothing in the new one, so a
        // call in CONNECTED_HELD goes back to CONNECTED.
        held_ = false;
        if (State() == CCR_STATE_CONNECTED_HELD) SetState(CCR_STATE_CONNECTED);
    }
    if (!hub) return;
    JoinHub(hub, hubId, hubGuard);
    // A call that hung up while it was between the two hubs found no peer to tell, and a
    // peer waiting in the new hub would stay connected to nobody: it hears of the end now.
    // (A peer that already heard it ignores a second word; a call handed on by a transfer
    // ends without a word, as it would in its hub.)
    const std::int32_t state = State();
    if (!InStateGroup(state, kGroupDisconnected | kGroupIdle) || state == CCR_STATE_IDLE_TRANSFER || IsSpy()) return;
    ComPtr<ISwitchboardCallInternal> peer;
    ComPtr<IUnknown> peerGuard;
    // The reason is recovered from the state, the reverse of PostPeerDisconnected: a state of
    // kGroupDisconnected + 2 passes on reason 2. An idle state carries no such reason and passes
    // CCR_DISCONNECT_NORMAL.
    hub->FindPeer(this, &peer, &peerGuard);
    if (peer)
        peer->PostPeerDisconnected(InStateGroup(state, kGroupDisconnected) ? state - kGroupDisconnected
                                                                            : CCR_DISCONNECT_NORMAL);
}

void CSwitchboardCall::SetConnectedID(const Bstr& id, const Bstr& name)
{
    std::lock_guard<std::recursive_mutex> h(hubLock_);
    // The line is told before the comparison, so it hears of every attempt, even one that changes
    // nothing. At this point hubLock_ is held but dataLock_ is not.
    line_->ConnectedIdChanging(this);
    std::lock_guard<std::recursive_mutex> d(dataLock_);
    // Number and name are compared together; a change in either one raises the event with both.
    if (connectedId_ == id && connectedName_ == name) return;
    connectedId_ = id;
    connectedName_ = name;
    RaiseLineEvent(
        LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnConnectedIDChanged, Self(), id, name));
}

// ---- State ---------------------------------------------------------------------------

void CSwitchboardCall::UpdateOperations()
{
    // Computes the operations mask from the current state and the answers of line and engine. It
    // must run after state_ has been set, or the mask belongs to the previous state.
    CallOperationAnswers answers;
    answers.lineCanAnswer = line_->CanAnswer(this);
    answers.lineCanHold = line_->CanHold(this);
    answers.lineCanUnhold = line_->CanUnhold(this);
    // The music agents' own calls can be neither held nor transferred.
    answers.servedByMusicAgent = engine_ && engine_->IsServedByMusicAgent(Self().Get());
    operations_ = ComputeCallOperations(State(), answers);
}

void CSwitchboardCall::SetState(std::int32_t state)
{
    // The lock is recursive because the queued steps take it for their own state check before
    // calling here. It stays held through event, hub and line, so two state changes cannot mix
    // their notifications.
    std::lock_guard<std::recursive_mutex> c(callLock_);
    // An ended call keeps its final state, whatever steps were still queued.
    if (InStateGroup(State(), kGroupIdle)) return;
    // State first, then operations, then the event that carries both. Terminate does not come
    // through here: it writes its final state directly.
    state_ = state;
    UpdateOperations();
    RaiseLineEvent(LineEvents::MakeCall(&ISwitchboardLinePrivateEventNotification::OnCallStateChanged, Self(),
                                        static_cast<CCR_STATE>(state), operations_.load()));
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> guard;
    GetCallHub(&hub, &guard);
    if (hub) hub->ReportCallState(this, static_cast<CCR_STATE>(state));
    line_->UpdateLineState();
}

// Always throws; the name of the current state becomes the message, so the client sees why its
// operation was refused.
void CSwitchboardCall::RefuseForState()
{
    ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE), CallStateName(State()));
}

// The step runs later on the line's queue, when the state may have changed, so the functions
// posted here check the state again themselves. Pass endsCall for a step that must happen even if
// the queue is dropped.
void CSwitchboardCall::Post(std::function<void(CSwitchboardCall&)> fn, bool endsCall)
{
    line_->PostCallStep(std::make_unique<CCallStep>(ComPtr<CSwitchboardCall>(this), std::move(fn), endsCall));
}

void CSwitchboardCall::RaiseLineEvent(EventCall call, ComPtr<IUnknown> extra)
{
    ComPtr<IUnknown> guard = IdleGuard();
    EventCall delivery = [call = std::move(call), guard, extra](IUnknown* sink) {
        (void)guard; // held until delivered, so that the call does not go idle meanwhile
        (void)extra;
        return call(sink);
    };
    // Held across the Raise as well, so events reach the queue in the order they were raised and
    // cannot overtake those that ReleaseLineEvents is sending.
    std::lock_guard held(lineEventsLock_);
    if (lineEventHolds_ > 0) {
        heldLineEvents_.push_back(std::move(delivery));
        return;
    }
    line_->PrivateEventSource().Raise(delivery);
}

void CSwitchboardCall::HoldLineEvents()
{
    std::lock_guard held(lineEventsLock_);
    // Holds are counted and can nest: after two holds the first release sends nothing and the
    // second sends everything that has collected.
    ++lineEventHolds_;
}

void CSwitchboardCall::ReleaseLineEvents()
{
    std::lock_guard held(lineEventsLock_);
    // A release without a matching hold is ignored, so the count does not drop below zero.
    if (lineEventHolds_ == 0 || --lineEventHolds_ > 0) return;
    std::vector<EventCall> waiting;
    // The held events go out in their original order while the lock is kept; a new event from
    // another thread waits and lands behind them.
    waiting.swap(heldLineEvents_);
    for (const EventCall& delivery : waiting) line_->PrivateEventSource().Raise(delivery);
}

void CSwitchboardCall::PostSetState(CCR_STATE state)
{
    Post([state](CSwitchboardCall& c) { c.SetState(state); });
}

void CSwitchboardCall::SetHandOver(bool inProgress)
{
    // While this is set, PostProceeding may change a connected call at once instead of through the
    // queue.
    handOver_ = inProgress;
}

void CSwitchboardCall::PostProceeding()
{
    if (handOver_) {
        // Only from connected: a call still in progress may have its connection queued,
        // which must not come after the proceeding.
        std::lock_guard<std::recursive_mutex> g(callLock_);
        if (InStateGroup(State(), kGroupConnected)) {
            SetState(CCR_STATE_PROCEEDING);
            return;
        }
    }
    // The normal way, also for a hand-over whose call is not connected. The check runs when the
    // step does, so a call that has ended in the meantime is left as it is.
    Post([](CSwitchboardCall& c) {
        std::lock_guard<std::recursive_mutex> g(c.callLock_);
        if (InStateGroup(c.State(), kGroupInProgress | kGroupConnected)) c.SetState(CCR_STATE_PROCEEDING);
    });
}

void CSwitchboardCall::PostRingback()
{
    Post([](CSwitchboardCall& c) {
        std::lock_guard<std::recursive_mutex> g(c.callLock_);
        // A ringback that arrives after the call has connected or ended is dropped, so it cannot
        // move the state backwards.
        if (!InStateGroup(c.State(), kGroupInProgress)) return;
        c.SetState(CCR_STATE_RINGBACK);
        c.line_->CallRingback(&c);
    });
}

void CSwitchboardCall::PostConnected(bool held)
{
    Post([held](CSwitchboardCall& c) {
        std::lock_guard<std::recursive_mutex> g(c.callLock_);
        if (!InStateGroup(c.State(), kGroupInProgress)) return;
        // Only ever sets the flag. A remote hold that ran before the connection has left held_
        // true, so PostRemoteHold followed by PostConnected(false) ends in CONNECTED_HELD.
        if (held) c.held_ = true;
        c.SetState(c.held_ ? CCR_STATE_CONNECTED_HELD : CCR_STATE_CONNECTED);
        c.line_->CallConnected(&c);
    });
}

void CSwitchboardCall::PostRemoteHold()
{
    Post([](CSwitchboardCall& c) {
        std::lock_guard<std::recursive_mutex> g(c.callLock_);
        if (c.State() == CCR_STATE_CONNECTED) {
            c.SetState(CCR_STATE_CONNECTED_HELD);
            c.line_->CallRemoteHold(&c);
        }
        // Remembered in any state, so that a hold arriving before the connection takes effect when
        // PostConnected runs.
        c.held_ = true;
    });
}

void CSwitchboardCall::PostRemoteUnhold()
{
    Post([](CSwitchboardCall& c) {
        std::lock_guard<std::recursive_mutex> g(c.callLock_);
        if (c.State() == CCR_STATE_CONNECTED_HELD) {
            c.SetState(CCR_STATE_CONNECTED);
            c.line_->CallRemoteUnhold(&c);
        }
        // Cleared in any state too, so a hold lifted before the connection leaves the call to
        // connect normally.
        c.held_ = false;
    });
}

void CSwitchboardCall::PostPeerDisconnected(std::int32_t reason)
{
    reason = ClampReason(reason);
    Post([reason](CSwitchboardCall& c) {
        std::lock_guard<std::recursive_mutex> g(c.callLock_);
        // The first end wins: a later word from the peer neither changes the reason nor notifies
        // the line again.
        if (InStateGroup(c.State(), kGroupDisconnected | kGroupIdle)) return;
        // The reason is stored inside the state: reason 2 becomes kGroupDisconnected + 2. The call
        // is not over yet; it keeps its hub, guard and media group until Terminate.
        c.SetState(kGroupDisconnected + reason);
        c.line_->CallPeerDisconnected(&c, reason);
        c.media_->Terminate();
    });
}

// ---- The end -------------------------------------------------------------------------

void CSwitchboardCall::Terminate(std::int32_t reason, bool notifyPeer, CCR_STATE finalState)
{
    reason = ClampReason(reason);
    // A quick way out without the lock. Two threads can both pass it, so the test is repeated
    // under callLock_ before anything is counted.
    if (InStateGroup(State(), kGroupIdle)) return;
    // The line's shutdown is over as soon as the call has left the line, and the engine may
    // then go with it: the engine is held for the rest of the ending.
    const ComPtr<CVirtualPBX> engine(engine_);
    CancelExternalCallTimer();
    media_->Terminate();
    line_->CallEnding(this);
    // The peer is looked up through the hub, so this has to come before hub_ is emptied below. A
    // spy call ends without telling anyone.
    if (notifyPeer && !IsSpy()) {
        ComPtr<ISwitchboardCallInternal> peer;
        ComPtr<IUnknown> peerGuard;
        GetPeer(&peer, &peerGuard);
        if (peer) peer->PostPeerDisconnected(reason);
    }

    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> hubGuard;
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        // A second Terminate that raced with this one finds the call ended.
        if (InStateGroup(State(), kGroupIdle)) return;
        // Done after the second check and under the lock, so the call is moved between the
        // counters exactly once. The destructor relies on the idle state that is set here.
        DecrementCounter(EngineCounter::LiveCalls);
        line_->CounterSlot().AddToValue(kLineLiveCallsOffset, -1);
        IncrementCounter(EngineCounter::EndedCalls);
        state_ = finalState;
        operations_ = 0;
        line_->UpdateLineState();
        {
            std::lock_guard<std::recursive_mutex> h(hubLock_);
            std::lock_guard<std::recursive_mutex> d(dataLock_);
            hub = std::move(hub_);
            hubGuard = std::move(hubGuard_);
            hubId_ = 0;
            connectedId_ = Bstr();
            connectedName_ = Bstr();
        }
        // The call's own guard is still in place here, so the line is given a valid one; it is
        // given up only at the end of this method.
        line_->RemoveCall(this, IdleGuard().Get(), finalState);
    }
    // The hub's leave step calls back into its other members: no call lock across it. A hub
    // that went idle meanwhile has nothing to leave; the call's ending goes on regardless, or
    // the call would keep its resources and its idle guard for good.
    if (hub) {
        try {
            hub->RemoveCall(this, false);
        } catch (const ComError&) {
        }
    }
    // This ends the call's hold on the hub, and the hub may go idle from here on.
    hub = nullptr;
    hubGuard = nullptr;
    media_->ReleaseGroup();
    // A special line agent notices the end of its special call here.
    if (engine) engine->SpecialCallGone(this);

    // Copied under the lock and disconnected outside it, because each Disconnect can set off the
    // ending of another call. Entries without a call are skipped and the results ignored.
    std::vector<ComPtr<ISwitchboardCall>> listed;
    {
        std::lock_guard<std::recursive_mutex> d(dataLock_);
        for (const auto& [key, entry] : disconnectOnIdle_)
            if (entry.second) listed.push_back(entry.second);
    }
    for (const auto& other : listed) other->Disconnect(CCR_DISCONNECT_NORMAL);

    ComPtr<IUnknown> guard;
    {
        std::lock_guard<std::mutex> g(guardLock_);
        // Moved out so that the release happens after guardLock_ is free. OnGuardReleased takes
        // the same non-recursive mutex and would deadlock if the last reference went away under
        // it.
        guard = std::move(idleGuard_);
    }
    guard = nullptr; // the last reference makes the call idle at once
    // Ends the hold taken in Initialize. From here the object lives only as long as others still
    // refer to it.
    externalLock_.Unlock();
}

void CSwitchboardCall::OnGuardReleased()
{
    // Started before guardLock_ is taken. Its function holds a bare pointer, since a counted
    // reference would itself keep the call alive; the destructor resets the watchdog.
    auto watchdog = StartIdleWatchdog("CallIdleTimeout", 30000, "CallIdleTimeout2", [this] {
        // As the hub's: the stage holds the call while it cuts the remote holders off, and a
        // call whose count has already reached zero is being destroyed and is left alone.
        if (!TryAddRef()) return;
        // Takes over the reference that TryAddRef gained, without adding another, and releases it
        // when the stage is done.
        const auto self = ComPtr<CSwitchboardCall>::Attach(this);
        DisconnectRemoteClients(static_cast<ISwitchboardCallInternal*>(this));
        externalLock_.Unlock();
    });
    std::lock_guard<std::mutex> g(guardLock_);
    watchdog_ = std::move(watchdog);
}

void CSwitchboardCall::ArmExternalCallTimer()
{
    // Does nothing if a timer is already running or the line is not external.
    if (externalTimer_ || !IsExternal()) return;
    const std::uint32_t seconds = ReadEngineSetting("ExternalCallTimeout", 0xFFFFFFFF);
    // This value stands for no limit and is also the fallback passed in, so without a setting no
    // timer runs. A setting of 3600 gives 3600000 ms.
    if (seconds == 0xFFFFFFFF) return;
    // The timer's task owns a reference, so a pending timer keeps the call alive. Terminate
    // therefore cancels it.
    ComPtr<CSwitchboardCall> self(this);
    externalTimer_ = SetModuleTimer(ExternalTimeoutMs(seconds), std::make_unique<CFunctionTask>([self] {
                                        // An ended call refuses; nothing else happens.
                                        self->Disconnect(CCR_DISCONNECT_NORMAL);
                                    }),
                                    false);
}

void CSwitchboardCall::CancelExternalCallTimer()
{
    std::uint32_t timer;
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        // Taking the id and clearing it under the lock means that only one caller gets it; a later
        // one gets 0. The timer is killed after the lock is released.
        timer = std::exchange(externalTimer_, 0);
    }
    KillModuleTimer(timer);
}

} // namespace KELvo
