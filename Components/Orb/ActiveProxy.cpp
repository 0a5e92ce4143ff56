/*
 * Lets an active object be replaced or taken away while clients keep their references. An
 * interface the proxy lacks goes from QueryMore to FindInterfaceProxy, which reuses an aggregated
 * interface proxy or makes one and points it at the current object. UpdateRef unloads the old
 * object, fires the event, then stores the new object and passes it on to the interface proxies.
 * mutex_ guards the object, the synchronisation object, the proxy list and the value view; Unload
 * and the events run without it.
 */
#include "Components/Orb/ActiveProxy.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/InterfaceProxies.h"
#include "Components/Orb/OrbModule.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Registry/Key.h"

namespace KELvo::Orb {

namespace {

namespace Reg = Platform::Registry;

// Refused at once: the proxy itself travels between processes by reference.
constexpr Platform::IID kIID_IMarshal = Platform::MakeGuid("{00000003-0000-0000-C000-000000000046}");
// The value is read into 40 UTF-16 units with the terminating NUL.
constexpr std::size_t kProxyClsidLimit = 39;

// The class named for the interface under HKEY_CLASSES_ROOT; throws ORB_E_PROXY_NOT_FOUND
// when none is, and the parse's code for a value that is no CLSID.
Platform::CLSID RegisteredProxyClass(REFIID riid)
{
    Reg::Key key;
    std::string value;
    const std::string path = "Interface\\" + Platform::GuidToString(riid) + "\\KELvoActiveProxyClsid";
    // A missing key, a failed read and an overlong text all end as "proxy not found". A GUID in
    // braces has 38 characters, so it stays within the limit of 39.
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0 ||
        key.QueryString("", value) != 0 || Platform::Utf8ToUtf16(value).size() > kProxyClsidLimit)
        ThrowComError(static_cast<HRESULT>(ORB_E_PROXY_NOT_FOUND));
    Platform::CLSID clsid;
    if (HRESULT hr = Platform::GuidFromString(value, &clsid); Platform::FAILED(hr)) ThrowComError(hr);
    return clsid;
}

// The proxy's IValue for an object that has none, aggregated inside the proxy.
class CProxyValueView final : public Platform::ComObject<CProxyValueView, Platform::DispatchImpl<IValue>> {
public:
    HRESULT get_Value(Platform::Variant* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = Platform::Variant(ControllingUnknown());
        return Platform::S_OK;
    }
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        // Asking the controlling unknown means asking the proxy that aggregates this view, so the
        // answer goes through QueryMore where needed and counts on the proxy.
        return ControllingUnknown()->QueryInterface(riid, ppv);
    }
};

} // namespace

ComPtr<CActiveProxy> CActiveProxy::Create(IActiveObject* object, Platform::ISynchronize* loadEvent)
{
    return Make(object, loadEvent);
}

CActiveProxy::CActiveProxy(IActiveObject* object, Platform::ISynchronize* loadEvent)
    : serverLock_(Module()), object_(object), sync_(loadEvent), events_(this)
{
    events_.SetAdviseHook([this](DWORD cookie) { OnAdvise(cookie); });
}

CActiveProxy::~CActiveProxy()
{
    // The interface proxies are released before the object and the synchronisation object they
    // were pointed at. The swap leaves the member empty while those releases run.
    std::vector<ComPtr<IUnknown>> proxies;
    proxies.swap(interfaceProxies_);
    proxies.clear();
    valueView_ = nullptr;
    sync_ = nullptr;
    object_ = nullptr;
    events_.Clear();
}

bool CActiveProxy::IsConnected() const
{
    std::lock_guard lock(mutex_);
    return object_ != nullptr;
}

HRESULT CActiveProxy::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) { return events_.EnumPoints(ppEnum); }

HRESULT CActiveProxy::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) { return events_.Find(riid, ppCP); }

HRESULT CActiveProxy::QueryMore(REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if (riid == kIID_IMarshal) return Platform::E_NOINTERFACE;
    return Platform::ComBoundary([&] {
        HRESULT hr = FindInterfaceProxy(riid, ppv);
        // Only a plain "no such interface" for IValue goes on to the view. An object that answers
        // IValue has been served by an interface proxy by now, and other failures go back
        // unchanged.
        if (hr != Platform::E_NOINTERFACE || riid != IID_IValue) return hr;
        std::lock_guard lock(mutex_);
        if (!valueView_) {
            hr = CProxyValueView::CreateInstance(static_cast<IActiveProxy*>(this), Platform::IID_IUnknown,
                                                 valueView_.PutVoid());
            if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        }
        return valueView_->QueryInterface(riid, ppv);
    });
}

