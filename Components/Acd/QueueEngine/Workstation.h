// The live object of one workstation row: a named place where an agent logs on. One object
// per name (the workstation registry, names without regard to case), shared by every
// client and agent session; its properties are the record's, watched through
// IACDPropertiesNotification.
#pragma once
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Acd/QueueEngine/ObjectRegistry.h"
#include "Components/Acd/QueueEngine/SessionProperties.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"

namespace KELvo::Acd {

class CACDWorkstation final
    : public Platform::ComObject<CACDWorkstation, Platform::DispatchImpl<IACDWorkstation>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDWorkstation>>,
                                 Platform::ISupportErrorInfo, Platform::IConnectionPointContainer>,
      public CACDPropertyOwner {
public:
    static constexpr bool aggregatable = false;

    CACDWorkstation();
    // The object of a workstation row (Name, Address, DisplayName, Properties); a
    // Properties text the set cannot load raises its error.
    static Platform::ComPtr<CACDWorkstation> Create(const Platform::Db::Row& row);
    std::u16string RegistryKey() const;

    // The name, line address and display name; a write stores the row, then the object.
    Platform::HRESULT get_Name(Platform::Bstr* name) override;
    Platform::HRESULT get_PBXLineAddress(Platform::Bstr* address) override;
    Platform::HRESULT put_PBXLineAddress(const Platform::Bstr& address) override;
    Platform::HRESULT get_DisplayName(Platform::Bstr* name) override;
    Platform::HRESULT put_DisplayName(const Platform::Bstr& name) override;
    // The property: persistent value first, then run-time, else VT_EMPTY.
    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    // Sets a run-time property (never written to the database) and tells the subscribers.
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant* value) override;
    // A new IACDProperties object bound to the workstation.
    Platform::HRESULT get_Properties(IACDProperties** properties) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

    void GetAll(PropertyMap& persistent, PropertyMap& runtime) override;
    std::int32_t AllowedTypes() override { return record_.AllowedTypes(); }
    void SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown* owner) override;
    std::recursive_mutex& PropertiesLock() override { return lock_; }

private:
    CModuleLock moduleLock_;
    SharedInstanceUse<CACDDatabase> db_;
    std::recursive_mutex lock_;
    CWorkstationRecord record_;
    CDeliveryConnectionPoint propertiesPoint_;
};

using CWorkstationRegistry = CACDObjectRegistry<CACDWorkstation>;

} // namespace KELvo::Acd
