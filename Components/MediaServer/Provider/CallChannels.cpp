#include "Components/MediaServer/Provider/CallChannels.h"

#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/Provider/Requests.h"
#include "Components/MediaServer/Provider/VoxcoreBridgeModule.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"

#include <algorithm>
#include <cstring>

namespace VoxcoreBridge {

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr std::int32_t kReadRequired = 1;
constexpr std::int32_t kReadOptional = 0;
// A pool is kept by the manager, and its readers (the provider's pool list) are reloaded with
// it: a pool handed out anew at every read would give the list reloaded for a pool added at
// run time a new channel for every pool, and the lines holding the old channels would no
// longer hear of their calls.
constexpr std::int32_t kPoolRegisterFlags = 0x1;

bool Take(std::deque<CallChannelResource*>& list, CallChannelResource* channel)
{
    auto it = std::find(list.begin(), list.end(), channel);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// The interfaces a channel answers, in the order they are compared.
constexpr GUID kChannelInterfaces[] = {KELvo::IID_IIncomingCallChannel, KELvo::IID_IOutgoingCallChannel,
                                       KELvo::IID_ICallChannel, KELvo::IID_IResourceInfo};

} // namespace

// ---- registry ---------------------------------------------------------------------------

CallChannelRegistry& CallChannelRegistry::Instance()
{
    static CallChannelRegistry registry;
    return registry;
}

void CallChannelRegistry::Add(CallChannelResource* channel)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Take(idle_, channel);
    Take(busy_, channel);
    idle_.push_front(channel);
}

void CallChannelRegistry::Remove(CallChannelResource* channel)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!Take(idle_, channel)) Take(busy_, channel);
}

bool CallChannelRegistry::Lock(CallChannelResource* channel)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!Take(idle_, channel)) return false;
    busy_.push_front(channel);
    return true;
}

void CallChannelRegistry::Unlock(CallChannelResource* channel)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!Take(busy_, channel)) return;
    idle_.push_front(channel);
}

HRESULT CallChannelRegistry::Dial(std::u16string_view destination, std::u16string_view callingNumber,
                                  std::u16string_view callingName, Tag& call)
{
    const DialBody body = ComposeDialBody(destination, callingNumber, callingName);
    CommandPipeHeader request;
    request.tag = kSipController;
    request.opcode = kCallDial;
    request.size = static_cast<std::uint32_t>(body.size());
    CommandPipeHeader reply;
    reply.size = sizeof(Tag);
    Tag made = kInvalidTag;
    const HRESULT hr = CommandPipeClient::Instance().Transact(request, body.data(), reply, &made);
    if (Platform::FAILED(hr)) return hr;
    // A success without the new call's tag names no call the channel could follow.
    if (reply.size < sizeof(Tag)) return Platform::E_UNEXPECTED;
    call = made;
    return hr;
}

void CallChannelRegistry::OnSipControllerEvent(const CommandPipeHeader& header, const std::uint8_t* body)
{
    if (header.opcode != kCallIncoming) return;
    const std::optional<IncomingCall> call = ParseIncoming(body, header.size);
    if (!call) return;
    ComPtr<CallChannelResource> taken;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // An idle-listed channel that has a call (a client unlocked it during one) is not
        // taken over: it moves to the busy list and the next one is tried.
        while (!idle_.empty()) {
            CallChannelResource* channel = idle_.front();
            idle_.pop_front();
            busy_.push_front(channel);
            if (channel->CurrentState() == KELvo::CCR_STATE_IDLE) {
                taken = ComPtr<CallChannelResource>(channel);
                break;
            }
        }
    }
    // The lock is not held while the service is asked or the client told: a client thread
    // calling Lock or Unlock meanwhile would wait for the service, and a client that waits
    // for its own work on another thread from inside an event would never be answered.
    if (!taken) {
        SendRequest(call->call, kCallTerminate, 0, 0, nullptr); // no channel free: the call is rejected
        return;
    }
    taken->OnIncoming(*call);
}

void CallChannelRegistry::CallStarted(CallChannelResource* channel)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (std::find(calls_.begin(), calls_.end(), channel) == calls_.end()) calls_.push_back(channel);
}

void CallChannelRegistry::CallEnded(CallChannelResource* channel)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::erase(calls_, channel);
}

void CallChannelRegistry::DropCalls(const ClauseQueue* queue)
{
    std::vector<ComPtr<CallChannelResource>> ending;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (CallChannelResource* channel : calls_)
            if (channel->WorkQueue() == queue) ending.emplace_back(channel);
    }
    for (const ComPtr<CallChannelResource>& channel : ending) channel->ForgetCall();
}

void CallChannelRegistry::EndCallsAsFailed(const ClauseQueue* queue)
{
    std::vector<ComPtr<CallChannelResource>> ending;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (CallChannelResource* channel : calls_)
            if (channel->WorkQueue() == queue) ending.emplace_back(channel);
    }
    for (const ComPtr<CallChannelResource>& channel : ending) channel->EndAsFailed();
}

std::vector<CallChannelResource*> CallChannelRegistry::Idle() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return {idle_.begin(), idle_.end()};
}

std::vector<CallChannelResource*> CallChannelRegistry::Busy() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return {busy_.begin(), busy_.end()};
}

// ---- channel ----------------------------------------------------------------------------

CallChannelResource::CallChannelResource() : ResourceObject(KELvo::CLSID_CallChannel), serverLock_(Module()) {}

CallChannelResource::~CallChannelResource()
{
    CallChannelRegistry::Instance().Remove(this);
}

HRESULT CallChannelResource::get_State(KELvo::CCR_STATE* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = state_.load();
    return Platform::S_OK;
}

HRESULT CallChannelResource::Disconnect(KELvo::CCR_DISCONNECT cause)
{
    ComPtr<CallChannelResource> self(this);
    return Post([self, cause] {
        switch (self->CurrentState() & KELvo::CCR_STATE_STATE_GROUP_MASK) {
        case KELvo::CCR_STATE_INPROGRESS_:
        case KELvo::CCR_STATE_OFFERED_:
        case KELvo::CCR_STATE_CONNECTED_:
        case KELvo::CCR_STATE_DISCONNECTED_:
            // The service's "Terminated" ends the call and makes the channel idle; the cause
            // tells a call not yet answered how to refuse it.
            SendRequest(self->call_, kCallTerminate, static_cast<std::uint32_t>(cause), 0, nullptr);
            break;
        default: break; // on hold, idle: nothing to end
        }
    });
}

HRESULT CallChannelResource::Accept()
{
    ComPtr<CallChannelResource> self(this);
    return Post([self] {
        if (self->CurrentState() != KELvo::CCR_STATE_OFFERED) return;
        if (Platform::SUCCEEDED(SendRequest(self->call_, kCallAlert, 0, 0, nullptr)))
            self->SetState(KELvo::CCR_STATE_ACCEPTED);
    });
}

HRESULT CallChannelResource::Answer()
{
    ComPtr<CallChannelResource> self(this);
    return Post([self] {
        const KELvo::CCR_STATE state = self->CurrentState();
        if (state != KELvo::CCR_STATE_OFFERED && state != KELvo::CCR_STATE_ACCEPTED) return;
        SendRequest(self->call_, kCallConnect, 0, 0, nullptr);
        self->SetState(KELvo::CCR_STATE_CONNECTED);
    });
}

HRESULT CallChannelResource::Lock()
{
    return CallChannelRegistry::Instance().Lock(this) ? Platform::S_OK : Platform::E_FAIL;
}

HRESULT CallChannelResource::Unlock()
{
    CallChannelRegistry::Instance().Unlock(this);
    return Platform::S_OK;
}

HRESULT CallChannelResource::MakeCall(const Bstr& strDestAddress, ULONG, const Bstr& strCallingID,
                                      const Bstr& strCallingIDName, Platform::VARIANT_BOOL, const KELvo::CCR_DIAL_PARAMS*)
{
    // The texts go as UTF-8, the calling name whatever its characters; the country code,
    // the withheld identity and the dial parameters are not the service's business.
    std::u16string destination, number, name;
    try {
        destination = strDestAddress.View();
        number = strCallingID.View();
        name = strCallingIDName.View();
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
    ComPtr<CallChannelResource> self(this);
    return Post([self, destination = std::move(destination), number = std::move(number), name = std::move(name)] {
        self->Dial(destination, number, name);
    });
}

void CallChannelResource::Dial(const std::u16string& destination, const std::u16string& callingNumber,
                               const std::u16string& callingName)
{
    CallChannelRegistry& registry = CallChannelRegistry::Instance();
    registry.Lock(this); // a channel the client locked already stays busy
    SetState(KELvo::CCR_STATE_UNKNOWN);
    Tag call = kInvalidTag;
    const HRESULT hr = registry.Dial(destination, callingNumber, callingName, call);
    if (Platform::SUCCEEDED(hr)) {
        TakeCall(call); // its progress comes as events
        return;
    }
    SetState(KELvo::CCR_STATE_IDLE); // releases the call: the channel is idle-listed again
}

void CallChannelResource::OnIncoming(const IncomingCall& call)
{
    TakeCall(call.call);
    SetState(KELvo::CCR_STATE_OFFERED);
    try {
        RaiseEvent(KELvo::MakeResourceRecord(KELvo::CallChannelInfoEvent{
                               Bstr(call.callerNumber), Bstr(call.callerName), Bstr(call.calledNumber), Bstr(call.calledName)}));
    } catch (...) {
        // Without its record information the event cannot be told.
    }
}

void CallChannelResource::TakeCall(const Tag& call)
{
    utils::ref<EventDispatch> events = Events();
    if (!(call_ == kInvalidTag) && events) events->UnregisterEventTarget(call_); // a call replaced by another
    call_ = call;
    if (events) events->RegisterEventTarget(call_, this);
    {
        std::lock_guard<std::mutex> g(holdLock_);
        callHold_ = ComPtr<KELvo::IResourceInfo>(this);
    }
    CallChannelRegistry::Instance().CallStarted(this);
}

void CallChannelResource::SetState(KELvo::CCR_STATE state)
{
    if (state == state_.load()) return;
    // Holds the channel across the release of the call's reference.
    ComPtr<CallChannelResource> self(this);
    state_ = state;
    if (state == KELvo::CCR_STATE_IDLE) ReleaseCall();
    try {
        RaiseEvent(KELvo::MakeResourceRecord(KELvo::CallChannelStateEvent{state}));
    } catch (...) {
        // Without its record information the event cannot be told.
    }
}

void CallChannelResource::ReleaseCall()
{
    if (!(MediaTag() == kInvalidTag)) {
        const Tag held = MediaTag();
        // The groups take the call's audio out of their routes before the service drops it.
        SetMediaTag(kInvalidTag);
        SendRequest(held, kCallChannelRelease, 0, 0, nullptr);
    }
    if (utils::ref<EventDispatch> events = Events(); events && !(call_ == kInvalidTag))
        events->UnregisterEventTarget(call_);
    call_ = kInvalidTag;
    CallChannelRegistry::Instance().CallEnded(this);
    ComPtr<KELvo::IResourceInfo> hold;
    {
        std::lock_guard<std::mutex> g(holdLock_);
        hold = std::move(callHold_);
    }
    CallChannelRegistry::Instance().Unlock(this);
}

void CallChannelResource::ForgetCall()
{
    call_ = kInvalidTag;
    CallChannelRegistry::Instance().CallEnded(this);
    ComPtr<KELvo::IResourceInfo> hold;
    {
        std::lock_guard<std::mutex> g(holdLock_);
        hold = std::move(callHold_);
    }
}

void CallChannelResource::EndAsFailed()
{
    const KELvo::CCR_STATE group =
        static_cast<KELvo::CCR_STATE>(CurrentState() & KELvo::CCR_STATE_STATE_GROUP_MASK);
    if (group == KELvo::CCR_STATE_IDLE_ || call_ == kInvalidTag) return;
    SetMediaTag(kInvalidTag); // the service's audio went with it
    if (group != KELvo::CCR_STATE_DISCONNECTED_) SetState(KELvo::CCR_STATE_DISCONNECTED_FAILED);
    SetState(KELvo::CCR_STATE_IDLE);
}

void CallChannelResource::OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t* body)
{
    switch (header.opcode) {
    case kCallAlerted: SetState(KELvo::CCR_STATE_PROCEEDING); break;
    case kCallConnected: SetState(KELvo::CCR_STATE_CONNECTED); break;
    case kCallTerminated:
        // A dialled call the far end refused says why first (busy, no such number ...), so
        // the line reports the disconnection with its cause before the channel goes idle.
        if (header.param != 0 && header.param <= KELvo::CCR_STATE_SUBSTATE_MASK &&
            (CurrentState() & KELvo::CCR_STATE_STATE_GROUP_MASK) == KELvo::CCR_STATE_INPROGRESS_)
            SetState(static_cast<KELvo::CCR_STATE>(KELvo::CCR_STATE_DISCONNECTED_ | header.param));
        SetState(KELvo::CCR_STATE_IDLE);
        break;
    case kCallChannelTag:
        if (header.size == sizeof(Tag)) {
            Tag channel;
            std::memcpy(&channel, body, sizeof channel);
            SetMediaTag(channel); // the call's audio joins the channel's groups
        }
        break;
    default: break;
    }
}

// ---- pool -------------------------------------------------------------------------------

SipTrunkPool::SipTrunkPool() : serverLock_(Module()) {}

SipTrunkPool::~SipTrunkPool()
{
    Unload();
}

HRESULT SipTrunkPool::Load(KELvo::IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    if (plRegisterFlags) *plRegisterFlags = kPoolRegisterFlags;
    if (!pReader) return Platform::E_POINTER;
    return Platform::ComBoundary([&]() -> HRESULT {
        Variant name;
        if (HRESULT hr = pReader->GetPropertyValue(Bstr(u"Name"), Platform::VT_BSTR, kReadRequired, &name);
            Platform::FAILED(hr))
            return hr;
        Variant value;
        if (HRESULT hr = pReader->GetPropertyValue(Bstr(u"Provider"), Platform::VT_UNKNOWN, kReadOptional, &value);
            Platform::FAILED(hr))
            return hr;
        if ((value.Type() != Platform::VT_UNKNOWN && value.Type() != Platform::VT_DISPATCH) || !value.Unknown())
            return Platform::DISP_E_TYPEMISMATCH;
        ComPtr<KELvo::IWorkingObjectPool> working;
        if (HRESULT hr = value.Unknown()->QueryInterface(KELvo::IID_IWorkingObjectPool, working.PutVoid());
            Platform::FAILED(hr))
            return hr;
        ComPtr<KELvo::IResourceProvider> provider;
        if (HRESULT hr = working->Get2(KELvo::IID_IResourceProvider, provider.PutVoid()); Platform::FAILED(hr)) return hr;
        if (!provider) return Platform::E_NOINTERFACE;
        // The channel's work runs on the media-server provider's queue: another provider
        // has none to give.
        auto* own = dynamic_cast<MediaServerProvider*>(provider.Get());
        if (!own) return Platform::E_INVALIDARG;

        ComPtr<CallChannelResource> channel = CallChannelResource::Make();
        utils::ref<ClauseQueue> queue = own->GetClauseQueue();
        channel->Bind(provider.Get(), nullptr, queue, own->Events());
        if (queue) {
            ComPtr<CallChannelResource> added(channel);
            (void)queue->call([added] { CallChannelRegistry::Instance().Add(added.Get()); }); // its result is not used
        }
        ComPtr<CallChannelResource> previous;
        {
            std::lock_guard<std::mutex> g(lock_);
            name_ = name.Type() == Platform::VT_BSTR ? name.Str() : Bstr();
            provider_ = std::move(provider);
            previous = std::move(channel_);
            channel_ = std::move(channel);
        }
        allocated_ = 0;
        if (previous) CallChannelRegistry::Instance().Remove(previous.Get());
        return Platform::S_OK;
    });
}

HRESULT SipTrunkPool::Unload()
{
    ComPtr<CallChannelResource> channel;
    ComPtr<KELvo::IResourceProvider> provider;
    {
        std::lock_guard<std::mutex> g(lock_);
        channel = std::move(channel_);
        // The provider lists its configured pools until it goes: holding it past Unload
        // would keep both alive for ever.
        provider = std::move(provider_);
    }
    if (!channel) return Platform::S_OK;
    // Behind the events already queued; with the provider stopped, at once, so the registry
    // never keeps a channel that may be gone.
    if (Platform::FAILED(channel->Post([channel] { CallChannelRegistry::Instance().Remove(channel.Get()); })))
        CallChannelRegistry::Instance().Remove(channel.Get());
    return Platform::S_OK;
}

HRESULT SipTrunkPool::Get(Platform::IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = static_cast<KELvo::IWorkingObjectPool*>(this);
    AddRef();
    return Platform::S_OK;
}

HRESULT SipTrunkPool::Get2(Platform::REFIID iid, void** ret)
{
    return QueryInterface(iid, ret);
}

HRESULT SipTrunkPool::get_Name(Bstr* ret)
{
    if (!ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(lock_);
        *ret = name_;
    });
}

HRESULT SipTrunkPool::get_Provider(KELvo::IResourceProvider** ret)
{
    if (!ret) return Platform::E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *ret = ComPtr<KELvo::IResourceProvider>(provider_).Detach();
    return Platform::S_OK;
}

HRESULT SipTrunkPool::get_ResourceClass(GUID* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = KELvo::CLSID_CallChannel;
    return Platform::S_OK;
}

HRESULT SipTrunkPool::ResourcesAreStatic(Platform::VARIANT_BOOL* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = Platform::VARIANT_TRUE;
    return Platform::S_OK;
}

HRESULT SipTrunkPool::ResourcesHaveInterface(const GUID* iid, Platform::VARIANT_BOOL* ret)
{
    if (!ret || !iid) return Platform::E_POINTER;
    *ret = Platform::VARIANT_FALSE;
    for (const GUID& known : kChannelInterfaces)
        if (known == *iid) *ret = Platform::VARIANT_TRUE;
    return Platform::S_OK;
}

HRESULT SipTrunkPool::get_Capacity(ULONG* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = 1;
    return Platform::S_OK;
}

HRESULT SipTrunkPool::AllocateSResource(KELvo::IResourceEventNotification* pSink, ULONG ulContext,
                                        KELvo::IResourceInfo** ret)
{
    if (ret) *ret = nullptr;
    ComPtr<CallChannelResource> channel;
    {
        std::lock_guard<std::mutex> g(lock_);
        channel = channel_;
    }
    if (!channel) return Platform::E_UNEXPECTED; // not loaded: no channel to hand out
    std::int32_t expected = 0;
    if (!allocated_.compare_exchange_strong(expected, 1)) return KELvo::RM_E_POOL_IS_DEPLETED;
    channel->SetEventSink(pSink, ulContext);
    if (!ret) return Platform::E_POINTER; // the channel stays allocated
    *ret = ComPtr<KELvo::IResourceInfo>(channel->Info()).Detach();
    return Platform::S_OK;
}

HRESULT SipTrunkPool::get_ChannelType(ULONG* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = KELvo::CCR_CHANNEL_BOTH;
    return Platform::S_OK;
}

HRESULT SipTrunkPool::get_ProtocolName(Bstr* ret)
{
    if (!ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] { *ret = Bstr(u"SIP"); }, Platform::E_OUTOFMEMORY);
}

HRESULT SipTrunkPool::get_Capabilities(KELvo::CCR_CAPABILITIES* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = KELvo::CCR_CAPABILITIES{};
    return Platform::S_OK;
}

CallChannelResource* SipTrunkPool::Channel() const
{
    std::lock_guard<std::mutex> g(lock_);
    return channel_.Get();
}

} // namespace VoxcoreBridge
