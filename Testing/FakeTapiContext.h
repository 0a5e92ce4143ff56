// A telephony context for the tables of the call-control blocks: calls whose state,
// identifiers, information and line the test sets, which record every request they are
// given and answer it as the test says (a result, and optionally states reported back as
// call-state events); a context with the session's call stack, the calls it groups with a
// call, a digit buffer delivered to advised digit sinks by the handler's rule, Play and
// Record completed by the test, and the connection points the blocks advise.
//
//     auto call = Testing::CFakeCall::Make(u"Line1", Tel::CS_OFFERING);
//     call->OnRequest("Answer", S_OK, {Tel::CS_CONNECTED});    // answered at once
//     auto context = Testing::CFakeTapiContext::Make(call);
//     session bag: "TAPIContext" = context->AsVariant()
#pragma once
#include "Components/Loom/Loom.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SnapshotEnum.h"
#include "Platform/Com/Variant.h"
#include "Platform/Telephony/Client.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

namespace Tel = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// Stands for the line's address in two roles: ITAddress for telephony clients, and
// ISwitchboardLineAccess, through which a block finds the switchboard line behind it. CFakeCall
// makes one from its line name and hands it out in get_Address. The Via entry names ITAddress as
// the way to IDispatch, because more than one implemented interface leads there.
class CFakeAddress final : public Platform::ComObject<CFakeAddress, Platform::DispatchImpl<Tel::ITAddress>,
                                                      Platform::Via<Platform::IDispatch, Tel::ITAddress>,
                                                      Platform::DispatchImpl<KELvo::Msp::ISwitchboardLineAccess>> {
public:
    explicit CFakeAddress(std::u16string name) : name_(std::move(name)) {}
    // The switchboard line behind the address (none: a null line).
    void SetSwitchboardLine(ComPtr<KELvo::ISwitchboardLine> line) { line_ = std::move(line); }
    // Copying line_ into a temporary takes a second reference, and Detach passes that one to the
    // caller while the address keeps its own. The same pattern hands out interfaces throughout
    // these fakes. With no line set the caller gets null together with S_OK, so success alone does
    // not prove that a line exists.
    HRESULT get_SwitchboardLine(KELvo::ISwitchboardLine** out) override
    {
        *out = ComPtr<KELvo::ISwitchboardLine>(line_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_State(Tel::ADDRESS_STATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AddressName(Bstr* out) override
    {
        *out = Bstr(name_);
        return Platform::S_OK;
    }
    HRESULT get_ServiceProviderName(Bstr* out) override
    {
        *out = Bstr(u"Fake.tsp");
        return Platform::S_OK;
    }
    HRESULT get_TAPIObject(Tel::ITTAPI**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateCall(const Bstr&, std::int32_t, std::int32_t, Platform::IDispatch**) override
    {
        return Platform::E_NOTIMPL;
    }
    // The address's dialable form as the test sets it (none: E_NOTIMPL).
    void SetDialableAddress(std::u16string dialable) { dialable_ = std::move(dialable); }
    // The optional tells "never set" from "set to an empty text": the first answers E_NOTIMPL and
    // leaves the out parameter unwritten, the second succeeds with an empty string.
    HRESULT get_DialableAddress(Bstr* out) override
    {
        if (!dialable_) return Platform::E_NOTIMPL;
        *out = Bstr(*dialable_);
        return Platform::S_OK;
    }

private:
    std::u16string name_;
    std::optional<std::u16string> dialable_;
    ComPtr<KELvo::ISwitchboardLine> line_;
};


// A switchboard line (a private one: PlaceCall records the destination and the record it
// was given) and a switchboard call behind a fake telephony call: its state, treatment,
// line and related call as the test sets them, its Unhold and CompleteConference counted;
// everything else is not implemented.
// The calls of a switchboard hub, counted from 0.
class CFakeSwitchboardCalls final
    : public Platform::ComObject<CFakeSwitchboardCalls, Platform::DispatchImpl<KELvo::ISwitchboardCalls>,
                                 Platform::Via<Platform::IDispatch, KELvo::ISwitchboardCalls>> {
public:
    // The vector is taken by value, so a collection is a snapshot: its Count and Items stay as
    // they were even if the hub or line that made it gets other calls later.
    explicit CFakeSwitchboardCalls(std::vector<ComPtr<KELvo::ISwitchboardCall>> calls) : calls_(std::move(calls)) {}
    HRESULT get_Item(std::int32_t index, KELvo::ISwitchboardCall** out) override
    {
        *out = nullptr;
        // With two calls, indexes 0 and 1 answer, while 2 and -1 give E_INVALIDARG. The out
        // pointer has been set to null by then, so a failed lookup does not leave an old pointer
        // with the caller.
        if (index < 0 || static_cast<std::size_t>(index) >= calls_.size()) return Platform::E_INVALIDARG;
        *out = ComPtr<KELvo::ISwitchboardCall>(calls_[static_cast<std::size_t>(index)]).Detach();
        return Platform::S_OK;
    }
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* out) override
    {
        *out = static_cast<std::int32_t>(calls_.size());
        return Platform::S_OK;
    }
    HRESULT FindByGuid(const Bstr&, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }

private:
    std::vector<ComPtr<KELvo::ISwitchboardCall>> calls_;
};

// A switchboard call hub whose events the test raises to the advised sinks.
class CFakeSwitchboardHub final
    : public Platform::ComObject<CFakeSwitchboardHub, Platform::DispatchImpl<KELvo::ISwitchboardCallHub>,
                                 Platform::Via<Platform::IDispatch, KELvo::ISwitchboardCallHub>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    // The container base owns the connection point; events_ is a plain pointer to it, valid as
    // long as the hub lives.
    CFakeSwitchboardHub() { events_ = &AddConnectionPoint(KELvo::ISwitchboardCallHubEventNotification::iid); }
    ~CFakeSwitchboardHub() override { events_->UnadviseAll(); }
    // The hub's calls as its Calls lists them (held: set them only where no cycle forms).
    void SetCalls(std::vector<ComPtr<KELvo::ISwitchboardCall>> calls) { calls_ = std::move(calls); }
    // Each request makes a new collection over a copy of calls_, so two requests return different
    // objects. calls_ has no lock of its own: set the calls before another thread can ask for
    // them.
    HRESULT get_Calls(KELvo::ISwitchboardCalls** out) override
    {
        *out = ComPtr<KELvo::ISwitchboardCalls>(CFakeSwitchboardCalls::Make(calls_).Get()).Detach();
        return Platform::S_OK;
    }
    std::size_t Sinks() const { return events_->Sinks().size(); }
    // Raises the event and nothing more. The call's own state is untouched, so a test whose sink
    // reads get_State as well calls SetState on the call first. The state comes as a plain number
    // and is cast, which lets a test pass values without naming the enumerator.
    void StateChanged(KELvo::ISwitchboardCall* call, std::int32_t state)
    {
        events_->Fire<KELvo::ISwitchboardCallHubEventNotification>([&](KELvo::ISwitchboardCallHubEventNotification* sink) {
            return sink->OnCallStateChanged(this, call, static_cast<KELvo::CCR_STATE>(state));
        });
    }
    // Neither this event nor Removed changes the list behind get_Calls; a test that wants the two
    // to agree calls SetCalls itself. The last argument of OnCallAdded is null here, so a sink
    // under test has to cope with that.
    void Added(KELvo::ISwitchboardCall* call)
    {
        events_->Fire<KELvo::ISwitchboardCallHubEventNotification>(
            [&](KELvo::ISwitchboardCallHubEventNotification* sink) { return sink->OnCallAdded(this, call, nullptr); });
    }
    void Removed(KELvo::ISwitchboardCall* call)
    {
        events_->Fire<KELvo::ISwitchboardCallHubEventNotification>(
            [&](KELvo::ISwitchboardCallHubEventNotification* sink) { return sink->OnCallRemoved(this, call); });
    }
    void Idle()
    {
        events_->Fire<KELvo::ISwitchboardCallHubEventNotification>(
            [&](KELvo::ISwitchboardCallHubEventNotification* sink) { return sink->OnIdle(this); });
    }
    HRESULT get_Guid(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ID(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Duration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateCalls(KELvo::IEnumSwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Data(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Data(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(KELvo::SwitchboardCallHubState*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IdleGuard(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

private:
    Platform::ConnectionPoint* events_;
    std::vector<ComPtr<KELvo::ISwitchboardCall>> calls_;
};

// Declared ahead because a placement record below holds a ComPtr to it. PlaceCall creates such a
// call and so needs the complete type, which is why its body stands after CFakeSwitchboardCall.
class CFakeSwitchboardCall;
// A private line that answers from what the test has set and refuses the rest with E_NOTIMPL.
// Calls placed on it are made by the line itself and kept in placed_ until TakePlacements hands
// them over, so the test can drive the same call object the block received.
class CFakeSwitchboardLine final
    : public Platform::ComObject<CFakeSwitchboardLine, Platform::DispatchImpl<KELvo::ISwitchboardPrivateLine>,
                                 Platform::Via<KELvo::ISwitchboardLine, KELvo::ISwitchboardPrivateLine>,
                                 Platform::Via<Platform::IDispatch, KELvo::ISwitchboardPrivateLine>> {
public:
    CFakeSwitchboardLine(std::u16string name, KELvo::SwitchboardLineKind kind) : name_(std::move(name)), kind_(kind) {}
    struct Placed {
        std::string destination;
        KELvo::SwitchboardMediaType mediaType;
        KELvo::ISwitchboardCall* related; // not held: a call holds its line, which holds this
        std::string callingId, callingName;
        ComPtr<CFakeSwitchboardCall> call; // held until taken: take them to break the cycle
    };
    // The placements so far, taken out of the line.
    void SetDoNotDisturb(bool dnd) { dnd_ = dnd; }
    // Message waiting can be changed from both sides: the test sets it here, the block through
    // put_MessageWaiting, and MessageWaiting reads back whichever came last. Do-not-disturb
    // differs: its put is refused, so the test's setter is the one way to change it.
    void SetMessageWaiting(Platform::VARIANT_BOOL waiting) { messageWaiting_ = waiting; }
    Platform::VARIANT_BOOL MessageWaiting() const { return messageWaiting_; }
    std::vector<Placed> TakePlacements()
    {
        std::lock_guard g(lock_);
        // The exchange leaves placed_ empty under the lock. A second take therefore returns just
        // the placements made since the first, and the line no longer holds those calls.
        return std::exchange(placed_, {});
    }

    HRESULT get_Name(Bstr* out) override
    {
        *out = Bstr(name_);
        return Platform::S_OK;
    }
    HRESULT get_Kind(KELvo::SwitchboardLineKind* out) override
    {
        *out = kind_;
        return Platform::S_OK;
    }
    HRESULT PlaceCall(const Bstr& destination, const KELvo::SwitchboardPlaceCallParams* params,
                      KELvo::ISwitchboardCall** out) override;
    // The PBX and the calls the line answers with, when the test gives them (held: clear the
    // calls before the end, a call holds its line).
    void SetParent(ComPtr<KELvo::IVirtualPBX> pbx) { pbx_ = std::move(pbx); }
    // Giving an empty vector brings the line back to its first condition, in which get_Calls
    // answers E_NOTIMPL.
    void SetCalls(std::vector<ComPtr<KELvo::ISwitchboardCall>> calls)
    {
        std::lock_guard g(lock_);
        calls_ = std::move(calls);
    }
    HRESULT get_Guid(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parent(KELvo::IVirtualPBX** out) override
    {
        if (!pbx_) return Platform::E_NOTIMPL;
        *out = ComPtr<KELvo::IVirtualPBX>(pbx_).Detach();
        return Platform::S_OK;
    }
    // The line's own number, when the test gives it one.
    void SetDialableAddress(std::u16string address) { address_ = std::move(address); }
    HRESULT get_DialableAddress(Platform::Bstr* out) override
    {
        if (!address_) return Platform::E_NOTIMPL;
        *out = Platform::Bstr(*address_);
        return Platform::S_OK;
    }
    HRESULT get_State(KELvo::SwitchboardLineState*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RingMode(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsBusy(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_DoNotDisturb(Platform::VARIANT_BOOL* out) override
    {
        *out = dnd_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT put_DoNotDisturb(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_MessageWaiting(Platform::VARIANT_BOOL* out) override
    {
        *out = messageWaiting_.load();
        return Platform::S_OK;
    }
    HRESULT put_MessageWaiting(Platform::VARIANT_BOOL waiting) override
    {
        // The value is stored as it came, not brought to VARIANT_TRUE or VARIANT_FALSE. A block
        // that writes 1 instead of -1 is seen by the test as 1.
        messageWaiting_ = waiting;
        return Platform::S_OK;
    }
    HRESULT get_Calls(KELvo::ISwitchboardCalls** out) override
    {
        std::lock_guard g(lock_);
        // An empty list counts as "not given", so this line cannot answer with a collection of
        // zero calls: a caller gets either E_NOTIMPL or a collection whose Count is at least 1.
        if (calls_.empty()) return Platform::E_NOTIMPL;
        *out = ComPtr<KELvo::ISwitchboardCalls>(CFakeSwitchboardCalls::Make(calls_).Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT EnumerateCalls(KELvo::IEnumSwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT FindCallByGuid(const Platform::Bstr&, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT PlaceCall2(const Platform::Bstr&, KELvo::ISwitchboardPlaceCallParameters*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CreatePlaceCallParams(KELvo::ISwitchboardPlaceCallParameters**) override { return Platform::E_NOTIMPL; }
    HRESULT PickupCallFromAddress(const Platform::Bstr&, const Platform::Bstr&, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT PickupCallFromGroup(const Platform::Bstr&, const Platform::Bstr&, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT TakeCall(KELvo::ISwitchboardCall*, const Platform::Bstr&, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT UnparkCall(const Platform::Bstr&, const Platform::Bstr&, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT PlaceSpyCall(KELvo::ISwitchboardCallHub*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateForwardInfo(KELvo::ISwitchboardForwardInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_ForwardInfo(KELvo::ISwitchboardForwardInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT put_ForwardInfo(KELvo::ISwitchboardForwardInfo*) override { return Platform::E_NOTIMPL; }
    HRESULT SetDefaultMediaDetection(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Phone(KELvo::ISwitchboardPhone**) override { return Platform::E_NOTIMPL; }
    HRESULT CheckAddress(const Platform::Bstr&, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SD(Platform::Bstr*) override { return Platform::E_NOTIMPL; }

private:
    std::u16string name_;
    KELvo::SwitchboardLineKind kind_;
    // Guards placed_ and calls_, which the test and the block's threads both touch. The two flags
    // are atomics instead; name, kind, PBX and address are read without the lock and belong to the
    // set-up before the block runs.
    std::mutex lock_;
    std::vector<Placed> placed_;
    ComPtr<KELvo::IVirtualPBX> pbx_;
    std::vector<ComPtr<KELvo::ISwitchboardCall>> calls_;
    std::atomic<bool> dnd_{false};
    std::atomic<Platform::VARIANT_BOOL> messageWaiting_{Platform::VARIANT_FALSE};
    std::optional<std::u16string> address_;
};

// The switchboard call's connection point for resource events, answered for the call as its
// IConnectionPointContainer (a part of its own, so the call keeps one IUnknown base).
class CFakeResourceEventPoints final : public Platform::ComObject<CFakeResourceEventPoints, Platform::ConnectionPointContainerImpl> {
public:
    CFakeResourceEventPoints() { events_ = &AddConnectionPoint(KELvo::ISwitchboardCallResourceEventNotification::iid); }
    ~CFakeResourceEventPoints() override { events_->UnadviseAll(); }
    // The reference lasts as long as this part. The call keeps the part in resourcePoints_ and may
    // therefore keep a plain pointer to the point beside it.
    Platform::ConnectionPoint& Events() { return *events_; }

private:
    Platform::ConnectionPoint* events_;
};

// The switchboard's side of a call. Requests that succeed here do not move the state: Hold,
// Unhold, Disconnect and the others are noted, and the test then plays the switchboard by calling
// SetState and raising the hub's or the resource events. What was asked is read back through
// Requests, Conferenced, Unselected and the counters.
class CFakeSwitchboardCall final
    : public Platform::ComObject<CFakeSwitchboardCall, Platform::DispatchImpl<KELvo::ISwitchboardCall>,
                                 Platform::Via<Platform::IDispatch, KELvo::ISwitchboardCall>> {
public:
    explicit CFakeSwitchboardCall(ComPtr<KELvo::ISwitchboardLine> line, KELvo::CCR_STATE state = static_cast<KELvo::CCR_STATE>(64))
        : line_(std::move(line)), state_(state), resourcePoints_(CFakeResourceEventPoints::Make()),
          resourceEvents_(&resourcePoints_->Events())
    {
    }
    // Whoever asked the call for its connection points may still hold the part that serves them,
    // so that part can outlive the call. Letting the sinks go here ends their references along
    // with the call rather than with the last holder of the part.
    ~CFakeSwitchboardCall() override { resourceEvents_->UnadviseAll(); }

    // Resource selection: the handler answers SelectResource (class, time-out, the cookie
    // the call gives it); without one the call refuses with E_NOTIMPL. The resource events
    // go to the call's advised sinks.
    using Selector = std::function<HRESULT(const std::u16string& resourceClass, std::int32_t timeout, std::int32_t cookie)>;
    // An empty selector is allowed and puts the call back to refusing selections with E_NOTIMPL. A
    // new one applies from the next SelectResource on; a selection already running keeps the copy
    // it took.
    void OnSelectResource(Selector selector)
    {
        std::lock_guard g(conferencedLock_);
        selector_ = std::move(selector);
    }
    Platform::ConnectionPoint& ResourceEvents() { return *resourceEvents_; }
    std::size_t ResourceSinks() const { return resourceEvents_->Sinks().size(); }
    template <class F>
    void FireResourceEvent(F&& f)
    {
        resourceEvents_->Fire<KELvo::ISwitchboardCallResourceEventNotification>(std::forward<F>(f));
    }
    // The resources given to UnselectResource, in order and each held by a reference. A test can
    // compare them with the resource it served even after the block has let go of its own.
    std::vector<ComPtr<Platform::IUnknown>> Unselected()
    {
        std::lock_guard g(conferencedLock_);
        return unselected_;
    }
    // The related call is held. Two calls related to each other keep each other alive until one of
    // them is given a null related call.
    void SetRelatedCall(ComPtr<KELvo::ISwitchboardCall> related) { related_ = std::move(related); }
    void SetState(KELvo::CCR_STATE state) { state_ = state; }
    int Unholds() const { return unholds_; }
    void SetHub(ComPtr<CFakeSwitchboardHub> hub) { hub_ = std::move(hub); }
    // Hold, Unhold, Disconnect, CompleteTransfer and the treatment set, in order.
    std::vector<std::string> Requests()
    {
        std::lock_guard g(conferencedLock_);
        return requests_;
    }
    // Consultation calls joined by CompleteConference go into this list and not into Requests, so
    // a test looking for a conference has to read it here.
    std::vector<ComPtr<KELvo::ISwitchboardCall>> Conferenced()
    {
        std::lock_guard g(conferencedLock_);
        return conferenced_;
    }
    std::int32_t Treatment() const { return treatment_; }
    void SetMute(bool muted) { muted_ = muted; }
    // The call kept under the key (none: S_FALSE and null, as the switchboard answers).
    void KeepCallToDisconnectOnIdle(std::u16string key, ComPtr<KELvo::ISwitchboardCall> call)
    {
        std::lock_guard g(conferencedLock_);
        // A second call kept under the same key takes the place of the first, whose reference is
        // released.
        keptOnIdle_[std::move(key)] = std::move(call);
    }

    HRESULT get_State(KELvo::CCR_STATE* out) override
    {
        *out = state_;
        return Platform::S_OK;
    }
    HRESULT get_Parent(KELvo::ISwitchboardLine** out) override
    {
        *out = ComPtr<KELvo::ISwitchboardLine>(line_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Treatment(KELvo::SwitchboardCallTreatment* out) override
    {
        *out = static_cast<KELvo::SwitchboardCallTreatment>(treatment_.load());
        return Platform::S_OK;
    }
    HRESULT put_Treatment(KELvo::SwitchboardCallTreatment treatment) override
    {
        // The treatment is stored before it is noted, so a test that has seen the note finds the
        // new value in Treatment. Setting treatment 3 leaves "Treatment 3" in the requests.
        treatment_ = static_cast<std::int32_t>(treatment);
        return Note("Treatment " + std::to_string(treatment_.load()));
    }
    HRESULT get_RelatedCall(KELvo::ISwitchboardCall** out) override
    {
        *out = ComPtr<KELvo::ISwitchboardCall>(related_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_IsMute(Platform::VARIANT_BOOL* out) override
    {
        *out = muted_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    // The call's Guid, when the test gave it one.
    void SetGuid(std::u16string guid) { guid_ = std::move(guid); }
    HRESULT get_Guid(Platform::Bstr* out) override
    {
        if (!guid_) return Platform::E_NOTIMPL;
        *out = Platform::Bstr(*guid_);
        return Platform::S_OK;
    }
    HRESULT get_CreatorGuid(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Comment(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Duration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CountryCode(std::int32_t*) override { return Platform::E_NOTIMPL; }
    // A party's number, when the test gave the call one for that party.
    void SetPartyID(KELvo::SwitchboardPartyType party, std::u16string id) { partyIds_[party] = std::move(id); }
    HRESULT get_PartyID(KELvo::SwitchboardPartyType party, Platform::Bstr* out) override
    {
        // Looked up with find, so that asking for a party leaves the map as it is and a party
        // without a number stays distinguishable from one with an empty number. The numbers and
        // names are read without a lock and are to be set before the block sees the call.
        const auto it = partyIds_.find(party);
        if (it == partyIds_.end()) return Platform::E_NOTIMPL;
        *out = Platform::Bstr(it->second);
        return Platform::S_OK;
    }
    // ... and its name.
    void SetPartyIDName(KELvo::SwitchboardPartyType party, std::u16string name) { partyNames_[party] = std::move(name); }
    HRESULT get_PartyIDName(KELvo::SwitchboardPartyType party, Platform::Bstr* out) override
    {
        const auto it = partyNames_.find(party);
        if (it == partyNames_.end()) return Platform::E_NOTIMPL;
        *out = Platform::Bstr(it->second);
        return Platform::S_OK;
    }
    HRESULT get_Origin(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallHub(KELvo::ISwitchboardCallHub** out) override
    {
        *out = ComPtr<KELvo::ISwitchboardCallHub>(hub_.Get()).Detach();
        // The out pointer is written either way and is null without a hub. After
        // AnswerMissingHubWith(S_OK) the caller therefore meets success with a null hub, a case it
        // has to check for separately from failure.
        return hub_ ? Platform::S_OK : missingHub_.load();
    }
    // What CallHub answers while the call has no hub: E_FAIL until told otherwise (the
    // engine answers S_OK with no hub for a call outside every hub).
    void AnswerMissingHubWith(HRESULT hr) { missingHub_ = hr; }
    HRESULT Mute(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_AppSpecific(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_AppSpecific(std::int32_t) override { return Platform::E_NOTIMPL; }
    // The call's data text, as the one who placed the call wrote it; a call whose data was
    // never set answers E_NOTIMPL.
    void SetData(std::u16string data)
    {
        // The data has a lock of its own, so setting or reading it does not wait for the request
        // lists. An empty text counts as data; E_NOTIMPL is left for a call on which SetData was
        // never called.
        std::lock_guard g(dataLock_);
        data_ = std::move(data);
    }
    HRESULT get_Data(Platform::Bstr* out) override
    {
        std::lock_guard g(dataLock_);
        if (!data_) return Platform::E_NOTIMPL;
        *out = Platform::Bstr(*data_);
        return Platform::S_OK;
    }
    HRESULT put_Data(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Operations(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Disconnect(::KELvo::CCR_DISCONNECT reason) override
    {
        // Stored before the request is noted: a test that finds "Disconnect" in Requests can read
        // the reason at once. A second Disconnect overwrites the reason but adds a second note.
        disconnectReason_ = static_cast<std::int32_t>(reason);
        return Note("Disconnect");
    }
    // The reason of the last Disconnect; -1 before any.
    std::int32_t DisconnectReason() const { return disconnectReason_; }
    HRESULT Accept() override { return Platform::E_NOTIMPL; }
    HRESULT Answer() override { return Platform::E_NOTIMPL; }
    HRESULT Hold(KELvo::CCR_ONHOLD) override { return Note("Hold"); }
    HRESULT Unhold() override
    {
        // An Unhold shows twice, in this counter and in the notes. The counter serves a test that
        // cares how often it happened, the notes one that cares where it fell among the other
        // requests.
        ++unholds_;
        return Note("Unhold");
    }
    // A blind transfer is noted with its destination and answered with the result the test
    // gives (S_OK unless set).
    void SetBlindTransferResult(HRESULT result) { blindTransferResult_ = result; }
    HRESULT BlindTransfer(const Platform::Bstr& destination, std::int32_t) override
    {
        // Noted before the result is looked at, so a transfer the test has set to fail still
        // appears in Requests. A transfer to 4711 reads "BlindTransfer 4711". The integer argument
        // is not recorded.
        Note("BlindTransfer " + destination.Utf8());
        return blindTransferResult_;
    }
    HRESULT NoHoldConference2(const Platform::Bstr&, KELvo::ISwitchboardPlaceCallParameters*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CompleteTransfer(KELvo::ISwitchboardCall*) override { return Note("CompleteTransfer"); }
    HRESULT CompleteConference(KELvo::ISwitchboardCall* consult) override
    {
        std::lock_guard g(conferencedLock_);
        // Building the entry from the raw pointer adds a reference, so the consultation call stays
        // valid for the test after the block has released it.
        conferenced_.emplace_back(consult);
        return Platform::S_OK;
    }
    HRESULT Park(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT Secure() override { return Platform::E_NOTIMPL; }
    HRESULT MonitorMedia(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_MediaType(KELvo::SwitchboardMediaType*) override { return Platform::E_NOTIMPL; }
    HRESULT put_MediaType(KELvo::SwitchboardMediaType) override { return Platform::E_NOTIMPL; }
    HRESULT MonitorDigits(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT GenerateDigits(std::int32_t, const Platform::Bstr&, std::int32_t, std::int32_t, ::KELvo::SGN_MODE) override { return Platform::E_NOTIMPL; }
    // A tone started ("Tone <code> <duration>") or the generator stopped ("StopTone").
    HRESULT GenerateStandardTone(std::int32_t, ::KELvo::SGN_STDTONE tone, std::int32_t duration) override
    {
        // A tone with code 4 for a duration of 500 is noted as "Tone 4 500". The first argument is
        // not recorded.
        return Note("Tone " + std::to_string(static_cast<int>(tone)) + " " + std::to_string(duration));
    }
    HRESULT GenerateCustomTones(std::int32_t, std::int32_t count, const ::KELvo::SGN_TONE*, std::int32_t) override
    {
        // A count of zero is taken as the request to stop the generator and is noted; a request
        // that carries tones is refused and leaves no note.
        return count == 0 ? Note("StopTone") : Platform::E_NOTIMPL;
    }
    HRESULT EnumerateDResourceClasses(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT SelectResource(const Platform::Bstr& resourceClass, std::int32_t timeout, std::int32_t* cookie) override
    {
        Selector selector;
        std::int32_t next = 0;
        {
            // The selector is copied and the cookie drawn under the lock, but the selector runs
            // after it is released. A selector may come back into this call, for instance to read
            // Requests, and would block forever on a mutex its own thread already holds.
            std::lock_guard g(conferencedLock_);
            selector = selector_;
            // Counting starts at 100, so the first selection gets 101 and the next 102. The number
            // is used up even when the selection is refused, so cookies do not repeat between
            // attempts.
            next = ++cookies_;
        }
        if (!selector) return Platform::E_NOTIMPL;
        // The selector learns the cookie before the caller does. One that answers on another
        // thread can have the resource event delivered before SelectResource has returned, so a
        // block must be able to take an event whose cookie it has not stored yet.
        const HRESULT hr = selector(std::u16string(resourceClass.View()), timeout, next);
        // On a refusal the caller's cookie is left as it was. A null cookie pointer is allowed and
        // simply gets nothing.
        if (Platform::SUCCEEDED(hr) && cookie) *cookie = next;
        return hr;
    }
    HRESULT UnselectResource(Platform::IUnknown* resource) override
    {
        std::lock_guard g(conferencedLock_);
        unselected_.emplace_back(resource);
        return Platform::S_OK;
    }
    HRESULT get_IsMediaEnabled(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT _ScheduleCallToDisconnectOnIdle(const Platform::Bstr&, KELvo::ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    HRESULT _GetCallToDisconnectOnIdle(const Platform::Bstr& key, KELvo::ISwitchboardCall** out) override
    {
        std::lock_guard g(conferencedLock_);
        // The entry is read, not removed: asking again under the same key gives the same call with
        // another reference.
        auto found = keptOnIdle_.find(std::u16string(key.View()));
        *out = found != keptOnIdle_.end() ? ComPtr<KELvo::ISwitchboardCall>(found->second).Detach() : nullptr;
        return *out ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT CreatePlaceCallParams(KELvo::ISwitchboardPlaceCallParameters**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallHubID(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT SetupTransfer2(const Platform::Bstr&, KELvo::ISwitchboardPlaceCallParameters*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT SetupConference2(const Platform::Bstr&, KELvo::ISwitchboardPlaceCallParameters*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CampOn(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Intrude(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Callback(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IdleGuard(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

protected:
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        // Connection points come from the separate part, not from the call object. An interface
        // query on the container returned here is answered by that part, so it does not lead back
        // to the call's interfaces.
        if (riid != Platform::IConnectionPointContainer::iid) return Platform::E_NOINTERFACE;
        *ppv = ComPtr<Platform::IConnectionPointContainer>(resourcePoints_.Get()).Detach();
        return Platform::S_OK;
    }

private:
    ComPtr<KELvo::ISwitchboardLine> line_;
    std::atomic<KELvo::CCR_STATE> state_;
    // -1 stands for "no treatment set yet", so a test can tell an untouched call from one that was
    // given treatment 0.
    std::atomic<std::int32_t> treatment_{-1};
    std::atomic<HRESULT> missingHub_{Platform::E_FAIL};
    std::atomic<int> unholds_{0};
    std::atomic<bool> muted_{false};
    std::atomic<std::int32_t> disconnectReason_{-1};
    std::atomic<HRESULT> blindTransferResult_{Platform::S_OK};
    std::map<std::u16string, ComPtr<KELvo::ISwitchboardCall>> keptOnIdle_;
    std::mutex dataLock_;
    std::optional<std::u16string> data_;
    // Takes conferencedLock_, which is not recursive, so it must not be called with that lock
    // held. It returns S_OK so that a request method can note and answer in one statement.
    HRESULT Note(const std::string& what)
    {
        std::lock_guard g(conferencedLock_);
        requests_.push_back(what);
        return Platform::S_OK;
    }
    // Despite its name this guards more than conferenced_: also requests_, selector_, cookies_,
    // unselected_ and keptOnIdle_. The line, hub, Guid, party texts and related call are outside
    // it and are set while the test prepares the call.
    std::mutex conferencedLock_;
    std::vector<ComPtr<KELvo::ISwitchboardCall>> conferenced_;
    std::vector<std::string> requests_;
    ComPtr<CFakeSwitchboardHub> hub_;
    std::optional<std::u16string> guid_;
    std::map<KELvo::SwitchboardPartyType, std::u16string> partyIds_;
    std::map<KELvo::SwitchboardPartyType, std::u16string> partyNames_;
    ComPtr<KELvo::ISwitchboardCall> related_;
    // Must stay declared before resourceEvents_. Members are initialised in the order of their
    // declaration, and the constructor takes the plain pointer out of this part.
    ComPtr<CFakeResourceEventPoints> resourcePoints_;
    Platform::ConnectionPoint* resourceEvents_;
    Selector selector_;
    std::int32_t cookies_ = 100;
    std::vector<ComPtr<Platform::IUnknown>> unselected_;
};

// Makes the new call, links it to its hub and related call, records the placement and hands the
// call out. Two references exist at the end, one in placed_ and one with the caller. The call is
// made without a line, so its get_Parent answers S_OK with null. A null params record is allowed:
// the media type is then its zero value and the calling texts are empty.
inline HRESULT CFakeSwitchboardLine::PlaceCall(const Bstr& destination, const KELvo::SwitchboardPlaceCallParams* params,
                                               KELvo::ISwitchboardCall** out)
{
    // A consultation call in a hub of its own, related to the call the record names.
    auto call = CFakeSwitchboardCall::Make(nullptr, static_cast<KELvo::CCR_STATE>(0x10));
    call->SetHub(CFakeSwitchboardHub::Make());
    // The call holds the related call from here on. That is what keeps the plain pointer in the
    // placement record valid for as long as the record's own call is held and keeps this relation.
    if (params) call->SetRelatedCall(params->pRelatedCall);
    {
        std::lock_guard g(lock_);
        placed_.push_back({destination.Utf8(), params ? params->MediaType : KELvo::SwitchboardMediaType{},
                           params ? params->pRelatedCall.Get() : nullptr,
                           params ? params->strCallingID.Utf8() : "", params ? params->strCallingIDName.Utf8() : "", call});
    }
    *out = ComPtr<KELvo::ISwitchboardCall>(call.Get()).Detach();
    return Platform::S_OK;
}

// Declared ahead because a call keeps a pointer to the context that reports its states. Request,
// which calls into the context, is defined after both classes.
class CFakeTapiContext;

// A telephony call. Requests ("Answer", "Disconnect", "Hold", "Unhold", "BlindTransfer
// <destination>", ...) are recorded; each answers the result set for its name (S_OK unless
// set) and then has the context report the states set with it, in order.
class CFakeCall final
    : public Platform::ComObject<CFakeCall, Platform::DispatchImpl<Tel::ITCallInfo>,
                                 Platform::Via<Platform::IDispatch, Tel::ITCallInfo>,
                                 Platform::DispatchImpl<Tel::ITBasicCallControl>,
                                 Platform::DispatchImpl<Tel::ITLegacyCallMediaControl>,
                                 Platform::DispatchImpl<KELvo::Msp::ISwitchboardCallAccess>> {
public:
    explicit CFakeCall(std::u16string line = u"Line", Tel::CALL_STATE state = Tel::CS_CONNECTED, std::int32_t id = 0)
        : address_(CFakeAddress::Make(std::move(line))), state_(state)
    {
        // The identifier is an ordinary entry of the information table, so get_CallInfoLong finds
        // it from the start and SetInfo can change it. Calls made without an id all have 0; give
        // them different ids where the code under test tells calls apart by it.
        infoLong_[Tel::CIL_CALLID] = id;
    }

    // What a request does besides being recorded. The steps happen in a fixed order: the silent
    // state change in stateBeforeAnswer, then each state in reported as an event, and last the
    // result to the caller.
    struct Reaction {
        HRESULT result = Platform::S_OK;
        std::vector<Tel::CALL_STATE> reported;
        // Set before the result is answered (a request refused while someone else acted).
        std::optional<Tel::CALL_STATE> stateBeforeAnswer;
    };
    // The name is the bare request without its argument: a reaction for "Disconnect" applies
    // whatever the code, though the record reads "Disconnect 1". A reaction stays in force for
    // every later request of that name until another is set for it.
    void OnRequest(const std::string& name, HRESULT result, std::vector<Tel::CALL_STATE> reported = {},
                   std::optional<Tel::CALL_STATE> stateBeforeAnswer = std::nullopt)
    {
        std::lock_guard g(lock_);
        reactions_[name] = {result, std::move(reported), stateBeforeAnswer};
    }
    // The context that reports this call's states (set by the context).
    void SetContext(CFakeTapiContext* context) { context_ = context; }
    // Changes the state silently. To have the sinks hear of it, use the context's Report, which
    // calls this and then raises the event.
    void SetState(Tel::CALL_STATE state)
    {
        std::lock_guard g(lock_);
        state_ = state;
    }
    void SetInfo(Tel::CALLINFO_LONG item, std::int32_t value)
    {
        std::lock_guard g(lock_);
        infoLong_[item] = value;
    }
    void SetInfo(Tel::CALLINFO_STRING item, std::u16string value)
    {
        std::lock_guard g(lock_);
        infoString_[item] = std::move(value);
    }
    std::int32_t Info(Tel::CALLINFO_LONG item)
    {
        std::lock_guard g(lock_);
        // A missing item gives -1 here, while get_CallInfoLong answers E_INVALIDARG for it.
        // Counting first matters: the index operator alone would insert the item with 0, and later
        // queries would find a value that was never set.
        return infoLong_.count(item) ? infoLong_[item] : -1;
    }
    void SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall> call) { switchboard_ = std::move(call); }
    // The downcast holds because address_ gets its value in the constructor and nowhere else, from
    // CFakeAddress::Make.
    CFakeAddress& Address() { return *static_cast<CFakeAddress*>(address_.Get()); }
    std::vector<std::string> Requests()
    {
        std::lock_guard g(lock_);
        return requests_;
    }
    // Besides being a shortcut, this pointer is the call's identity for the context, which keys
    // its per-call groups and sequence numbers by it.
    Tel::ITCallInfo* Info() { return static_cast<Tel::ITCallInfo*>(this); }
    // Goes through Info because several base interfaces lead to IDispatch and a direct cast from
    // the class would be ambiguous.
    Platform::Variant AsVariant() { return Platform::Variant(static_cast<Platform::IDispatch*>(Info())); }

    HRESULT get_Address(Tel::ITAddress** out) override
    {
        *out = ComPtr<Tel::ITAddress>(address_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_CallState(Tel::CALL_STATE* out) override
    {
        std::lock_guard g(lock_);
        *out = state_;
        return Platform::S_OK;
    }
    HRESULT get_Privilege(Tel::CALL_PRIVILEGE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoLong(Tel::CALLINFO_LONG which, std::int32_t* out) override
    {
        std::lock_guard g(lock_);
        auto found = infoLong_.find(which);
        if (found == infoLong_.end()) return Platform::E_INVALIDARG;
        *out = found->second;
        return Platform::S_OK;
    }
    HRESULT put_CallInfoLong(Tel::CALLINFO_LONG which, std::int32_t value) override
    {
        // Record takes lock_ itself and has released it when the next line locks again; locking
        // first would deadlock. A write of 7 to item 3 is recorded as "CallInfoLong 3=7". It does
        // not pass through Request, so a reaction set with OnRequest has no effect on it.
        Record("CallInfoLong " + std::to_string(static_cast<int>(which)) + "=" + std::to_string(value));
        std::lock_guard g(lock_);
        infoLong_[which] = value;
        return Platform::S_OK;
    }
    HRESULT get_CallInfoString(Tel::CALLINFO_STRING which, Bstr* out) override
    {
        std::lock_guard g(lock_);
        auto found = infoString_.find(which);
        if (found == infoString_.end()) return Platform::E_INVALIDARG;
        *out = Bstr(found->second);
        return Platform::S_OK;
    }
    HRESULT get_CallInfoBuffer(Tel::CALLINFO_BUFFER, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CallInfoBuffer(Tel::CALLINFO_BUFFER, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    // The call's own hub, when the test gave it one.
    void SetCallHub(ComPtr<Tel::ITCallHub> hub)
    {
        std::lock_guard g(lock_);
        hub_ = std::move(hub);
    }
    HRESULT get_CallHub(Tel::ITCallHub** out) override
    {
        std::lock_guard g(lock_);
        *out = ComPtr<Tel::ITCallHub>(hub_).Detach();
        // The call's own hub, independent of the one the context builds from its group. Without
        // one the caller gets null and E_NOTIMPL.
        return *out ? Platform::S_OK : Platform::E_NOTIMPL;
    }

    HRESULT Connect(Platform::VARIANT_BOOL) override { return Request("Connect"); }
    HRESULT Answer() override { return Request("Answer"); }
    HRESULT Disconnect(Tel::DISCONNECT_CODE code) override
    {
        return Request("Disconnect", std::to_string(static_cast<int>(code)));
    }
    // One interface method gives two request names, so a test can make Hold succeed and Unhold
    // fail. Any value other than zero counts as Hold.
    HRESULT Hold(Platform::VARIANT_BOOL hold) override { return Request(hold ? "Hold" : "Unhold"); }
    HRESULT Conference(Tel::ITBasicCallControl*, Platform::VARIANT_BOOL) override { return Request("Conference"); }
    HRESULT Transfer(Tel::ITBasicCallControl*, Platform::VARIANT_BOOL) override { return Request("Transfer"); }
    HRESULT BlindTransfer(const Bstr& destination) override { return Request("BlindTransfer", destination.Utf8()); }
    HRESULT SwapHold(Tel::ITBasicCallControl*) override { return Request("SwapHold"); }
    // The park address is written before the request is answered, so it is there even when the
    // test's reaction is a failure.
    HRESULT ParkIndirect(Bstr* out) override
    {
        *out = Bstr(u"*801");
        return Request("ParkIndirect");
    }
    HRESULT Unpark() override { return Request("Unpark"); }
    HRESULT Pickup(const Bstr& group) override { return Request("Pickup", group.Utf8()); }
    HRESULT Dial(const Bstr& destination) override { return Request("Dial", destination.Utf8()); }
    HRESULT Finish(Tel::FINISH_MODE mode) override { return Request("Finish", std::to_string(static_cast<int>(mode))); }

    HRESULT DetectDigits(std::int32_t mode) override { return Request("DetectDigits", std::to_string(mode)); }
    HRESULT GenerateDigits(const Bstr& digits, std::int32_t mode) override
    {
        // A null string and an empty one are recorded differently: in mode 2 the null gives
        // "GenerateDigits (null) 2", while the digits 12 give "GenerateDigits 12 2".
        return Request("GenerateDigits", (digits.IsNull() ? "(null)" : digits.Utf8()) + " " + std::to_string(mode));
    }

    HRESULT get_SwitchboardCall(KELvo::ISwitchboardCall** out) override
    {
        *out = ComPtr<KELvo::ISwitchboardCall>(switchboard_).Detach();
        return Platform::S_OK;
    }

private:
    void Record(const std::string& what)
    {
        std::lock_guard g(lock_);
        requests_.push_back(what);
    }
    HRESULT Request(const std::string& name, const std::string& argument = "");

    std::mutex lock_;
    ComPtr<Tel::ITAddress> address_;
    Tel::CALL_STATE state_;
    std::map<Tel::CALLINFO_LONG, std::int32_t> infoLong_;
    std::map<Tel::CALLINFO_STRING, std::u16string> infoString_;
    std::map<std::string, Reaction> reactions_;
    std::vector<std::string> requests_;
    ComPtr<KELvo::ISwitchboardCall> switchboard_;
    ComPtr<Tel::ITCallHub> hub_;
    // A plain pointer, because a reference back would form a cycle with the context's call stack.
    // Push sets it and the context's destructor clears it. While it is null the states of a
    // reaction are not reported and do not change the call.
    CFakeTapiContext* context_ = nullptr; // the context holds the call, not the other way round
};

// A handled line's access: PlaceCall records what it was given and hands out the next call
// the test queued (a fresh connected call when none was), or fails as the test says.
class CFakeLineAccess final
    : public Platform::ComObject<CFakeLineAccess, Platform::DispatchImpl<KELvo::ITAPILineAccess>,
                                 Platform::Via<Platform::IDispatch, KELvo::ITAPILineAccess>> {
public:
    // Holds a reference to everything the block passed, so the test can examine the session, the
    // parameters or the stop event after PlaceCall has returned.
    struct Placed {
        std::string destination;
        ComPtr<KELvo::IWorkingObjectPool> pool;
        ComPtr<Platform::IDispatchEx> service, session, params;
        ComPtr<KELvo::IEventObject> stop;
        ComPtr<CFakeCall> call;
    };
    // Calls are handed out in the order queued, one for each successful PlaceCall. Queue them
    // before the block dials, since a placement does not wait for a call to arrive.
    void Queue(ComPtr<CFakeCall> call)
    {
        std::lock_guard g(lock_);
        next_.push_back(std::move(call));
    }
    // Holds for PlaceCall and RunSessionForCall alike until S_OK is set again.
    void FailWith(HRESULT hr) { fail_ = hr; }
    std::vector<Placed> Calls()
    {
        std::lock_guard g(lock_);
        return placed_;
    }

    HRESULT PlaceCall(const Bstr& destination, KELvo::IWorkingObjectPool* pool, Platform::IDispatchEx* service,
                      Platform::IDispatchEx* session, Platform::IDispatchEx* params, KELvo::IEventObject* stop,
                      Tel::ITBasicCallControl** out) override
    {
        *out = nullptr;
        // Tested before anything else, so a refused placement leaves no entry in Calls and does
        // not use up a queued call.
        if (Platform::FAILED(fail_)) return fail_;
        std::lock_guard g(lock_);
        ComPtr<CFakeCall> call;
        // The test did not make this call; it reaches it through the call member of the entry in
        // Calls.
        if (next_.empty()) call = CFakeCall::Make(u"Placed", Tel::CS_CONNECTED);
        else {
            call = next_.front();
            next_.pop_front();
        }
        placed_.push_back({destination.IsNull() ? "(null)" : destination.Utf8(), ComPtr<KELvo::IWorkingObjectPool>(pool),
                           ComPtr<Platform::IDispatchEx>(service), ComPtr<Platform::IDispatchEx>(session),
                           ComPtr<Platform::IDispatchEx>(params), ComPtr<KELvo::IEventObject>(stop), call});
        *out = ComPtr<Tel::ITBasicCallControl>(static_cast<Tel::ITBasicCallControl*>(call.Get())).Detach();
        return Platform::S_OK;
    }
    // The session runs until its stop event fires: the call returns when it has ended.
    HRESULT RunSessionForCall(Tel::ITBasicCallControl* call, KELvo::IWorkingObjectPool* pool,
                              Platform::IDispatchEx* service, Platform::IDispatchEx* params,
                              KELvo::IEventObject* stop) override
    {
        if (Platform::FAILED(fail_)) return fail_;
        {
            // The lock covers the entry alone and is gone before the wait below. Held through the
            // session, it would block WaitForSessions, Sessions and PlaceCall until the session
            // ended.
            std::lock_guard g(lock_);
            sessions_.push_back({ComPtr<Tel::ITBasicCallControl>(call), ComPtr<KELvo::IWorkingObjectPool>(pool),
                                 ComPtr<Platform::IDispatchEx>(service), ComPtr<Platform::IDispatchEx>(params),
                                 ComPtr<KELvo::IEventObject>(stop)});
        }
        sessionsChanged_.notify_all();
        // Blocks the calling thread, so a test runs its block on another thread or fires the stop
        // event from one. With no stop event the session ends at once. The entry in sessions_
        // gives the test the event to fire.
        if (stop) stop->Wait(-1);
        return Platform::S_OK;
    }
    struct Served {
        ComPtr<Tel::ITBasicCallControl> call;
        ComPtr<KELvo::IWorkingObjectPool> pool;
        ComPtr<Platform::IDispatchEx> service, params;
        ComPtr<KELvo::IEventObject> stop;
    };
    // Waits (up to the patience of a test) for the n-th session to have started.
    bool WaitForSessions(std::size_t n)
    {
        std::unique_lock g(lock_);
        // Sessions are counted from 1 and an ended session keeps its entry, so WaitForSessions(2)
        // is true once two have started, running or not. The test is made under the lock, so a
        // session that started before the wait is not missed; after 20 seconds the answer is
        // false.
        return sessionsChanged_.wait_for(g, std::chrono::seconds(20), [&] { return sessions_.size() >= n; });
    }
    std::vector<Served> Sessions()
    {
        std::lock_guard g(lock_);
        return sessions_;
    }

private:
    std::mutex lock_;
    std::deque<ComPtr<CFakeCall>> next_;
    std::vector<Placed> placed_;
    std::vector<Served> sessions_;
    std::condition_variable sessionsChanged_;
    HRESULT fail_ = Platform::S_OK;
};

// The handler's line lookup: the named lines, by the names the test gives them.
class CFakeLineAccessProvider final
    : public Platform::ComObject<CFakeLineAccessProvider, Platform::DispatchImpl<KELvo::ITAPILineAccessProvider>,
                                 Platform::Via<Platform::IDispatch, KELvo::ITAPILineAccessProvider>> {
public:
    // Adding a name again replaces its line. The map has no lock, so the lines are added before
    // the block looks them up.
    void Add(const std::u16string& name, ComPtr<CFakeLineAccess> line) { lines_[name] = std::move(line); }
    HRESULT GetLineAccess(const Bstr& name, KELvo::ITAPILineAccess** out) override
    {
        auto found = lines_.find(std::u16string(name.View()));
        *out = nullptr;
        // The out pointer is already null here, so an unknown name gives a defined null along with
        // E_INVALIDARG.
        if (found == lines_.end()) return Platform::E_INVALIDARG;
        *out = ComPtr<KELvo::ITAPILineAccess>(found->second.Get()).Detach();
        return Platform::S_OK;
    }

private:
    std::map<std::u16string, ComPtr<CFakeLineAccess>> lines_;
};

// Carries the state and cause as they were when it was made. If a reaction reports two states in a
// row, a sink that keeps the first event still reads the first state from it, while the call
// itself already answers with the second.
class CFakeCallStateEvent final
    : public Platform::ComObject<CFakeCallStateEvent, Platform::DispatchImpl<Tel::ITCallStateEvent>,
                                 Platform::Via<Platform::IDispatch, Tel::ITCallStateEvent>> {
public:
    CFakeCallStateEvent(ComPtr<Tel::ITCallInfo> call, Tel::CALL_STATE state, Tel::CALL_STATE_EVENT_CAUSE cause)
        : call_(std::move(call)), state_(state), cause_(cause)
    {
    }
    HRESULT get_Call(Tel::ITCallInfo** out) override
    {
        *out = ComPtr<Tel::ITCallInfo>(call_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_State(Tel::CALL_STATE* out) override
    {
        *out = state_;
        return Platform::S_OK;
    }
    HRESULT get_Cause(Tel::CALL_STATE_EVENT_CAUSE* out) override
    {
        *out = cause_;
        return Platform::S_OK;
    }
    HRESULT get_CallbackInstance(std::int32_t* out) override
    {
        *out = 0;
        return Platform::S_OK;
    }

private:
    ComPtr<Tel::ITCallInfo> call_;
    Tel::CALL_STATE state_;
    Tel::CALL_STATE_EVENT_CAUSE cause_;
};

namespace FakeTapiDetail {
// With DropCall this forms the reference rule passed to the snapshot templates in Enumerate, which
// work on plain ITCallInfo pointers. Each AddRef here must be matched by one Release there; a null
// entry is passed over in both.
inline void HoldCall(Tel::ITCallInfo* const& call)
{
    if (call) call->AddRef();
}
inline void DropCall(Tel::ITCallInfo*& call)
{
    if (call) call->Release();
}
// Turns a list of calls into an enumerator that outlives the list. The callers build the vector
// locally and drop it on return, so the snapshot has to hold the calls itself, which it does
// through HoldCall and DropCall.
inline ComPtr<Tel::IEnumCall> Enumerate(const std::vector<ComPtr<Tel::ITCallInfo>>& calls)
{
    using Enum = Platform::Detail::SnapshotEnum<Tel::IEnumCall, Tel::ITCallInfo*, HoldCall>;
    std::vector<Tel::ITCallInfo*> items;
    for (auto& call : calls) items.push_back(call.Get());
    // Detach and Attach move the one reference from the concrete type to the interface pointer, so
    // the count is not raised a second time.
    return ComPtr<Tel::IEnumCall>::Attach(
        Enum::Make(Platform::Detail::HeldSnapshot<Tel::ITCallInfo*, HoldCall, DropCall>(items), 0).Detach());
}
} // namespace FakeTapiDetail

// The call hub of the session's call: the calls of the context's group.
class CFakeCallHub final : public Platform::ComObject<CFakeCallHub, Platform::DispatchImpl<Tel::ITCallHub>,
                                                      Platform::Via<Platform::IDispatch, Tel::ITCallHub>> {
public:
    // Holds the calls it was made with and does not follow the context: a hub fetched before a
    // SetGroup goes on listing the old group.
    explicit CFakeCallHub(std::vector<ComPtr<Tel::ITCallInfo>> calls) : calls_(std::move(calls)) {}
    HRESULT Clear() override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateCalls(Tel::IEnumCall** out) override
    {
        *out = FakeTapiDetail::Enumerate(calls_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Calls(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_NumCalls(std::int32_t* out) override
    {
        *out = static_cast<std::int32_t>(calls_.size());
        return Platform::S_OK;
    }
    HRESULT get_State(Tel::CALLHUB_STATE*) override { return Platform::E_NOTIMPL; }

private:
    std::vector<ComPtr<Tel::ITCallInfo>> calls_;
};

namespace FakeTapiDetail {
// The digit connection point as the handler serves it: right after an Advise the digits
// waiting in the buffer are offered.
class CTypeAheadPoint final : public Platform::ComObject<CTypeAheadPoint, Platform::IConnectionPoint> {
public:
    // A wrapper made anew for each lookup around the one real digit point. Since the advised sinks
    // live in the inner point, a cookie obtained through one wrapper can be used to unadvise
    // through another.
    CTypeAheadPoint(Platform::IConnectionPoint* inner, std::function<void()> afterAdvise)
        : inner_(inner), afterAdvise_(std::move(afterAdvise))
    {
    }
    HRESULT GetConnectionInterface(Platform::IID* iid) override { return inner_->GetConnectionInterface(iid); }
    HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** out) override
    {
        return inner_->GetConnectionPointContainer(out);
    }
    HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override
    {
        const HRESULT hr = inner_->Advise(sink, cookie);
        // Runs after the inner Advise, because the offer goes to the sinks listed there and the
        // new one has to be among them. The digits arrive before Advise returns, so a sink must be
        // ready for OnDigit while the call that advises it is still running. A failed Advise
        // offers nothing.
        if (Platform::SUCCEEDED(hr)) afterAdvise_();
        return hr;
    }
    HRESULT Unadvise(Platform::DWORD cookie) override { return inner_->Unadvise(cookie); }
    HRESULT EnumConnections(Platform::IEnumConnections** out) override { return inner_->EnumConnections(out); }

private:
    ComPtr<Platform::IConnectionPoint> inner_;
    std::function<void()> afterAdvise_;
};
} // namespace FakeTapiDetail

// The session's telephony context. Its call stack starts with the session's call; the
// calls it lists with a call are the group the test sets (the call itself included).
class CFakeTapiContext final
    : public Platform::ComObject<CFakeTapiContext, Platform::DispatchImpl<KELvo::ITAPIContext>,
                                 Platform::Via<KELvo::ITAPIEnumerator, KELvo::ITAPIContext>,
                                 Platform::Via<Platform::IDispatch, KELvo::ITAPIContext>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    // Creates the four connection points that the blocks advise and puts the session's call at the
    // bottom of the stack. The call must not be null, as Push uses it at once.
    explicit CFakeTapiContext(ComPtr<CFakeCall> call)
    {
        events_ = &AddConnectionPoint(Tel::ITTAPIEventNotification::iid);
        hubEvents_ = &AddConnectionPoint(KELvo::ICallHubEventNotification::iid);
        digits_ = &AddConnectionPoint(KELvo::ITAPIDigitSink::iid);
        sessionState_ = &AddConnectionPoint(KELvo::ITAPISessionStateNotification::iid);
        Push(std::move(call));
    }
    ~CFakeTapiContext() override
    {
        // The test may hold a call longer than the context. Without this the call would keep a
        // dangling pointer and use it at its next request with a reported state.
        for (auto& call : stack_) call->SetContext(nullptr);
    }

    Platform::Variant AsVariant() { return Platform::Variant(static_cast<Platform::IDispatch*>(static_cast<KELvo::ITAPIContext*>(this))); }
    // The test's way to put a call on the stack, which also ties the call to this context for
    // reporting. Calls pushed by a block through put_PushCall go to pushed_ instead and are not
    // tied.
    void Push(ComPtr<CFakeCall> call)
    {
        call->SetContext(this);
        std::lock_guard g(lock_);
        stack_.push_back(std::move(call));
    }
    // The calls listed with any call (the group of the session's call).
    void SetGroup(std::vector<ComPtr<CFakeCall>> calls)
    {
        std::lock_guard g(lock_);
        group_ = std::move(calls);
    }

    // The calls listed with this one call, in place of the group.
    void SetGroupOf(CFakeCall* call, std::vector<ComPtr<CFakeCall>> calls)
    {
        std::lock_guard g(lock_);
        // An empty list counts as an entry: the call is then listed with no calls at all rather
        // than with the common group. The key is the plain interface pointer and holds no
        // reference, but the calls in the list are held.
        groupOf_[call->Info()] = std::move(calls);
    }
    // The number the context gave the call as it came (a call without one: E_NOTIMPL).
    void SetSequenceNumber(CFakeCall* call, std::int32_t number)
    {
        std::lock_guard g(lock_);
        sequence_[call->Info()] = number;
    }

    // The calls the context lists on any address.
    void SetCallsOnAddress(std::vector<ComPtr<CFakeCall>> calls)
    {
        std::lock_guard g(lock_);
        onAddress_ = std::move(calls);
    }
    // The call's state set and reported to the advised event sinks as a call-state event.
    void Report(CFakeCall* call, Tel::CALL_STATE state, Tel::CALL_STATE_EVENT_CAUSE cause = Tel::CEC_NONE)
    {
        // The state comes first, so a sink that asks the call from within the event already sees
        // the new one. The sinks are called with neither the call's nor the context's lock held
        // and may make further requests.
        call->SetState(state);
        auto event = CFakeCallStateEvent::Make(ComPtr<Tel::ITCallInfo>(call->Info()), state, cause);
        events_->Fire<Tel::ITTAPIEventNotification>([&](Tel::ITTAPIEventNotification* sink) {
            return sink->Event(Tel::TE_CALLSTATE, static_cast<Platform::IDispatch*>(static_cast<Tel::ITCallStateEvent*>(event.Get())));
        });
    }
    // The session suspended (true) or resumed, told to the advised session-state sinks.
    void SessionState(bool suspended)
    {
        // OnSuspend is called with VARIANT_FALSE in each case. Nothing is kept of the suspension:
        // a sink advised later does not learn of it.
        sessionState_->Fire<KELvo::ITAPISessionStateNotification>([&](KELvo::ITAPISessionStateNotification* sink) {
            return suspended ? sink->OnSuspend(Platform::VARIANT_FALSE) : sink->OnResume();
        });
    }
    // A call-hub event (a party came or went) to the advised hub sinks.
    void ReportHubEvent()
    {
        hubEvents_->Fire<KELvo::ICallHubEventNotification>(
            [&](KELvo::ICallHubEventNotification* sink) { return sink->Event(Tel::TE_CALLHUB, nullptr); });
    }
    // Sinks advised now on the call events, hub events, digits and session state.
    std::size_t EventSinks() const { return events_->Sinks().size(); }
    std::size_t HubSinks() const { return hubEvents_->Sinks().size(); }
    std::size_t DigitSinks() const { return digits_->Sinks().size(); }
    std::size_t SessionStateSinks() const { return sessionState_->Sinks().size(); }
    // The four counts are read one after the other, so the sum is exact once no block is advising
    // or unadvising any more.
    std::size_t AllSinks() const { return EventSinks() + HubSinks() + DigitSinks() + SessionStateSinks(); }
    int Cleared() const { return cleared_; }
    // The line that carries the session's call, for TAPILineAccessEx.
    CFakeLineAccess& Line() { return *line_; }

    // ITAPIEnumerator
    HRESULT EnumerateCalls(Tel::ITCallInfo* call, Tel::IEnumCall** out, std::int32_t* count) override
    {
        // The calls are gathered under the lock and the enumerator is built after it is released.
        // The local list holds the calls in between, so a SetGroup on another thread cannot take
        // them away.
        std::vector<ComPtr<Tel::ITCallInfo>> calls;
        {
            std::lock_guard g(lock_);
            auto own = groupOf_.find(call);
            // A list set for just this call wins, and the common group serves every other call,
            // including one the context has never seen. The count pointer may be null.
            for (auto& c : own != groupOf_.end() ? own->second : group_) calls.emplace_back(c->Info());
        }
        if (count) *count = static_cast<std::int32_t>(calls.size());
        *out = FakeTapiDetail::Enumerate(calls).Detach();
        return Platform::S_OK;
    }
    HRESULT EnumerateCallsInHub(Tel::ITCallHub* hub, Tel::IEnumCall** out) override
    {
        return hub ? hub->EnumerateCalls(out) : Platform::E_POINTER;
    }
    // Calls without a telephony call hub (the context's CallHub fails).
    void SetHubless(bool hubless) { hubless_ = hubless; }
    HRESULT EnumerateCallsOnAddress(Tel::ITAddress*, Tel::IEnumCall** out) override
    {
        std::vector<ComPtr<Tel::ITCallInfo>> calls;
        {
            // The address argument is ignored: every address lists the same calls, those of
            // SetCallsOnAddress.
            std::lock_guard g(lock_);
            for (auto& c : onAddress_) calls.emplace_back(c->Info());
        }
        *out = FakeTapiDetail::Enumerate(calls).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Calls(Tel::ITCallInfo*, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallsInHub(Tel::ITCallHub*, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallsOnAddress(Tel::ITAddress*, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    // The hub of every call: the group as it is now.
    HRESULT get_CallHub(Tel::ITCallInfo*, Tel::ITCallHub** out) override
    {
        *out = nullptr;
        // With SetHubless(true) every call is without a hub here, whatever CFakeCall::SetCallHub
        // gave it, since the two answers are independent.
        if (hubless_) return Platform::E_FAIL;
        std::vector<ComPtr<Tel::ITCallInfo>> calls;
        {
            std::lock_guard g(lock_);
            // Takes the common group even for a call that has a list of its own from SetGroupOf. A
            // new hub object is made on each request, so hubs have to be compared by their calls
            // and not by their pointers.
            for (auto& c : group_) calls.emplace_back(c->Info());
        }
        *out = ComPtr<Tel::ITCallHub>(CFakeCallHub::Make(std::move(calls)).Get()).Detach();
        return Platform::S_OK;
    }

    // ITAPIContext
    HRESULT get_Call(Tel::ITCallInfo** out) override
    {
        std::lock_guard g(lock_);
        // Calls pushed by a block lie above those the test pushed. With A as the session's call, B
        // pushed by the test and C by a block, this gives C; after one pop it gives B, and a
        // further pop fails. get_OriginalCall answers A throughout.
        if (!pushed_.empty()) *out = ComPtr<Tel::ITCallInfo>(pushed_.back()).Detach();
        else *out = stack_.empty() ? nullptr : ComPtr<Tel::ITCallInfo>(stack_.back()->Info()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_OriginalCall(Tel::ITCallInfo** out) override
    {
        std::lock_guard g(lock_);
        *out = stack_.empty() ? nullptr : ComPtr<Tel::ITCallInfo>(stack_.front()->Info()).Detach();
        return Platform::S_OK;
    }
    HRESULT put_PushCall(Tel::ITCallInfo* call) override
    {
        if (!call) return Platform::E_POINTER;
        std::lock_guard g(lock_);
        // Any ITCallInfo is accepted and held, the same call more than once too; each push then
        // needs a pop of its own.
        pushed_.emplace_back(call);
        return Platform::S_OK;
    }
    HRESULT get_PopCall(Tel::ITCallInfo** out) override
    {
        std::lock_guard g(lock_);
        *out = nullptr;
        if (pushed_.empty()) return Platform::E_FAIL; // the session's own call stays
        *out = pushed_.back().Detach();
        // Detach on the line before has moved the reference to the caller, so the entry removed
        // here is already empty and releases nothing.
        pushed_.pop_back();
        return Platform::S_OK;
    }
    HRESULT get_TAPILineAccess(KELvo::ITAPILineAccess**) override { return Platform::E_NOTIMPL; }
    HRESULT get_TAPILineAccessEx(Tel::ITAddress*, KELvo::ITAPILineAccess** out) override
    {
        *out = ComPtr<KELvo::ITAPILineAccess>(line_.Get()).Detach();
        // The address is not looked at: one line access, made with the context and reached by the
        // test through Line, serves them all.
        return line_ ? Platform::S_OK : Platform::E_FAIL;
    }
    // The context's lines by name (SetTapiLine); a name it does not serve: E_INVALIDARG.
    void SetTapiLine(std::u16string name, ComPtr<Tel::ITAddress> address)
    {
        std::lock_guard g(lock_);
        lines_[std::move(name)] = std::move(address);
    }
    HRESULT get_TAPILine(const Bstr& name, Tel::ITAddress** out) override
    {
        *out = nullptr;
        std::lock_guard g(lock_);
        // Names are matched exactly, including case. A name set with a null address is found and
        // answers S_OK with null, unlike an unknown name.
        auto found = lines_.find(std::u16string(name.View()));
        if (found == lines_.end()) return Platform::E_INVALIDARG;
        *out = ComPtr<Tel::ITAddress>(found->second).Detach();
        return Platform::S_OK;
    }
    HRESULT get_LoggingSession(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsDigitsBufferEnabled(Platform::VARIANT_BOOL* out) override
    {
        *out = bufferEnabled_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT put_IsDigitsBufferEnabled(Platform::VARIANT_BOOL enabled) override
    {
        // VARIANT_TRUE (-1) alone switches the buffer on; a 1 counts as off. The flag is kept for
        // the test to read: TypeAhead, PushDigitIntoBuffer and OfferBuffered do the same whatever
        // its value.
        bufferEnabled_ = enabled == Platform::VARIANT_TRUE;
        return Platform::S_OK;
    }
    bool DigitsBufferEnabled() const { return bufferEnabled_; }
    // A telephony event of another kind than a call state (a digit generation's end).
    void ReportEvent(Tel::TAPI_EVENT type)
    {
        events_->Fire<Tel::ITTAPIEventNotification>(
            [&](Tel::ITTAPIEventNotification* sink) { return sink->Event(type, nullptr); });
    }
    HRESULT ClearDigitsBuffer() override
    {
        // The request is counted and buffer_ keeps its digits. A test of clearing therefore looks
        // at Cleared, not at Buffer.
        ++cleared_;
        return Platform::S_OK;
    }
    HRESULT SaveDigitsBuffer() override { return Platform::E_NOTIMPL; }
    // Pushed digits go to the front of the buffer, as the handler's buffer takes them.
    HRESULT PushDigitIntoBuffer(std::uint8_t digit) override
    {
        std::lock_guard g(lock_);
        // Pushing 1 and then 2 onto a buffer holding "3" gives "213", so a block that returns
        // several digits pushes the last one first. The push itself offers nothing to the sinks;
        // the digits wait for the next TypeAhead or Advise.
        buffer_.insert(buffer_.begin(), static_cast<char>(digit));
        return Platform::S_OK;
    }
    std::string Buffer()
    {
        std::lock_guard g(lock_);
        return buffer_;
    }
    // Keys the caller typed ahead, into the buffer: offered by the handler's rule now and
    // whenever a digit sink is advised.
    void TypeAhead(const std::string& keys)
    {
        {
            // This block ends before OfferBuffered, which takes the same lock for itself.
            std::lock_guard g(lock_);
            buffer_ += keys;
        }
        OfferBuffered();
    }
    // The oldest buffered digit goes to the first advised sink; one that does not take it
    // gets it put back at the end and is passed over for the rest of this delivery.
    void OfferBuffered()
    {
        // Works on a copy of the sink list, which also holds the sinks: one that unadvises itself
        // while taking a digit stays valid, and one advised meanwhile gets its own offer through
        // CTypeAheadPoint.
        std::vector<ComPtr<Platform::IUnknown>> sinks = digits_->Sinks();
        std::size_t next = 0;
        // With "12#" buffered and a first sink that takes 1 but not 2, the 2 goes behind the # and
        // the second sink is offered # first; if there is no second sink, "#2" stays. Each round
        // either uses up a digit or moves on a sink, which ends the loop as long as no new digits
        // come in.
        while (next < sinks.size()) {
            char key = 0;
            {
                // Held just to take the digit out. The sink is called without it, because a sink
                // may push digits back or read the buffer from within OnDigit.
                std::lock_guard g(lock_);
                if (buffer_.empty()) return;
                key = buffer_.front();
                buffer_.erase(buffer_.begin());
            }
            // Starts as false, so a sink that succeeds without writing its answer counts as not
            // having taken the digit.
            Platform::VARIANT_BOOL handled = Platform::VARIANT_FALSE;
            // The list is typed as IUnknown. The cast relies on the point having stored the very
            // interface it was created for, ITAPIDigitSink, which is why it is used on this
            // point's sinks alone.
            auto* sink = static_cast<KELvo::ITAPIDigitSink*>(static_cast<Platform::IUnknown*>(sinks[next].Get()));
            if (Platform::FAILED(sink->OnDigit(static_cast<std::uint8_t>(key), &handled)) ||
                handled != Platform::VARIANT_TRUE) {
                std::lock_guard g(lock_);
                buffer_.push_back(key);
                ++next;
            }
        }
    }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** out) override
    {
        // Only the digit point gets the type-ahead wrapper; the others come straight from the
        // base. A block that looks up the digit point and advises it may thus receive buffered
        // digits at once, while DigitSinks goes on counting in the real point.
        if (riid != KELvo::ITAPIDigitSink::iid) return ConnectionPointContainerImpl::FindConnectionPoint(riid, out);
        if (!out) return Platform::E_POINTER;
        *out = FakeTapiDetail::CTypeAheadPoint::Make(digits_, [this] { OfferBuffered(); }).Detach();
        return Platform::S_OK;
    }
    // A key the caller presses, given to each advised digit sink on the caller's thread.
    HRESULT Press(char key)
    {
        // The key bypasses the buffer: with no sink advised it is lost and the result is S_OK. A
        // sink's failure code becomes the result, the latest one if several fail. What a sink
        // writes into its second argument is not looked at.
        HRESULT result = Platform::S_OK;
        digits_->Fire<KELvo::ITAPIDigitSink>([&](KELvo::ITAPIDigitSink* sink) {
            Platform::VARIANT_BOOL more = Platform::VARIANT_TRUE;
            const HRESULT hr = sink->OnDigit(static_cast<std::uint8_t>(key), &more);
            if (Platform::FAILED(hr)) result = hr;
            return hr;
        });
        return result;
    }
    HRESULT GetNextDigit(std::uint8_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_DetectDigitsMode(std::int32_t* out) override
    {
        *out = detectMode_;
        return Platform::S_OK;
    }
    HRESULT put_DetectDigitsMode(std::int32_t mode) override
    {
        // Kept as given, with no effect on which keys are delivered. SetDetectDigitsMode writes
        // the same field, so DetectDigitsMode shows the latest value from either side.
        detectMode_ = mode;
        return Platform::S_OK;
    }
    void SetDetectDigitsMode(std::int32_t mode) { detectMode_ = mode; }
    std::int32_t DetectDigitsMode() const { return detectMode_; }
    HRESULT get_MediaStreamInputTerminal(Tel::ITTerminal**) override { return Platform::E_NOTIMPL; }
    HRESULT put_MediaStreamInputTerminal(Tel::ITTerminal*) override { return Platform::E_NOTIMPL; }
    HRESULT get_MediaStreamOutputTerminal(Tel::ITTerminal**) override { return Platform::E_NOTIMPL; }
    HRESULT put_MediaStreamOutputTerminal(Tel::ITTerminal*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionContext(Tel::ITCallInfo*, Platform::IDispatchEx**) override { return Platform::E_NOTIMPL; }
    // Play keeps the list and the finish event; the test ends the playback (FinishPlay),
    // as CancelPlaying does at once. PlayResult answers the next Play. A play without a
    // finish event has ended when Play returns: the test's hook, given the number of plays
    // so far, answers it.
    HRESULT Play(const Platform::Variant* files, KELvo::IEventObject* finish) override
    {
        std::function<HRESULT(std::size_t)> played;
        std::size_t count = 0;
        {
            std::lock_guard g(lock_);
            // The refusal serves one Play: the exchange puts S_OK back, so the next Play works
            // again. A refused Play is not recorded and does not raise PlayCount.
            if (playResult_ != Platform::S_OK) return std::exchange(playResult_, Platform::S_OK);
            plays_.push_back({files ? *files : Platform::Variant(), ComPtr<KELvo::IEventObject>(finish)});
            // The hook is copied under the lock and called after it is released, so it may use
            // PlayCount, PlayedFiles or PlayResult. It gets 1 for the first playback, since the
            // entry is already added, and the count includes plays that had a finish event.
            if (!finish) played = playedThrough_;
            count = plays_.size();
        }
        return played ? played(count) : Platform::S_OK;
    }
    void OnPlayedThrough(std::function<HRESULT(std::size_t)> played)
    {
        std::lock_guard g(lock_);
        playedThrough_ = std::move(played);
    }
    HRESULT CancelPlaying(Platform::VARIANT_BOOL) override
    {
        ++cancels_;
        // Ends the latest playback, finished or not. With no playback so far, 0 - 1 wraps to the
        // largest size_t, which the range check in FinishPlay turns into doing nothing; the cancel
        // is still counted.
        FinishPlay(PlayCount() - 1);
        return Platform::S_OK;
    }
    // How often a playback was cancelled.
    int CancelCount() const { return cancels_; }
    void PlayResult(HRESULT hr)
    {
        std::lock_guard g(lock_);
        playResult_ = hr;
    }
    std::size_t PlayCount()
    {
        std::lock_guard g(lock_);
        return plays_.size();
    }
    // What the n-th playback was given.
    Platform::Variant PlayedFiles(std::size_t n)
    {
        std::lock_guard g(lock_);
        return n < plays_.size() ? plays_[n].files : Platform::Variant();
    }
    // Fires the finish event of the n-th playback (again, if it was fired before: a late
    // completion).
    void FinishPlay(std::size_t n)
    {
        // The event is copied out and fired with the lock released, because whoever it wakes may
        // start the next playback right away. An index out of range, or a playback that had no
        // finish event, is ignored.
        ComPtr<KELvo::IEventObject> finish;
        {
            std::lock_guard g(lock_);
            if (n < plays_.size()) finish = plays_[n].finish;
        }
        if (finish) finish->Fire();
    }
    // Record keeps what it was given; with an audio destination set, the caller's audio is
    // written there before it returns: the PCM the test gave for it (SetRecordAudio) in
    // 20 ms pieces, after which the destination is closed, or else a tenth of a second of
    // silence, the destination left open. The test ends a recording (FinishRecording), as
    // CancelRecording does at once.
    struct Recording {
        std::u16string file;
        std::int32_t timeout = 0, format = 0;
        ComPtr<KELvo::IEventObject> finish;
    };
    HRESULT Record(const Bstr& file, std::int32_t timeout, std::int32_t format, KELvo::IEventObject* finish) override
    {
        ComPtr<KELvo::_IMmOutputFile> destination;
        {
            std::lock_guard g(lock_);
            // The entry is made before any audio is written, so a destination that looks at
            // Recordings from within WriteSample finds this one. Its finish event is not fired by
            // Record, even after all the audio was delivered.
            recordings_.push_back({std::u16string(file.View()), timeout, format, ComPtr<KELvo::IEventObject>(finish)});
            destination = audioDestination_;
        }
        if (destination) {
            // WAVEFORMATEX: PCM, 1 channel, 8000 Hz, 16000 bytes a second, align 2, 16 bits.
            std::uint8_t format16[18] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 0, 0};
            std::optional<std::vector<std::int16_t>> audio;
            {
                std::lock_guard g(lock_);
                // The audio is used once: the next recording gets silence unless SetRecordAudio is
                // called again. It is taken just when a destination is set, so a recording without
                // one leaves it waiting.
                audio = std::exchange(recordAudio_, std::nullopt);
            }
            // 160 samples of 2 bytes make 320 bytes a piece, the buffer size told to Initialize
            // below.
            constexpr std::size_t kPiece = 160; // 20 ms at 8000 Hz
            if (!audio) {
                // 1600 bytes at 16000 bytes a second are the tenth of a second. They go out in one
                // write, and the buffer size given to Initialize is the whole of it.
                std::vector<std::uint8_t> silence(1600, 0);
                destination->Initialize(format16, sizeof format16, static_cast<std::uint32_t>(silence.size()), file,
                                        format16, sizeof format16);
                destination->WriteSample(silence.data(), static_cast<std::uint32_t>(silence.size()));
                return Platform::S_OK;
            }
            destination->Initialize(format16, sizeof format16, kPiece * 2, file, format16, sizeof format16);
            // The last piece may be short: 400 samples go out as 160, 160 and 80, that is 320, 320
            // and 160 bytes. Audio set to an empty vector is not the same as none set: the
            // destination is then initialised and closed without a sample.
            for (std::size_t at = 0; at < audio->size(); at += kPiece) {
                const std::size_t n = std::min(kPiece, audio->size() - at);
                destination->WriteSample(reinterpret_cast<const std::uint8_t*>(audio->data() + at),
                                         static_cast<std::uint32_t>(n * 2));
            }
            destination->Close();
        }
        return Platform::S_OK;
    }
    // The caller's audio the next recording gives its destination: 16-bit PCM at 8000 Hz,
    // mono.
    void SetRecordAudio(std::vector<std::int16_t> pcm)
    {
        std::lock_guard g(lock_);
        recordAudio_ = std::move(pcm);
    }
    HRESULT CancelRecording() override
    {
        ++recordCancels_;
        std::size_t count = 0;
        {
            std::lock_guard g(lock_);
            // Read in a block of its own because FinishRecording locks again. With no recording so
            // far the cancel is counted and no event fires.
            count = recordings_.size();
        }
        if (count) FinishRecording(count - 1);
        return Platform::S_OK;
    }
    HRESULT SetAudioDestination(KELvo::_IMmOutputFile* destination) override
    {
        std::lock_guard g(lock_);
        // A null destination removes the one in place, and later recordings then write no audio.
        // The counter rises for that too, so a set followed by a reset shows as 2.
        audioDestination_ = ComPtr<KELvo::_IMmOutputFile>(destination);
        ++destinationsSet_;
        return Platform::S_OK;
    }
    std::vector<Recording> Recordings()
    {
        std::lock_guard g(lock_);
        return recordings_;
    }
    // Fires the finish event of the n-th recording.
    void FinishRecording(std::size_t n)
    {
        ComPtr<KELvo::IEventObject> finish;
        {
            std::lock_guard g(lock_);
            // The entry stays after its event has fired, so the indexes of later recordings do not
            // shift and the same one can be finished twice.
            if (n < recordings_.size()) finish = recordings_[n].finish;
        }
        if (finish) finish->Fire();
    }
    int RecordCancelCount() const { return recordCancels_; }
    int AudioDestinationsSet() const { return destinationsSet_; }
    // The audio destination last set (the context keeps it until another is set).
    ComPtr<KELvo::_IMmOutputFile> AudioDestination()
    {
        std::lock_guard g(lock_);
        return audioDestination_;
    }
    HRESULT get_CallSequenceNumber(Tel::ITCallInfo* call, std::int32_t* out) override
    {
        std::lock_guard g(lock_);
        // Looked up by the pointer CFakeCall::Info gives. A caller has to pass that same interface
        // pointer for the number to be found.
        auto found = sequence_.find(call);
        if (found == sequence_.end()) return Platform::E_NOTIMPL;
        *out = found->second;
        return Platform::S_OK;
    }
    HRESULT get_CallData(Tel::ITCallInfo*, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CallData(Tel::ITCallInfo*, const Bstr&) override { return Platform::E_NOTIMPL; }

private:
    // Guards the lists, maps, buffer and results of the context. It is not recursive and is
    // released before events are fired, sinks called or hooks run; keep that order in new methods,
    // since such code commonly calls back into the context.
    mutable std::mutex lock_;
    std::vector<ComPtr<CFakeCall>> stack_;
    std::vector<ComPtr<CFakeCall>> group_, onAddress_;
    // The keys here and in sequence_ are for comparing and hold no reference; the test keeps those
    // calls alive while it uses the context.
    std::map<Tel::ITCallInfo*, std::vector<ComPtr<CFakeCall>>> groupOf_;
    std::map<Tel::ITCallInfo*, std::int32_t> sequence_;
    std::map<std::u16string, ComPtr<Tel::ITAddress>> lines_;
    std::vector<ComPtr<Tel::ITCallInfo>> pushed_; // above the session's call
    struct Played {
        Platform::Variant files;
        ComPtr<KELvo::IEventObject> finish;
    };
    std::vector<Played> plays_;
    HRESULT playResult_ = Platform::S_OK;
    std::function<HRESULT(std::size_t)> playedThrough_;
    std::atomic<bool> hubless_{false};
    // These four point to connection points owned by the container base. The constructor sets them
    // before anyone can advise, and they do not change afterwards.
    Platform::ConnectionPoint* events_;
    Platform::ConnectionPoint* hubEvents_;
    Platform::ConnectionPoint* digits_;
    Platform::ConnectionPoint* sessionState_;
    std::atomic<int> cleared_{0}, cancels_{0}, recordCancels_{0}, destinationsSet_{0};
    std::vector<Recording> recordings_;
    std::optional<std::vector<std::int16_t>> recordAudio_;
    ComPtr<KELvo::_IMmOutputFile> audioDestination_;
    std::string buffer_;
    std::atomic<std::int32_t> detectMode_{0};
    std::atomic<bool> bufferEnabled_{true};
    // Made with each context, so a block can dial without any set-up; calls it should get are then
    // queued through Line().
    ComPtr<CFakeLineAccess> line_ = CFakeLineAccess::Make();
};

inline HRESULT CFakeCall::Request(const std::string& name, const std::string& argument)
{
    // Recorded before the reaction is looked up, so a refused request shows in Requests as well.
    // The argument is joined for the record alone: the lookup below uses the bare name.
    Record(argument.empty() ? name : name + " " + argument);
    // Starts as success with nothing to report, which is the answer for a name without a reaction.
    // It is copied out of the map so that it can be used after the lock is released.
    Reaction reaction;
    {
        std::lock_guard g(lock_);
        auto found = reactions_.find(name);
        if (found != reactions_.end()) reaction = found->second;
        // Changes the state with no event, so the caller gets its result and finds the call
        // already elsewhere, as when the other party hung up first.
        if (reaction.stateBeforeAnswer) state_ = *reaction.stateBeforeAnswer;
    }
    // Runs without lock_, because Report calls SetState, which takes it. The sinks hear each state
    // before the request returns: after OnRequest("Answer", S_OK, {CS_CONNECTED}) the connected
    // event arrives while Answer is still running. States are reported even when the result is a
    // failure.
    for (Tel::CALL_STATE state : reaction.reported)
        if (context_) context_->Report(this, state);
    return reaction.result;
}

} // namespace Testing
