#include "Components/MediaServer/Provider/ResourceGroup.h"

#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/Provider/Requests.h"
#include "Components/MediaServer/Provider/SignalResources.h"
#include "Components/MediaServer/Provider/StreamResources.h"
#include "Components/MediaServer/Provider/Trace.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"

#include <algorithm>
#include <cstdarg>

namespace VoxcoreBridge {

namespace {

bool Contains(const std::vector<Tag>& list, const Tag& tag)
{
    return std::find(list.begin(), list.end(), tag) != list.end();
}

void Erase(std::vector<Tag>& list, const Tag& tag)
{
    list.erase(std::remove(list.begin(), list.end(), tag), list.end());
}

void WriteTrace(const char* prefix, const void* object, const char* format, va_list args)
{
    const utils::log* trace = RpTrace();
    if (!trace) return;
    utils::log_line line;
    line.printf("%s_%08x ", prefix, TraceIdentity(object));
    line.vprintf(format, args);
    trace->write(line);
}

// The group and the hub arguments are this provider's own objects; anything else is refused
// rather than taken for one.
ResourceGroup* OwnGroup(KELvo::IResourceGroup* group)
{
    return group ? dynamic_cast<ResourceGroup*>(group) : nullptr;
}

} // namespace

unsigned TraceIdentity(const void* object)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object));
}

// ---- group --------------------------------------------------------------------------------

ResourceGroup::ResourceGroup(KELvo::IResourceProvider* provider, utils::ref<ClauseQueue> queue,
                             utils::ref<EventDispatch> events, KELvo::IResourceEventNotification* sink, ULONG context)
    : provider_(provider), queue_(std::move(queue)), events_(std::move(events)), sink_(sink), context_(context)
{
    Trace("Init()");
}

ResourceGroup::~ResourceGroup()
{
    // Every dynamic resource in a slot holds the group, so the slots are empty by now; the
    // lists go without unrouting.
}

void ResourceGroup::Trace(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    WriteTrace("rg", this, format, args);
    va_end(args);
}

HRESULT ResourceGroup::get_Provider(KELvo::IResourceProvider** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = ComPtr<KELvo::IResourceProvider>(provider_).Detach();
    return Platform::S_OK;
}

HRESULT ResourceGroup::SelectSResource(Platform::IUnknown* pResource)
{
    Trace("SelectSResource(%08x)", TraceIdentity(pResource));
    ComPtr<KELvo::IResourceInfo> info;
    ResourceObject* object = nullptr;
    if (pResource) {
        if (HRESULT hr = pResource->QueryInterface(KELvo::IID_IResourceInfo, reinterpret_cast<void**>(info.Put()));
            Platform::FAILED(hr))
            return hr;
        object = dynamic_cast<ResourceObject*>(info.Get());
        if (!object) return Platform::E_INVALIDARG; // not a resource of this provider
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        if (sInfo_.Get() == info.Get()) return Platform::S_OK;
        sInfo_ = info;
    }
    ComPtr<ResourceGroup> self(this);
    Post([self, info, object]() mutable { self->ChangeSResource(std::move(info), object); });
    return Platform::S_OK;
}

void ResourceGroup::ChangeSResource(ComPtr<KELvo::IResourceInfo> info, ResourceObject* object)
{
    Trace("_SelectSResource(%08x)", TraceIdentity(info.Get()));
    if (object == sObject_) return;
    ComPtr<ResourceGroup> self(this); // the old resource may hold the last other reference
    if (ResourceObject* old = sObject_) {
        const ComPtr<KELvo::IResourceInfo> oldHold = std::move(sHold_);
        sObject_ = nullptr;
        old->LeaveGroup(&member_);
        RemoveProducer(old->MediaTag());
        RemoveConsumer(old->MediaTag());
    }
    if (object) {
        object->JoinGroup(&member_);
        sHold_ = std::move(info);
        sObject_ = object;
        AddConsumer(object->MediaTag());
        AddProducer(object->MediaTag());
    }
}

HRESULT ResourceGroup::get_SResource(KELvo::IResourceInfo** ret)
{
    if (!ret) return Platform::E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *ret = ComPtr<KELvo::IResourceInfo>(sInfo_).Detach();
    return Platform::S_OK;
}

HRESULT ResourceGroup::SelectDResource(const GUID* ResourceClass, std::uint32_t, std::uint32_t ulCookie)
{
    if (!ResourceClass) return Platform::E_POINTER;
    Trace("SelectDResource(...)");
    ComPtr<ResourceGroup> self(this);
    const GUID resourceClass = *ResourceClass;
    return Post([self, resourceClass, ulCookie] { self->SelectDResourceNow(resourceClass, ulCookie); });
}

