// What calls, call hubs and lines of the engine ask of one another, beyond the client
// interfaces: the call's and the hub's private interfaces (answered only by the engine's
// own objects) and the hooks a line offers the calls it owns.
//
// These operations run inside the engine and report failures as ComError exceptions.
//
// Lock order (re-entrant locks throughout): a hub's event lock, then a call's call lock,
// then the hub lock of the call, then its data lock; a call hub's lock comes before a
// call's call lock whenever both are taken by the hub's own steps.
#pragma once
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Switchboard/Engine/LineInternal.h"
#include "Components/Switchboard/Engine/QueuedConnectionPoint.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace KELvo {

class CVirtualPBX;
class CLineCounterSlot;
struct ISwitchboardCallHubInternal;

// The 13 reasons of a disconnected call: a greater one is taken as the last.
inline constexpr std::int32_t kLastDisconnectReason = 12;

// A call, as lines, hubs and other calls of the engine drive it.
struct ISwitchboardCallInternal : ISwitchboardCall {
    static constexpr Platform::GUID iid = IID_ISwitchboardCallInternal;

    // The one other member of the hub that is no spy call, with its idle guard; both null
    // when there is none or more than one.
    virtual void GetPeer(ComPtr<ISwitchboardCallInternal>* peer, ComPtr<IUnknown>* peerGuard) = 0;
    virtual void GetThisID(Platform::Bstr* id, Platform::Bstr* name) = 0;
    virtual void GetCallHub(ComPtr<ISwitchboardCallHubInternal>* hub, ComPtr<IUnknown>* hubGuard) = 0;
    virtual void GetRelatedCall(ComPtr<ISwitchboardCall>* call, ComPtr<IUnknown>* guard) = 0;
    virtual bool IsExternal() = 0;
    virtual bool IsVirtual() = 0;
    virtual bool IsInternal() = 0;
    virtual bool PeerIsVirtual() = 0;
    virtual bool IsOnConferenceAssistantLine() = 0;
    virtual bool IsSpy() = 0;

    // Joins the hub (nothing when the call has ended or lost its far end). A hub that is
    // not the engine's own fails with E_INVALIDARG.
    virtual void JoinHub(ISwitchboardCallHub* hub, std::int32_t hubId, IUnknown* hubGuard) = 0;
    // Leaves the current hub and joins the new one (may be null); E_UNEXPECTED once ended.
    virtual void MoveToCallHub(ISwitchboardCallHubInternal* hub, std::int32_t hubId, IUnknown* hubGuard,
                               bool keepHub) = 0;

    // Steps posted to the parent line's queue; each checks its condition when it runs.
    virtual void PostSetState(CCR_STATE state) = 0;
    virtual void PostProceeding() = 0;
    virtual void PostRingback() = 0;
    virtual void PostConnected(bool held) = 0;
    virtual void PostRemoteHold() = 0;
    virtual void PostRemoteUnhold() = 0;
    virtual void PostPeerDisconnected(std::int32_t reason) = 0;
    // Posts: the hub's ringback for this call, when it still is in progress or connected.
    virtual void PostStartRingback() = 0;
    // While a transfer step hands this call over (its peer has left the hub and the
    // destination is being offered the call), the proceeding the destination's offer gives
    // it is set in the calling thread instead of queued, when the call is connected: the
    // hub never shows it connected to nobody, even while its line's queue lags behind.
    virtual void SetHandOver(bool inProgress) = 0;

    // The end of the call, in the calling thread: final state IDLE or IDLE_TRANSFER.
    virtual void Terminate(std::int32_t reason, bool notifyPeer, CCR_STATE finalState) = 0;
    virtual void SetConnectedID(const Platform::Bstr& id, const Platform::Bstr& name) = 0;
    // A new reference to the call's resource group; null when it has none or has ended.
    virtual ComPtr<IResourceGroup> GetResourceGroup() = 0;

    // The transfer primitive: the call leaves its hub for a hub of its own and the
    // destination line creates a new call (origin: this call's external bit and the
    // reason's low bits) in the old hub. Without wait it returns once the step is posted
    // and the out values stay empty; with wait it returns when the step has run, and fails
    // with E_UNEXPECTED when the line stopped and dropped the step.
    virtual void TransferTo(IUnknown* lineLock, ISwitchboardLineInternal* line, const Platform::Bstr& resolvedAddress,
                            const Platform::Bstr& dialledAddress, const Platform::Bstr& creator,
                            std::int32_t disconnectReason, std::int32_t originReason, bool wait,
                            std::uint32_t* parkNumber, ComPtr<ISwitchboardCall>* newCall) = 0;

protected:
    ~ISwitchboardCallInternal() = default;
};

// A call hub, as its calls and the engine drive it.
struct ISwitchboardCallHubInternal : ISwitchboardCallHub {
    static constexpr Platform::GUID iid = IID_ISwitchboardCallHubInternal;

