#include "Components/MediaServer/Provider/Info/InfoProvider.h"

#include "Components/MediaServer/Provider/Info/InfoModule.h"
#include "Platform/Com/Bstr.h"

#include <cstdio>

namespace VoxcoreInfo {

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr int kSipPools = 2000;

struct PoolRow {
    THW_POOLTYPE type;
    PoolNameGenerator name;
};
constexpr PoolRow kPoolTable[] = {{THW_POOLTYPE_SIP_EXTERNAL, SipPoolName}};

// What every collection of the library shares: Count, Item by zero-based index (E_INVALIDARG
// outside it) and an enumerator copying each element out.
template <class Impl, class Interface, class Element>
class CollectionOf : public Platform::ComObject<Impl, Platform::DispatchImpl<Interface>> {
public:
    explicit CollectionOf(std::vector<Variant> items) : items_(std::move(items)) {}

    HRESULT get_Count(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = items_.Count();
        return Platform::S_OK;
    }
    HRESULT get__NewEnum(Platform::IUnknown** pVal) override
    {
        return Platform::ComBoundary([&] { return items_.NewEnum(pVal); }, Platform::E_OUTOFMEMORY);
    }

protected:
    HRESULT ItemAt(std::int32_t index, Variant* out) { return items_.Item(index, out); }

private:
    Platform::VariantCollection items_;
};

class DevicePoolTypeCollection final
    : public CollectionOf<DevicePoolTypeCollection, IDevicePoolTypes, std::int32_t> {
public:
    static constexpr bool aggregatable = false;
    using CollectionOf::CollectionOf;
    HRESULT get_Item(std::int32_t index, Variant* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        return ItemAt(index, pVal);
    }
};

template <class Impl, class Interface, class Element>
class ObjectCollection : public CollectionOf<Impl, Interface, Element> {
public:
    using CollectionOf<Impl, Interface, Element>::CollectionOf;
    HRESULT get_Item(std::int32_t index, Element** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        Variant item;
        if (HRESULT hr = this->ItemAt(index, &item); Platform::FAILED(hr)) return hr;
        return item.Dispatch()->QueryInterface(Element::iid, reinterpret_cast<void**>(pVal));
    }
};

class DeviceCollection final : public ObjectCollection<DeviceCollection, IDeviceInfos, IDeviceInfo> {
public:
    static constexpr bool aggregatable = false;
    using ObjectCollection::ObjectCollection;
};

class DevicePoolCollection final : public ObjectCollection<DevicePoolCollection, IDevicePoolInfos, IDevicePoolInfo> {
public:
    static constexpr bool aggregatable = false;
    using ObjectCollection::ObjectCollection;
};

class DeviceDescription final : public Platform::ComObject<DeviceDescription, Platform::DispatchImpl<IDeviceInfo>> {
public:
    static constexpr bool aggregatable = false;
    explicit DeviceDescription(std::u16string name) : name_(std::move(name)) {}
    HRESULT get_Name(Bstr* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        return Platform::ComBoundary([&] { *pVal = Bstr(name_); }, Platform::E_OUTOFMEMORY);
    }

private:
    std::u16string name_;
};

class PoolDescription final : public Platform::ComObject<PoolDescription, Platform::DispatchImpl<IDevicePoolInfo>> {
public:
    static constexpr bool aggregatable = false;
    PoolDescription(THW_POOLTYPE type, std::u16string name, ComPtr<DeviceCollection> devices)
        : type_(type), name_(std::move(name)), devices_(std::move(devices))
    {
    }
    HRESULT get_Type(THW_POOLTYPE* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = type_;
        return Platform::S_OK;
    }
    HRESULT get_Name(Bstr* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        return Platform::ComBoundary([&] { *pVal = Bstr(name_); }, Platform::E_OUTOFMEMORY);
    }
    HRESULT get_Devices(IDeviceInfos** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = ComPtr<IDeviceInfos>(devices_.Get()).Detach();
        return Platform::S_OK;
    }

private:
    THW_POOLTYPE type_;
    std::u16string name_;
    ComPtr<DeviceCollection> devices_;
};

Variant DispatchItem(Platform::IDispatch* object)
{
    Variant v;
    v.SetDispatch(object);
    return v;
}

} // namespace

std::optional<std::u16string> SipPoolName(int index)
{
    if (index < 0 || index >= kSipPools) return std::nullopt;
    char text[24];
    std::snprintf(text, sizeof text, "Sip%d", index);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

InfoProviderObject::InfoProviderObject() : serverLock_(Module())
{
}

HRESULT InfoProviderObject::get_SupportedTypes(IDevicePoolTypes** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Platform::ComBoundary(
        [&] {
            std::vector<Variant> types{Variant(std::int32_t{THW_POOLTYPE_SIP_EXTERNAL})};
            *pVal = ComPtr<IDevicePoolTypes>(DevicePoolTypeCollection::Make(std::move(types)).Get()).Detach();
        },
        Platform::E_OUTOFMEMORY);
}

HRESULT InfoProviderObject::get_DevicePoolsByType(THW_POOLTYPE PoolType, IDevicePoolInfos** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Platform::ComBoundary(
        [&] {
            std::vector<Variant> pools;
            for (const PoolRow& row : kPoolTable) {
                if (row.type != PoolType) continue;
                for (int index = 0;; ++index) {
                    std::optional<std::u16string> name = row.name(index);
                    if (!name) break;
                    ComPtr<DeviceDescription> device = DeviceDescription::Make(u"SomeDevice");
                    ComPtr<DeviceCollection> devices = DeviceCollection::Make(
                        std::vector<Variant>{DispatchItem(static_cast<IDeviceInfo*>(device.Get()))});
                    ComPtr<PoolDescription> pool = PoolDescription::Make(row.type, std::move(*name), devices);
                    pools.push_back(DispatchItem(static_cast<IDevicePoolInfo*>(pool.Get())));
                }
            }
            *pVal = ComPtr<IDevicePoolInfos>(DevicePoolCollection::Make(std::move(pools)).Get()).Detach();
        },
        Platform::E_OUTOFMEMORY);
}

} // namespace VoxcoreInfo
