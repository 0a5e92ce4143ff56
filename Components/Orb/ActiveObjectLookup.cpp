// Lookups of the manager object: an active object by configuration path or by the
// identifier of its configuration object, over the manager's own read-only connection.
#include "Components/Orb/ActiveObjectManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/ConfigPath.h"

namespace KELvo::Orb {

using Platform::HRESULT;

HRESULT CActiveObjectManager::GetActiveObjectByPath(const Bstr& strPath, VARIANT_BOOL bEnableLoad, IUnknown** ret)
{
    return Lookup(true, strPath, bEnableLoad, ret);
}

HRESULT CActiveObjectManager::GetActiveObjectByID(const Bstr& strConfigObjectID, VARIANT_BOOL bEnableLoad,
                                                  IUnknown** ret)
{
    return Lookup(false, strConfigObjectID, bEnableLoad, ret);
}

HRESULT CActiveObjectManager::_GetActiveObjectByPath(const Bstr& strPath, VARIANT_BOOL bEnableLoad,
                                                     Platform::REFIID iid, void** ret)
{
    return LookupFor(true, strPath, bEnableLoad, iid, ret);
}

HRESULT CActiveObjectManager::_GetActiveObjectByID(const Bstr& strConfigObjectID, VARIANT_BOOL bEnableLoad,
                                                   Platform::REFIID iid, void** ret)
{
    return LookupFor(false, strConfigObjectID, bEnableLoad, iid, ret);
}

HRESULT CActiveObjectManager::LookupFor(bool byPath, const Bstr& text, VARIANT_BOOL enableLoad, Platform::REFIID iid,
                                        void** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    ComPtr<IUnknown> proxy;
    HRESULT hr = Lookup(byPath, text, enableLoad, proxy.Put());
    if (hr != Platform::S_OK) return hr;
    return Platform::ComBoundary([&] {
        // The proxy's own error information (an interface proxy that is not registered)
        // reaches the caller.
        if (HRESULT q = proxy->QueryInterface(iid, ret); Platform::FAILED(q)) ThrowComErrorInfo(q);
        return Platform::S_OK;
    });
}

HRESULT CActiveObjectManager::Lookup(bool byPath, const Bstr& text, VARIANT_BOOL enableLoad, IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    return Platform::ComBoundary([&] {
        if (!Connection()) ThrowComError(ORB_E_HAS_SHUT_DOWN);
        CSharedHold hold(lock_);
        // A Shutdown may have ended while this lookup waited for the lock.
        ComPtr<IConfigConnection> connection = Connection();
        if (!connection) ThrowComError(ORB_E_HAS_SHUT_DOWN);
        ComPtr<IConfigObject> object;
        GUID id;
        if (byPath) {
            try {
                object = ResolveConfigPath(connection.Get(), text.View());
            } catch (const ComError& e) {
                if (e.Error() == static_cast<HRESULT>(E_CFG_PROPERTY_NOT_FOUND))
                    ThrowComErrorMessage(ORB_E_PROPERTY_NOT_FOUND, u"", text);
                throw;
            }
            id = ConfigObjectId(object.Get());
        } else {
            if (HRESULT hr = connection->get_Object(text, object.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
            if (HRESULT hr = Platform::GuidFromString(text.View(), &id); Platform::FAILED(hr)) ThrowComError(hr);
        }
        ComPtr<Platform::ISynchronize> loadEvent;
        ComPtr<IActiveProxy> proxy;
        LoadActiveObject(enableLoad != Platform::VARIANT_FALSE, connection.Get(), objects_, text, object.Get(), id,
                         nullptr, &loadEvent, &proxy);
        // A load that another lookup started, or this one: the proxy is handed out loaded.
        if (loadEvent) {
            if (HRESULT hr = loadEvent->Wait(Platform::COWAIT_WAITALL, Platform::INFINITE); Platform::FAILED(hr))
                ThrowComError(hr);
        }
        if (!proxy) return Platform::S_FALSE;
        *ret = proxy.Detach();
        return Platform::S_OK;
    });
}

} // namespace KELvo::Orb
