// The property listings of a configuration object: single properties (ConfigProperty),
// the properties collection (ConfigProperties) and the property enumerator. Each is a
// snapshot made under the connection's lock; later changes of the object do not show.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::SettingsStore {

using Platform::HRESULT;

class CConfigProperty final
    : public Platform::ComObject<CConfigProperty, Platform::DispatchImpl<IConfigProperty>,
                                 Platform::Via<Platform::IDispatch, IConfigProperty>> {
public:
    static constexpr bool aggregatable = false;

    // value is VT_I4, VT_BSTR or VT_DISPATCH (a configuration object).
    CConfigProperty(Platform::Bstr name, Platform::Variant value);

    HRESULT get_Name(Platform::Bstr* name) override;
    HRESULT get_Value(Platform::Variant* value) override;
    HRESULT get_Type(std::int32_t* type) override;

private:
    Platform::ServerLock serverLock_;
    const Platform::Bstr name_;
    const Platform::Variant value_;
};

using PropertyList = std::vector<Platform::ComPtr<IConfigProperty>>;

class CConfigProperties final
    : public Platform::ComObject<CConfigProperties, Platform::DispatchImpl<IConfigProperties>,
                                 Platform::Via<Platform::IDispatch, IConfigProperties>> {
public:
    static constexpr bool aggregatable = false;

    explicit CConfigProperties(const PropertyList& properties);

    HRESULT get_Count(std::int32_t* count) override;
    // By position only: a name is E_NOTIMPL.
    HRESULT get_Item(const Platform::Variant& index, IConfigProperty** property) override;
    HRESULT get__NewEnum(Platform::IUnknown** items) override;

private:
    Platform::ServerLock serverLock_;
    const std::vector<Platform::Variant> items_; // VT_DISPATCH, each a property
};

class CEnumConfigProperty final : public Platform::ComObject<CEnumConfigProperty, IEnumConfigProperty> {
public:
    static constexpr bool aggregatable = false;

    CEnumConfigProperty(std::shared_ptr<const PropertyList> properties, std::size_t position);

    HRESULT Next(std::uint32_t count, IConfigProperty** items, std::uint32_t* fetched) override;
    HRESULT Skip(std::uint32_t count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumConfigProperty** clone) override;

private:
    Platform::ServerLock serverLock_;
    const std::shared_ptr<const PropertyList> properties_;
    std::mutex mutex_; // guards position_
    std::size_t position_;
};

} // namespace KELvo::SettingsStore
