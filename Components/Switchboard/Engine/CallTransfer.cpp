// Transfer, park and conference: the call-control operations that move parties between
// calls and call hubs, and the transfer primitive that the lines' pickups use too. Each
// operation checks under the call lock and posts its step to the parent line's queue;
// Park, NoHoldConference and the waiting transfer block their caller until the step has
// run. A step that a stopping line drops still tells its waiter, which then fails with
// E_UNEXPECTED, so that no client thread waits for ever.
//
// The steps take the event lock of the hub they work on before any call lock.
#include "Components/Switchboard/Engine/SwitchboardCall.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/CallMedia.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Platform/Com/Guid.h"

#include <algorithm>
#include <condition_variable>
#include <string>

namespace KELvo {

namespace {

using Platform::Bstr;

// 0x20 | 0x40 | 0x80 = 0xE0. The request tests it and the step tests it again, because the call
// can change state while the step waits in the queue.
constexpr std::int32_t kCanTransferStates = kGroupOffered | kGroupConnected | kGroupOnHold;
constexpr std::int32_t kConferenceStates = kGroupConnected | kGroupOnHold;
// 0xD0: the consultation call may still be in progress (0x10), while one that is only offered
// (0x20) is refused.
constexpr std::int32_t kConsultStatesForTransfer = kGroupInProgress | kGroupConnected | kGroupOnHold;

// Turns a failed HRESULT into an exception. Client methods turn it back into a result in
// ComBoundary; inside a queued step it ends the step and is caught in CTransferStep::Run. Success
// codes such as S_FALSE pass unnoticed.
void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

// What a waiting client learns of its step: that it ran, or that the line dropped it.
class CStepDone {
public:
    // The first signal decides the answer and later ones are ignored.
    void Signal(bool ran)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (signalled_) return;
            signalled_ = true;
            ran_ = ran;
        }
        changed_.notify_all();
    }
    // True when the step ran.
    bool Wait()
    {
        std::unique_lock<std::mutex> g(lock_);
        // The predicate covers a step that signals before its client starts to wait, and wakeups
        // that come without a signal.
        changed_.wait(g, [&] { return signalled_; });
        return ran_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool signalled_ = false;
    bool ran_ = false;
};

// A step of the call on its line's queue, holding the call until it has run or was
// dropped; its waiter, when there is one, hears of either.
class CTransferStep final : public CTask {
public:
    CTransferStep(ComPtr<CSwitchboardCall> call, std::shared_ptr<CStepDone> done,
                  std::function<void(CSwitchboardCall&)> fn)
        : call_(std::move(call)), done_(std::move(done)), fn_(std::move(fn)) {}
    ~CTransferStep() override
    {
        // A step that is destroyed without having run still owns done_, so its waiter wakes with
        // false. After a completed Run done_ is null and nothing is sent.
        if (done_) done_->Signal(false);
    }
    void Run() override
    {
        try {
            // An exception that is not a ComError leaves Run with done_ still set, so the
            // destructor then tells the waiter that the step did not run.
            fn_(*call_);
        } catch (const ComError&) {
            // A failure inside a step reaches nobody.
        }
        // Sent after a caught ComError too: true means that the step was run, not that it
        // succeeded. Waiters must therefore look at what the step left in its request. The
        // exchange empties done_ so that the destructor does not signal again.
        if (done_) std::exchange(done_, nullptr)->Signal(true);
    }

private:
    ComPtr<CSwitchboardCall> call_;
    std::shared_ptr<CStepDone> done_;
    std::function<void(CSwitchboardCall&)> fn_;
};

// Holds a hub's event lock for a scope.
class EventLock {
public:
    // Keeps a plain pointer without a reference: the hub must not be null, and the caller's own
    // ComPtr must outlive this object.
    explicit EventLock(ISwitchboardCallHubInternal* hub) : hub_(hub) { hub_->LockEvents(); }
    ~EventLock() { hub_->UnlockEvents(); }
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;

private:
    ISwitchboardCallHubInternal* hub_;
};

// A new call's record as the engine starts every one.
SwitchboardCallInfo CallInfoDefaults()
{
    SwitchboardCallInfo info{};
    info.lOrigin = SwitchboardCallOrigin_Outgoing;
    info.State = CCR_STATE_UNKNOWN;
    // -1 has every bit set, so the record starts with all operations allowed.
    info.lOperations = -1;
    info.Treatment = SwitchboardCallTreatment_Music;
    info.MediaType = SwitchboardMediaType_Audio;
    return info;
}

ComPtr<ISwitchboardCallInternal> InternalOf(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCallInternal> internal;
    if (HRESULT hr = call->QueryInterface(IID_ISwitchboardCallInternal, internal.PutVoid()); Platform::FAILED(hr))
        ThrowComError(hr);
    return internal;
}

// The members of a hub, in its order.
std::vector<ComPtr<ISwitchboardCall>> MembersOf(ISwitchboardCallHub* hub)
{
    std::vector<ComPtr<ISwitchboardCall>> members;
    ComPtr<IEnumSwitchboardCall> e;
    Check(hub->EnumerateCalls(e.Put()));
    while (e) {
        ISwitchboardCall* next = nullptr;
        std::uint32_t fetched = 0;
        // Any result but S_OK ends the list, S_FALSE at the end as well as a failure, so the
        // caller gets the members read up to then.
        if (e->Next(1, &next, &fetched) != Platform::S_OK || fetched == 0) break;
        // Attach takes over the reference that Next handed out; a plain ComPtr copy would add a
        // second one and leak the call.
        members.push_back(ComPtr<ISwitchboardCall>::Attach(next));
    }
    return members;
}

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    Check(call->get_State(&state));
    return state;
}

