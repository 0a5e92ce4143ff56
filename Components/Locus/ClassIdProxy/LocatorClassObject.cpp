#include "Components/Locus/ClassIdProxy/LocatorClassObject.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/RemoteObject.h"

#include <string_view>

namespace KELvo::Locus {

using Platform::ComPtr;

namespace {

// Whether the manager vouches for the thread's error information about IActiveObjectManager.
// A manager in another process cannot be asked (the channel does not carry ISupportErrorInfo),
// but then the information came back with its failed call, as its own boundary set it.
bool ManagerVouches(IActiveObjectManager* manager)
{
    ComPtr<Platform::IUnknown> remote;
    if (Platform::SUCCEEDED(manager->QueryInterface(Platform::Ipc::RemoteObject::iid, remote.PutVoid())))
        return true;
    ComPtr<Platform::ISupportErrorInfo> support;
    return Platform::SUCCEEDED(manager->QueryInterface(Platform::ISupportErrorInfo::iid, support.PutVoid())) &&
           support && support->InterfaceSupportsErrorInfo(IID_IActiveObjectManager) == Platform::S_OK;
}

// The manager's failure with its error information, when the manager vouches for it and the
// information names IActiveObjectManager or no interface. The information is taken before the
// manager is asked: across processes, asking is a call of its own, which leaves its own.
[[noreturn]] void ThrowManagerError(HRESULT hr, IActiveObjectManager* manager)
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Platform::GUID named{};
    const bool vouched = info && Platform::SUCCEEDED(info->GetGUID(&named)) &&
                         (named == Platform::GUID_NULL || named == IID_IActiveObjectManager) &&
                         ManagerVouches(manager);
    RaiseComError(hr, vouched ? info : nullptr);
}

} // namespace

HRESULT CLocatorClassObject::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(mutex_);
        if (pool_) {
            try {
                Finish(pool_.Get(), riid, ppv);
                return Platform::S_OK;
            } catch (const ComError&) {
                // A kept pool that no longer leads to the locator (its server restarted, or
                // it went away) is not the caller's business: fetch it again.
                pool_ = nullptr;
                Platform::SetErrorInfo(0, nullptr);
            }
        }
        ComPtr<IWorkingObjectPool> pool = FetchPool();
        // Kept even when the locator cannot be had from it: the pool itself is sound.
        pool_ = pool;
        Finish(pool.Get(), riid, ppv);
        return Platform::S_OK;
    });
}

void CLocatorClassObject::Finish(IWorkingObjectPool* pool, REFIID riid, void** ppv)
{
    ComPtr<ILocationManager> locator;
    CheckComResult(Orb::WorkingObjectPoolGet2(pool, IID_ILocationManager, locator.PutVoid()));
    // A pool that answers success without a locator is as wrong as a locator that answers
    // success without the interface.
    if (locator) CheckComResult(locator->QueryInterface(riid, ppv));
    if (!*ppv) throw ComError(Platform::E_FAIL, std::u16string_view(u"Assertion failed - *ppv != NULL"));
}

ComPtr<IWorkingObjectPool> CLocatorClassObject::FetchPool()
{
    ComPtr<IActiveObjectManager> manager;
    CheckComResult(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_ALL,
                                              IID_IActiveObjectManager, manager.PutVoid()));
    ComPtr<IWorkingObjectPool> pool;
    if (HRESULT hr = manager->_GetActiveObjectByID(Platform::Bstr(kLocatorActiveObjectId), Platform::VARIANT_TRUE,
                                                   IID_IWorkingObjectPool, pool.PutVoid());
        Platform::FAILED(hr))
        ThrowManagerError(hr, manager.Get());
    if (!pool) throw ComError(Platform::E_FAIL, std::u16string_view(u"Assertion failed - spWOP != NULL"));
    return pool;
}

HRESULT CLocatorClassObject::LockServer(int lock)
{
    if (lock)
        module_.Lock();
    else
        module_.Unlock();
    return Platform::S_OK;
}

ULONG CLocatorClassObject::AddRef()
{
    const ULONG n = ComObject::AddRef();
    if (n == 2) module_.Lock();
    return n;
}

ULONG CLocatorClassObject::Release()
{
    Platform::ServerLockSink& module = module_; // the object may be gone after the release
    const ULONG n = ComObject::Release();
    if (n == 1) module.Unlock();
    return n;
}

void CLocatorClassObject::DropPool()
{
    ComPtr<IWorkingObjectPool> gone; // released after the lock
    std::lock_guard lock(mutex_);
    gone.Swap(pool_);
}

} // namespace KELvo::Locus
