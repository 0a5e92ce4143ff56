// The IACDProperties object a client gets from an object's Properties: its own copy of the
// object's properties, changed by SetProperty and handed back to the object as one change
// by ApplyChanges. Two such objects of one owner do not see each other's unapplied changes.
#pragma once
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <mutex>
#include <set>

namespace KELvo::Acd {

// Empty or only white space: no property can have such a name.
bool IsBlankName(std::u16string_view name);

// What an IACDProperties object reaches of the object it is bound to (queues, agents,
// workstations and sessions implement it), in this order.
class CACDPropertyOwner {
public:
    // Every persistent and run-time property, under the owner's lock.
    virtual void GetAll(PropertyMap& persistent, PropertyMap& runtime) = 0;
    // The ACDPropType bits the owner keeps.
    virtual std::int32_t AllowedTypes() = 0;
    virtual void Reserved() {}
    // Applies the changes (either may be null), saves the persistent ones and tells the
    // owner's subscribers; `owner` is the reference the properties object holds.
    virtual void SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown* owner) = 0;
    // The owner's lock, which the properties object takes too.
    virtual std::recursive_mutex& PropertiesLock() = 0;

protected:
    ~CACDPropertyOwner() = default;
};

class CSessionProperties final
    : public Platform::ComObject<CSessionProperties, Platform::DispatchImpl<IACDProperties>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDProperties>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // Binds the object to its owner (`reference` keeps the owner alive) and copies the
    // owner's properties.
    void Init(CACDPropertyOwner* owner, Platform::IUnknown* reference);

    Platform::HRESULT SetProperty(const Platform::Bstr& name, ACDPropType type, const Platform::Variant* value) override;
    Platform::HRESULT GetProperty(const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT get_PropertyNames(ACDPropType type, Platform::Variant* names) override;
    Platform::HRESULT ApplyChanges() override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IACDProperties ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    CModuleLock m_moduleLock;
    CACDPropertyOwner* owner_ = nullptr;
    Platform::ComPtr<Platform::IUnknown> reference_;
    PropertyMap all_;
    std::set<std::u16string> persistent_, changed_;
};

// The object-level core of a property change: builds the notification map (the persistent
// changes, then the run-time ones written over them), applies both to the record, posts the
// save operation to the database's queue and hands the map to `notify`.
void SetObjectProperties(CACDObjectProperties& record, CACDDatabase& db, const PropertyMap* persistent,
                         const PropertyMap* runtime, const std::function<void(const PropertyMap&)>& notify);

// The one-entry change of an object's put_Property: a null value pointer raises E_POINTER,
// a null, empty or blank name E_INVALIDARG; the value is copied through any reference.
PropertyMap OnePropertyChange(const Platform::Bstr& name, const Platform::Variant* value);

// OnPropertiesChanged with the map's names and values, in name order: to every subscriber
// of an object's IACDPropertiesNotification point, or to one new subscriber.
void FirePropertiesChanged(CDeliveryConnectionPoint& point, const PropertyMap& changes);
void PostPropertiesChanged(CDeliveryConnectionPoint& point, Platform::DWORD cookie, const PropertyMap& changes);
// Every property of the owner as one map: the run-time values over the persistent ones of
// the same name. The advise hook of a properties point posts it to the new subscriber.
PropertyMap AllPropertiesForSubscriber(CACDPropertyOwner& owner);

} // namespace KELvo::Acd
