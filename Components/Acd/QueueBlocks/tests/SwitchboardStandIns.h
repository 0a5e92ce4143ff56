// Virtual PBX objects for the call monitor's and the queue entry block's cases: lines of a
// kind and name that take subscribers to their private events (which the case fires), call
// hubs whose calls the case sets, and calls whose state, identifiers, party and data the
// case sets and the blocks write. Every other operation answers E_NOTIMPL.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Testing/FakeTapiContext.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Acd::Blocks::Tests {

using Platform::HRESULT;

// A line with a fixed name and kind. Its connection points live in a separate object, `points_`,
// which QueryMore hands out; the line itself does not implement the container.
class CSbLine final : public Platform::ComObject<CSbLine, Platform::DispatchImpl<ISwitchboardPrivateLine>,
                                                 Platform::Via<ISwitchboardLine, ISwitchboardPrivateLine>,
                                                 Platform::Via<Platform::IDispatch, ISwitchboardPrivateLine>> {
    // Has a reference count of its own, so a client that keeps the container does not keep the
    // line, and a query on the container does not lead back to the line.
    class Points final : public Platform::ComObject<Points, Platform::ConnectionPointContainerImpl> {
    public:
        Points() { point = &AddConnectionPoint(ISwitchboardLinePrivateEventNotification::iid); }
        // Not owned: it points at the connection point the container made in the constructor, and
        // is good for as long as the container lives.
        Platform::ConnectionPoint* point = nullptr;
    };

public:
    CSbLine(std::u16string name, SwitchboardLineKind kind) : name_(std::move(name)), kind_(kind) {}
    // A client may still hold the container when the line goes, so the subscribers are let go here
    // explicitly and not left to the container's own end.
    ~CSbLine() override { points_->point->UnadviseAll(); }
    // Lets a case see whether a block has subscribed yet, or has let go again.
    std::size_t Subscribers() const { return points_->point->Sinks().size(); }
    // Calls f with the subscribers' interface on the caller's thread. It changes no state by
    // itself: a case sets the call's state first and then fires, as HangUp in
    // QueueScenarioTest.cpp does with OnCallStateChanged followed by OnCallDeleted.
    template <class F>
    void Fire(F&& f)
    {
        points_->point->Fire<ISwitchboardLinePrivateEventNotification>(f);
    }
    // The comma expression assigns the result and then yields S_OK; the other short getters here
    // work the same way.
    HRESULT get_Name(Platform::Bstr* out) override { return *out = Platform::Bstr(name_), Platform::S_OK; }
    HRESULT get_Kind(SwitchboardLineKind* out) override { return *out = kind_, Platform::S_OK; }
    // From here on the out parameters are left unwritten, so a caller must look at the result
    // before it uses them.
    HRESULT get_Guid(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parent(IVirtualPBX**) override { return Platform::E_NOTIMPL; }
    HRESULT get_DialableAddress(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(SwitchboardLineState*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RingMode(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsBusy(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_DoNotDisturb(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DoNotDisturb(::Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_MessageWaiting(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_MessageWaiting(::Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Calls(ISwitchboardCalls**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateCalls(IEnumSwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT FindCallByGuid(const ::Platform::Bstr&, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT PlaceCall2(const ::Platform::Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CreatePlaceCallParams(ISwitchboardPlaceCallParameters**) override { return Platform::E_NOTIMPL; }
    HRESULT PickupCallFromAddress(const ::Platform::Bstr&, const ::Platform::Bstr&, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT PickupCallFromGroup(const ::Platform::Bstr&, const ::Platform::Bstr&, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT TakeCall(ISwitchboardCall*, const ::Platform::Bstr&, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT UnparkCall(const ::Platform::Bstr&, const ::Platform::Bstr&, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT PlaceSpyCall(ISwitchboardCallHub*, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateForwardInfo(ISwitchboardForwardInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_ForwardInfo(ISwitchboardForwardInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT put_ForwardInfo(ISwitchboardForwardInfo*) override { return Platform::E_NOTIMPL; }
    HRESULT SetDefaultMediaDetection(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Phone(ISwitchboardPhone**) override { return Platform::E_NOTIMPL; }
    HRESULT CheckAddress(const ::Platform::Bstr&, ::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SD(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }

protected:
    // Asks `points_` for the container, which adds the reference the caller must release. For
    // other ids the pointer is cleared before the refusal, so no stale value is left behind.
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        if (iid == Platform::IID_IConnectionPointContainer) return points_->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    std::u16string name_;
    SwitchboardLineKind kind_;
    // Made with the line, so subscribing works from the start and neither Fire nor the destructor
    // needs a null check.
    Platform::ComPtr<Points> points_ = Points::Make();
};

// Has no operation for joining or leaving: a case edits `calls` itself and sets each call's `hub`
// to match, as CallerAndLeg does for the caller and the leg.
class CSbHub final : public Platform::ComObject<CSbHub, Platform::DispatchImpl<ISwitchboardCallHub>,
                                                Platform::Via<Platform::IDispatch, ISwitchboardCallHub>> {
public:
    // Not held: the calls hold their hub.
    std::vector<ISwitchboardCall*> calls;
    HRESULT get_Calls(ISwitchboardCalls** out) override
    {
        // Turns the plain pointers into counted ones, so the collection keeps its calls alive and
        // later changes to `calls` do not show in it. The pointers must still be good at this
        // moment: a case takes a call out of the list before it lets the call go.
        std::vector<Platform::ComPtr<ISwitchboardCall>> held(calls.begin(), calls.end());
        *out = Platform::ComPtr<ISwitchboardCalls>(Testing::CFakeSwitchboardCalls::Make(held).Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Guid(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ID(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Duration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateCalls(IEnumSwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Data(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Data(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(SwitchboardCallHubState*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IdleGuard(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
};

// The public fields are the case's controls. A block may read them from another thread, and only
// `state` and the data are protected for that; the others should be set before the block runs or
// changed when it no longer reads them.
class CSbCall final : public Platform::ComObject<CSbCall, Platform::DispatchImpl<ISwitchboardCall>,
                                                 Platform::Via<Platform::IDispatch, ISwitchboardCall>> {
public:
    // The parameters bear the members' names: inside the parentheses the parameter is meant, so
    // each one is moved into its member.
    CSbCall(Platform::ComPtr<CSbLine> line, std::u16string guid, CCR_STATE state)
        : line(std::move(line)), guid(std::move(guid)), state(state)
    {
    }
    // Counted, so a line made in place, as in CSbCall::Make(CSbLine::Make(...), ...), lives as
    // long as its call.
    Platform::ComPtr<CSbLine> line;
    std::u16string guid;
    // Atomic because a case changes it, for instance on a hang-up, while a block on another thread
    // may be reading it.
    std::atomic<CCR_STATE> state;
    // Unset and empty are different: unset makes the getter fail with E_FAIL, while an empty
    // string that was set is returned with S_OK.
    std::optional<std::u16string> partyId, partyName;
    // The counted half of the link. The hub's pointers back are plain, since counted ones both
    // ways would form a cycle and keep hub and calls alive for good.
    Platform::ComPtr<CSbHub> hub;
    // Returns a copy made under the lock, so the case can look at it while a block writes new
    // data.
    std::u16string Data()
    {
        std::lock_guard g(lock_);
        return data_;
    }
    // The case's way to put data on the call before a block reads it; takes the same lock as
    // put_Data.
    void SetData(std::u16string d)
    {
        std::lock_guard g(lock_);
        data_ = std::move(d);
    }

    HRESULT get_Guid(Platform::Bstr* out) override { return *out = Platform::Bstr(guid), Platform::S_OK; }
    HRESULT get_Parent(ISwitchboardLine** out) override
    {
        *out = Platform::ComPtr<ISwitchboardLine>(line.Get()).Detach();
        return Platform::S_OK;
    }
    // Ignores the party type: with partyId "5551234" each kind of party is reported under that
    // number.
    HRESULT get_PartyID(SwitchboardPartyType, Platform::Bstr* out) override
    {
        if (!partyId) return Platform::E_FAIL;
        return *out = Platform::Bstr(*partyId), Platform::S_OK;
    }
    // Set apart from the id, so a case can have a party with a number and no name: get_PartyID
    // then succeeds while this fails.
    HRESULT get_PartyIDName(SwitchboardPartyType, Platform::Bstr* out) override
    {
        if (!partyName) return Platform::E_FAIL;
        return *out = Platform::Bstr(*partyName), Platform::S_OK;
    }
    HRESULT get_State(CCR_STATE* out) override { return *out = state.load(), Platform::S_OK; }
    // A call without a hub answers S_OK with a null pointer, so the caller has to test the pointer
    // as well as the result.
    HRESULT get_CallHub(ISwitchboardCallHub** out) override
    {
        *out = Platform::ComPtr<ISwitchboardCallHub>(hub.Get()).Detach();
        return Platform::S_OK;
    }
    // The string is built while the lock is held, so a write at the same time cannot give a mix of
    // old and new text.
    HRESULT get_Data(Platform::Bstr* out) override
    {
        std::lock_guard g(lock_);
        return *out = Platform::Bstr(data_), Platform::S_OK;
    }
    // Replaces the whole text and does not append, so a block that wants to keep what is there
    // must read it first and write both back.
    HRESULT put_Data(const Platform::Bstr& d) override
    {
        std::lock_guard g(lock_);
        data_ = std::u16string(d.View());
        return Platform::S_OK;
    }
    // The rest of the call's interface is refused, again without writing the out parameters.
    HRESULT get_CreatorGuid(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Comment(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Duration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RelatedCall(ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CountryCode(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Origin(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsMute(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT Mute(::Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Treatment(SwitchboardCallTreatment*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Treatment(SwitchboardCallTreatment) override { return Platform::E_NOTIMPL; }
    HRESULT get_AppSpecific(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_AppSpecific(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(::Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Operations(std::int32_t*) override { return Platform::E_NOTIMPL; }
    // Call control is not simulated here. The cases see it on the fake call of the session, whose
    // Requests() list entries such as "Answer" or "Disconnect 0"; a block that used this object
    // for it would get E_NOTIMPL.
    HRESULT Disconnect(::KELvo::CCR_DISCONNECT) override { return Platform::E_NOTIMPL; }
    HRESULT Accept() override { return Platform::E_NOTIMPL; }
    HRESULT Answer() override { return Platform::E_NOTIMPL; }
    HRESULT Hold(CCR_ONHOLD) override { return Platform::E_NOTIMPL; }
    HRESULT Unhold() override { return Platform::E_NOTIMPL; }
    HRESULT BlindTransfer(const ::Platform::Bstr&, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT NoHoldConference2(const ::Platform::Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CompleteTransfer(ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    HRESULT CompleteConference(ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    HRESULT Park(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT Secure() override { return Platform::E_NOTIMPL; }
    HRESULT MonitorMedia(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_MediaType(SwitchboardMediaType*) override { return Platform::E_NOTIMPL; }
    HRESULT put_MediaType(SwitchboardMediaType) override { return Platform::E_NOTIMPL; }
    HRESULT MonitorDigits(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT GenerateDigits(std::int32_t, const ::Platform::Bstr&, std::int32_t, std::int32_t, ::KELvo::SGN_MODE) override { return Platform::E_NOTIMPL; }
    HRESULT GenerateStandardTone(std::int32_t, ::KELvo::SGN_STDTONE, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateDResourceClasses(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT SelectResource(const ::Platform::Bstr&, std::int32_t, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT UnselectResource(::Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsMediaEnabled(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT _ScheduleCallToDisconnectOnIdle(const ::Platform::Bstr&, ISwitchboardCall*) override { return Platform::E_NOTIMPL; }
    HRESULT _GetCallToDisconnectOnIdle(const ::Platform::Bstr&, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CreatePlaceCallParams(ISwitchboardPlaceCallParameters**) override { return Platform::E_NOTIMPL; }
    // Refused too, so a block can reach the hub only through the object from get_CallHub and
    // cannot match calls by a hub number.
    HRESULT get_CallHubID(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT SetupTransfer2(const ::Platform::Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT SetupConference2(const ::Platform::Bstr&, ISwitchboardPlaceCallParameters*, ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    HRESULT CampOn(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Intrude(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Callback(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IdleGuard(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

private:
    // Guards `data_` alone. It is not recursive, so a method that holds it must not call Data,
    // SetData, get_Data or put_Data.
    std::mutex lock_;
    // Private, unlike the other fields, so that each access goes through a method that takes the
    // lock; empty until the case or a block writes it.
    std::u16string data_;
};

} // namespace KELvo::Acd::Blocks::Tests
