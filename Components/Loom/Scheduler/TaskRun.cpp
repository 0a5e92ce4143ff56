#include "Components/Loom/Scheduler/TaskRun.h"

#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/OrbDisplayName.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"

namespace KELvo::Scheduler {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IDispatchEx;
using Platform::Variant;

namespace {

constexpr Platform::LCID kUserDefaultLocale = 0x400;

HRESULT NewContext(ComPtr<IDispatchEx>& context)
{
    return Platform::CoCreateInstance(CLSID_ContextObject, nullptr, Platform::CLSCTX_ALL, Platform::IID_IDispatchEx,
                                      context.PutVoid());
}

// Sets a member of a context object through plain IDispatch, which makes the member when
// it is new.
HRESULT PutMember(IDispatchEx* bag, const char16_t* name, Variant value)
{
    Platform::DISPID id = 0;
    const char16_t* names[] = {name};
    if (HRESULT hr = bag->GetIDsOfNames(Platform::GUID_NULL, names, 1, kUserDefaultLocale, &id); Platform::FAILED(hr))
        return hr;
    Platform::DISPID put = Platform::DISPID_PROPERTYPUT;
    Platform::DISPPARAMS params{&value, &put, 1, 1};
    return bag->Invoke(id, Platform::GUID_NULL, kUserDefaultLocale, Platform::DISPATCH_PROPERTYPUT, &params, nullptr,
                       nullptr, nullptr);
}

HRESULT Run(const TaskRun& run)
{
    ComPtr<IServiceLocator> locator;
    if (HRESULT hr = Platform::CoCreateInstance(CLSID_ServiceLocator, nullptr, Platform::CLSCTX_ALL,
                                                IID_IServiceLocator, locator.PutVoid());
        Platform::FAILED(hr))
        return hr;
    ComPtr<IDispatchEx> serviceContext;
    if (HRESULT hr = locator->FindServiceCtx(run.serviceName, Platform::VARIANT_TRUE, serviceContext.Put());
        Platform::FAILED(hr) || !serviceContext)
        return Platform::FAILED(hr) ? hr : Platform::E_POINTER;

    ComPtr<IDispatchEx> session, parameters;
    if (HRESULT hr = NewContext(session); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = NewContext(parameters); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = PutMember(parameters.Get(), u"Data", Variant(run.parameters)); Platform::FAILED(hr)) return hr;

    // The name is bound by the manager's lookup alone: no other kind of name reaches here.
    ComPtr<IActiveObjectManager> manager;
    if (HRESULT hr = Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_ALL,
                                                IID_IActiveObjectManager, manager.PutVoid());
        Platform::FAILED(hr))
        return hr;
    ComPtr<IWorkingObjectPool> pool;
    if (HRESULT hr = Orb::BindOrbDisplayName(manager.Get(), run.configUrl.View(), IID_IWorkingObjectPool,
                                             pool.PutVoid());
        hr != Platform::S_OK || !pool)
        return Platform::FAILED(hr) ? hr : Platform::E_NOINTERFACE;
    ComPtr<IServiceBlock> block;
    if (HRESULT hr = Orb::WorkingObjectPoolGet2(pool.Get(), IID_IServiceBlock, block.PutVoid()); Platform::FAILED(hr))
        return hr;

    ComPtr<IEventObject> stop;
    if (HRESULT hr = Platform::CoCreateInstance(CLSID_EventObject, nullptr, Platform::CLSCTX_ALL, IID_IEventObject,
                                                stop.PutVoid());
        Platform::FAILED(hr))
        return hr;
    return block->Run(serviceContext.Get(), session.Get(), parameters.Get(), stop.Get());
}

} // namespace

void RunScheduledTask(const TaskRun& run) noexcept
{
    const bool initialised = Platform::SUCCEEDED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED));
    try {
        (void)Run(run);
    } catch (...) {
        // Nothing of a run outlives it: the task was erased before it started.
    }
    if (initialised) Platform::CoUninitialize();
}

} // namespace KELvo::Scheduler
