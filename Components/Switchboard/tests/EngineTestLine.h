// A line for the engine's tests: it answers the private line interface, records what the
// engine asks of it (attach, start, abandon-start, stop) in one journal shared by the lines
// of a test, and can be told to fail its start, to take outgoing calls, and its kind.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Engine/LineInternal.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

// "attach A", "start A", "abandon A", "stop A", "locator A 0x100" (an event the engine passed
// on) in the order they happened.
class LineJournal {
public:
    // Entries take their place in the order in which callers get the lock, so calls from several
    // lines or threads form one sequence.
    void Add(std::string entry);
    std::vector<std::string> Entries() const;
    // Lets a test drop the entries of its setup and then compare just what the next step adds.
    void Clear();

private:
    // Mutable because Entries is const and still has to lock.
    mutable std::mutex lock_;
    std::vector<std::string> entries_;
};

// QueryInterface for the public, private and dispatch interfaces is routed through
// ISwitchboardLineInternal. IDispatch needs that explicit route because IWorkingObjectPool comes
// with a dispatch implementation too. The methods fall into three groups: those that record or
// answer from the fields, those with a constant answer, and those that return E_NOTIMPL.
class CTestLine final
    : public Platform::ComObject<CTestLine, Platform::DispatchImpl<KELvo::ISwitchboardLineInternal>,
                                 Platform::Via<KELvo::ISwitchboardPrivateLine, KELvo::ISwitchboardLineInternal>,
                                 Platform::Via<KELvo::ISwitchboardLine, KELvo::ISwitchboardLineInternal>,
                                 Platform::Via<Platform::IDispatch, KELvo::ISwitchboardLineInternal>,
                                 Platform::DispatchImpl<KELvo::IWorkingObjectPool>, KELvo::ISwitchboardLineLock,
                                 KELvo::ILmNotificationEvent> {
public:
    // The journal must not be null, since the recording methods use it unchecked. Passing the same
    // journal to lines A and B puts "start A" and "start B" into one list, which shows the order
    // across lines.
    CTestLine(std::u16string name, std::u16string guid, std::shared_ptr<LineJournal> journal,
              KELvo::SwitchboardLineKind kind = KELvo::SwitchboardLineKind_Virtual);

    // Test controls.
    void FailStart(Platform::HRESULT hr) { startFailure_ = hr; }
    // Sets the whole answer of CanTakeOutgoingCallNow; neither the state, the kind nor the calls
    // on the line affect it.
    void SetCanTakeOutgoingCall(bool can) { canTake_ = can; }
    // Takes effect at once for get_Name and for later journal entries: a line started as A and
    // renamed to B logs "start A", then "stop B". The guid stays the same.
    void Rename(std::u16string name) { name_ = std::move(name); }
    // The line takes over the reference passed in and holds it until RemoveCall or its own end.
    void AddCall(Platform::ComPtr<KELvo::ISwitchboardCall> call);
    void RemoveCall(KELvo::ISwitchboardCall* call);
    // Lends the pointer without adding a reference, unlike get_Parent; it is null until
    // AttachEngine has run.
    KELvo::CVirtualPBX* Engine() const { return engine_; }

    // ISwitchboardLine
    Platform::HRESULT get_Name(Platform::Bstr* pVal) override;
    Platform::HRESULT get_Guid(Platform::Bstr* pVal) override;
    Platform::HRESULT get_Parent(KELvo::IVirtualPBX** pVal) override;
    Platform::HRESULT get_DialableAddress(Platform::Bstr* pVal) override;
    Platform::HRESULT get_Kind(KELvo::SwitchboardLineKind* pVal) override;
    // Reports the line in order even before Start or after a failed one, so a start failure shows
    // only in the result of Start.
    Platform::HRESULT get_State(KELvo::SwitchboardLineState* pVal) override;
    Platform::HRESULT get_RingMode(std::int32_t* pVal) override;
    Platform::HRESULT get_IsBusy(Platform::VARIANT_BOOL* pVal) override;
    Platform::HRESULT get_DoNotDisturb(Platform::VARIANT_BOOL* pVal) override;
    // ISwitchboardPrivateLine: not used by these tests.
    Platform::HRESULT put_DoNotDisturb(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    // Like the other methods here that return E_NOTIMPL, this leaves its output argument
    // untouched, so a caller can't read a result from it.
    Platform::HRESULT get_MessageWaiting(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_MessageWaiting(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    // The collection isn't offered; calls added by the test are reached through EnumerateCalls.
    Platform::HRESULT get_Calls(KELvo::ISwitchboardCalls**) override { return Platform::E_NOTIMPL; }
    // The calls the test put on the line.
    Platform::HRESULT EnumerateCalls(KELvo::IEnumSwitchboardCall** pVal) override;
    Platform::HRESULT FindCallByGuid(const Platform::Bstr&, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT PlaceCall2(const Platform::Bstr&, KELvo::ISwitchboardPlaceCallParameters*,
                                 KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CreatePlaceCallParams(KELvo::ISwitchboardPlaceCallParameters**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT PickupCallFromAddress(const Platform::Bstr&, const Platform::Bstr&, KELvo::ISwitchboardCall**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT PickupCallFromGroup(const Platform::Bstr&, const Platform::Bstr&, KELvo::ISwitchboardCall**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT TakeCall(KELvo::ISwitchboardCall*, const Platform::Bstr&, KELvo::ISwitchboardCall**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT UnparkCall(const Platform::Bstr&, const Platform::Bstr&, KELvo::ISwitchboardCall**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT PlaceSpyCall(KELvo::ISwitchboardCallHub*, KELvo::ISwitchboardCall**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CreateForwardInfo(KELvo::ISwitchboardForwardInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_ForwardInfo(KELvo::ISwitchboardForwardInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_ForwardInfo(KELvo::ISwitchboardForwardInfo*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT SetDefaultMediaDetection(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Phone(KELvo::ISwitchboardPhone**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CheckAddress(const Platform::Bstr&, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_SD(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    // ISwitchboardLineInternal
    Platform::HRESULT AttachEngine(KELvo::CVirtualPBX* engine) override;
    // Does nothing but log, as does Stop; the words "abandon" and "stop" in the journal tell a
    // test which of the two the engine chose.
    Platform::HRESULT AbandonStart() override;
    Platform::HRESULT Start() override;
    Platform::HRESULT Stop() override;
    Platform::HRESULT OfferCall(Platform::IUnknown*, Platform::IUnknown*, const KELvo::SwitchboardCallInfo*,
                                const Platform::Bstr&, KELvo::ISwitchboardCall**) override
    {
        return Platform::E_NOTIMPL;
    }
    // Holds for any kind given to the constructor, the default virtual one included.
    bool CountsAsInternal() override { return false; }
    bool CanTakeOutgoingCallNow() override { return canTake_; }
    // IWorkingObjectPool
    Platform::HRESULT Get(Platform::IUnknown** ret) override;
    // Answers as QueryInterface does: an interface the line lacks gives its error, and a
    // successful result carries a reference for the caller to release.
    Platform::HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }
    // ISwitchboardLineLock: the line itself is its lock object.
    Platform::HRESULT GetLock(Platform::IUnknown** ppLock) override;
    // ILmNotificationEvent
    Platform::HRESULT OnLmEvent(KELvo::LM_EVENT event, KELvo::ILmUserInfo*, KELvo::ILmLineInfo*,
                                const Platform::Bstr&) override;

private:
    std::u16string name_;
    std::u16string guid_;
    std::shared_ptr<LineJournal> journal_;
    // Used only as the answer of get_Kind; it switches no other behaviour of the line.
    KELvo::SwitchboardLineKind kind_;
    // Returned by each Start, not just the next one, until FailStart sets another value;
    // FailStart(S_OK) lets the line start again.
    Platform::HRESULT startFailure_ = Platform::S_OK;
    bool canTake_ = false;
    // Not reference counted: the line doesn't keep its engine alive, and Stop and AbandonStart
    // leave the pointer as it is.
    KELvo::CVirtualPBX* engine_ = nullptr;
    // Guards calls_ alone; the name, the engine pointer and the test controls are read and written
    // without it.
    std::mutex callsLock_;
    std::vector<Platform::ComPtr<KELvo::ISwitchboardCall>> calls_;
};

} // namespace Testing