// The line of a call, when it is an internal or virtual line: two legs of such a line
// must not be joined.
ComPtr<ISwitchboardLine> SingleLegLineOf(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardLine> line;
    Check(call->get_Parent(line.Put()));
    if (!line) return nullptr;
    SwitchboardLineKind kind = SwitchboardLineKind_External;
    Check(line->get_Kind(&kind));
    return kind == SwitchboardLineKind_Internal || kind == SwitchboardLineKind_Virtual ? line : nullptr;
}

} // namespace

// Shared by the client's thread and the queued step. It keeps the line lock and the hub's guard
// alive until both have let go of it. The step writes the last two fields, and the client reads
// them only after Wait has returned true, so they need no lock of their own.
struct CSwitchboardCall::TransferRequest {
    ComPtr<IUnknown> lineLock;
    ComPtr<ISwitchboardLineInternal> line;
    ComPtr<IUnknown> hubGuard;
    ComPtr<ISwitchboardCallHubInternal> hub;
    Bstr resolvedAddress, dialledAddress, creator;
    std::int32_t disconnectReason = 0;
    std::int32_t originReason = 0;
    std::int32_t origin = 0;
    bool wantsParkNumber = false;
    // Filled by the step for its waiter.
    std::uint32_t parkNumber = 0;
    ComPtr<ISwitchboardCall> newCall;
};

// Shared as TransferRequest is. When newCall stays null, error tells a failed offer from a step
// that stopped early, which leaves it at S_OK.
struct CSwitchboardCall::ConferenceRequest {
    ComPtr<IUnknown> lineLock;
    ComPtr<ISwitchboardLineInternal> line;
    ComPtr<IUnknown> hubGuard;
    ComPtr<ISwitchboardCallHubInternal> hub;
    Bstr resolvedAddress, dialledAddress;
    SwitchboardPlaceCallParams params{};
    // Filled by the step for its waiter.
    ComPtr<ISwitchboardCall> newCall;
    HRESULT error = Platform::S_OK;
};

// What Complete found out for CompletionStep. No client waits for it, so it carries no results.
// The members are the other calls in the consultation's hub, each with its idle guard; unmuted is
// counted for a conference only and stays 0 for a transfer.
struct CSwitchboardCall::CompletionRequest {
    bool conference = false;
    ComPtr<ISwitchboardCallInternal> consult;
    ComPtr<IUnknown> consultGuard;
    ComPtr<ISwitchboardCallHubInternal> consultHub;
    ComPtr<IUnknown> consultHubGuard;
    std::vector<std::pair<ComPtr<IUnknown>, ComPtr<ISwitchboardCallInternal>>> members;
    std::uint32_t unmuted = 0;
};

