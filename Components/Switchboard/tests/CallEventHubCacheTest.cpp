// The handler's class-object caches: built by the first user, shared, destroyed by the last,
// built anew after that; a status that tells which class was missing, with what was obtained
// before it kept.
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Types.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace KELvo;
using Platform::ComPtr;

struct CCountingCache {
    CCountingCache() { ++built; }
    ~CCountingCache() { ++destroyed; }
    static inline int built = 0, destroyed = 0;
};

TEST(CallEventHubCache, TheFirstUserBuildsTheCacheAndTheLastOneDestroysIt)
{
    using Cache = CClassObjectCache<CCountingCache>;
    const int built = CCountingCache::built, destroyed = CCountingCache::destroyed;
    {
        CCacheUse<CCountingCache> first;
        CCacheUse<CCountingCache> second;
        EXPECT_EQ(&*first, &*second);
        EXPECT_EQ(CCountingCache::built - built, 1);
        EXPECT_EQ(Cache::Uses(), 2u);
    }
    EXPECT_EQ(CCountingCache::destroyed - destroyed, 1);
    EXPECT_EQ(Cache::Uses(), 0u);
    {
        CCacheUse<CCountingCache> again;
        EXPECT_EQ(CCountingCache::built - built, 2);
        // The module's exit destroys a cache still in use.
        Cache::DestroyNow();
        EXPECT_EQ(CCountingCache::destroyed - destroyed, 2);
        EXPECT_EQ(Cache::Uses(), 0u);
        Cache::Acquire();
        EXPECT_EQ(CCountingCache::built - built, 3);
    }
    EXPECT_EQ(CCountingCache::destroyed - destroyed, 3);
}

Platform::HRESULT Refuse(Platform::IUnknown*, Platform::REFIID, void** ppv)
{
    *ppv = nullptr;
    return Platform::E_NOTIMPL;
}

class CallEventHubCacheTest : public Testing::TempStateRootTest {
protected:
    void TearDown() override
    {
        for (auto cookie : cookies_)
            Platform::CoRevokeClassObject(cookie);
        Testing::TempStateRootTest::TearDown();
    }
    // A class object of the class, registered in the process for the case.
    ComPtr<Platform::IClassFactory> Register(const Platform::CLSID& clsid)
    {
        auto factory = Platform::MakeClassFactory(&Refuse, Platform::FactoryKind::Normal);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(Platform::CoRegisterClassObject(clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
        return factory;
    }
    std::vector<Platform::DWORD> cookies_;
};

TEST_F(CallEventHubCacheTest, TheHandlerCacheStopsAtTheFirstMissingClassAndOpensItsKeyWhenAllAreThere)
{
    namespace R = Platform::Registry;
    auto eventObject = Register(CLSID_EventObjectClass);
    auto propertyMap = Register(CLSID_PropertyMapClass);
    auto contextObject = Register(CLSID_ContextObjectClass);
    auto manualReset = Register(CLSID_ManualResetEventClass);
    {
        // No TAPI proxy yet: the status is its lookup's error, the four before it are kept,
        // and the settings key is not opened.
        CCacheUse<CHandlerCache> cache;
        EXPECT_EQ(cache->Status(), Platform::REGDB_E_CLASSNOTREG);
        EXPECT_EQ(cache->EventObjectClass().Get(), eventObject.Get());
        EXPECT_EQ(cache->PropertyMapClass().Get(), propertyMap.Get());
        EXPECT_EQ(cache->ContextObjectClass().Get(), contextObject.Get());
        EXPECT_EQ(cache->ManualResetEventClass().Get(), manualReset.Get());
        EXPECT_FALSE(cache->TapiProxyClass());
        EXPECT_EQ(cache->SettingsKey(), nullptr);
    }
    // The failed build was a build all the same: the next user after the last release
    // builds anew and finds the proxy's class now.
    auto proxy = Register(CLSID_TapiProxyClass);
    CCacheUse<CHandlerCache> cache;
    EXPECT_EQ(cache->Status(), Platform::S_OK);
    EXPECT_EQ(cache->TapiProxyClass().Get(), proxy.Get());
    ASSERT_NE(cache->SettingsKey(), nullptr);
    R::HKEY opened = nullptr;
    EXPECT_EQ(R::RegOpenKeyExW(R::HKEY_LOCAL_MACHINE, kHandlerSettingsKey, 0, R::KEY_READ, &opened), 0);
    if (opened)
        R::RegCloseKey(opened);
}

TEST_F(CallEventHubCacheTest, TheMultimediaCacheNeedsThePromptStoresClass)
{
    {
        CCacheUse<CMultimediaCache> cache;
        EXPECT_EQ(cache->Status(), Platform::REGDB_E_CLASSNOTREG);
        EXPECT_FALSE(cache->PromptVaultClass());
    }
    auto vault = Register(CLSID_PromptVaultClass);
    CCacheUse<CMultimediaCache> cache;
    EXPECT_EQ(cache->Status(), Platform::S_OK);
    EXPECT_EQ(cache->PromptVaultClass().Get(), vault.Get());
}

} // namespace
