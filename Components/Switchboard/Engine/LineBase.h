// The line base: what every line class of the engine shares. A line is an active object:
// the manager creates it and loads it with its configuration, the virtual PBX attaches and
// starts it, and it keeps the calls that belong to it, raises the line events on two queued
// connection points and places calls through its address translator. The line classes
// derive from it and override the line operations where they behave differently.
//
// Lock order: the call-creation lock, then the line lock, then the busy lock, then a
// connection point's subscriber-list lock. A call's own locks come before the subscriber-list
// lock too (a call raises its line events under them), so nothing under that lock asks a call
// anything. The line lock is re-entrant (a call's operation may come back to its line while
// the line asks the call something).
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Switchboard/Engine/IdleGuard.h"
#include "Components/Switchboard/Engine/LineCounters.h"
#include "Components/Switchboard/Engine/LineInternal.h"
#include "Components/Switchboard/Engine/LineUserState.h"
#include "Components/Switchboard/Engine/QueuedConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TypeInfo.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo {

class CVirtualPBX;
struct ISwitchboardCallInternal;
struct ISwitchboardGroupInternal;

inline constexpr std::int32_t kLineRegisterFlags = 0x11;
// DoNotDisturb, MessageWaiting, PlaceCall, PickupCallFromAddress, PickupCallFromGroup, UnparkCall.
inline constexpr std::int32_t kPhoneLineOperations = 0x16D;

// The line's common configuration, read at load, before a hot restart and at it.
struct LineConfiguration {
    Platform::Bstr name;
    Platform::Bstr dialableAddress;
    ComPtr<IValue> translator;
    ComPtr<IValue> provider;
    Platform::Bstr sd;
    ComPtr<IValue> group;
    bool disabled = false;
};

// What a translation gives: the address to dial, the chosen line's lock object (held until
// the translating operation returns) and the chosen line.
struct Translation {
    Platform::Bstr address;
    ComPtr<IUnknown> lock;
    ComPtr<ISwitchboardLineInternal> line;
};

// A caller identity: (number, name).
struct CallerIdentity {
    Platform::Bstr number;
    Platform::Bstr name;
};

// The address with its pulse/tone prefix and separators dropped; a character outside the
// dialable set raises SWITCHBOARD_E_INVALID_ADDRESS naming the address as given.
Platform::Bstr CleanAddress(const Platform::Bstr& address);

// The caller fields of a new call's record: from the parameters when they are given (a
// blocked identity leaves them empty; a null calling number keeps the own one, an empty one
// replaces it and marks the origin), else the own identity. The record points to the given
// strings; the call copies what it keeps.
void SetCallerFields(SwitchboardCallInfo& info, const CallerIdentity& own, const Platform::Bstr& called,
                     const SwitchboardPlaceCallParams* params);

