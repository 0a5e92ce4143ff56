#pragma once
// The base of every resource object of the provider: its identity (IResourceInfo), its
// links to the provider, its pool and the client's event sink, the groups it belongs to, and
// its media tag, whose changes re-route the object's audio in every one of those groups.
//
// State changes run on the provider's clause-queue fiber: COM calls post their work there
// (Post). The lock guards only the sink, the context and the group list, and is never held
// while the object calls a sink, a group or the media service.
//
// DynamicResource adds the lifetime of players, recorders, detectors and generators: their
// creating group owns them (its pointer is not counted); each time the COM count goes from 0
// to 1 a hold is counted, and when it drops to 0 a clause is posted that takes one hold back
// and, when no client took the object again meanwhile, asks the group to unselect it.
#include "Components/MediaServer/Provider/CommandPipe.h"
#include "Components/MediaServer/Provider/EventDispatch.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace VoxcoreBridge {

using Platform::ComPtr;
using Platform::GUID;
using Platform::HRESULT;
using Platform::ULONG;

// Whether an object whose media tag has this type receives audio in its groups, sends it,
// or both (RTP sessions and channels).
bool IsConsumerType(std::uint32_t type);
bool IsProducerType(std::uint32_t type);

// The time stamp of events: a 32-bit millisecond count of the steady clock.
ULONG TickCount();

class DynamicResourceBase;

// What a resource group offers its members: the routes of their media tags, its interface
// for their events, and the unselection of a dynamic resource it made. Counted.
class MemberGroup {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Each ignores the invalid tag.
    virtual void AddConsumer(const Tag& tag) = 0;
    virtual void RemoveConsumer(const Tag& tag) = 0;
    virtual void AddProducer(const Tag& tag) = 0;
    virtual void RemoveProducer(const Tag& tag) = 0;
    virtual KELvo::IResourceGroup* Interface() = 0;
    // Takes the resource out of the group's routes and destroys it.
    virtual void UnselectDResource(DynamicResourceBase* resource) = 0;
    // With the provider stopped (no route can change any more): takes the resource out of
    // its slot and destroys it, telling the service nothing.
    virtual void DropDResource(DynamicResourceBase* resource) = 0;

protected:
    ~MemberGroup() = default;
};

class ResourceObject : public CommandEventTarget {
public:
    explicit ResourceObject(const GUID& resourceClass) : class_(resourceClass) {}
    virtual ~ResourceObject();
    ResourceObject(const ResourceObject&) = delete;
    ResourceObject& operator=(const ResourceObject&) = delete;

    // The object's primary interface; its pointer stands for the object in events.
    virtual KELvo::IResourceInfo* Info() = 0;

    // The bodies of IResourceInfo.
    HRESULT GetId(ULONG* ret) const;
    HRESULT GetProvider(KELvo::IResourceProvider** ret) const;
    HRESULT GetResourceClass(GUID* ret) const;
    HRESULT GetResourcePool(KELvo::IResourcePool** ret) const;

    // The provider, the pool (or none), the queue the object's work runs on and the registry
    // of the service's events (or none).
    void Bind(KELvo::IResourceProvider* provider, KELvo::IResourcePool* pool, utils::ref<ClauseQueue> queue,
              utils::ref<EventDispatch> events = nullptr);
    void SetEventSink(KELvo::IResourceEventNotification* sink, ULONG context);
    ULONG Context() const;
    // Hands the record to the client's sink with the object's group (or none), the context
    // and a millisecond time stamp; without a sink the event is lost.
    void RaiseEvent(const Platform::Variant& record);

    const Tag& MediaTag() const { return tag_; }
    // On the queue's fiber: takes the current tag out of every group's routes and puts the
    // new one in, as consumer and producer by its type; the same tag touches nothing.
    void SetMediaTag(const Tag& tag);
    // Allocates the media-service object of the object's class and makes its tag the media
    // tag; a failure leaves the tag as it was.
    HRESULT AcquireMedia();
    // Takes the tag out of the routes, then gives the media-service object back.
    void ReleaseMedia();

