/*
 * Carries property values between COM clients, the object that owns them and its subscribers. A
 * CSessionProperties is filled once by Init; clients then read and change its map, and
 * ApplyChanges hands the names noted in changed_ to the owner, split into persistent and run-time
 * maps. Init has to come first, because the other methods take their lock through owner_. The free
 * functions do the owner's part: they apply such maps to a record, post the save and turn a map
 * into the parallel name and value arrays a sink receives.
 */
#include "Components/Acd/QueueEngine/SessionProperties.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>

namespace KELvo::Acd {

namespace {

using Platform::Variant;

// A copy through any reference; a value that cannot be copied becomes VT_ERROR with why.
Variant CopyInd(const Variant& value)
{
    Variant v;
    const Platform::HRESULT hr = value.Dereference(&v);
    return Platform::FAILED(hr) ? Variant::Error(hr) : v;
}

} // namespace

// all_of is true for an empty range, which is how an empty name counts as blank. The range from
// tab to carriage return also takes in line feed, vertical tab and form feed; other Unicode
// spaces, such as U+00A0, are ordinary characters here.
bool IsBlankName(std::u16string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); });
}

void CSessionProperties::Init(CACDPropertyOwner* owner, Platform::IUnknown* reference)
{
    owner_ = owner;
    reference_ = reference;
    PropertyMap persistent, runtime;
    owner_->GetAll(persistent, runtime);
    for (auto& [name, value] : persistent) {
        all_[name] = value;
        persistent_.insert(name);
    }
    // emplace leaves an existing entry alone, so a name found in both maps keeps its persistent
    // value in this copy.
    for (auto& [name, value] : runtime) all_.emplace(name, value);
}

Platform::HRESULT CSessionProperties::SetProperty(const Platform::Bstr& name, ACDPropType type, const Variant* value)
{
    return Platform::ComBoundary([&] {
        // The type is tested as a bit mask: one bit in common with AllowedTypes is enough to pass.
        if (name.IsNull() || !value || IsBlankName(name.View()) || (type & owner_->AllowedTypes()) == 0)
            ThrowComError(Platform::E_INVALIDARG);
        // The value is resolved before the lock is taken and before the map is touched, so a
        // reference that cannot be followed leaves the old value and changed_ as they were.
        Variant v;
        CheckComResult(value->Dereference(&v));
        std::lock_guard lock(owner_->PropertiesLock());
        const std::u16string key(name.View());
        all_[key] = std::move(v);
        // Names are only added here. One that is already persistent stays so when it is set again
        // with another type, and ApplyChanges still files it under persistent.
        if (type == ACDPropType_Persistent) persistent_.insert(key);
        changed_.insert(key);
        return Platform::S_OK;
    });
}

Platform::HRESULT CSessionProperties::GetProperty(const Platform::Bstr& name, Variant* value)
{
    return Platform::ComBoundary([&] {
        if (!value) ThrowComError(Platform::E_POINTER);
        std::lock_guard lock(owner_->PropertiesLock());
        auto it = all_.find(std::u16string(name.View()));
        if (it == all_.end()) ThrowComError(Platform::E_INVALIDARG);
        *value = it->second;
        return Platform::S_OK;
    });
}

Platform::HRESULT CSessionProperties::get_PropertyNames(ACDPropType type, Variant* names)
{
    return Platform::ComBoundary([&] {
        if (!names) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(owner_->PropertiesLock());
        // Pointers to the map's own keys, valid because the lock is held until the array is
        // filled.
        std::vector<const std::u16string*> list;
        for (const auto& [name, value] : all_) {
            const bool persistent = persistent_.count(name) != 0;
            // Any takes each name and Persistent the names in persistent_; every other type value
            // selects the names that are not in persistent_.
            if (type == ACDPropType_Any || (type == ACDPropType_Persistent) == persistent) list.push_back(&name);
        }
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i)
            CheckComResult(array.Put({static_cast<Platform::LONG>(i)}, Variant(Platform::Bstr(*list[i]))));
        *names = Variant::FromArray(std::move(array));
        return Platform::S_OK;
    });
}