    virtual ComPtr<ISwitchHub> GetSwitchHub() = 0;
    // Room for n more talking members.
    virtual bool CanAddParties(std::uint32_t n) = 0;
    // The join step: E_INVALIDARG for a member, E_UNEXPECTED (the call disconnected as
    // failed) for an idle hub, SWITCHBOARD_E_CONFERENCE_FULL when no room is left.
    virtual void AddCall(ISwitchboardCallInternal* call, bool muted, bool held) = 0;
    // The leave step; a non-member is ignored. Without keepHub the emptied hub goes idle.
    virtual void RemoveCall(ISwitchboardCallInternal* call, bool keepHub) = 0;
    // The only member, when there is exactly one; else null.
    virtual ComPtr<ISwitchboardCallInternal> GetSingleCall() = 0;
    virtual void FindPeer(ISwitchboardCallInternal* call, ComPtr<ISwitchboardCallInternal>* peer,
                          ComPtr<IUnknown>* peerGuard) = 0;
    virtual std::uint32_t GetCallCount() = 0;
    virtual void ReportCallState(ISwitchboardCallInternal* call, CCR_STATE state) = 0;
    // The media steps of a member: its flags here, its place in the switch hub and at the
    // special lines in HubMedia.
    virtual void SetCallMuted(ISwitchboardCallInternal* call, bool muted) = 0;
    virtual void HoldCall(ISwitchboardCallInternal* call) = 0;
    virtual void UnholdCall(ISwitchboardCallInternal* call) = 0;
    // The member hears the error tone (error) or the disconnection tone until it leaves;
    // E_UNEXPECTED when a member hears one already.
    virtual void StartTone(ISwitchboardCallInternal* call, bool error) = 0;
    virtual void StartRingback(ISwitchboardCallInternal* call) = 0;
    virtual void EndRingback() = 0;
    virtual bool IsRingbackCall(ISwitchboardCallInternal* call) = 0;
    virtual void LockEvents() = 0;
    virtual void UnlockEvents() = 0;
    // Goes idle when it has no member.
    virtual void IdleIfEmpty() = 0;

protected:
    ~ISwitchboardCallHubInternal() = default;
};

// What a call asks of the line that owns it. The line base implements it; the defaults are
// the line base's answers, which the line classes override where they differ.
class ICallParentLine {
public:
    virtual ~ICallParentLine() = default;
    // The line object itself.
    virtual ISwitchboardLineInternal* LineObject() = 0;
    virtual SwitchboardLineKind CallLineKind() = 0;
    // Runs the step on the line's serial work queue; a stopped line drops it.
    virtual void PostCallStep(std::unique_ptr<CTask> step) = 0;
    // The source of the call events (OnCallStateChanged and the others).
    virtual CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>& PrivateEventSource() = 0;
    // The line's slot of the shared line counters.
    virtual CLineCounterSlot& CounterSlot() = 0;
    // The call leaves the line: OnCallDeleted (holding the guard) and update line state.
    virtual void RemoveCall(ISwitchboardCallInternal* call, IUnknown* idleGuard, CCR_STATE finalState) = 0;

    virtual void UpdateLineState() {}
    virtual void CallEnding(ISwitchboardCallInternal*) {}
    // The call is about to show itself ringing: whatever must find it ringing (the pickup
    // group) takes it now, before its state says so. Called under the call's lock.
    virtual void CallRinging(ISwitchboardCallInternal*) {}
    virtual void CallAccepted(ISwitchboardCallInternal*) {}
    virtual void CallAnswer(ISwitchboardCallInternal*) {}
    virtual void CallHold(ISwitchboardCallInternal*) {}
    virtual void CallUnhold(ISwitchboardCallInternal*) {}
    virtual void CallRingback(ISwitchboardCallInternal*) {}
    virtual void CallConnected(ISwitchboardCallInternal*) {}
    virtual void CallRemoteHold(ISwitchboardCallInternal*) {}
    virtual void CallRemoteUnhold(ISwitchboardCallInternal*) {}
    virtual void CallPeerDisconnected(ISwitchboardCallInternal*, std::int32_t /*reason*/) {}
    virtual void ConnectedIdChanging(ISwitchboardCallInternal*) {}
    virtual bool CanAnswer(ISwitchboardCallInternal*) { return true; }
    virtual bool CanHold(ISwitchboardCallInternal*) { return true; }
    virtual bool CanUnhold(ISwitchboardCallInternal*) { return true; }
    // Another member of the hub of the line's call started dial tone or stutter dial tone.
    // Called with no lock of a call or a hub held: the line may take its own lock.
    virtual void HubDialToneStarted(ISwitchboardCallInternal* /*call*/) {}
    // The provider that makes the resource groups of the line's calls; null when the calls
    // go without media. Raises when the line's provider gives none.
    virtual ComPtr<IResourceProvider> CallResourceProvider() { return nullptr; }
    // Translates a destination for a call of the line as the line's own placing does: the
    // address to dial, the chosen line's lock object and the chosen line.
    virtual Platform::HRESULT TranslateForCall(const Platform::Bstr& /*destination*/, std::int32_t /*flags*/,
                                               Platform::Bstr* /*address*/, ComPtr<IUnknown>* /*lock*/,
                                               ComPtr<ISwitchboardLineInternal>* /*line*/)
    {
        return Platform::E_NOTIMPL;
    }

};

// What a line hands a call it creates. The call copies what it keeps.
struct CallCreation {
    CVirtualPBX* engine = nullptr;          // may be null in tests of the call alone
    ICallParentLine* line = nullptr;        // the parent line; the call holds its LineObject
    Platform::Bstr guid;                    // registry form, upper case
    ISwitchboardCallHub* hub = nullptr;     // may be null
    std::int32_t hubId = 0;
    const SwitchboardCallInfo* info = nullptr; // required
};


// Builds and initialises a call (its idle guard, counters, external-call timer and the
// self-reference that keeps it alive until it ends). It has not joined the hub yet: the
// line raises OnCallCreated and then calls JoinCallHub with the same hub.
ComPtr<ISwitchboardCallInternal> CreateSwitchboardCall(const CallCreation& creation);

// The calls of a line or a hub, in order.
using CallList = std::list<ComPtr<ISwitchboardCall>>;

} // namespace KELvo