// Asked with no call lock held: the agents take their own locks.
bool CSwitchboardCall::CanTransfer()
{
    // The special calls that play music to held parties stay where they are.
    if (engine_ && engine_->IsServedByMusicAgent(Self().Get())) return false;
    return InStateGroup(State(), kCanTransferStates);
}

// ---- The transfer primitive ------------------------------------------------------------

void CSwitchboardCall::TransferTo(IUnknown* lineLock, ISwitchboardLineInternal* line, const Bstr& resolvedAddress,
                                  const Bstr& dialledAddress, const Bstr& creator, std::int32_t disconnectReason,
                                  std::int32_t originReason, bool wait, std::uint32_t* parkNumber,
                                  ComPtr<ISwitchboardCall>* newCall)
{
    // Cleared before anything can throw, so a refused transfer leaves no stale number or call with
    // the caller.
    if (parkNumber) *parkNumber = 0;
    if (newCall) *newCall = nullptr;
    KELVO_ASSERT_ARG(line);
    auto request = std::make_shared<TransferRequest>();
    request->lineLock = lineLock;
    request->line = line;
    request->resolvedAddress = resolvedAddress;
    request->dialledAddress = dialledAddress;
    request->creator = creator;
    request->disconnectReason = disconnectReason;
    request->originReason = originReason;
    // The new call keeps only the External bit of this call's origin and takes its reason from the
    // caller: an external call that is parked stays external, with Parked as its reason.
    request->origin = (origin_ & SwitchboardCallOrigin_External) | (originReason & SwitchboardCallOrigin_ReasonMask);
    // Without a wait nobody would read the number, so the step is told not to allocate one.
    request->wantsParkNumber = wait && parkNumber;
    std::shared_ptr<CStepDone> done = wait ? std::make_shared<CStepDone>() : nullptr;
    // Asked before the lock is taken, because CanTransfer consults the music agents. The state can
    // change in between, so it is tested again under the lock.
    if (!CanTransfer()) RefuseForState();
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (!InStateGroup(State(), kCanTransferStates)) RefuseForState();
        GetCallHub(&request->hub, &request->hubGuard);
        if (!request->hub) RefuseForState();
        line_->PostCallStep(std::make_unique<CTransferStep>(
            ComPtr<CSwitchboardCall>(this), done, [request](CSwitchboardCall& call) { call.TransferStep(*request); }));
    }
    if (!done) return;
    // Waits only after the block above has released callLock_: the step takes that lock on the
    // queue and could not finish while this thread held it.
    if (!done->Wait()) ThrowComError(Platform::E_UNEXPECTED);
    // Still 0 when the step ran but gave up or its offer failed; the caller has to test for that.
    if (parkNumber) *parkNumber = request->parkNumber;
    if (newCall) *newCall = request->newCall;
}

void CSwitchboardCall::PeerDisconnectedNow(std::int32_t reason)
{
    // The reason is added to the group value below, so it must stay in range. Unchecked, -1 would
    // give 0x100 - 1 = 0xFF, which tests as in progress, offered, connected and on hold all at
    // once.
    if (reason < 0 || reason > kLastDisconnectReason) reason = kLastDisconnectReason;
    std::lock_guard<std::recursive_mutex> c(callLock_);
    // A call that is already disconnected or idle keeps its state and its first reason.
    if (InStateGroup(State(), kGroupDisconnected | kGroupIdle)) return;
    SetState(kGroupDisconnected + reason);
    line_->CallPeerDisconnected(this, reason);
    media_->Terminate();
}

