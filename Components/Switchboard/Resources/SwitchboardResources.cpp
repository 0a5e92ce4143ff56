/*
 * Reads the provider pools at Load, hands out switch hubs from the first of them and vetoes a
 * reload that would change the list. BeforeReload does the real check, which is why Reload has
 * nothing left to apply. The mutex covers the list, while reading the configuration and calling a
 * provider happen outside it.
 */
#include "Components/Switchboard/Resources/SwitchboardResources.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/Resources/ResourcesModule.h"

namespace KELvo {

CSwitchboardResources::CSwitchboardResources() : serverLock_(ResourcesModule())
{
    AddConnectionPoint(IID_IResourcePoolEventNotification);
}

CSwitchboardResources::~CSwitchboardResources() = default;

HRESULT CSwitchboardResources::CreateSwitchHub(ISwitchHub** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    return Platform::ComBoundary([&] {
        Platform::ComPtr<IWorkingObjectPool> first;
        {
            std::lock_guard lock(mutex_);
            // The copied pointer holds its own reference, so the pool stays alive after the lock
            // is dropped. An empty list, as before Load, ends in E_UNEXPECTED.
            if (!providers_.empty()) first = providers_.front();
        }
        if (!first) ThrowComError(Platform::E_UNEXPECTED);
        Platform::ComPtr<IResourceProvider> provider;
        if (HRESULT hr = Orb::WorkingObjectPoolGet2(first.Get(), IID_IResourceProvider, provider.PutVoid());
            Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        if (HRESULT hr = provider->CreateSwitchHub(ret); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    });
}

HRESULT CSwitchboardResources::EnumerateSwitchHubs(IEnumSwitchHub** ret)
{
    if (ret) *ret = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardResources::Get(Platform::IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = static_cast<ISwitchboardResources*>(this);
    // The reference belongs to the caller, who must release it.
    AddRef();
    return Platform::S_OK;
}

HRESULT CSwitchboardResources::Get2(REFIID iid, void** ret)
{
    return QueryInterface(iid, ret);
}

HRESULT CSwitchboardResources::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    // Set before the reading, so the caller has the flags even when Load fails.
    if (plRegisterFlags) *plRegisterFlags = kResourceManagerRegisterFlags;
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(pReader);
        // Read into a list of its own and keep what was read even when the reading fails
        // part way, so the providers read before the failure stay.
        ProviderList read;
        // The destructor runs on normal exit and on an exception alike. `keep` is declared after
        // `read` and is therefore destroyed first, while the list it moves from still exists. It
        // appends, so a second Load adds to the providers already kept.
        struct KeepRead {
            CSwitchboardResources* self;
            ProviderList& read;
            ~KeepRead()
            {
                std::lock_guard lock(self->mutex_);
                for (auto& p : read) self->providers_.push_back(std::move(p));
            }
        } keep{this, read};
        ReadProviderList(pReader, read);
    });
}

HRESULT CSwitchboardResources::BeforeReload(IConfigObjectReader* pReader)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(pReader);
        ProviderList next;
        // This also writes the loaded event for each provider again, although the list serves only
        // for the comparison.
        ReadProviderList(pReader, next);
        bool same;
        {
            std::lock_guard lock(mutex_);
            same = SameProviders(providers_, next);
        }
        // The same providers in another order count as a change and are refused with E_FAIL.
        return same ? Platform::S_OK : Platform::E_FAIL;
    });
}

HRESULT CSwitchboardResources::Reload(IConfigObjectReader*)
{
    return Platform::S_OK; // accepted only when the provider list is unchanged
}

HRESULT CSwitchboardResources::Unload()
{
    return Platform::S_OK;
}

HRESULT CSwitchboardResources::Ping()
{
    return Platform::S_OK;
}

HRESULT CSwitchboardResources::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_ISwitchboardResources || riid == IID_IActiveObject ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo
