// The groups and switch hubs of the software provider.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/SoftwareResourceProvider/SoftwareObjects.h"
#include "Testing/SoftwareResourceProvider/SnapshotEnums.h"

namespace KELvo::Software {

namespace {

using Platform::Bstr;
using Platform::Variant;

} // namespace

// ---- groups -----------------------------------------------------------------------------

CSoftwareGroup::CSoftwareGroup(CSoftwareProvider& provider, IResourceEventNotification* sink, ULONG context,
                               ULONG number)
    : provider_(&provider), sink_(sink), context_(context), number_(number)
{
}

void CSoftwareGroup::SetMonitor(bool monitor)
{
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
}

HRESULT CSoftwareGroup::get_Provider(IResourceProvider** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = ComPtr<IResourceProvider>(provider_.Get()).Detach();
    return Platform::S_OK;
}

// Finds the provider's own resource with the same ID and then compares the interface pointers, so
// another provider's resource that happens to share the number is refused. On a refusal the
// earlier selection stays.
HRESULT CSoftwareGroup::SelectSResource(Platform::IUnknown* pResource)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(pResource);
        ComPtr<IResourceInfo> info;
        if (Platform::FAILED(pResource->QueryInterface(IID_IResourceInfo, info.PutVoid())))
            ThrowComError(Platform::E_INVALIDARG);
        ULONG id = 0;
        info->get_ID(&id);
        // Only a resource of this provider, by identity.
        CResourceCore* own = provider_->FindResource(id);
        if (!own || own->Info() != info.Get()) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(mutex_);
        sResource_ = info;
    });
}

// With nothing selected this succeeds and returns null. Otherwise the caller receives a reference
// of its own.
HRESULT CSoftwareGroup::get_SResource(IResourceInfo** ret)
{
    if (!ret) return Platform::E_POINTER;
    std::lock_guard lock(mutex_);
    *ret = ComPtr<IResourceInfo>(sResource_).Detach();
    return Platform::S_OK;
}

// Only queues the selection: S_OK means the request was accepted, and the outcome reaches the sink
// as an event carrying ulCookie. The GUID is copied because the caller's pointer need not outlive
// this call, and `self` keeps the group alive until the work has run.
HRESULT CSoftwareGroup::SelectDResource(const GUID* ResourceClass, ULONG, ULONG ulCookie)
{
    if (!ResourceClass) return Platform::E_POINTER;
    ComPtr<CSoftwareGroup> self(this);
    const GUID c = *ResourceClass;
    provider_->Events().Post([self, c, ulCookie] { self->Select({c}, ulCookie, false); },
                             provider_->SelectionDelay());
    return Platform::S_OK;
}

HRESULT CSoftwareGroup::SelectMultipleDResources(ULONG ulResourceClassesSize, const GUID* parrResourceClasses, ULONG,
                                                 ULONG ulCookie)
{
    // A null array is accepted only with size 0, where the copy below is simply empty.
    if (!parrResourceClasses && ulResourceClassesSize) return Platform::E_POINTER;
    ComPtr<CSoftwareGroup> self(this);
    std::vector<GUID> classes(parrResourceClasses, parrResourceClasses + ulResourceClassesSize);
    provider_->Events().Post([self, classes, ulCookie] { self->Select(classes, ulCookie, true); },
                             provider_->SelectionDelay());
    return Platform::S_OK;
}

HRESULT CSoftwareGroup::get_IsMonitor(Platform::VARIANT_BOOL* ret)
{
    if (!ret) return Platform::E_POINTER;
    std::lock_guard lock(mutex_);
    *ret = monitor_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

// Runs on the provider's event thread and ends in one event to the sink, success or failure. It
// first checks each class, then takes one resource per class in the order asked, then reports. All
// events of one selection use the tick read at the start.
void CSoftwareGroup::Select(std::vector<GUID> classes, ULONG cookie, bool multiple)
{
    const ULONG tick = provider_->Tick();
    auto tell = [&](const Variant& record) { sink_->RemoteOnEvent(this, context_, nullptr, tick, &record); };
    auto fail = [&](const GUID& c, std::u16string reason) {
        tell(MakeResourceRecord(DResourceSelectionFailedEvent{cookie, Bstr(Platform::GuidToString16(c)), Bstr(reason)}));
    };
    // Every class must be offered and allowed before anything is taken.
    std::vector<std::vector<ComPtr<CSoftwarePool>>> poolsPerClass;
    for (const GUID& c : classes) {
        // An empty reason means the provider allows the class; otherwise the text goes out in the
        // failure event.
        if (std::u16string reason = provider_->SelectionFailure(c); !reason.empty()) return fail(c, reason);
        poolsPerClass.push_back(provider_->PoolsOf(c, true));
        if (poolsPerClass.back().empty()) return fail(c, u"No pool of this class.");
    }
    std::vector<CResourceCore*> taken;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        CResourceCore* got = nullptr;
        // The first pool that yields a resource wins. A class listed twice is handled twice, so it
        // needs two free resources.
        for (const ComPtr<CSoftwarePool>& pool : poolsPerClass[i])
            if ((got = pool->Take(sink_.Get(), context_, this))) break;
        // The check above only showed that pools exist, not that one has a resource free. For
        // classes A and B, with A taken and B's pools empty, A is given back and the failure event
        // names B.
        if (!got) {
            // All or none: give back what this selection took.
            for (CResourceCore* r : taken) r->GiveBack();
            return fail(classes[i], u"The pool is depleted.");
        }
        taken.push_back(got);
    }
    // front() has an element here, because SelectDResource passes exactly one class and a failed
    // take has already returned.
    if (!multiple) return tell(MakeResourceRecord(DResourceSelectionEvent{cookie, taken.front()->Info()}));
    // Element i answers class i of the request, since resources were taken in that order.
    Platform::SafeArray array(Platform::VT_UNKNOWN, static_cast<ULONG>(taken.size()));
    for (std::size_t i = 0; i < taken.size(); ++i) {
        Variant item(static_cast<Platform::IUnknown*>(taken[i]->Info()));
        array.Put({static_cast<Platform::LONG>(i)}, item);
    }
    tell(MakeResourceRecord(MultipleDResourceSelectionEvent{cookie, Variant::FromArray(std::move(array))}));
}