void CSwitchboardCall::TransferStep(TransferRequest& r)
{
    if (!CanTransfer()) return;
    Bstr connectedId, connectedName;
    {
        // Read before the call leaves the hub: the new call presents this party as its caller.
        // hubLock_ is taken before dataLock_; keep that order wherever both are needed.
        std::lock_guard<std::recursive_mutex> h(hubLock_);
        std::lock_guard<std::recursive_mutex> d(dataLock_);
        connectedId = connectedId_;
        connectedName = connectedName_;
    }
    // Held to the end of the step, so the move, the forwarded state and the offer to the
    // destination all happen under one event lock.
    EventLock events(r.hub.Get());
    ComPtr<ISwitchboardCallInternal> peer;
    ComPtr<IUnknown> peerGuard;
    // Must come before the move: afterwards this call sits in a hub of its own and no longer
    // shares one with the party it leaves behind.
    GetPeer(&peer, &peerGuard);

    // The transferring call is left alone in a hub of its own, for its client to end.
    ComPtr<ISwitchboardCallHub> ownHub = CreateSwitchboardCallHub(engine_);
    ComPtr<ISwitchboardCallHubInternal> ownInternal;
    Check(ownHub->QueryInterface(IID_ISwitchboardCallHubInternal, ownInternal.PutVoid()));
    std::int32_t ownId = 0;
    Check(ownHub->get_ID(&ownId));
    ComPtr<IUnknown> ownGuard;
    Check(ownHub->get_IdleGuard(ownGuard.Put()));
    {
        // The line hears of the move together with the forwarded state: a subscriber that
        // reads the call's state on the move's news finds the state the step gave it.
        HoldLineEvents();
        // A destructor does the release so that the held events also go out when something below
        // throws.
        struct Release {
            CSwitchboardCall* call;
            ~Release() { call->ReleaseLineEvents(); }
        } release{this};
        try {
            // A move that fails with a ComError does not stop the transfer: the call is still
            // shown as disconnected and its old hub is still offered to the destination.
            MoveToCallHub(ownInternal.Get(), ownId, ownGuard.Get(), true);
        } catch (const ComError&) {
        }
        PeerDisconnectedNow(r.disconnectReason);
    }
    if (peer) r.hub->EndRingback();

    SwitchboardCallInfo info = CallInfoDefaults();
    // The new call speaks for the party left behind. If A talks to B and B sends A to C, C's
    // record has A as caller and connected party, B as redirecting, and the text B dialled for C
    // as redirection. The called ID is copied from B's call.
    info.lOrigin = r.origin;
    info.strCallerID = connectedId;
    info.strCallerIDName = connectedName;
    info.strConnectedID = connectedId;
    info.strConnectedIDName = connectedName;
    info.strCalledID = ids_[Called];
    info.strCalledIDName = names_[Called];
    info.strRedirectingID = ids_[This];
    info.strRedirectingIDName = names_[This];
    info.strRedirectionID = r.dialledAddress;
    info.strCreatorGuid = r.creator;
    {
        std::lock_guard<std::recursive_mutex> d(dataLock_);
        info.strData = data_;
    }
    info.MediaType = mediaType_;
    ComPtr<ISwitchboardCall> created;
    {
        // The party left behind shows that it proceeds as soon as the destination's offer
        // says so, not when its own line's queue gets to it: a hub that briefly showed it
        // still connected would count two talking parties once the destination answers.
        if (peer) peer->SetHandOver(true);
        // Ends the hand-over on every way out, also when the offer below fails and Check throws.
        struct EndHandOver {
            ISwitchboardCallInternal* peer;
            ~EndHandOver()
            {
                if (peer) peer->SetHandOver(false);
            }
        } endHandOver{peer.Get()};
        // The destination joins the old hub, where the party left behind still is. By now this
        // call is already disconnected, and a failed offer does not undo that; Run catches the
        // exception and a waiter finds newCall null.
        Check(r.line->OfferCall(r.lineLock.Get(), static_cast<ISwitchboardCallHub*>(r.hub.Get()), &info,
                                r.resolvedAddress, created.Put()));
    }
    // An offer can succeed without giving a call. The results then stay empty, which Park reports
    // as E_FAIL.
    if (!created) return;
    if ((r.originReason & SwitchboardCallOrigin_ReasonMask) == SwitchboardCallOrigin_Parked && r.wantsParkNumber &&
        engine_) {
        Bstr guid;
        Check(created->get_Guid(&guid));
        Platform::GUID id{};
        // The park number is allocated for the GUID of the new call, the one on the park line, not
        // for the GUID of the call that was parked.
        Check(Platform::GuidFromString(guid.View(), &id));
        r.parkNumber = engine_->AllocateParkNumber(id);
    }
    r.newCall = created;
}

