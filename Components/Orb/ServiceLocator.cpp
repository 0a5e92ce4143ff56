#include "Components/Orb/ServiceLocator.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/OrbModule.h"
#include "Components/Orb/ServiceContexts.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Orb {

CServiceLocator::CServiceLocator(CServiceLocatorFactory* factory) : serverLock_(Module()), factory_(factory) {}

CServiceLocator::~CServiceLocator()
{
    factory_->Forget(this);
}

HRESULT CServiceLocator::FindServiceCtx(const Bstr& strServiceName, VARIANT_BOOL bEnableCreate, IDispatchEx** ppCtx)
{
    if (!ppCtx) return Platform::E_POINTER;
    *ppCtx = nullptr;
    return Platform::ComBoundary([&]() -> HRESULT {
        std::lock_guard lock(mutex_);
        std::u16string name(strServiceName.View());
        auto found = table_.find(name);
        if (found == table_.end()) {
            if (!bEnableCreate) {
                Platform::SetErrorInfo(0, nullptr);
                return Platform::E_INVALIDARG;
            }
            ComPtr<IDispatchEx> context;
            HRESULT hr = Platform::CoCreateInstance(CLSID_ContextObject, nullptr, Platform::CLSCTX_ALL,
                                                    Platform::IID_IDispatchEx, context.PutVoid());
            if (Platform::FAILED(hr)) ThrowComError(hr);
            if (!context) ThrowComError(Platform::E_NOINTERFACE);
            found = table_.emplace(std::move(name), std::move(context)).first;
        }
        *ppCtx = ComPtr<IDispatchEx>(found->second).Detach();
        return Platform::S_OK;
    });
}

HRESULT CServiceLocator::RemoveServiceCtx(const Bstr& strServiceName)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        ComPtr<IDispatchEx> gone; // released after the lock: the context is someone else's code
        std::lock_guard lock(mutex_);
        auto found = table_.find(std::u16string(strServiceName.View()));
        if (found == table_.end()) return Platform::S_FALSE;
        gone.Swap(found->second);
        table_.erase(found);
        return Platform::S_OK;
    });
}

HRESULT CServiceLocator::get_Services(IServices** ppServices)
{
    if (!ppServices) return Platform::E_POINTER;
    *ppServices = nullptr;
    return Platform::ComBoundary([&] { *ppServices = MakeServices(this).Detach(); });
}

HRESULT CServiceLocator::EnumerateServices(IEnumServiceCtx** ppEnum)
{
    if (!ppEnum) return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<ServiceEntry> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot.reserve(table_.size());
            for (const auto& [name, context] : table_) snapshot.emplace_back(Bstr(name), context);
        }
        *ppEnum = MakeServiceCtxEnum(std::move(snapshot)).Detach();
    });
}

HRESULT CServiceLocator::CreateServiceContexts(std::uint32_t ulNum, const Bstr* names, IDispatchEx** parrEntries,
                                               std::uint32_t* pulNumFetched)
{
    if (ulNum && (!names || !parrEntries || !pulNumFetched)) return Platform::E_POINTER;
    if (pulNumFetched) *pulNumFetched = 0;
    for (std::uint32_t i = 0; i < ulNum; ++i) {
        *pulNumFetched = i;
        // The failure's error information is already the thread's.
        if (HRESULT hr = FindServiceCtx(names[i], Platform::VARIANT_TRUE, &parrEntries[i]); Platform::FAILED(hr))
            return hr;
    }
    if (pulNumFetched) *pulNumFetched = ulNum;
    return Platform::S_OK;
}

HRESULT CServiceLocator::GetLock(Platform::IUnknown** ppLock)
{
    if (ppLock) *ppLock = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CServiceLocator::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IServiceLocator || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CServiceLocatorFactory::CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    // References that may be the last are dropped after the lock: the instance's destructor
    // takes it.
    ComPtr<CServiceLocator> hold;
    HRESULT hr;
    {
        std::lock_guard lock(mutex_);
        if (shared_) {
            // An instance whose count reached 0 is on its way out on another thread,
            // blocked on this lock: it is left to go and never handed out.
            if (shared_->TryAddRef()) {
                hold = ComPtr<CServiceLocator>::Attach(shared_);
                return hold->QueryInterface(riid, ppv);
            }
            shared_ = nullptr;
        }
        try {
            hold = CServiceLocator::Make(this);
        } catch (const std::bad_alloc&) {
            return Platform::E_OUTOFMEMORY;
        }
        shared_ = hold.Get();
        hr = hold->QueryInterface(riid, ppv);
        if (Platform::FAILED(hr)) shared_ = nullptr;
    }
    return hr;
}

HRESULT CServiceLocatorFactory::LockServer(int lock)
{
    if (lock) Module().Lock();
    else Module().Unlock();
    return Platform::S_OK;
}

void CServiceLocatorFactory::Forget(CServiceLocator* instance)
{
    std::lock_guard lock(mutex_);
    if (shared_ == instance) shared_ = nullptr;
}

HRESULT CreateServiceLocator(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    // Never destroyed: a locator a client still holds at exit calls back into it.
    static CServiceLocatorFactory* const factory = CServiceLocatorFactory::Make().Detach();
    return factory->CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::Orb