HRESULT ResourceGroup::get_IsMonitor(Platform::VARIANT_BOOL* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = monitor_.load() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

void ResourceGroup::Raise(ULONG context, KELvo::IResourceInfo* resource, const Platform::Variant& record)
{
    if (sink_) sink_->RemoteOnEvent(this, context, resource, TickCount(), &record);
}

void ResourceGroup::SelectDResourceNow(const GUID& resourceClass, ULONG cookie)
{
    DynamicResourceBase* object = nullptr;
    for (DynamicResourceBase* held : slots_) {
        GUID heldClass;
        if (held && Platform::SUCCEEDED(held->GetResourceClass(&heldClass)) && heldClass == resourceClass) object = held;
    }
    if (!object) {
        if (Platform::FAILED(CreateDResourceObject(resourceClass, cookie, &object))) {
            KELvo::DResourceSelectionFailedEvent failed;
            failed.ulCookie = cookie;
            failed.bstrResourceClass = Platform::Bstr(Platform::GuidToString16(resourceClass));
            Raise(cookie, nullptr, MakeResourceRecord(failed));
            return;
        }
    }
    Trace("_SelectDResource(...) ret:%08x", TraceIdentity(object));
    KELvo::DResourceSelectionEvent selected;
    selected.ulCookie = cookie;
    // The record holds the object only while it is delivered: a client that keeps the object
    // takes its own reference, and without one the object is unselected again.
    selected.pResource = ComPtr<KELvo::IResourceInfo>(object->Info());
    Raise(object->Context(), object->Info(), MakeResourceRecord(selected));
}

HRESULT ResourceGroup::CreateDResourceObject(const GUID& resourceClass, ULONG cookie, DynamicResourceBase** made)
{
    Slot slot;
    DynamicResourceBase* object = nullptr;
    if (resourceClass == KELvo::CLSID_StreamPlayer) {
        Trace("CreateDResourceObject(player)");
        slot = kPlayer;
        object = new (std::nothrow) PlayerResource();
    } else if (resourceClass == KELvo::CLSID_SignalDetector) {
        Trace("CreateDResourceObject(detector)");
        slot = kDetector;
        object = new (std::nothrow) DetectorResource();
    } else if (resourceClass == KELvo::CLSID_StreamRecorder) {
        Trace("CreateDResourceObject(recorder)");
        slot = kRecorder;
        object = new (std::nothrow) RecorderResource();
    } else if (resourceClass == KELvo::CLSID_SignalGenerator) {
        Trace("CreateDResourceObject(generator)");
        slot = kGenerator;
        object = new (std::nothrow) GeneratorResource();
    } else {
        return Platform::E_UNEXPECTED;
    }
    if (!object) return Platform::E_OUTOFMEMORY;
    if (HRESULT hr = object->Init(provider_.Get(), queue_, events_, &member_, sink_.Get(), cookie); Platform::FAILED(hr)) {
        object->Destroy();
        return hr;
    }
    slots_[slot] = object;
    Trace("_SelectDResource(%08x)", TraceIdentity(object));
    // Its tag is still invalid: the lists take it when the object acquires its media.
    if (slot == kPlayer || slot == kGenerator)
        AddProducer(object->MediaTag());
    else
        AddConsumer(object->MediaTag());
    *made = object;
    return Platform::S_OK;
}

void ResourceGroup::UnselectDResource(DynamicResourceBase* resource)
{
    Trace("UnselectDResource(%08x)", TraceIdentity(resource));
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slots_[slot] != resource) continue;
        slots_[slot] = nullptr;
        if (slot == kPlayer || slot == kGenerator)
            RemoveProducer(resource->MediaTag());
        else
            RemoveConsumer(resource->MediaTag());
        resource->Destroy();
        return;
    }
}

void ResourceGroup::DropDResource(DynamicResourceBase* resource)
{
    for (DynamicResourceBase*& slot : slots_) {
        if (slot != resource) continue;
        slot = nullptr;
        resource->Destroy();
        return;
    }
}

Tag ResourceGroup::Voice() const
{
    if (monitor_.load() || producers_.empty()) return kInvalidTag;
    return producers_.back();
}

void ResourceGroup::Listen(const Tag& source)
{
    Trace("Listen(%08x/%08x/%02x/%08x)", source.device, source.card, source.type, source.resource);
    for (const Tag& consumer : std::vector<Tag>(consumers_)) Route(source, consumer);
}

void ResourceGroup::Unlisten(const Tag& source)
{
    Trace("Unlisten(%08x/%08x/%02x/%08x)", source.device, source.card, source.type, source.resource);
    for (const Tag& consumer : std::vector<Tag>(consumers_)) Unroute(source, consumer);
}

void ResourceGroup::AddConsumer(const Tag& tag)
{
    if (tag == kInvalidTag || Contains(consumers_, tag)) return;
    consumers_.push_back(tag);
    if (hub_) hub_->ConsumerAdded(this, tag);
}

void ResourceGroup::RemoveConsumer(const Tag& tag)
{
    if (tag == kInvalidTag || !Contains(consumers_, tag)) return;
    Erase(consumers_, tag);
    if (hub_) hub_->ConsumerRemoved(this, tag);
}

void ResourceGroup::AddProducer(const Tag& tag)
{
    if (tag == kInvalidTag || Contains(producers_, tag)) return;
    if (hub_) hub_->Leave(this); // the others stop hearing the old voice
    producers_.push_back(tag);
    if (hub_) hub_->Join(this);
}

void ResourceGroup::RemoveProducer(const Tag& tag)
{
    if (tag == kInvalidTag || !Contains(producers_, tag)) return;
    const bool voice = tag == Voice();
    if (voice && hub_) hub_->Leave(this);
    Erase(producers_, tag);
    if (voice && hub_) hub_->Join(this); // the others hear the next newest producer
}

void ResourceGroup::SetMonitor(bool monitor)
{
    if (monitor == monitor_.load()) return;
    if (hub_ && Voice() != kInvalidTag) hub_->Leave(this);
    monitor_ = monitor;
    if (hub_ && Voice() != kInvalidTag) hub_->Join(this);
}

void ResourceGroup::SetHub(SwitchHub* hub)
{
    hub_ = ComPtr<SwitchHub>(hub);
}

// ---- hub ----------------------------------------------------------------------------------

SwitchHub::SwitchHub(KELvo::IResourceProvider* provider, utils::ref<ClauseQueue> queue)
    : provider_(provider), queue_(std::move(queue))
{
    Trace("Init()");
}

SwitchHub::~SwitchHub() = default;

void SwitchHub::Trace(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    WriteTrace("sh", this, format, args);
    va_end(args);
}

HRESULT SwitchHub::EnumerateParties(KELvo::IEnumResourceGroup** ret)
{
    if (ret) *ret = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT SwitchHub::AddParty(KELvo::IResourceGroup* pGroup, Platform::VARIANT_BOOL vbAsMonitor)
{
    ResourceGroup* group = OwnGroup(pGroup);
    if (!group) return pGroup ? Platform::E_INVALIDARG : Platform::E_POINTER;
    const bool monitor = vbAsMonitor != Platform::VARIANT_FALSE;
    Trace("AddParty(rg_%08x, %s)", TraceIdentity(group), monitor ? "monitor" : "nonmonitor");
    ComPtr<SwitchHub> self(this);
    ComPtr<ResourceGroup> party(group);
    return queue_ && queue_->call([self, party, monitor] { self->AddPartyNow(party.Get(), monitor); })
               ? Platform::S_OK
               : Platform::E_UNEXPECTED;
}

void SwitchHub::AddPartyNow(ResourceGroup* group, bool monitor)
{
    Trace("_AddParty(rg_%08x, %s)", TraceIdentity(group), monitor ? "monitor" : "nonmonitor");
    for (const ComPtr<ResourceGroup>& party : parties_)
        if (party.Get() == group) {
            group->SetMonitor(monitor);
            return;
        }
    // A party of another hub leaves it first, so it is routed only through this one.
    if (SwitchHub* previous = group->Hub()) {
        ComPtr<SwitchHub> hold(previous);
        previous->Drop(group);
    }
    group->SetHub(nullptr);
    group->SetMonitor(monitor);
    group->SetHub(this);
    parties_.push_back(ComPtr<ResourceGroup>(group));
    Join(group);
    ListenToOthers(group);
}

HRESULT SwitchHub::RemoveParty(KELvo::IResourceGroup* pGroup)
{
    ResourceGroup* group = OwnGroup(pGroup);
    if (!group) return pGroup ? Platform::E_INVALIDARG : Platform::E_POINTER;
    ComPtr<SwitchHub> self(this);
    ComPtr<ResourceGroup> party(group);
    if (queue_ && queue_->call([self, party] {
            self->Trace("_RemoveParty(rg_%08x)", TraceIdentity(party.Get()));
            self->Drop(party.Get());
        }))
        return Platform::S_OK;
    return CutWhenStopped();
}

void SwitchHub::Drop(ResourceGroup* group)
{
    auto it = std::find_if(parties_.begin(), parties_.end(),
                           [group](const ComPtr<ResourceGroup>& party) { return party.Get() == group; });
    if (it == parties_.end()) return;
    const ComPtr<ResourceGroup> hold = *it;
    const ComPtr<SwitchHub> self(this); // the group's link may be the hub's last reference
    Leave(group);
    UnlistenToOthers(group);
    parties_.erase(std::find_if(parties_.begin(), parties_.end(),
                                [group](const ComPtr<ResourceGroup>& party) { return party.Get() == group; }));
    if (group->Hub() == this) group->SetHub(nullptr);
}

HRESULT SwitchHub::get_MaxPartiesNum(std::uint32_t* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = kMaxPartiesInSwitchHub;
    return Platform::S_OK;
}

HRESULT SwitchHub::Shutdown()
{
    ComPtr<SwitchHub> self(this);
    if (queue_ && queue_->call([self] {
            self->Trace("_Shutdown()");
            const std::vector<ComPtr<ResourceGroup>> parties = self->parties_;
            for (const ComPtr<ResourceGroup>& party : parties) self->RemoveParty(party.Get());
        }))
        return Platform::S_OK;
    return CutWhenStopped();
}

HRESULT SwitchHub::CutWhenStopped()
{
    // A refusal of a running queue (no memory) leaves the links to it.
    if (queue_ && !queue_->stopped()) return Platform::E_UNEXPECTED;
    if (auto* own = dynamic_cast<MediaServerProvider*>(provider_.Get()))
        own->CutWhenStopped(this, queue_.get());
    else
        CutParties();
    return Platform::E_UNEXPECTED;
}

void SwitchHub::CutParties()
{
    const ComPtr<SwitchHub> self(this); // a party's link may be the hub's last reference
    std::vector<ComPtr<ResourceGroup>> parties;
    parties.swap(parties_);
    for (const ComPtr<ResourceGroup>& party : parties)
        if (party->Hub() == this) party->SetHub(nullptr);
}

void SwitchHub::Join(ResourceGroup* group)
{
    const Tag voice = group->Voice();
    if (voice == kInvalidTag) return;
    for (const ComPtr<ResourceGroup>& party : std::vector<ComPtr<ResourceGroup>>(parties_))
        if (party.Get() != group) party->Listen(voice);
}

void SwitchHub::Leave(ResourceGroup* group)
{
    const Tag voice = group->Voice();
    if (voice == kInvalidTag) return;
    for (const ComPtr<ResourceGroup>& party : std::vector<ComPtr<ResourceGroup>>(parties_))
        if (party.Get() != group) party->Unlisten(voice);
}

void SwitchHub::ListenToOthers(ResourceGroup* group)
{
    for (const ComPtr<ResourceGroup>& party : std::vector<ComPtr<ResourceGroup>>(parties_)) {
        if (party.Get() == group) continue;
        const Tag voice = party->Voice();
        if (voice != kInvalidTag) group->Listen(voice);
    }
}

void SwitchHub::UnlistenToOthers(ResourceGroup* group)
{
    for (const ComPtr<ResourceGroup>& party : std::vector<ComPtr<ResourceGroup>>(parties_)) {
        if (party.Get() == group) continue;
        const Tag voice = party->Voice();
        if (voice != kInvalidTag) group->Unlisten(voice);
    }
}

void SwitchHub::ConsumerAdded(ResourceGroup* group, const Tag& tag)
{
    for (const ComPtr<ResourceGroup>& party : std::vector<ComPtr<ResourceGroup>>(parties_)) {
        if (party.Get() == group) continue;
        const Tag voice = party->Voice();
        if (voice != kInvalidTag && Platform::FAILED(Route(voice, tag))) return;
    }
}

void SwitchHub::ConsumerRemoved(ResourceGroup* group, const Tag& tag)
{
    for (const ComPtr<ResourceGroup>& party : std::vector<ComPtr<ResourceGroup>>(parties_)) {
        if (party.Get() == group) continue;
        const Tag voice = party->Voice();
        if (voice != kInvalidTag) Unroute(voice, tag);
    }
}

} // namespace VoxcoreBridge