// ---- Blind transfer and park -----------------------------------------------------------

HRESULT CSwitchboardCall::BlindTransfer(const Bstr& strDestAddress, std::int32_t /*lCountryCode*/)
{
    IncrementCounter(EngineCounter::BlindTransferRequests);
    return Platform::ComBoundary([&] {
        Bstr address;
        ComPtr<IUnknown> lock;
        ComPtr<ISwitchboardLineInternal> line;
        // ATF_Lock also asks for the line's lock. TransferTo stores it in the request, so it lasts
        // until the queued step is done with it.
        Check(line_->TranslateForCall(strDestAddress, ATF_Lock, &address, &lock, &line));
        // Does not wait: S_OK means that the step was posted. If the destination later refuses the
        // offer, the client is not told through this result.
        TransferTo(lock.Get(), line.Get(), address, strDestAddress, Bstr(), CCR_DISCONNECT_FORWARDED,
                   SwitchboardCallOrigin_Transfer, false, nullptr, nullptr);
    });
}

HRESULT CSwitchboardCall::Park(Bstr* pVal)
{
    IncrementCounter(EngineCounter::ParkRequests);
    if (!pVal) return Platform::E_POINTER;
    *pVal = Bstr();
    return Platform::ComBoundary([&] {
        if (!engine_) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<IWorkingObjectPool> pool = engine_->ParkLine();
        if (!pool) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<ISwitchboardLineInternal> parkLine;
        // The park line comes straight from the engine's pool, with no dial rules involved. That
        // is why its lock is fetched separately below, and why the transfer gets an empty resolved
        // address and the line's own dialable address as the dialled one.
        Check(Orb::WorkingObjectPoolGet2(pool.Get(), IID_ISwitchboardLineInternal, parkLine.PutVoid()));
        ComPtr<ISwitchboardLineLock> lockSource;
        Check(parkLine->QueryInterface(IID_ISwitchboardLineLock, lockSource.PutVoid()));
        ComPtr<IUnknown> lock;
        Check(lockSource->GetLock(lock.Put()));
        Bstr address;
        Check(parkLine->get_DialableAddress(&address));
        std::uint32_t number = 0;
        // Waits, since the number exists only once the step has run on the queue.
        TransferTo(lock.Get(), parkLine.Get(), Bstr(), address, Bstr(), CCR_DISCONNECT_FORWARDED,
                   SwitchboardCallOrigin_Parked, true, &number, nullptr);
        // The park line took no call: there is no number to give.
        if (number == 0) ThrowComError(Platform::E_FAIL);
        *pVal = Bstr(Platform::Utf8ToUtf16(std::to_string(number)));
    });
}

// ---- Conference without hold -----------------------------------------------------------

HRESULT CSwitchboardCall::NoHoldConference(const Bstr& strDestAddress, const SwitchboardPlaceCallParams* pParams,
                                           ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::NoHoldConferenceRequests);
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return NoHoldConferenceBody(strDestAddress, pParams, pVal);
}

