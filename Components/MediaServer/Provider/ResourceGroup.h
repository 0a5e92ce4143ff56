#pragma once
// Resource groups and switch hubs. A group is one party of a conversation: at most one static
// resource (a call channel) and one dynamic resource of each kind, which it makes on demand
// and owns; from its members' media tags it keeps the tags that send audio (producers) and
// those that receive it (consumers). Its voice is its newest producer. A hub joins groups: the
// voice of each party that is not a monitor is routed to every consumer of every other party.
//
// Everything but the swap of the static resource's interface runs on the provider's clause
// queue, one operation at a time, so the lists, slots, parties and links need no lock.
#include "Components/MediaServer/Provider/ResourceObject.h"

#include <array>
#include <atomic>

namespace VoxcoreBridge {

class SwitchHub;

class ResourceGroup final : public Platform::ComObject<ResourceGroup, KELvo::IResourceGroup> {
public:
    static constexpr bool aggregatable = false;
    ResourceGroup(KELvo::IResourceProvider* provider, utils::ref<ClauseQueue> queue, utils::ref<EventDispatch> events,
                  KELvo::IResourceEventNotification* sink, ULONG context);
    ~ResourceGroup() override;

    // IResourceGroup
    HRESULT get_Provider(KELvo::IResourceProvider** ret) override;
    HRESULT SelectSResource(Platform::IUnknown* pResource) override;
    HRESULT get_SResource(KELvo::IResourceInfo** ret) override;
    HRESULT SelectDResource(const GUID* ResourceClass, std::uint32_t ulTimeout, std::uint32_t ulCookie) override;
    HRESULT SelectMultipleDResources(std::uint32_t, const GUID*, std::uint32_t, std::uint32_t) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_IsMonitor(Platform::VARIANT_BOOL* ret) override;

    // The group as its members see it.
    MemberGroup* Member() { return &member_; }

    // On the queue's fiber.
    Tag Voice() const;
    void Listen(const Tag& source);
    void Unlisten(const Tag& source);
    void SetMonitor(bool monitor);
    SwitchHub* Hub() const { return hub_.Get(); }
    void SetHub(SwitchHub* hub);
    const std::vector<Tag>& Consumers() const { return consumers_; }

    template <class F>
    HRESULT Post(F work)
    {
        return queue_ && queue_->call(std::move(work)) ? Platform::S_OK : Platform::E_UNEXPECTED;
    }

private:
    // MemberGroup and IUnknown both name AddRef and Release: the members reach the group
    // through this part of it.
    class MemberPart final : public MemberGroup {
    public:
        explicit MemberPart(ResourceGroup& group) : group_(group) {}
        void AddRef() override { group_.AddRef(); }
        void Release() override { group_.Release(); }
        void AddConsumer(const Tag& tag) override { group_.AddConsumer(tag); }
        void RemoveConsumer(const Tag& tag) override { group_.RemoveConsumer(tag); }
        void AddProducer(const Tag& tag) override { group_.AddProducer(tag); }
        void RemoveProducer(const Tag& tag) override { group_.RemoveProducer(tag); }
        KELvo::IResourceGroup* Interface() override { return &group_; }
        void UnselectDResource(DynamicResourceBase* resource) override { group_.UnselectDResource(resource); }
        void DropDResource(DynamicResourceBase* resource) override { group_.DropDResource(resource); }

    private:
        ResourceGroup& group_;
    };

    enum Slot { kPlayer, kDetector, kRecorder, kGenerator, kSlots };

    void AddConsumer(const Tag& tag);
    void RemoveConsumer(const Tag& tag);
    void AddProducer(const Tag& tag);
    void RemoveProducer(const Tag& tag);
    void UnselectDResource(DynamicResourceBase* resource);
    void DropDResource(DynamicResourceBase* resource);
    void ChangeSResource(ComPtr<KELvo::IResourceInfo> info, ResourceObject* object);
    void SelectDResourceNow(const GUID& resourceClass, ULONG cookie);
    HRESULT CreateDResourceObject(const GUID& resourceClass, ULONG cookie, DynamicResourceBase** made);
    void Raise(ULONG context, KELvo::IResourceInfo* resource, const Platform::Variant& record);
    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    MemberPart member_{*this};
    const ComPtr<KELvo::IResourceProvider> provider_;
    const utils::ref<ClauseQueue> queue_;
    const utils::ref<EventDispatch> events_;
    const ComPtr<KELvo::IResourceEventNotification> sink_;
    [[maybe_unused]] const ULONG context_; // kept; reported in no event
    std::atomic<bool> monitor_{false};

    mutable std::mutex lock_; // the static resource's interface
    ComPtr<KELvo::IResourceInfo> sInfo_;

    // On the queue's fiber.
    ComPtr<SwitchHub> hub_;
    ComPtr<KELvo::IResourceInfo> sHold_; // keeps sObject_
    ResourceObject* sObject_ = nullptr;
    std::array<DynamicResourceBase*, kSlots> slots_{}; // owned
    std::vector<Tag> producers_;
    std::vector<Tag> consumers_;
};

class SwitchHub final : public Platform::ComObject<SwitchHub, KELvo::ISwitchHub> {
public:
    static constexpr bool aggregatable = false;
    SwitchHub(KELvo::IResourceProvider* provider, utils::ref<ClauseQueue> queue);
    ~SwitchHub() override;

    // ISwitchHub
    HRESULT EnumerateParties(KELvo::IEnumResourceGroup** ret) override;
    HRESULT AddParty(KELvo::IResourceGroup* pGroup, Platform::VARIANT_BOOL vbAsMonitor) override;
    HRESULT RemoveParty(KELvo::IResourceGroup* pGroup) override;
    HRESULT get_MaxPartiesNum(std::uint32_t* ret) override;
    HRESULT Shutdown() override;

    // On the queue's fiber; each skips the group it is about.
    void Join(ResourceGroup* group);
    void Leave(ResourceGroup* group);
    void ListenToOthers(ResourceGroup* group);
    void UnlistenToOthers(ResourceGroup* group);
    void ConsumerAdded(ResourceGroup* group, const Tag& tag);
    void ConsumerRemoved(ResourceGroup* group, const Tag& tag);
    // Takes the group out of the parties with its routes.
    void Drop(ResourceGroup* group);
    // Once its queue has stopped (nothing runs on it any more, and the service hears no
    // more): the hub and its parties let go of each other, with no routes undone.
    void CutParties();

private:
    void AddPartyNow(ResourceGroup* group, bool monitor);
    // A removal could not be queued: with the queue stopping or stopped, the provider cuts
    // the links when nothing runs on it any more. E_UNEXPECTED, as the refused post.
    HRESULT CutWhenStopped();
    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const ComPtr<KELvo::IResourceProvider> provider_;
    const utils::ref<ClauseQueue> queue_;
    std::vector<ComPtr<ResourceGroup>> parties_; // on the queue's fiber
};

// The identity of a group or hub in the trace: its address as eight hex digits.
unsigned TraceIdentity(const void* object);

} // namespace VoxcoreBridge
