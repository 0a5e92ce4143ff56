#pragma once
// SIP call channels: the resources through which the virtual PBX handles the calls of the
// media service's SIP controller, one call at a time each. Every SipTrunkPool (an active
// object of the configuration) owns one CallChannelResource and hands it out once.
//
// All channels of the process are kept by the one CallChannelRegistry: idle ones (no call,
// most recently released at the front, so the idle list works as a stack) and busy ones (in a
// call, or locked by a client for an outgoing call). The registry takes the SIP controller's
// events: an offered call goes to the first idle channel, or is rejected when there is none.
//
// A channel turns its call's events into state changes, raised to its client as
// CallChannelStateEvent records, and the client's requests into requests on the call. Its
// work runs on the provider's clause-queue fiber; State is read directly, Lock and Unlock run
// on the caller's thread under the registry's lock.
#include "Components/MediaServer/Provider/ResourceObject.h"
#include "Components/MediaServer/Provider/SipText.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace VoxcoreBridge {

inline constexpr Tag kSipController{0xFFFFFFFFu, 0xFFFFFFFFu, 25, 0};

enum CallOpcode : std::uint32_t {
    // Requests: "Dial" to the SIP controller, the others to the call's tag, and the release
    // of the call's channel to the channel's tag.
    kCallDial = 0xF0001,
    kCallTerminate = 0xF0002,
    kCallConnect = 0xF0003,
    kCallAlert = 0xF0004,
    kCallChannelRelease = 0xF0001,
    // Events: "Incoming" from the SIP controller, the others from the call's tag.
    kCallIncoming = 0xF0001,
    kCallAlerted = 0xF0002,
    kCallConnected = 0xF0003,
    kCallTerminated = 0xF0004,
    kCallChannelTag = 0xF0005,
};

class CallChannelResource;

class CallChannelRegistry {
public:
    // The process's one registry.
    static CallChannelRegistry& Instance();

    // Puts the channel at the front of the idle list.
    void Add(CallChannelResource* channel);
    // Takes it out of whichever list holds it.
    void Remove(CallChannelResource* channel);
    // Idle list to the front of the busy list; false when the channel was not idle-listed.
    bool Lock(CallChannelResource* channel);
    // Busy list to the front of the idle list; nothing when it was not busy-listed.
    void Unlock(CallChannelResource* channel);
    // The "Dial" request, on a fiber: the new call's tag on success.
    HRESULT Dial(std::u16string_view destination, std::u16string_view callingNumber, std::u16string_view callingName,
                 Tag& call);

    // The SIP controller's events, on the provider's clause-queue fiber.
    void OnSipControllerEvent(const CommandPipeHeader& header, const std::uint8_t* body);

    // A channel holds a call while its call tag is registered; the provider's Unload lets go
    // of the calls of its channels once nothing of them runs any more.
    void CallStarted(CallChannelResource* channel);
    void CallEnded(CallChannelResource* channel);
    void DropCalls(const ClauseQueue* queue);
    // The service went with the calls of the channels working on `queue`: each ends as a
    // call the service failed. On that queue's fiber.
    void EndCallsAsFailed(const ClauseQueue* queue);

    // What the lists hold, front first (for tests).
    std::vector<CallChannelResource*> Idle() const;
    std::vector<CallChannelResource*> Busy() const;

private:
    // A client that calls Lock or Unlock from inside an event of its channel holds it already.
    mutable std::recursive_mutex lock_;
    std::deque<CallChannelResource*> idle_; // not counted: the pools own their channels
    std::deque<CallChannelResource*> busy_;
    std::vector<CallChannelResource*> calls_;
};