// The common part of both NoHoldConference methods. They count the request and clear pVal
// themselves, so a request is counted once whichever way it came in.
HRESULT CSwitchboardCall::NoHoldConferenceBody(const Bstr& destination, const SwitchboardPlaceCallParams* params,
                                               ISwitchboardCall** pVal)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        auto request = std::make_shared<ConferenceRequest>();
        // Done before callLock_ is taken; only the state check, the hub lookup, the room check and
        // the post need the lock.
        Check(line_->TranslateForCall(destination, ATF_Lock, &request->resolvedAddress, &request->lineLock,
                                      &request->line));
        request->dialledAddress = destination;
        if (params) request->params = *params;
        auto done = std::make_shared<CStepDone>();
        {
            std::lock_guard<std::recursive_mutex> c(callLock_);
            if (!InStateGroup(State(), kCanTransferStates)) RefuseForState();
            GetCallHub(&request->hub, &request->hubGuard);
            if (!request->hub) RefuseForState();
            // A muted party does not talk, so it needs no room in the conference.
            const bool muted = params && (params->lFlags & SwitchboardPlaceCallFlag_Mute);
            if (!muted && !request->hub->CanAddParties(1))
                ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_CONFERENCE_FULL));
            line_->PostCallStep(std::make_unique<CTransferStep>(
                ComPtr<CSwitchboardCall>(this), done,
                [request](CSwitchboardCall& call) { call.ConferenceStep(*request); }));
        }
        // The call lock was released with the block above, so the wait does not hold up others who
        // need it.
        if (!done->Wait()) ThrowComError(Platform::E_UNEXPECTED);
        if (request->newCall) {
            *pVal = request->newCall.Detach();
            return Platform::S_OK;
        }
        // Picks the reason for having no call. A call that has left the allowed states meanwhile
        // comes first, then the error of the offer; E_FAIL remains for an offer that succeeded but
        // produced nothing.
        if (!InStateGroup(State(), kCanTransferStates)) RefuseForState();
        if (Platform::FAILED(request->error)) ThrowComError(request->error);
        return Platform::E_FAIL;
    });
}

HRESULT CSwitchboardCall::NoHoldConference2(const Bstr& strDestAddress, ISwitchboardPlaceCallParameters* pParams,
                                            ISwitchboardCall** pVal)
{
    IncrementCounter(EngineCounter::NoHoldConferenceRequests);
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    // Without parameters the request keeps its zeroed ones: no flags, so the new call is unmuted,
    // is no spy and shows this call's own ID.
    if (!pParams) return NoHoldConferenceBody(strDestAddress, nullptr, pVal);
    SwitchboardPlaceCallParams params{};
    if (HRESULT hr = pParams->GetParams(&params); Platform::FAILED(hr)) return hr;
    return NoHoldConferenceBody(strDestAddress, &params, pVal);
}

void CSwitchboardCall::ConferenceStep(ConferenceRequest& r)
{
    // Leaves both newCall and error untouched; the waiter then looks at the state itself.
    if (!InStateGroup(State(), kCanTransferStates)) return;
    const SwitchboardPlaceCallParams& p = r.params;
    SwitchboardCallInfo info = CallInfoDefaults();
    info.lOrigin = (p.lFlags & SwitchboardPlaceCallFlag_Spy) ? SwitchboardCallOrigin_Spy : 0;
    info.strCreatorGuid = p.strCreatorGuid;
    info.strComment = p.strComment;
    info.lCountryCode = p.lCountryCode;
    info.MediaType = p.MediaType;
    info.strData = p.strData;
    info.bMute = (p.lFlags & SwitchboardPlaceCallFlag_Mute) ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    // With the flag set, both caller fields stay empty. Otherwise the ID and the name are chosen
    // separately: a given ID with an empty name is paired with this call's own name.
    if (!(p.lFlags & SwitchboardPlaceCallFlag_BlockCallingID)) {
        info.strCallerID = p.strCallingID.Empty() ? ids_[This] : p.strCallingID;
        info.strCallerIDName = p.strCallingIDName.Empty() ? names_[This] : p.strCallingIDName;
    }
    info.strCalledID = r.dialledAddress;
    info.strCalledIDName = p.strCalledIDName;
    ComPtr<ISwitchboardCall> created;
    // The result is stored instead of being thrown: Run would catch the exception and the waiting
    // client would lose the error code.
    const HRESULT hr = r.line->OfferCall(r.lineLock.Get(), static_cast<ISwitchboardCallHub*>(r.hub.Get()), &info,
                                         r.resolvedAddress, created.Put());
    if (Platform::FAILED(hr))
        r.error = hr;
    else
        r.newCall = created;
}

// ---- Completing a consultative transfer or conference ----------------------------------

HRESULT CSwitchboardCall::CompleteTransfer(ISwitchboardCall* pConsultCall)
{
    IncrementCounter(EngineCounter::CompleteTransferRequests);
    return Complete(pConsultCall, false);
}

