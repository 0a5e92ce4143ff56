/*
 * Runs a private remote accessor and publishes one broker on it, which hands each caller a facade
 * made for the caller's account. Start registers the broker before it opens the accessor; Stop
 * shuts the accessor down and then withdraws the broker. A GetFacade call passes the version test,
 * the account lookup and the factory cache before a factory makes the facade. Start and Stop
 * change the engine under lock_, while running_ is atomic so that it can be read without it; the
 * factory cache has a lock of its own.
 */
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"

#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/TypeInfo.h"

namespace KELvo::RemoteLink {

using namespace Platform;

CCAFacadeBroker::~CCAFacadeBroker()
{
    std::lock_guard g(cacheLock_);
    factories_.clear();
}

ComPtr<ICAFacadeFactory> CCAFacadeBroker::Factory(const Bstr& factoryClsid)
{
    std::u16string text(factoryClsid.View());
    // Held through lookup, creation and insertion, so two first requests for one identifier cannot
    // create two factories; the second waits and finds the first one's entry.
    std::lock_guard g(cacheLock_);
    if (auto found = factories_.find(text); found != factories_.end()) return found->second;
    // Only a key directly below DeskGate registers a factory: an empty identifier would
    // name DeskGate itself and a backslash a key further down.
    Registry::Key key;
    if (text.empty() || text.find(u'\\') != std::u16string::npos ||
        OpenSuiteKey("DeskGate\\" + Utf16ToUtf8(text), Registry::KEY_READ, key) != Registry::ERROR_SUCCESS)
        ThrowComError(kFactoryNotRegistered);
    CLSID clsid;
    CheckComResult(GuidFromString(std::u16string_view(text), &clsid));
    ComPtr<ICAFacadeFactory> factory;
    CheckComResult(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ICAFacadeFactory::iid, factory.PutVoid()));
    if (!factory) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spFactory"));
    // Reached only when every step above succeeded, so a failed attempt leaves no entry and the
    // next request tries again.
    factories_.emplace(std::move(text), factory);
    return factory;
}

HRESULT CCAFacadeBroker::GetFacade(std::int32_t clientVersionHigh, std::int32_t clientVersionLow,
                                   const Bstr& factoryClsid, IDispatch** facade)
{
    if (!facade) return E_INVALIDARG;
    *facade = nullptr;
    return ComBoundary([&] {
        if (clientVersionHigh < kMinClientVersionHigh ||
            (clientVersionHigh == kMinClientVersionHigh && clientVersionLow < kMinClientVersionLow))
            ThrowComError(c_hrOldVersionOfClient);
        // The account comes from the call itself, not from an argument, so a client has no way to
        // name another one here.
        const std::string account = CallingAccountName();
        ComPtr<ICAFacadeFactory> factory = Factory(factoryClsid);
        // Factories are in-process objects or proxies of the process channel, which carries
        // the caller itself: there is no security blanket to set.
        ComPtr<IDispatch> made;
        // The facade stays in a local pointer until both checks have passed, so on failure the
        // caller's pointer remains null.
        HRESULT hr = factory->CreateFacade(Bstr::FromUtf8(account), made.Put());
        if (FAILED(hr)) ThrowComErrorFromObject(hr, factory.Get(), ICAFacadeFactory::iid);
        if (!made) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - *ppObject"));
        *facade = made.Detach();
    });
}

HRESULT CCAFacadeBroker::GetVersion(std::int32_t* versionHigh, std::int32_t* versionLow)
{
    if (!versionHigh || !versionLow) return E_INVALIDARG;
    *versionHigh = kServerVersionHigh;
    *versionLow = kServerVersionLow;
    return S_OK;
}

HRESULT CCAFacadeBroker::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CCAFacadeBroker::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return MakeTypeInfo(TKIND_DISPATCH, ICAFacadeBroker::iid, u"ICAFacadeBroker", lcid, {}, info);
}