HRESULT CActiveProxy::FindInterfaceProxy(REFIID riid, void** ppv)
{
    ComPtr<IUnknown> made;
    {
        std::lock_guard lock(mutex_);
        // One interface proxy may answer several interfaces, so those already made are asked
        // first. The list holds their inner unknowns, which by the rules of aggregation answer for
        // themselves and do not come back to QueryMore.
        for (const ComPtr<IUnknown>& proxy : interfaceProxies_)
            if (Platform::SUCCEEDED(proxy->QueryInterface(riid, ppv))) return Platform::S_OK;
        // With an object held, an interface it lacks is refused before anything is created. With
        // none held the check is skipped: the interface proxy is still made and gets a null object
        // below.
        if (object_) {
            ComPtr<IUnknown> probe;
            if (Platform::FAILED(object_->QueryInterface(riid, probe.PutVoid()))) return Platform::E_NOINTERFACE;
        }
        IUnknown* outer = static_cast<IActiveProxy*>(this);
        HRESULT hr = CreateRegisteredInterfaceProxy(riid, outer, made.Put());
        // S_FALSE means that no registered interface proxy serves this IID, so the class named in
        // the registry is tried.
        if (hr == Platform::S_FALSE)
            hr = Platform::CoCreateInstance(RegisteredProxyClass(riid), outer, Platform::CLSCTX_INPROC_SERVER,
                                            Platform::IID_IUnknown, made.PutVoid());
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        ComPtr<IActiveProxy> update;
        if (hr = made->QueryInterface(IActiveProxy::iid, update.PutVoid()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        hr = update->UpdateRef(object_.Get(), sync_.Get());
        update = nullptr;
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        // Added only after UpdateRef has succeeded, so a proxy that failed to take the object is
        // released and never found by a later search.
        interfaceProxies_.push_back(made);
    }
    return made->QueryInterface(riid, ppv);
}

HRESULT CActiveProxy::UpdateRef(IUnknown* pNewActiveObject, IUnknown* pSync)
{
    return Platform::ComBoundary([&] {
        ComPtr<IActiveObject> old;
        {
            // The object is copied under the lock and unloaded outside it. mutex_ is not
            // recursive, so a sink or object that asked this proxy for an interface during the
            // call would otherwise block.
            std::lock_guard lock(mutex_);
            old = object_;
        }
        if (old) old->Unload(); // its result changes nothing
        old = nullptr;
        if (pNewActiveObject)
            events_.FireToAll(&IActiveProxyNotification::OnReload);
        else
            events_.FireToAll(&IActiveProxyNotification::OnFinalUnload, Platform::VARIANT_FALSE);

        std::lock_guard lock(mutex_);
        object_ = nullptr;
        // If the new object does not answer IActiveObject, object_ stays null and the proxy counts
        // as disconnected.
        if (pNewActiveObject) pNewActiveObject->QueryInterface(IActiveObject::iid, object_.PutVoid());
        sync_ = nullptr;
        if (pSync) pSync->QueryInterface(Platform::IID_ISynchronize, sync_.PutVoid());
        for (const ComPtr<IUnknown>& proxy : interfaceProxies_) {
            ComPtr<IActiveProxy> update;
            HRESULT hr = proxy->QueryInterface(IActiveProxy::iid, update.PutVoid());
            if (Platform::SUCCEEDED(hr)) hr = update->UpdateRef(pNewActiveObject, pSync);
            if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        }
        return Platform::S_OK;
    });
}

void CActiveProxy::OnAdvise(DWORD cookie)
{
    bool connected;
    {
        std::lock_guard lock(mutex_);
        connected = object_ != nullptr;
    }
    // VARIANT_TRUE marks a sink that came after the unload; UpdateRef sends VARIANT_FALSE to those
    // present when it happens.
    if (!connected) events_.FireTo(cookie, &IActiveProxyNotification::OnFinalUnload, Platform::VARIANT_TRUE);
}

} // namespace KELvo::Orb