    void JoinGroup(MemberGroup* group);
    void LeaveGroup(MemberGroup* group);
    void SetGroup(MemberGroup* group);
    // The first group, counted, or null.
    MemberGroup* Group() const;

    // Posts the work to the provider's queue: S_OK, or E_UNEXPECTED when it was refused
    // (the provider is stopping).
    template <class F>
    HRESULT Post(F work)
    {
        utils::ref<ClauseQueue> queue = Queue();
        return queue && queue->call(std::move(work)) ? Platform::S_OK : Platform::E_UNEXPECTED;
    }

    // The events of the object's tag; none by default.
    void OnCommandEvent(const CommandPipeHeader&, const std::uint8_t*) override {}

protected:
    utils::ref<ClauseQueue> Queue() const;
    utils::ref<EventDispatch> Events() const;
    // On the queue's fiber: the service's events of the media tag come to this object, or no
    // longer do.
    void RegisterTag();
    void UnregisterTag();

private:
    using GroupList = std::vector<MemberGroup*>; // each holds a reference

    const GUID class_;
    mutable std::mutex lock_; // sink, context, groups, links
    ComPtr<KELvo::IResourceProvider> provider_;
    ComPtr<KELvo::IResourcePool> pool_;
    utils::ref<ClauseQueue> queue_;
    utils::ref<EventDispatch> events_;
    ComPtr<KELvo::IResourceEventNotification> sink_;
    ULONG context_ = 0;
    GroupList groups_;
    Tag tag_ = kInvalidTag; // changed on the queue's fiber only
};

// Players, recorders, detectors and generators.
class DynamicResourceBase : public ResourceObject {
public:
    using ResourceObject::ResourceObject;

    // Called by the creating group: keeps the provider, finds the built-in pool of the
    // object's class (no name) and takes the group and the client's sink.
    HRESULT Init(KELvo::IResourceProvider* provider, utils::ref<ClauseQueue> queue, utils::ref<EventDispatch> events,
                 MemberGroup* group, KELvo::IResourceEventNotification* sink, ULONG context);
    // The group's end of the object.
    virtual void Destroy() = 0;

    long Holds() const { return holds_.load(); }
    // With the provider stopped: its group lets go of the object unless a client took it
    // again meanwhile.
    void EndAbandoned();
    // With the provider stopped: lets go of the reference the object holds to itself while
    // it waits for the service, since no word of it can come any more. The object may be
    // gone on return. Nothing by default.
    virtual void LetGoOfItself() {}

protected:
    // On the queue's fiber: the object holds itself from now on until the service is done
    // with it, or no longer does; the provider keeps a list of such objects for its Unload.
    void HoldingItself(bool holding);
    // From the COM count: a first reference and a last release.
    void OnFirstReference() { holds_.fetch_add(1); }
    void OnLastRelease();

private:
    std::atomic<long> holds_{0};
};

// A dynamic resource as a COM object: the count does not destroy it, its group does.
template <class Impl, class... Interfaces>
class DynamicResource : public Platform::ComObject<Impl, KELvo::IResourceInfo, Interfaces...>,
                        public DynamicResourceBase {
public:
    static constexpr bool aggregatable = false;
    explicit DynamicResource(const GUID& resourceClass) : DynamicResourceBase(resourceClass) {}

    ULONG AddRef() override
    {
        const ULONG n = count_.fetch_add(1) + 1;
        if (n == 1) OnFirstReference();
        return n;
    }
    ULONG Release() override
    {
        const ULONG n = count_.fetch_sub(1) - 1;
        if (n == 0) OnLastRelease();
        return n;
    }

    KELvo::IResourceInfo* Info() override { return this; }
    void Destroy() override { delete static_cast<Impl*>(this); }

    HRESULT get_ID(ULONG* ret) override { return GetId(ret); }
    HRESULT get_Provider(KELvo::IResourceProvider** ret) override { return GetProvider(ret); }
    HRESULT get_ResourceClass(GUID* ret) override { return GetResourceClass(ret); }
    HRESULT get_ResourcePool(KELvo::IResourcePool** ret) override { return GetResourcePool(ret); }

private:
    std::atomic<ULONG> count_{0};
};

} // namespace VoxcoreBridge