class CLineBase
    : public Platform::ComObject<CLineBase, Platform::DispatchImpl<ISwitchboardLineInternal>,
                                 Platform::Via<ISwitchboardPrivateLine, ISwitchboardLineInternal>,
                                 Platform::Via<ISwitchboardLine, ISwitchboardLineInternal>, ISwitchboardLineLock,
                                 Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, ISwitchboardLineInternal>,
                                 Platform::IConnectionPointContainer, Platform::IProvideClassInfo2,
                                 Platform::Via<Platform::IProvideClassInfo, Platform::IProvideClassInfo2>,
                                 Platform::ISupportErrorInfo, IActiveObject, ILmNotificationEvent>,
      public ICallParentLine {
public:
    static constexpr bool aggregatable = false;

    ~CLineBase() override;

    // ---- ISwitchboardLine ----
    HRESULT get_Name(Platform::Bstr* pVal) override;
    HRESULT get_Guid(Platform::Bstr* pVal) override;
    HRESULT get_Parent(IVirtualPBX** pVal) override;
    HRESULT get_DialableAddress(Platform::Bstr* pVal) override;
    HRESULT get_Kind(SwitchboardLineKind* pVal) override = 0;
    HRESULT get_Capabilities(SwitchboardLineCapabilities* pVal) override;
    HRESULT get_State(SwitchboardLineState* pVal) override;
    HRESULT get_RingMode(std::int32_t* pVal) override;
    HRESULT get_IsBusy(Platform::VARIANT_BOOL* pVal) override;
    HRESULT get_DoNotDisturb(Platform::VARIANT_BOOL* pVal) override;

    // ---- ISwitchboardPrivateLine ----
    HRESULT put_DoNotDisturb(Platform::VARIANT_BOOL newVal) override;
    HRESULT get_MessageWaiting(Platform::VARIANT_BOOL* pVal) override;
    HRESULT put_MessageWaiting(Platform::VARIANT_BOOL newVal) override;
    HRESULT get_Calls(ISwitchboardCalls** pVal) override;
    HRESULT EnumerateCalls(IEnumSwitchboardCall** pVal) override;
    HRESULT FindCallByGuid(const Platform::Bstr& strGuid, ISwitchboardCall** pVal) override;
    HRESULT PlaceCall(const Platform::Bstr& strDestAddress, const SwitchboardPlaceCallParams* pParams,
                      ISwitchboardCall** pVal) override;
    HRESULT PlaceCall2(const Platform::Bstr& strDestAddress, ISwitchboardPlaceCallParameters* pParams,
                       ISwitchboardCall** pVal) override;
    HRESULT CreatePlaceCallParams(ISwitchboardPlaceCallParameters** pVal) override;
    HRESULT PickupCallFromAddress(const Platform::Bstr& strDestAddress, const Platform::Bstr& strCreatorGuid,
                                  ISwitchboardCall** pVal) override;
    HRESULT PickupCallFromGroup(const Platform::Bstr& strGroupID, const Platform::Bstr& strCreatorGuid,
                                ISwitchboardCall** pVal) override;
    HRESULT TakeCall(ISwitchboardCall* pSourceCall, const Platform::Bstr& strCreatorGuid,
                     ISwitchboardCall** pVal) override;
    HRESULT UnparkCall(const Platform::Bstr& strDestAddress, const Platform::Bstr& strCreatorGuid,
                       ISwitchboardCall** pVal) override;
    HRESULT PlaceSpyCall(ISwitchboardCallHub* pCallHub, ISwitchboardCall** pVal) override;
    HRESULT CreateForwardInfo(ISwitchboardForwardInfo** pVal) override;
    HRESULT get_ForwardInfo(ISwitchboardForwardInfo** pVal) override;
    HRESULT put_ForwardInfo(ISwitchboardForwardInfo* newVal) override;
    HRESULT SetDefaultMediaDetection(std::int32_t lMediaTypes) override;
    HRESULT get_Phone(ISwitchboardPhone** pVal) override;
    HRESULT CheckAddress(const Platform::Bstr& strAddress, Platform::VARIANT_BOOL* pVal) override;
    HRESULT get_SD(Platform::Bstr* pVal) override;

    // ---- ISwitchboardLineInternal ----
    HRESULT AttachEngine(CVirtualPBX* engine) override;
    HRESULT AbandonStart() override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT OfferCall(IUnknown* lock, IUnknown* callHub, const SwitchboardCallInfo* info,
                      const Platform::Bstr& address, ISwitchboardCall** call) override = 0;
    bool CountsAsInternal() override { return false; }
    bool CanTakeOutgoingCallNow() override { return false; }

    // ---- ISwitchboardLineLock: the line is its own lock object ----
    HRESULT GetLock(IUnknown** ppLock) override;
    // ---- IWorkingObjectPool ----
    HRESULT Get(IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }
    // ---- IConnectionPointContainer ----
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;
    // ---- IProvideClassInfo2 ----
    HRESULT GetClassInfo(Platform::ITypeInfo** ppTI) override;
    HRESULT GetGUID(DWORD dwGuidKind, Platform::GUID* pGUID) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    // ---- IActiveObject ----
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader* pReader) override;
    HRESULT Reload(IConfigObjectReader* pReader) override;
    HRESULT Unload() override;
    HRESULT Ping() override { return Platform::S_OK; }
    // ---- ILmNotificationEvent ----
    HRESULT OnLmEvent(LM_EVENT event, ILmUserInfo* pUser, ILmLineInfo* pLine,
                      const Platform::Bstr& strTerminalNumber) override;

    // ---- ICallParentLine: what the calls of the line ask of it ----
    ISwitchboardLineInternal* LineObject() override { return this; }
    SwitchboardLineKind CallLineKind() override;
    void PostCallStep(std::unique_ptr<CTask> step) override;
    CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>& PrivateEventSource() override
    {
        return privateEvents_;
    }
    CLineCounterSlot& CounterSlot() override { return counters_; }
    // A call leaves the line: OnCallDeleted (holding the guard until delivered), out of the
    // list and map, then the line state is updated. A call not on the line changes nothing.
    void RemoveCall(ISwitchboardCallInternal* call, IUnknown* idleGuard, CCR_STATE finalState) override;
    // A call about to ring joins the line's pickup group; an ending call leaves it
    // (LinePickup.cpp).
    void CallRinging(ISwitchboardCallInternal* call) override;
    void CallAccepted(ISwitchboardCallInternal*) override {}
    void CallEnding(ISwitchboardCallInternal* call) override;
    // The provider of the line's calls' resource groups, from the line's provider value.
    ComPtr<IResourceProvider> CallResourceProvider() override;
    HRESULT TranslateForCall(const Platform::Bstr& destination, std::int32_t flags, Platform::Bstr* address,
                             ComPtr<IUnknown>* lock, ComPtr<ISwitchboardLineInternal>* line) override;

    // The number and name the line shows as its own.
    virtual CallerIdentity CallerId() = 0;
    // The user locator's dialable number and description of the line (the name when it has
    // none); when the locator does not know the line, the configured address and the name.
    CallerIdentity LocatorOrConfiguredCallerId();

    // ---- Services of the line base for the calls and the line classes ----

    // Creates a call on this line as a member of the hub (the record as its creation gives
    // it); E_UNEXPECTED once the line has been shut down.
    ComPtr<ISwitchboardCall> CreateCall(ISwitchboardCallHub* hub, const SwitchboardCallInfo& info);
    // The accept of a call the line has just created offered. Its line's service may answer
    // it as soon as it hears of it, before this accept: a call that has moved on from being
    // offered (accepted, answered, held, or answered and already ended) was taken all the
    // same, and its events tell the rest as they would after an accept that came first.
    // Only another failure of the accept fails the offer.
    HRESULT AcceptOffered(ISwitchboardCall* call);
    // Calls whose state is in neither the disconnected nor the idle group.
    std::size_t CountLiveCalls(ISwitchboardCall* except = nullptr);
    ComPtr<ISwitchboardCall> FirstLiveCall(ISwitchboardCall* except = nullptr);
    bool HasNoLiveCall() { return CountLiveCalls() == 0; }
    // Disconnects every call and waits, in 50 ms steps on the module's clock, at most ten
    // steps for them to leave; on a module clock that stands still, at most as long in real
    // time.
    void DisconnectAll(CCR_DISCONNECT reason);
    void SetState(SwitchboardLineState state);
    void SetBusy(bool busy);
    // The ring mode (0: silent); OnRingModeChanged when it changes.
    void SetRingMode(std::int32_t mode);
    // Do-not-disturb and message waiting (LineUserState.cpp). The line mirrors the user's
    // properties; a null user: the line's owner, else the line's name.
    void BindUserProperties(const Platform::Bstr& user);
    // A change of a property of a user's group, as the property manager reports it.
    HRESULT UserPropertyChanged(const Platform::Bstr& group, const Platform::Bstr& folder,
                                const Platform::Bstr& name, const Platform::Variant& value);
    // Fails with SWITCHBOARD_E_CONFIGURATION_CORRUPTED (and its event) while not attached.
    CVirtualPBX* CheckAttached();
    CVirtualPBX* Engine() const { return engine_; }
    // Translates the destination through the line's address translator.
    Translation Translate(const Platform::Bstr& destination, std::int32_t flags);
    // The line's serial queue: calls post their deferred steps to it.
    CSerialTaskQueue& WorkQueue() { return *workQueue_; }
    Platform::Bstr NameCopy();
    bool IsStopping() const { return stopping_.load(); }
    bool IsParkLine() const { return parkLine_; }
    // The events the calls of the line raise on the line's private source.
    CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification>& PrivateEvents() { return privateEvents_; }
    CQueuedConnectionPoint<ISwitchboardLineEventNotification>& PublicEvents() { return publicEvents_; }
    std::recursive_mutex& LineLock() { return lock_; }