class CallChannelResource final
    : public Platform::ComObject<CallChannelResource, KELvo::IResourceInfo, KELvo::IIncomingCallChannel,
                                 KELvo::IOutgoingCallChannel, Platform::Via<KELvo::ICallChannel, KELvo::IIncomingCallChannel>>,
      public ResourceObject {
public:
    static constexpr bool aggregatable = false;
    CallChannelResource();
    ~CallChannelResource() override;

    KELvo::IResourceInfo* Info() override { return this; }

    // IResourceInfo
    HRESULT get_ID(ULONG* ret) override { return GetId(ret); }
    HRESULT get_Provider(KELvo::IResourceProvider** ret) override { return GetProvider(ret); }
    HRESULT get_ResourceClass(GUID* ret) override { return GetResourceClass(ret); }
    HRESULT get_ResourcePool(KELvo::IResourcePool** ret) override { return GetResourcePool(ret); }

    // ICallChannel
    HRESULT get_State(KELvo::CCR_STATE* ret) override;
    HRESULT Disconnect(KELvo::CCR_DISCONNECT Reason) override;
    // IIncomingCallChannel
    HRESULT Accept() override;
    HRESULT Answer() override;
    HRESULT RequestCallInfo() override { return Platform::S_OK; }
    // IOutgoingCallChannel
    HRESULT Lock() override;
    HRESULT Unlock() override;
    HRESULT MakeCall(const Platform::Bstr& strDestAddress, ULONG ulCountryCode, const Platform::Bstr& strCallingID,
                     const Platform::Bstr& strCallingIDName, Platform::VARIANT_BOOL bBlockID,
                     const KELvo::CCR_DIAL_PARAMS* pDialParams) override;

    // On the queue's fiber.
    void OnIncoming(const IncomingCall& call);
    void OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t* body) override;
    KELvo::CCR_STATE CurrentState() const { return state_.load(); }
    const Tag& CallTag() const { return call_; }
    // The queue the channel's work runs on (the registry tells channels of one provider apart).
    const ClauseQueue* WorkQueue() const { return Queue().get(); }
    // With the provider stopped: forgets the call without a word to the service.
    void ForgetCall();
    // The service is gone: a call in progress is disconnected as failed, then the channel is
    // idle (what the service would ask of it is not asked).
    void EndAsFailed();

private:
    void SetState(KELvo::CCR_STATE state);
    void ReleaseCall();
    // The call's events come to this channel, which holds itself meanwhile.
    void TakeCall(const Tag& call);
    void Dial(const std::u16string& destination, const std::u16string& callingNumber, const std::u16string& callingName);

    Platform::ServerLock serverLock_;
    std::atomic<KELvo::CCR_STATE> state_{KELvo::CCR_STATE_IDLE};
    Tag call_ = kInvalidTag; // changed on the queue's fiber only
    std::mutex holdLock_;
    ComPtr<KELvo::IResourceInfo> callHold_;
};

class SipTrunkPool final
    : public Platform::ComObject<SipTrunkPool, KELvo::IResourcePool, KELvo::IActiveObject,
                                 Platform::DispatchImpl<KELvo::IWorkingObjectPool>, KELvo::ICallChannelPoolInfo> {
public:
    SipTrunkPool();
    ~SipTrunkPool() override;

    // IActiveObject
    HRESULT Load(KELvo::IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(KELvo::IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Reload(KELvo::IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Unload() override;
    HRESULT Ping() override { return Platform::S_OK; }

    // IWorkingObjectPool
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override;

    // IResourcePool
    HRESULT get_Name(Platform::Bstr* ret) override;
    HRESULT get_Provider(KELvo::IResourceProvider** ret) override;
    HRESULT get_ResourceClass(GUID* ret) override;
    HRESULT ResourcesAreStatic(Platform::VARIANT_BOOL* ret) override;
    HRESULT ResourcesHaveInterface(const GUID* iid, Platform::VARIANT_BOOL* ret) override;
    HRESULT get_Capacity(ULONG* ret) override;
    HRESULT AllocateSResource(KELvo::IResourceEventNotification* pSink, ULONG ulContext,
                              KELvo::IResourceInfo** ret) override;

    // ICallChannelPoolInfo
    HRESULT get_ChannelType(ULONG* ret) override;
    HRESULT get_ProtocolName(Platform::Bstr* ret) override;
    HRESULT get_Capabilities(KELvo::CCR_CAPABILITIES* ret) override;

    // The pool's channel (null before Load and after Unload).
    CallChannelResource* Channel() const;

private:
    Platform::ServerLock serverLock_;
    mutable std::mutex lock_; // name, provider, channel
    Platform::Bstr name_;
    ComPtr<KELvo::IResourceProvider> provider_;
    ComPtr<CallChannelResource> channel_;
    std::atomic<std::int32_t> allocated_{0};
};

} // namespace VoxcoreBridge