HRESULT CCAFacadeBroker::GetTypeLibrary(GUID* pLibrary, WORD* pMajor, WORD* pMinor)
{
    if (!pLibrary || !pMajor || !pMinor) return E_POINTER;
    *pLibrary = LIBID_CAFacadeBrokerLib;
    *pMajor = 1;
    *pMinor = 0;
    return S_OK;
}

HRESULT CCAFacadeBroker::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == ICAFacadeBroker::iid ? S_OK : S_FALSE;
}

CCAFacadeEngine::CCAFacadeEngine()
{
    CheckComResult(
        CoCreateInstance(CLSID_RemoteAccessor, nullptr, CLSCTX_ALL, IKelvoRemoteAccessor::iid, accessor_.PutVoid()));
}

CCAFacadeEngine::~CCAFacadeEngine()
{
    if (accessor_) accessor_->Shutdown();
    accessor_ = nullptr;
    broker_ = nullptr;
}

HRESULT CCAFacadeEngine::Start(std::int32_t lPort)
{
    if (running_.load()) return S_OK;
    return ComBoundary([&] {
        std::lock_guard g(lock_);
        // Tested again under the lock, as another thread may have started the engine since the
        // first test. Either way a running engine keeps its port, and the new lPort is ignored.
        if (running_.load()) return;
        broker_ = CCAFacadeBroker::Make();
        ComPtr<IDispatch> published(static_cast<ICAFacadeBroker*>(broker_.Get()));
        CheckComResult(accessor_->RegisterInstance2(Bstr(kFacadeBrokerName), published.Get()));
        // The accessor's own defaults: its number of threads and its sign-on package.
        CheckComResult(accessor_->Start(lPort, 0, Bstr()));
        // Set last: if registering or starting fails, the engine still counts as stopped and Start
        // can be called again.
        running_.store(true);
    });
}

HRESULT CCAFacadeEngine::Stop()
{
    if (!running_.load()) return S_OK;
    std::lock_guard g(lock_);
    if (!running_.load()) return S_OK;
    accessor_->Shutdown();
    // The channel forgets the broker too: published, it would keep the factories, their roots
    // and the distributor's connections, and through them this engine, alive for ever.
    accessor_->RegisterInstance2(Bstr(kFacadeBrokerName), nullptr);
    // Only the broker is dropped. The accessor stays, and a later Start publishes a new broker on
    // it, with an empty factory cache.
    broker_ = nullptr;
    running_.store(false);
    return S_OK;
}

HRESULT CCAFacadeEngine::IsRunning(VARIANT_BOOL* pvbRunning)
{
    if (!pvbRunning) return E_INVALIDARG;
    *pvbRunning = running_.load() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CCAFacadeEngine::get_ConnectionMonitor(IDispatch** ppCM)
{
    if (!ppCM) return E_INVALIDARG;
    *ppCM = nullptr;
    return ComBoundary([&] {
        // The accessor has its monitor from construction on, so it is this test that keeps a
        // stopped engine from handing it out.
        if (!running_.load()) ThrowComError(E_FAIL);
        std::lock_guard g(lock_);
        ComPtr<IKelvoConnectionMonitor> monitor;
        CheckComResult(accessor_->get_ConnectionMonitor(monitor.Put()));
        if (!monitor) ThrowComError(E_FAIL);
        *ppCM = ComPtr<IDispatch>(static_cast<IDispatch*>(monitor.Get())).Detach();
    });
}

HRESULT CCAFacadeEngine::RegisterInstance(const Bstr& bstrID, IKelvoRemoteObject* pRemoteObject)
{
    return ComBoundary([&] {
        // There is no running test here: objects can be published before Start.
        std::lock_guard g(lock_);
        CheckComResult(accessor_->RegisterInstance(bstrID, pRemoteObject));
    });
}

HRESULT CCAFacadeEngine::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == ICAFacadeEngine::iid ? S_OK : S_FALSE;
}

} // namespace KELvo::RemoteLink
