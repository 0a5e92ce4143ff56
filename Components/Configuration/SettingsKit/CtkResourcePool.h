// A provider's pool: its type and name (cached when loaded), the properties the provider's
// template gave it, and its resource names, a list of texts kept once each in the order
// they were added. Also the snapshot list of pools a provider hands out.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

#include <cstdint>
#include <vector>

namespace KELvo {

extern const CCtkClass g_ctkProviderPoolClass;

class CtkSwitchboardProviderPool final
    : public CtkObjectShell<CtkSwitchboardProviderPool, ICtkSwitchboardProviderPool, Platform::ISupportErrorInfo> {
public:
    // What a pool not yet in the store writes when it gets its configuration object.
    void Prepare(std::int32_t type, Bstr name);

    void Load() override;
    void InitNew() override;
    void Invalidate(bool deleted) override;

    HRESULT get_Type(std::int32_t* out) override;
    HRESULT get_Name(Bstr* out) override;
    HRESULT get_Property(const Bstr& name, Platform::Variant* out) override;
    HRESULT put_Property(const Bstr& name, const Platform::Variant* value) override;
    HRESULT AddResource(const Platform::Variant* names) override;
    HRESULT RemoveResource(const Platform::Variant* names) override;
    HRESULT get_ResourceNames(Platform::Variant* out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The list of "ResourceNames", opened on first use after a load.
    CCtkCollectionBase& Names();
    void AddName(const Bstr& name);
    void RemoveName(const Bstr& name);

    // Guarded by the connection's lock.
    std::int32_t m_type = -1;
    Bstr m_name;
    ComPtr<ICtkObject> m_namesObject;
    CCtkCollectionBase* m_names = nullptr;
};

// Filled once when made; never changes.
class CtkSwitchboardProviderPools final
    : public Platform::ComObject<CtkSwitchboardProviderPools, Platform::DispatchImpl<ICtkSwitchboardProviderPools>,
                                 Platform::Via<Platform::IDispatch, ICtkSwitchboardProviderPools>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CtkSwitchboardProviderPools(std::vector<ComPtr<ICtkSwitchboardProviderPool>> pools)
        : m_pools(std::move(pools))
    {
    }

    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkSwitchboardProviderPool** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    std::vector<ComPtr<ICtkSwitchboardProviderPool>> m_pools;
};

} // namespace KELvo
