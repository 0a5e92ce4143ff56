// Process-wide caches of class objects, built by their first user and destroyed when the
// last one lets go, so that the handler's many short-lived objects do not look the same
// classes up again and again. Building never fails once the cache object exists: it keeps
// what it obtained and a status (S_OK when it obtained everything, else the first error),
// which users test before they use a class object.
//
//   CCacheUse<CHandlerCache> cache;              // acquired for the user's lifetime
//   CheckComResult(cache->Status());
//   cache->EventObjectClass()->CreateInstance(...);
#pragma once
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Registry/RegApi.h"

#include <mutex>
#include <string>

namespace KELvo {

// E_FAIL with the text "Assertion failed - m_ptr != NULL".
[[noreturn]] void ThrowCacheAllocationFailure();

// One global cache object of type T with a use count, under one lock per type.
template <class T>
class CClassObjectCache {
public:
    // The cache, built on the first acquisition. An object that cannot be allocated raises
    // E_FAIL ("Assertion failed - m_ptr != NULL") and leaves the count at 0, so the next
    // acquisition tries again.
    static T& Acquire();
    static void Release();
    // Destroys a cache still present (the module's exit).
    static void DestroyNow();
    static std::size_t Uses();

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static inline T* cache_ = nullptr;
    static inline std::size_t uses_ = 0;
};

// Acquires the cache for the holder's lifetime.
template <class T>
class CCacheUse {
public:
    CCacheUse() : cache_(CClassObjectCache<T>::Acquire()) {}
    ~CCacheUse() { CClassObjectCache<T>::Release(); }
    CCacheUse(const CCacheUse&) = delete;
    CCacheUse& operator=(const CCacheUse&) = delete;
    T* operator->() const { return &cache_; }
    T& operator*() const { return cache_; }

private:
    T& cache_;
};

// The class object of the prompt store (held for the players and media readers, which need
// the store's class registered; the readers of media files are the module's own).
class CMultimediaCache {
public:
    CMultimediaCache();
    Platform::HRESULT Status() const { return status_; }
    const Platform::ComPtr<Platform::IClassFactory>& PromptVaultClass() const { return promptVault_; }

private:
    Platform::HRESULT status_ = Platform::E_FAIL;
    Platform::ComPtr<Platform::IClassFactory> promptVault_;
};

// The speech proxy's class object and the speech engine's start: the status is the first
// failure of the two (the engine's as E_FAIL with its reason in the error text).
class CSpeechCache {
public:
    CSpeechCache();
    Platform::HRESULT Status() const { return status_; }
    const Platform::ComPtr<Platform::IClassFactory>& ProxyClass() const { return proxy_; }
    // The speech engine's reason for not starting, empty when it runs.
    const std::string& EngineError() const { return engineError_; }

private:
    Platform::HRESULT status_ = Platform::E_FAIL;
    Platform::ComPtr<Platform::IClassFactory> proxy_;
    std::string engineError_;
};

// The classes the handler, its lines and the telephony contexts make objects of, obtained in
// this order: event object, property-map component, context object, manual-reset event,
// TAPI proxy; then the handler's settings key, opened for reading and writing, or else for
// querying only (null when neither can be opened).
class CHandlerCache {
public:
    CHandlerCache();
    ~CHandlerCache();
    CHandlerCache(const CHandlerCache&) = delete;
    CHandlerCache& operator=(const CHandlerCache&) = delete;

    Platform::HRESULT Status() const { return status_; }
    const Platform::ComPtr<Platform::IClassFactory>& EventObjectClass() const { return eventObject_; }
    const Platform::ComPtr<Platform::IClassFactory>& PropertyMapClass() const { return propertyMap_; }
    const Platform::ComPtr<Platform::IClassFactory>& ContextObjectClass() const { return contextObject_; }
    const Platform::ComPtr<Platform::IClassFactory>& ManualResetEventClass() const { return manualResetEvent_; }
    const Platform::ComPtr<Platform::IClassFactory>& TapiProxyClass() const { return tapiProxy_; }
    Platform::Registry::HKEY SettingsKey() const { return key_; }

private:
    Platform::HRESULT status_ = Platform::E_FAIL;
    Platform::ComPtr<Platform::IClassFactory> eventObject_, propertyMap_, contextObject_, manualResetEvent_, tapiProxy_;
    Platform::Registry::HKEY key_ = nullptr;
};

// The classes the caches look up.
inline constexpr Platform::CLSID CLSID_PromptVaultClass = Platform::MakeGuid("{303627A4-C435-441A-8199-AB5AAE6F479B}");
inline constexpr Platform::CLSID CLSID_EventObjectClass = Platform::MakeGuid("{40E4E712-0222-11D3-9601-00000101371B}");
inline constexpr Platform::CLSID CLSID_ContextObjectClass = Platform::MakeGuid("{40E4E713-0222-11D3-9601-00000101371B}");
inline constexpr Platform::CLSID CLSID_PropertyMapClass = Platform::MakeGuid("{5F4DE724-BA83-4AB6-9E24-BB2D910EE927}");
inline constexpr Platform::CLSID CLSID_ManualResetEventClass = Platform::MakeGuid("{0000032C-0000-0000-C000-000000000046}");
inline constexpr Platform::CLSID CLSID_TTSProxyClass = Platform::MakeGuid("{6E1E69A3-489F-4C69-882A-1D6749A391D9}");
inline constexpr Platform::CLSID CLSID_TapiProxyClass = Platform::MakeGuid("{9A96A26D-C9CB-4AF9-AE14-EE89EABBE187}");
inline constexpr const char16_t* kHandlerSettingsKey =
    u"Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\CallEventHub";

template <class T>
T& CClassObjectCache<T>::Acquire()
{
    std::lock_guard g(Lock());
    if (++uses_ == 1) {
        cache_ = new (std::nothrow) T();
        if (!cache_) {
            uses_ = 0;
            ThrowCacheAllocationFailure();
        }
    }
    return *cache_;
}

template <class T>
void CClassObjectCache<T>::Release()
{
    T* gone = nullptr;
    {
        std::lock_guard g(Lock());
        if (uses_ == 0 || --uses_ != 0)
            return;
        gone = cache_;
        cache_ = nullptr;
    }
    delete gone;
}

template <class T>
void CClassObjectCache<T>::DestroyNow()
{
    T* gone;
    {
        std::lock_guard g(Lock());
        gone = cache_;
        cache_ = nullptr;
        uses_ = 0;
    }
    delete gone;
}

template <class T>
std::size_t CClassObjectCache<T>::Uses()
{
    std::lock_guard g(Lock());
    return uses_;
}

} // namespace KELvo