// ---- switch hubs ------------------------------------------------------------------------

CSoftwareSwitchHub::CSoftwareSwitchHub(CSoftwareProvider& provider, ULONG number, ULONG maxParties)
    : provider_(&provider), number_(number), maxParties_(maxParties)
{
}

bool CSoftwareSwitchHub::IsShutDown()
{
    std::lock_guard lock(mutex_);
    return shutDown_;
}

// The list is copied under the lock and the enumerator built after it, so parties added or removed
// later do not show in an enumerator already handed out.
HRESULT CSoftwareSwitchHub::EnumerateParties(IEnumResourceGroup** ret)
{
    if (!ret) return Platform::E_POINTER;
    std::vector<ComPtr<IResourceGroup>> parties;
    {
        std::lock_guard lock(mutex_);
        for (const auto& p : parties_) parties.push_back(p.first);
    }
    return Platform::ComBoundary([&] { *ret = MakeEnum<IEnumResourceGroup>(std::move(parties)).Detach(); });
}

// Checks and insertion share one hold of the lock, so neither a Shutdown nor a second AddParty can
// come between them. In a hub for 2 that is full, adding a present group again gives E_INVALIDARG,
// while a third group gives RM_E_CANT_ADD_PARTY.
HRESULT CSoftwareSwitchHub::AddParty(IResourceGroup* pGroup, Platform::VARIANT_BOOL vbAsMonitor)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(pGroup);
        const bool monitor = vbAsMonitor != Platform::VARIANT_FALSE;
        auto* own = dynamic_cast<CSoftwareGroup*>(pGroup);
        if (!own) ThrowComError(Platform::E_INVALIDARG); // another provider's group
        {
            std::lock_guard lock(mutex_);
            if (shutDown_) ThrowComError(Platform::E_UNEXPECTED);
            for (const auto& p : parties_)
                if (p.first.Get() == pGroup) ThrowComError(Platform::E_INVALIDARG);
            if (parties_.size() >= maxParties_) ThrowComError(RM_E_CANT_ADD_PARTY);
            parties_.emplace_back(pGroup, monitor);
        }
        // Done only once the group has joined, so a refused call leaves its monitor flag as it
        // was. The hub's lock is already released when the group takes its own.
        own->SetMonitor(monitor);
        provider_->Log("AddParty " + std::to_string(number_) + " " + std::to_string(own->Number()) + " " +
                       (monitor ? "1" : "0"));
    });
}

// Matches by pointer; a null or a group not in the hub gives E_INVALIDARG, as does any group after
// Shutdown has emptied the list.
HRESULT CSoftwareSwitchHub::RemoveParty(IResourceGroup* pGroup)
{
    std::lock_guard lock(mutex_);
    for (auto it = parties_.begin(); it != parties_.end(); ++it)
        if (it->first.Get() == pGroup) {
            parties_.erase(it);
            return Platform::S_OK;
        }
    return Platform::E_INVALIDARG;
}

HRESULT CSoftwareSwitchHub::get_MaxPartiesNum(ULONG* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = maxParties_;
    return Platform::S_OK;
}

HRESULT CSoftwareSwitchHub::Shutdown()
{
    // Declared before the lock so that the groups are released after the hub's mutex is. A second
    // Shutdown finds an empty list and succeeds too.
    std::vector<std::pair<ComPtr<IResourceGroup>, bool>> dropped;
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    dropped.swap(parties_);
    return Platform::S_OK;
}

} // namespace KELvo::Software
