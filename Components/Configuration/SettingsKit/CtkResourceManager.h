// The virtual PBX's resource manager as the configuration describes it: the list of
// resource providers ("Providers", one element per provider), read only.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

namespace KELvo {

extern const CCtkClass g_ctkResourceManagerClass;
extern const CCtkClass g_ctkResourceProvidersClass;

class CtkSwitchboardResourceProviders final
    : public CtkShell<CtkSwitchboardResourceProviders, CCtkCollectionBase, ICtkSwitchboardResourceProviders,
                      Platform::ISupportErrorInfo> {
public:
    CtkSwitchboardResourceProviders() : CtkShell(CtkLayout::Enumeration) {}

    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkSwitchboardResourceProvider** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumerateResourceProviders(IEnumCtkSwitchboardResourceProvider** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

class CtkSwitchboardResourceManager final
    : public CtkObjectShell<CtkSwitchboardResourceManager, ICtkSwitchboardResourceManager,
                           Platform::ISupportErrorInfo> {
public:
    void Invalidate(bool deleted) override;

    HRESULT get_ResourceProviders(ICtkSwitchboardResourceProviders** out) override;
    HRESULT EnumerateResourceProviders(IEnumCtkSwitchboardResourceProvider** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // Guarded by the connection's lock; dropped on invalidation.
    ComPtr<ICtkSwitchboardResourceProviders> m_providers;
};

} // namespace KELvo