protected:
    CLineBase(std::int32_t operations, const Platform::CoClassInfo& classInfo);

    // Each class adds its own steps before the common ones.
    virtual void Shutdown();
    virtual void WentOutOfOrder() {}
    // The line base's offer to the chosen line; the internal and proxy lines place their way.
    virtual void OfferToDestination(IUnknown* lock, ISwitchboardCall* call, ISwitchboardLineInternal* line,
                                    ISwitchboardCallHub* hub, const Platform::Bstr& address,
                                    const Platform::Bstr& dialled, const SwitchboardPlaceCallParams* params);
    // Moves the call to this line through its transfer primitive (pickups and unpark) and
    // gives the new call, or null when the transfer made none.
    ComPtr<ISwitchboardCall> MoveCallHere(ISwitchboardCallInternal* call, const Platform::Bstr& creator,
                                          std::int32_t origin);
    // The pickup group's private side; null when the line has no group.
    ComPtr<ISwitchboardGroupInternal> PickupGroup();
    // Class-specific capability fields, over the common record.
    virtual void FillCapabilities(SwitchboardLineCapabilities& caps) = 0;

    // The common record: E_FAIL without a provider.
    SwitchboardLineCapabilities CommonCapabilities();
    void ReadConfiguration(IConfigObjectReader* reader, LineConfiguration& out);
    SwitchboardLineState StateLocked() const { return state_; }