Platform::HRESULT CSessionProperties::ApplyChanges()
{
    return Platform::ComBoundary([&] {
        // The lock stays held through the owner's SetObjectProperties; it is recursive, so the
        // owner can take it again on this thread.
        std::lock_guard lock(owner_->PropertiesLock());
        PropertyMap persistent, runtime;
        for (const std::u16string& name : changed_) {
            auto it = all_.find(name);
            if (it == all_.end()) continue;
            (persistent_.count(name) ? persistent : runtime)[name] = it->second;
        }
        // S_FALSE tells the client that nothing was pending, and the owner is not called. With A
        // set as persistent and B as run-time, each map would hold one entry and both pointers
        // would be passed.
        if (persistent.empty() && runtime.empty()) return Platform::S_FALSE;
        owner_->SetObjectProperties(persistent.empty() ? nullptr : &persistent, runtime.empty() ? nullptr : &runtime,
                                    reference_.Get());
        // Cleared only after the owner has returned: if it throws, the names stay pending and a
        // later ApplyChanges sends them again.
        changed_.clear();
        return Platform::S_OK;
    });
}

// Unlike SetProperty, a value that cannot be dereferenced does not raise an error here; CopyInd
// puts a VT_ERROR variant in its place.
PropertyMap OnePropertyChange(const Platform::Bstr& name, const Variant* value)
{
    if (!value) ThrowComError(Platform::E_POINTER);
    if (name.IsNull() || IsBlankName(name.View())) ThrowComError(Platform::E_INVALIDARG);
    return PropertyMap{{std::u16string(name.View()), CopyInd(*value)}};
}

void SetObjectProperties(CACDObjectProperties& record, CACDDatabase& db, const PropertyMap* persistent,
                         const PropertyMap* runtime, const std::function<void(const PropertyMap&)>& notify)
{
    PropertyMap changes;
    if (persistent)
        for (const auto& [name, value] : *persistent) changes[name] = CopyInd(value);
    PropertyMap runtimeCopies;
    // Written over the persistent entry of the same name: with persistent A=1 and run-time A=2,
    // B=3, subscribers are told A=2, B=3, while the record receives both maps separately.
    if (runtime)
        for (const auto& [name, value] : *runtime) changes[name] = runtimeCopies[name] = CopyInd(value);
    RCPtr::Ptr<CSqlOperation> save = record.ApplyChanges(persistent ? *persistent : PropertyMap(), runtimeCopies);
    // The save is only queued here, so notify does not wait for the database. A null operation
    // means there is nothing to post.
    if (save) db.Operations().Post(save);
    if (notify) notify(changes);
}

namespace {

// The call carries its own copy of the names and values; the sink reads them in place.
SinkCall PropertiesChangedCall(const PropertyMap& changes)
{
    auto names = std::make_shared<std::vector<Platform::Bstr>>();
    auto values = std::make_shared<std::vector<Variant>>();
    for (const auto& [name, value] : changes) {
        names->emplace_back(name);
        values->push_back(value);
    }
    // The shared pointers keep both arrays alive for as long as any copy of the call exists, even
    // after `changes` is gone. Entry i of the names belongs to entry i of the values. The cast
    // makes no interface query, so the connection point must hold sinks of exactly this interface.
    return [names, values](Platform::IUnknown* sink) {
        return static_cast<IACDPropertiesNotification*>(sink)->OnPropertiesChanged(
            static_cast<std::uint32_t>(names->size()), names->data(), values->data());
    };
}

} // namespace

void FirePropertiesChanged(CDeliveryConnectionPoint& point, const PropertyMap& changes)
{
    point.Raise(PropertiesChangedCall(changes));
}

void PostPropertiesChanged(CDeliveryConnectionPoint& point, Platform::DWORD cookie, const PropertyMap& changes)
{
    point.RaiseTo(cookie, PropertiesChangedCall(changes));
}

PropertyMap AllPropertiesForSubscriber(CACDPropertyOwner& owner)
{
    PropertyMap persistent, runtime;
    owner.GetAll(persistent, runtime);
    // Assignment, not emplace as in Init: here the run-time value wins.
    for (auto& [name, value] : runtime) persistent[name] = std::move(value);
    return persistent;
}

} // namespace KELvo::Acd
