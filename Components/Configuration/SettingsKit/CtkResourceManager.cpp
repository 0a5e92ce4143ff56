/*
 * Exposes the resource manager's provider list as a COM collection. The manager opens the list
 * from configuration on the first request, caches it and hands out the same object until it is
 * invalidated; enumeration from the manager goes through that same getter. The collection's own
 * members hold no logic and pass to the shared collection helpers.
 */
#include "Components/Configuration/SettingsKit/CtkResourceManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkResourceProvider.h"

namespace KELvo {

using Platform::Variant;

const CCtkClass g_ctkResourceManagerClass(u"SwitchboardResourceManager", u"KELvo.Switchboard.ResourceManager",
                                          &CreateCtkInstance<CtkSwitchboardResourceManager>);
// The providers' row lives here: nothing names the provider class directly (providers are
// found by their configuration class), and this file is linked wherever the manager is.
const CCtkClass g_ctkResourceProviderClass(u"SwitchboardResourceProvider", u"",
                                           &CreateCtkInstance<CtkSwitchboardResourceProvider>);
// The configuration class name is the generic "Enumeration", so get_ResourceProviders passes this
// row by address to have the list built as a provider collection.
const CCtkClass g_ctkResourceProvidersClass(u"Enumeration", u"KELvo.ORB.Value.Enum",
                                            &CreateCtkInstance<CtkSwitchboardResourceProviders>,
                                            CCtkClass::Registration::Unregistered);

HRESULT CtkSwitchboardResourceProviders::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }

HRESULT CtkSwitchboardResourceProviders::get_Item(const Variant& index, ICtkSwitchboardResourceProvider** out)
{
    return CtkCollectionItem(*this, index, out);
}

HRESULT CtkSwitchboardResourceProviders::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }

HRESULT CtkSwitchboardResourceProviders::EnumerateResourceProviders(IEnumCtkSwitchboardResourceProvider** out)
{
    return CtkCollectionEnumerate<IEnumCtkSwitchboardResourceProvider, ICtkSwitchboardResourceProvider>(*this, out);
}

HRESULT CtkSwitchboardResourceProviders::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardResourceProviders, false);
}

void CtkSwitchboardResourceManager::Invalidate(bool deleted)
{
    // Without this a later request would still be given the collection from before the
    // invalidation.
    m_providers = nullptr;
    CCtkObjectBase::Invalidate(deleted);
}

HRESULT CtkSwitchboardResourceManager::get_ResourceProviders(ICtkSwitchboardResourceProviders** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        // Held over both the check and the fill of m_providers, so two callers cannot each open
        // the list.
        CtkLock lock(m_link);
        EnsureLoaded();
        if (!m_providers) {
            ComPtr<ICtkObject> object = lock.Connection().GetCtkObjectFromProperty(m_spConfigObject.Get(), u"Providers",
                                                                                  &g_ctkResourceProvidersClass);
            ComPtr<ICtkSwitchboardResourceProviders> providers;
            // The cache is set only after this query succeeds; a failure leaves m_providers null
            // and the next call tries again.
            if (HRESULT hr = object->QueryInterface(IID_ICtkSwitchboardResourceProviders, providers.PutVoid());
                Platform::FAILED(hr))
                ThrowComError(hr);
            m_providers = providers;
        }
        // A copy is detached, because detaching m_providers itself would empty the cache.
        ComPtr<ICtkSwitchboardResourceProviders> providers = m_providers;
        *out = providers.Detach();
    });
}

HRESULT CtkSwitchboardResourceManager::EnumerateResourceProviders(IEnumCtkSwitchboardResourceProvider** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    ComPtr<ICtkSwitchboardResourceProviders> providers;
    // The lock is released once the getter returns; the local pointer keeps the collection alive
    // through the call below, even if Invalidate drops the cached one meanwhile.
    if (HRESULT hr = get_ResourceProviders(providers.Put()); Platform::FAILED(hr)) return hr;
    return providers->EnumerateResourceProviders(out);
}

HRESULT CtkSwitchboardResourceManager::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardResourceManager, true);
}

} // namespace KELvo