private:
    // A line's connection point: the queued point, with Advise under the line's locks.
    class CLineConnectionPoint final : public Platform::IConnectionPoint {
    public:
        CLineConnectionPoint(CLineBase& line, CDeliveryConnectionPoint& point) : line_(line), point_(point) {}
        HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override { return point_.QueryInterface(riid, ppv); }
        Platform::ULONG AddRef() override { return point_.AddRef(); }
        Platform::ULONG Release() override { return point_.Release(); }
        HRESULT GetConnectionInterface(Platform::IID* piid) override { return point_.GetConnectionInterface(piid); }
        HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override
        {
            return point_.GetConnectionPointContainer(ppCPC);
        }
        HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
        HRESULT Unadvise(DWORD dwCookie) override { return point_.Unadvise(dwCookie); }
        HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override { return point_.EnumConnections(ppEnum); }

    private:
        CLineBase& line_;
        CDeliveryConnectionPoint& point_;
    };

    // A line event goes to the public subscribers and then to the private ones.
    template <class... P, class... A>
    void RaiseBoth(HRESULT (ISwitchboardLineEventNotification::*method)(P...), A... args)
    {
        publicEvents_.Raise(method, args...);
        privateEvents_.Raise(PrivateCall(method, args...));
    }
    // The same event for a private subscriber, whose interface extends the public one.
    template <class... P, class... A>
    static EventCall PrivateCall(HRESULT (ISwitchboardLineEventNotification::*method)(P...), A... args)
    {
        return [=](IUnknown* sink) {
            ISwitchboardLineEventNotification* base = static_cast<ISwitchboardLinePrivateEventNotification*>(sink);
            return (base->*method)(args...);
        };
    }

    void InitialPublicEvents(DWORD cookie);
    void InitialPrivateEvents(DWORD cookie);
    void WriteUserProperty(std::int32_t operation, const char16_t* name, Platform::VARIANT_BOOL value);
    void ApplyMessageWaitingLocked(Platform::VARIANT_BOOL value);
    void ApplyDoNotDisturbLocked(Platform::VARIANT_BOOL value);
    void ReleaseUserProperties();
    [[noreturn]] void ConfigurationError(const Platform::Bstr& name, const char16_t* property);

    Platform::ServerLock serverLock_;
    const Platform::CoClassInfo& classInfo_;
    std::recursive_mutex creationLock_; // the call-creation lock
    std::recursive_mutex lock_;         // the line lock
    std::recursive_mutex busyLock_;
    ComPtr<IUnknown> idleWatchdog_;
    CVirtualPBX* engine_ = nullptr;
    ComPtr<IVirtualPBX> engineRef_;
    Platform::Bstr name_{u""};
    Platform::Bstr guid_{u""};
    Platform::Bstr sd_{u""};
    Platform::Bstr dialableAddress_{u""};
    ComPtr<IValue> provider_;
    ComPtr<IValue> translator_;
    ComPtr<IValue> group_;
    bool parkLine_ = false;
    CLineCounterSlot counters_;
    // The ready event: set once the start has completed or was abandoned.
    std::mutex readyLock_;
    std::condition_variable readyChanged_;
    bool ready_ = false;
    std::int32_t operations_;
    Platform::VARIANT_BOOL doNotDisturb_ = Platform::VARIANT_FALSE;
    Platform::VARIANT_BOOL messageWaiting_ = Platform::VARIANT_FALSE;
    CUserPropertyLink userProperties_;
    std::map<std::u16string, ComPtr<ISwitchboardCall>> callsMap_;
    std::shared_ptr<CallList> calls_ = std::make_shared<CallList>();
    bool busy_ = false;
    SwitchboardLineState state_ = SwitchboardLineState_InOrder;
    std::int32_t ringMode_ = 0;
    Platform::Bstr user_{u""};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> queueStopped_{false};
    std::unique_ptr<CSerialTaskQueue> workQueue_;
    CExternalLock externalLock_;
    bool loaded_ = false;
    CQueuedConnectionPoint<ISwitchboardLineEventNotification> publicEvents_{this};
    CQueuedConnectionPoint<ISwitchboardLinePrivateEventNotification> privateEvents_{this};
    CLineConnectionPoint publicPoint_{*this, publicEvents_};
    CLineConnectionPoint privatePoint_{*this, privateEvents_};
    // Signalled when a call leaves, so that Disconnect all stops waiting early.
    std::mutex callsGoneLock_;
    std::condition_variable callsGoneCv_;

public:
    // Waits until the start completed or was abandoned.
    void WaitUntilStarted();
};

// What the class object of a line class does: no aggregation, and a line that cannot be
// made gives its failure with the error information set.
template <class Line>
HRESULT CreateLineObject(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    try {
        ComPtr<Line> line(new Line());
        return line->QueryInterface(riid, ppv);
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo
