#include "Components/MediaServer/Provider/ResourceObject.h"

#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/Provider/Requests.h"

#include <chrono>

namespace VoxcoreBridge {

bool IsConsumerType(std::uint32_t type)
{
    return type == 10 || type == kTagRecorder || type == kTagDetector || type == kTagChannel;
}

bool IsProducerType(std::uint32_t type)
{
    return type == 10 || type == kTagPlayer || type == kTagGenerator || type == kTagChannel;
}

ULONG TickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

ResourceObject::~ResourceObject()
{
    for (MemberGroup* group : groups_) group->Release();
}

HRESULT ResourceObject::GetId(ULONG* ret) const
{
    if (!ret) return Platform::E_POINTER;
    *ret = 1;
    return Platform::S_OK;
}

HRESULT ResourceObject::GetProvider(KELvo::IResourceProvider** ret) const
{
    if (!ret) return Platform::E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *ret = ComPtr<KELvo::IResourceProvider>(provider_).Detach();
    return Platform::S_OK;
}

HRESULT ResourceObject::GetResourceClass(GUID* ret) const
{
    if (!ret) return Platform::E_POINTER;
    *ret = class_;
    return Platform::S_OK;
}

HRESULT ResourceObject::GetResourcePool(KELvo::IResourcePool** ret) const
{
    if (!ret) return Platform::E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *ret = ComPtr<KELvo::IResourcePool>(pool_).Detach();
    return Platform::S_OK;
}

void ResourceObject::Bind(KELvo::IResourceProvider* provider, KELvo::IResourcePool* pool, utils::ref<ClauseQueue> queue,
                          utils::ref<EventDispatch> events)
{
    std::lock_guard<std::mutex> g(lock_);
    provider_ = ComPtr<KELvo::IResourceProvider>(provider);
    pool_ = ComPtr<KELvo::IResourcePool>(pool);
    queue_ = std::move(queue);
    events_ = std::move(events);
}

void ResourceObject::RegisterTag()
{
    utils::ref<EventDispatch> events;
    {
        std::lock_guard<std::mutex> g(lock_);
        events = events_;
    }
    if (events) events->RegisterEventTarget(tag_, this);
}

void ResourceObject::UnregisterTag()
{
    utils::ref<EventDispatch> events;
    {
        std::lock_guard<std::mutex> g(lock_);
        events = events_;
    }
    if (events) events->UnregisterEventTarget(tag_);
}

utils::ref<ClauseQueue> ResourceObject::Queue() const
{
    std::lock_guard<std::mutex> g(lock_);
    return queue_;
}

utils::ref<EventDispatch> ResourceObject::Events() const
{
    std::lock_guard<std::mutex> g(lock_);
    return events_;
}

void ResourceObject::SetEventSink(KELvo::IResourceEventNotification* sink, ULONG context)
{
    ComPtr<KELvo::IResourceEventNotification> previous;
    std::lock_guard<std::mutex> g(lock_);
    previous = std::move(sink_);
    sink_ = ComPtr<KELvo::IResourceEventNotification>(sink);
    context_ = context;
}

ULONG ResourceObject::Context() const
{
    std::lock_guard<std::mutex> g(lock_);
    return context_;
}

void ResourceObject::RaiseEvent(const Platform::Variant& record)
{
    ComPtr<KELvo::IResourceEventNotification> sink;
    ComPtr<KELvo::IResourceGroup> group;
    ULONG context;
    {
        std::lock_guard<std::mutex> g(lock_);
        sink = sink_;
        context = context_;
        if (!groups_.empty()) group = ComPtr<KELvo::IResourceGroup>(groups_.front()->Interface());
    }
    if (!sink) return;
    sink->RemoteOnEvent(group.Get(), context, Info(), TickCount(), &record);
}

void ResourceObject::SetMediaTag(const Tag& tag)
{
    if (tag == tag_) return;
    GroupList groups;
    {
        std::lock_guard<std::mutex> g(lock_);
        groups = groups_;
        for (MemberGroup* group : groups) group->AddRef();
    }
    if (IsConsumerType(tag_.type))
        for (MemberGroup* group : groups) group->RemoveConsumer(tag_);
    if (IsProducerType(tag_.type))
        for (MemberGroup* group : groups) group->RemoveProducer(tag_);
    tag_ = tag;
    if (IsConsumerType(tag_.type))
        for (MemberGroup* group : groups) group->AddConsumer(tag_);
    if (IsProducerType(tag_.type))
        for (MemberGroup* group : groups) group->AddProducer(tag_);
    for (MemberGroup* group : groups) group->Release();
}

HRESULT ResourceObject::AcquireMedia()
{
    Tag tag;
    if (HRESULT hr = AllocateMediaResource(class_, tag); Platform::FAILED(hr)) return hr;
    SetMediaTag(tag);
    return Platform::S_OK;
}

void ResourceObject::ReleaseMedia()
{
    if (tag_ == kInvalidTag) return;
    const Tag held = tag_;
    // The groups take the object out of their routes before the service drops it.
    SetMediaTag(kInvalidTag);
    ReleaseMediaResource(held);
}

void ResourceObject::JoinGroup(MemberGroup* group)
{
    std::lock_guard<std::mutex> g(lock_);
    for (MemberGroup* member : groups_)
        if (member == group) return;
    group->AddRef();
    groups_.push_back(group);
}

void ResourceObject::LeaveGroup(MemberGroup* group)
{
    MemberGroup* left = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = groups_.begin(); it != groups_.end(); ++it)
            if (*it == group) {
                left = *it;
                groups_.erase(it);
                break;
            }
    }
    if (left) left->Release();
}

void ResourceObject::SetGroup(MemberGroup* group)
{
    GroupList previous;
    {
        std::lock_guard<std::mutex> g(lock_);
        previous.swap(groups_);
        group->AddRef();
        groups_.push_back(group);
    }
    for (MemberGroup* left : previous) left->Release();
}

MemberGroup* ResourceObject::Group() const
{
    std::lock_guard<std::mutex> g(lock_);
    if (groups_.empty()) return nullptr;
    groups_.front()->AddRef();
    return groups_.front();
}

HRESULT DynamicResourceBase::Init(KELvo::IResourceProvider* provider, utils::ref<ClauseQueue> queue,
                                  utils::ref<EventDispatch> events, MemberGroup* group,
                                  KELvo::IResourceEventNotification* sink, ULONG context)
{
    GUID resourceClass;
    GetResourceClass(&resourceClass);
    ComPtr<KELvo::IResourcePool> pool;
    if (HRESULT hr = provider->FindResourcePool(Platform::Bstr(), &resourceClass, pool.Put()); Platform::FAILED(hr))
        return hr;
    Bind(provider, pool.Get(), std::move(queue), std::move(events));
    SetGroup(group);
    SetEventSink(sink, context);
    return Platform::S_OK;
}

void DynamicResourceBase::OnLastRelease()
{
    // The count says nothing of clients who take the object again before this runs: the
    // holds do. Only the last hold's release unselects.
    const HRESULT posted = Post([this] {
        if (holds_.fetch_sub(1) != 1) return;
        if (MemberGroup* group = Group()) {
            group->UnselectDResource(this);
            group->Release();
        }
    });
    if (Platform::SUCCEEDED(posted)) return;
    // The provider is stopping: its Unload ends the object once nothing of it runs any more.
    if (holds_.fetch_sub(1) != 1) return;
    ComPtr<KELvo::IResourceProvider> provider;
    GetProvider(provider.Put());
    if (auto* own = dynamic_cast<MediaServerProvider*>(provider.Get()))
        own->EndWhenStopped(this, Queue().get());
}

void DynamicResourceBase::HoldingItself(bool holding)
{
    ComPtr<KELvo::IResourceProvider> provider;
    GetProvider(provider.Put());
    if (auto* own = dynamic_cast<MediaServerProvider*>(provider.Get())) own->HoldsItself(this, holding);
}

void DynamicResourceBase::EndAbandoned()
{
    if (holds_.load() != 0) return; // a client has it again
    if (MemberGroup* group = Group()) {
        group->DropDResource(this);
        group->Release();
    }
}

} // namespace VoxcoreBridge
