/*
 * Fills each cache in its constructor with class objects from CoGetClassObject. A failed lookup
 * becomes the cache's status instead of an exception. Other success codes, such as S_FALSE, are
 * stored as S_OK, so users see one value for success.
 */
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Media/Speech.h"

namespace KELvo {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IClassFactory;

void ThrowCacheAllocationFailure()
{
    ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_ptr != NULL");
}

namespace {

// The class object, or the error of looking it up.
HRESULT ClassObject(const Platform::CLSID& clsid, Platform::DWORD context, ComPtr<IClassFactory>& out)
{
    return Platform::CoGetClassObject(clsid, context, nullptr, Platform::IID_IClassFactory, out.PutVoid());
}

} // namespace

CMultimediaCache::CMultimediaCache()
{
    HRESULT hr = ClassObject(CLSID_PromptVaultClass, Platform::CLSCTX_ALL, promptVault_);
    status_ = Platform::FAILED(hr) ? hr : Platform::S_OK;
}

CSpeechCache::CSpeechCache()
{
    HRESULT hr = ClassObject(CLSID_TTSProxyClass, Platform::CLSCTX_ALL, proxy_);
    // The engine is started even when the class lookup failed, so its reason is recorded either
    // way. The lookup's error wins; after a successful lookup an engine reason turns the status
    // into E_FAIL.
    engineError_ = Platform::Media::SpeechEngine::Start();
    if (Platform::SUCCEEDED(hr) && !engineError_.empty())
        hr = Platform::E_FAIL;
    status_ = Platform::FAILED(hr) ? hr : Platform::S_OK;
}

CHandlerCache::CHandlerCache()
{
    // The first class that is missing ends the lookups; what was obtained is kept.
    const std::pair<const Platform::CLSID*, ComPtr<IClassFactory>*> classes[] = {
        {&CLSID_EventObjectClass, &eventObject_},       {&CLSID_PropertyMapClass, &propertyMap_},
        {&CLSID_ContextObjectClass, &contextObject_},   {&CLSID_ManualResetEventClass, &manualResetEvent_},
        {&CLSID_TapiProxyClass, &tapiProxy_},
    };
    HRESULT hr = Platform::S_OK;
    for (const auto& [clsid, slot] : classes)
        if (Platform::FAILED(hr = ClassObject(*clsid, Platform::CLSCTX_ALL, *slot)))
            break;
    status_ = Platform::FAILED(hr) ? hr : Platform::S_OK;
    // With a class missing, the settings key is not opened and stays null.
    if (Platform::FAILED(hr))
        return;
    namespace R = Platform::Registry;
    // Zero means success here. The account may be refused write access; the second call then asks
    // just to query an existing key and creates nothing.
    if (R::RegCreateKeyExW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, nullptr, R::REG_OPTION_NON_VOLATILE,
                           R::KEY_READ | R::KEY_WRITE, nullptr, &key_, nullptr) != 0) {
        key_ = nullptr;
        if (R::RegOpenKeyExW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, R::KEY_QUERY_VALUE, &key_) != 0)
            key_ = nullptr;
    }
}

CHandlerCache::~CHandlerCache()
{
    if (key_)
        Platform::Registry::RegCloseKey(key_);
}

} // namespace KELvo
