// The call object: one party's leg of a call on one line of the virtual PBX. Its line
// creates it and owns it for its whole life; it is a member of at most one call hub at a
// time. Clients drive it through ISwitchboardCall; the line's state machines and the hub
// through ISwitchboardCallInternal. Every state-changing client operation only checks and
// posts: the step runs later on the parent line's serial queue and checks again.
//
// Locks, always in this order: the hub's event lock (taken by the disconnect step), the
// call lock (state, held flag, operations, treatment), the media's slot and selection locks
// (CallMedia.h), the hub lock (hub fields), the data lock (AppSpecific, Data, connected
// identity, disconnect-on-idle list); the idle guard
// field has a lock of its own that is taken alone, so that a hub can read its members'
// guards without reaching their call locks. A hub never takes a call's call lock: the
// state is read without a lock, and the hub's own steps are called with no call lock held,
// except SetState's ReportCallState (call lock, then hub lock).
#pragma once
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Switchboard/Engine/ExternalLock.h"
#include "Components/Switchboard/Engine/QueuedConnectionPoint.h"
#include "Components/Switchboard/Engine/IdleGuard.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace KELvo {

class CCallMedia;

class CSwitchboardCall final
    : public Platform::ComObject<CSwitchboardCall, Platform::DispatchImpl<ISwitchboardCallInternal>,
                                 Platform::Via<ISwitchboardCall, ISwitchboardCallInternal>,
                                 Platform::Via<Platform::IDispatch, ISwitchboardCallInternal>,
                                 Platform::ISupportErrorInfo, Platform::IConnectionPointContainer>,
      public IIdleCallback {
public:
    static constexpr bool aggregatable = false;

    CSwitchboardCall();
    ~CSwitchboardCall() override;

    // The second half of construction (the object has a reference by now).
    void Initialize(const CallCreation& creation);

    // ISwitchboardCall
    HRESULT get_Guid(Platform::Bstr* pVal) override;
    HRESULT get_CreatorGuid(Platform::Bstr* pVal) override;
    HRESULT get_Info(SwitchboardCallInfo* pVal) override;
    HRESULT get_Comment(Platform::Bstr* pVal) override;
    HRESULT get_Parent(ISwitchboardLine** pVal) override;
    HRESULT get_Duration(std::int32_t* pVal) override;
    HRESULT get_RelatedCall(ISwitchboardCall** pVal) override;
    HRESULT get_CountryCode(std::int32_t* pVal) override;
    HRESULT get_PartyID(SwitchboardPartyType PartyType, Platform::Bstr* pVal) override;
    HRESULT get_PartyIDName(SwitchboardPartyType PartyType, Platform::Bstr* pVal) override;
    HRESULT get_Origin(std::int32_t* pVal) override;
    HRESULT get_State(CCR_STATE* pVal) override;
    HRESULT get_CallHub(ISwitchboardCallHub** pVal) override;
    HRESULT get_IsMute(Platform::VARIANT_BOOL* pVal) override;
    HRESULT Mute(Platform::VARIANT_BOOL vbVal) override;
    HRESULT get_Treatment(SwitchboardCallTreatment* pVal) override;
    HRESULT put_Treatment(SwitchboardCallTreatment newVal) override;
    HRESULT get_AppSpecific(std::int32_t* pVal) override;
    HRESULT put_AppSpecific(std::int32_t newVal) override;
    HRESULT get_Data(Platform::Bstr* pVal) override;
    HRESULT put_Data(const Platform::Bstr& newVal) override;
    HRESULT get_Parties(Platform::Variant* pVal) override;
    HRESULT get_Operations(std::int32_t* pVal) override;
    HRESULT Disconnect(CCR_DISCONNECT Reason) override;
    HRESULT Accept() override;
    HRESULT Answer() override;
    HRESULT Hold(CCR_ONHOLD Reason) override;
    HRESULT Unhold() override;
    HRESULT BlindTransfer(const Platform::Bstr& strDestAddress, std::int32_t lCountryCode) override;
    HRESULT NoHoldConference(const Platform::Bstr& strDestAddress, const SwitchboardPlaceCallParams* pParams,
                             ISwitchboardCall** pVal) override;
    HRESULT NoHoldConference2(const Platform::Bstr& strDestAddress, ISwitchboardPlaceCallParameters* pParams,
                              ISwitchboardCall** pVal) override;
    HRESULT CompleteTransfer(ISwitchboardCall* pConsultCall) override;
    HRESULT CompleteConference(ISwitchboardCall* pConsultCall) override;
    HRESULT Park(Platform::Bstr* pVal) override;
    HRESULT Secure() override;
    HRESULT MonitorMedia(std::int32_t lMediaTypes) override;
    HRESULT get_MediaType(SwitchboardMediaType* pVal) override;
    HRESULT put_MediaType(SwitchboardMediaType newVal) override;
    HRESULT MonitorDigits(std::int32_t lModes) override;
    HRESULT GenerateDigits(std::int32_t lCookie, const Platform::Bstr& strDigits, std::int32_t lToneDuration,
                           std::int32_t lSpaceDuration, SGN_MODE Mode) override;
    HRESULT GenerateStandardTone(std::int32_t lCookie, SGN_STDTONE Tone, std::int32_t lDuration) override;
    HRESULT EnumerateDResourceClasses(Platform::IUnknown** ret) override;
    HRESULT SelectResource(const Platform::Bstr& strResourceClass, std::int32_t lTimeout,
                           std::int32_t* lCookie) override;
    HRESULT UnselectResource(Platform::IUnknown* pResource) override;
    HRESULT get_IsMediaEnabled(Platform::VARIANT_BOOL* pVal) override;
    HRESULT MonitorCustomTones(std::int32_t lNumTones, const SDT_TONE* pTones) override;
    HRESULT GenerateCustomTones(std::int32_t lCookie, std::int32_t lNumTones, const SGN_TONE* pTones,
                                std::int32_t lDuration) override;
    HRESULT _ScheduleCallToDisconnectOnIdle(const Platform::Bstr& strGuid, ISwitchboardCall* pCall) override;
    HRESULT _GetCallToDisconnectOnIdle(const Platform::Bstr& strGuid, ISwitchboardCall** pCall) override;
    HRESULT CreatePlaceCallParams(ISwitchboardPlaceCallParameters** pVal) override;
    HRESULT get_CallHubID(std::int32_t* pVal) override;
    HRESULT SetupTransfer2(const Platform::Bstr& strDestAddress, ISwitchboardPlaceCallParameters* pParams,
                           ISwitchboardCall** pVal) override;
    HRESULT SetupConference2(const Platform::Bstr& strDestAddress, ISwitchboardPlaceCallParameters* pParams,
                             ISwitchboardCall** pVal) override;
    HRESULT CampOn(std::int32_t* pVal) override;
    HRESULT Intrude(std::int32_t* pVal) override;
    HRESULT Callback(std::int32_t* pVal) override;
    HRESULT get_IdleGuard(Platform::IUnknown** pVal) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // IConnectionPointContainer: the call's resource events (CallMedia.cpp).
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;

    // ISwitchboardCallInternal
    void GetPeer(ComPtr<ISwitchboardCallInternal>* peer, ComPtr<IUnknown>* peerGuard) override;
    void GetThisID(Platform::Bstr* id, Platform::Bstr* name) override;
    void GetCallHub(ComPtr<ISwitchboardCallHubInternal>* hub, ComPtr<IUnknown>* hubGuard) override;
    void GetRelatedCall(ComPtr<ISwitchboardCall>* call, ComPtr<IUnknown>* guard) override;
    bool IsExternal() override;
    bool IsVirtual() override;
    bool IsInternal() override;
    bool PeerIsVirtual() override;
    bool IsOnConferenceAssistantLine() override;
    bool IsSpy() override;
    void JoinHub(ISwitchboardCallHub* hub, std::int32_t hubId, IUnknown* hubGuard) override;
    void MoveToCallHub(ISwitchboardCallHubInternal* hub, std::int32_t hubId, IUnknown* hubGuard,
                       bool keepHub) override;
    void PostSetState(CCR_STATE state) override;
    void PostProceeding() override;
    void PostRingback() override;
    void PostConnected(bool held) override;
    void PostRemoteHold() override;
    void PostRemoteUnhold() override;
    void PostPeerDisconnected(std::int32_t reason) override;
    void PostStartRingback() override;
    void SetHandOver(bool inProgress) override;
    void Terminate(std::int32_t reason, bool notifyPeer, CCR_STATE finalState) override;
    void SetConnectedID(const Platform::Bstr& id, const Platform::Bstr& name) override;
    ComPtr<IResourceGroup> GetResourceGroup() override;
    void TransferTo(IUnknown* lineLock, ISwitchboardLineInternal* line, const Platform::Bstr& resolvedAddress,
                    const Platform::Bstr& dialledAddress, const Platform::Bstr& creator, std::int32_t disconnectReason,
                    std::int32_t originReason, bool wait, std::uint32_t* parkNumber,
                    ComPtr<ISwitchboardCall>* newCall) override;

    // IIdleCallback: the last holder of the idle guard let go.
    void OnGuardReleased() override;

private:
    // Party identities in the order of SwitchboardPartyType, Connected left out.
    enum Party { This, Caller, Called, Redirection, Redirecting, PartyCount };

    CCR_STATE State() const { return static_cast<CCR_STATE>(state_.load()); }
    ComPtr<IUnknown> IdleGuard();
    // Under the call lock: state, operations, OnCallStateChanged, the hub's report and the
    // line's update.
    void SetState(std::int32_t state);
    void UpdateOperations();
    [[noreturn]] void RefuseForState();
    // Runs fn on the line's queue with a reference to the call. A step that ends the call
    // still runs when the stopping line drops it (at once, on the thread that drops it):
    // otherwise the call would never end and keep its media resources.
    void Post(std::function<void(CSwitchboardCall&)> fn, bool endsCall = false);
    // Queues the event of the line's private source for every subscriber, with the
    // call's idle guard (and extra references) held until delivered.
    void RaiseLineEvent(EventCall call, ComPtr<IUnknown> extra = nullptr);
    // While a hold lasts, the call's line events wait, and they are queued in their order
    // when the last hold ends: the subscribers of a transfer step hear of the call's move
    // only once the step has also given it its end state.
    void HoldLineEvents();
    void ReleaseLineEvents();
    ComPtr<ISwitchboardCall> Self() { return ComPtr<ISwitchboardCall>(static_cast<ISwitchboardCallInternal*>(this)); }
    void ArmExternalCallTimer();
    void CancelExternalCallTimer();

    void AcceptStep();
    void AnswerStep();
    void HoldStep(std::int32_t reason);
    void UnholdStep();
    void MuteStep(bool mute);
    void DisconnectStep(std::int32_t reason);

    // Transfer, park and conference (CallTransfer.cpp).
    struct TransferRequest;
    struct ConferenceRequest;
    struct CompletionRequest;
    bool CanTransfer();
    void TransferStep(TransferRequest& request);
    void PeerDisconnectedNow(std::int32_t reason);
    HRESULT NoHoldConferenceBody(const Platform::Bstr& destination, const SwitchboardPlaceCallParams* params,
                                 ISwitchboardCall** pVal);
    void ConferenceStep(ConferenceRequest& request);
    HRESULT Complete(ISwitchboardCall* consultCall, bool conference);
    void CompletionStep(CompletionRequest& request);

    // The media side (CallMedia.cpp): its requests run on the line's queue through Post and
    // raise their events through the call's sources.
    friend class CCallMedia;
    std::unique_ptr<CCallMedia> media_;
    CQueuedConnectionPoint<ISwitchboardCallResourceEventNotification> resourceEvents_{this};

    // Set once by Initialize.
    CVirtualPBX* engine_ = nullptr;
    ICallParentLine* line_ = nullptr;
    ComPtr<ISwitchboardLineInternal> lineObject_; // counted: clients may hold the call after the line let go
    SwitchboardLineKind lineKind_ = SwitchboardLineKind_Internal;
    Platform::Bstr guid_, creatorGuid_, comment_;
    std::int32_t origin_ = SwitchboardCallOrigin_Outgoing;
    std::int32_t countryCode_ = 0;
    std::array<Platform::Bstr, PartyCount> ids_, names_;
    const std::uint32_t created_;
    ComPtr<ISwitchboardCall> relatedCall_;
    ComPtr<IUnknown> relatedGuard_;
    SwitchboardMediaType mediaType_ = SwitchboardMediaType_Audio;

    std::mutex guardLock_;
    ComPtr<IUnknown> idleGuard_;
    std::unique_ptr<CIdleWatchdog> watchdog_;
    CExternalLock externalLock_;

    std::recursive_mutex callLock_;
    std::mutex lineEventsLock_; // guards the two below; taken before the line's event source
    int lineEventHolds_ = 0;
    std::vector<EventCall> heldLineEvents_;
    std::atomic<std::int32_t> state_{CCR_STATE_UNKNOWN};
    bool held_ = false;
    std::atomic<std::int32_t> operations_{-1};
    std::atomic<std::int32_t> treatment_{SwitchboardCallTreatment_Music};
    std::atomic<bool> isMute_{false};
    std::uint32_t externalTimer_ = 0; // 0: not armed
    std::atomic<bool> handOver_{false};

    std::recursive_mutex hubLock_;
    ComPtr<ISwitchboardCallHubInternal> hub_;
    ComPtr<IUnknown> hubGuard_;
    std::atomic<std::int32_t> hubId_{0};

    std::recursive_mutex dataLock_;
    std::atomic<std::int32_t> appSpecific_{0};
    Platform::Bstr data_;
    Platform::Bstr connectedId_, connectedName_;
    struct GuidLess {
        bool operator()(const Platform::GUID& a, const Platform::GUID& b) const;
    };
    std::map<Platform::GUID, std::pair<ComPtr<IUnknown>, ComPtr<ISwitchboardCall>>, GuidLess> disconnectOnIdle_;
};

} // namespace KELvo
