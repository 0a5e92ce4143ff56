#include "Components/Locus/LocatorFactory.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/LocationManager.h"
#include "Platform/Com/ClassRegistry.h"

#include <mutex>

namespace KELvo::Locus {

namespace {

using Platform::ComPtr;

// The process's locator. The holder's lock serialises get Locus, so two threads asking at
// once get one instance and the index is built once.
struct LocatorSingletonHolder {
    std::mutex lock;
    ComPtr<ILocationManager> locator;
    Platform::IUnknown* creator = nullptr; // the factory object the locator keeps; not counted
};

// Whether `object` is held by one reference only.
bool HeldOnce(Platform::IUnknown* object)
{
    const Platform::ULONG references = object->AddRef();
    object->Release();
    return references == 2;
}

// The module-level lock guards the count of live factory objects and the holder pointer;
// both outlive the library's static destructors (the module's Term runs after them), so
// they need none of their own.
constinit std::mutex g_holderLifeLock;
constinit long g_factoryCount = 0;
constinit LocatorSingletonHolder* g_holder = nullptr;

LocatorSingletonHolder* CurrentHolder()
{
    std::lock_guard life(g_holderLifeLock);
    return g_holder;
}

// Builds the locator over a store created by class identifier, in whatever process or
// context the store is served.
ComPtr<ILocationManager> BuildLocator(Platform::IUnknown* creator)
{
    ComPtr<IConfiguration> configuration;
    CheckComResult(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                              configuration.PutVoid()));
    ComPtr<ILocationManager> locator;
    CheckComResult(CreateLocationManager(configuration.Get(), creator, locator.Put()));
    if (!locator) ThrowComError(Platform::E_FAIL);
    return locator;
}

} // namespace

CLocationManagerLocalFactory::CLocationManagerLocalFactory()
{
    // Counted only once the holder is there, so a failure leaves the count as it was.
    std::lock_guard life(g_holderLifeLock);
    if (g_factoryCount == 0) g_holder = new LocatorSingletonHolder;
    ++g_factoryCount;
}

CLocationManagerLocalFactory::~CLocationManagerLocalFactory()
{
    LocatorSingletonHolder* last = nullptr;
    {
        std::lock_guard life(g_holderLifeLock);
        if (--g_factoryCount == 0) std::swap(last, g_holder);
    }
    // The last factory object: no locator can be left in the holder (a locator keeps the
    // factory object that made it), so deleting it calls nothing outside.
    delete last;
}

HRESULT CLocationManagerLocalFactory::get_Locus(ILocationManager** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        // This object keeps the holder alive, unless the module already ended.
        LocatorSingletonHolder* holder = CurrentHolder();
        if (!holder) ThrowComError(Platform::E_UNEXPECTED);
        std::lock_guard lock(holder->lock);
        if (!holder->locator) {
            holder->locator = BuildLocator(ControllingUnknown());
            holder->creator = ControllingUnknown();
        }
        *out = holder->locator.Get();
        (*out)->AddRef();
    });
}

HRESULT CLocationManagerLocalFactory::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_ILocationManagerLocalFactory ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CLocationManagerActiveObject::Load(IConfigObjectReader*, std::int32_t* registerFlags)
{
    if (!registerFlags) return Platform::E_POINTER;
    *registerFlags = kLocatorRegisterFlags;
    return Platform::S_OK;
}

HRESULT CLocationManagerActiveObject::BeforeReload(IConfigObjectReader*)
{
    return Platform::E_FAIL;
}

HRESULT CLocationManagerActiveObject::Reload(IConfigObjectReader*)
{
    return Platform::E_FAIL;
}

HRESULT CLocationManagerActiveObject::Unload()
{
    return Platform::S_OK;
}

HRESULT CLocationManagerActiveObject::Ping()
{
    return Platform::S_OK;
}

HRESULT CLocationManagerActiveObject::Get(Platform::IUnknown** ret)
{
    return Get2(Platform::IID_IUnknown, reinterpret_cast<void**>(ret));
}

HRESULT CLocationManagerActiveObject::Get2(REFIID iid, void** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    if (iid == Platform::IID_IUnknown) return QueryInterface(iid, ret);
    if (iid != IID_ILocationManager) return Platform::E_NOINTERFACE;
    // A factory object of its own, made here rather than through the class registry; it
    // keeps the holder alive for the call.
    return Platform::ComBoundary([&] {
        ComPtr<CLocationManagerLocalFactory> factory = CLocationManagerLocalFactory::Make();
        ComPtr<ILocationManager> locator;
        if (HRESULT hr = factory->get_Locus(locator.Put()); Platform::FAILED(hr)) return hr;
        *ret = locator.Detach();
        return Platform::S_OK;
    });
}

HRESULT CLocationManagerActiveObject::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_IActiveObject || riid == IID_IWorkingObjectPool ? Platform::S_OK : Platform::S_FALSE;
}

bool ReleaseIdleLocator() noexcept
{
    ComPtr<ILocationManager> idle; // released after the locks: its end releases its factory object
    {
        std::lock_guard life(g_holderLifeLock);
        // A locator keeps the factory object that made it, so with a locator there and one
        // factory object alive, that one is its own.
        if (!g_holder || g_factoryCount != 1) return false;
        // A locator being built or handed out right now is not idle.
        std::unique_lock lock(g_holder->lock, std::try_to_lock);
        if (!lock.owns_lock() || !g_holder->locator) return false;
        // Nobody but the holder holds the locator, and nobody but the locator its factory
        // object (a client could ask that one for the locator again).
        if (!HeldOnce(g_holder->locator.Get()) || !HeldOnce(g_holder->creator)) return false;
        idle.Swap(g_holder->locator);
        g_holder->creator = nullptr;
    }
    return true;
}

void ReleaseLocatorSingleton() noexcept
{
    LocatorSingletonHolder* holder = nullptr;
    {
        std::lock_guard life(g_holderLifeLock);
        std::swap(holder, g_holder);
    }
    // Outside the module-level lock: releasing the locator ends it, which releases the
    // factory object that made it, whose destructor takes that lock.
    delete holder;
}

} // namespace KELvo::Locus