HRESULT CSwitchboardCall::CompleteConference(ISwitchboardCall* pConsultCall)
{
    IncrementCounter(EngineCounter::CompleteConferenceRequests);
    return Complete(pConsultCall, true);
}

// Gathers and checks everything about the consultation call first, then takes callLock_, checks
// this call and posts CompletionStep. S_OK means posted, not completed.
HRESULT CSwitchboardCall::Complete(ISwitchboardCall* consultCall, bool conference)
{
    if (!consultCall) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&]() -> HRESULT {
        auto r = std::make_shared<CompletionRequest>();
        r->conference = conference;
        Check(consultCall->get_IdleGuard(r->consultGuard.Put()));
        // Compares COM identity, because one object can be reached through different interface
        // pointers.
        if (Platform::IsSameObject(consultCall, static_cast<ISwitchboardCallInternal*>(this)))
            ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CONSULT_CALL));
        r->consult = InternalOf(consultCall);
        if (!InStateGroup(StateOf(consultCall), conference ? kConferenceStates : kConsultStatesForTransfer))
            RefuseForState();
        r->consult->GetCallHub(&r->consultHub, &r->consultHubGuard);
        // Without a hub the member list stays empty, and CompletionStep then returns without
        // touching either call.
        if (r->consultHub) {
            for (const auto& member : MembersOf(r->consultHub.Get())) {
                // The consultation call itself is not moved: the step ends it once its partners
                // have changed hubs.
                if (Platform::IsSameObject(member.Get(), consultCall)) continue;
                ComPtr<IUnknown> guard;
                Check(member->get_IdleGuard(guard.Put()));
                r->members.emplace_back(guard, InternalOf(member.Get()));
                Platform::VARIANT_BOOL mute = Platform::VARIANT_FALSE;
                Check(member->get_IsMute(&mute));
                // Muted members need no room. With two partners, one of them muted, members holds
                // 2 entries and unmuted is 1.
                if (conference && mute == Platform::VARIANT_FALSE) ++r->unmuted;
            }
        }
        ComPtr<ISwitchboardCallHubInternal> hub;
        ComPtr<IUnknown> hubGuard;
        GetCallHub(&hub, &hubGuard);
        if (!hub) RefuseForState();
        // Both calls are already in one hub, so there is nobody to bring over.
        if (r->consultHub && Platform::IsSameObject(hub.Get(), r->consultHub.Get()))
            ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CONSULT_CALL));

        // Two legs of one internal or virtual line must not end up talking to each other.
        std::vector<ComPtr<ISwitchboardLine>> ours;
        for (const auto& member : MembersOf(hub.Get())) {
            if (Platform::IsSameObject(member.Get(), static_cast<ISwitchboardCallInternal*>(this))) continue;
            if (InternalOf(member.Get())->IsSpy()) continue;
            // Collects the lines that will stay in the hub. If X here and Y in the consultation's
            // hub are both on internal line L, the loop below finds L twice and refuses. External
            // lines give null and may meet freely.
            if (ComPtr<ISwitchboardLine> line = SingleLegLineOf(member.Get())) ours.push_back(line);
        }
        for (const auto& [guard, member] : r->members) {
            if (member->IsSpy()) continue;
            ComPtr<ISwitchboardLine> line = SingleLegLineOf(member.Get());
            if (!line) continue;
            for (const auto& other : ours)
                if (Platform::IsSameObject(line.Get(), other.Get()))
                    ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CONSULT_CALL));
        }

        // Taken only now, so that the queries to the other calls and their lines run without this
        // call's lock. This call's own state is first checked here.
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (!InStateGroup(State(), conference ? kConferenceStates : kCanTransferStates)) RefuseForState();
        if (conference && !hub->CanAddParties(r->unmuted))
            ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_CONFERENCE_FULL));
        line_->PostCallStep(std::make_unique<CTransferStep>(
            ComPtr<CSwitchboardCall>(this), nullptr, [r](CSwitchboardCall& call) { call.CompletionStep(*r); }));
        return Platform::S_OK;
    });
}

void CSwitchboardCall::CompletionStep(CompletionRequest& r)
{
    ComPtr<ISwitchboardCallHubInternal> hub;
    ComPtr<IUnknown> hubGuard;
    {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (!InStateGroup(State(), r.conference ? kConferenceStates : kCanTransferStates)) return;
        // Looked up again instead of being taken from the request, since the call may have changed
        // hubs while the step was queued.
        GetCallHub(&hub, &hubGuard);
    }
    if (!hub) return;
    // Declared after hub, so it is destroyed first and unlocks while the hub is still referenced.
    EventLock events(hub.Get());
    const bool anyLeft = std::any_of(r.members.begin(), r.members.end(), [](const auto& m) {
        return !InStateGroup(StateOf(m.second.Get()), kGroupDisconnected | kGroupIdle);
    });
    // Everyone the consultation call was with has gone: stop before this call is ended or taken
    // off hold.
    if (!anyLeft) return;
    if (r.conference && !hub->CanAddParties(r.unmuted)) return;
    std::int32_t hubId = 0;
    Check(hub->get_ID(&hubId));

    // A conference keeps this call, and UnholdStep does nothing unless it is on hold. A transfer
    // ends it before the others move in; from then on the saved hub, hubId and hubGuard stand for
    // the place they move to.
    if (r.conference)
        UnholdStep();
    else
        Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE_TRANSFER);

    std::size_t moved = 0;
    ComPtr<ISwitchboardCallInternal> lastMoved;
    for (const auto& [guard, member] : r.members) {
        // Each member is moved on its own: one that fails is disconnected and the rest still go
        // over.
        try {
            member->MoveToCallHub(hub.Get(), hubId, hubGuard.Get(), false);
            ++moved;
            lastMoved = member;
        } catch (const ComError&) {
            member->Disconnect(CCR_DISCONNECT_FAILED);
        }
    }
    // Nobody arrived, so the party waiting in the hub has no one to talk to and is disconnected as
    // failed. The search goes through the saved hub, because a transfer has already ended this
    // call. A spy leaves the others alone.
    if (moved == 0) {
        if (IsSpy()) return;
        ComPtr<ISwitchboardCallInternal> peer;
        ComPtr<IUnknown> peerGuard;
        hub->FindPeer(this, &peer, &peerGuard);
        if (peer) peer->Disconnect(CCR_DISCONNECT_FAILED);
        return;
    }
    if (r.conference) {
        r.consult->Disconnect(CCR_DISCONNECT_NORMAL);
        return;
    }
    // The party that heard the consultation ring keeps hearing it from the one who took over.
    const bool ringback = r.consultHub && r.consultHub->IsRingbackCall(r.consult.Get());
    // The ringback question above has to be asked before this, while the consultation call still
    // counts as connected to its hub's ringback.
    r.consult->PostPeerDisconnected(CCR_DISCONNECT_NORMAL);
    // If B consults C while C still rings and then hands A over, C's call is the one that moved;
    // its peer in the new hub is A's call, which gets the ringback. With several moved calls no
    // ringback is started.
    if (ringback && moved == 1) {
        ComPtr<ISwitchboardCallInternal> peer;
        ComPtr<IUnknown> peerGuard;
        lastMoved->GetPeer(&peer, &peerGuard);
        if (peer) peer->PostStartRingback();
    }
}

void CSwitchboardCall::PostStartRingback()
{
    // The hub is looked up when the step runs, not when it is posted, so a call that has moved
    // meanwhile uses its present hub.
    Post([](CSwitchboardCall& call) {
        ComPtr<ISwitchboardCallHubInternal> hub;
        ComPtr<IUnknown> hubGuard;
        call.GetCallHub(&hub, &hubGuard);
        if (!hub) return;
        EventLock events(hub.Get());
        std::lock_guard<std::recursive_mutex> c(call.callLock_);
        // A call that was put on hold or has ended since the post gets no ringback.
        if (InStateGroup(call.State(), kGroupInProgress | kGroupConnected)) hub->StartRingback(&call);
    });
}

} // namespace KELvo
