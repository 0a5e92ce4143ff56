#include "Components/Configuration/SettingsStore/ConfigEventProxyStandIn.h"

#include "Components/Configuration/SettingsStore/SettingsStoreModule.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <vector>

namespace KELvo::SettingsStore {

namespace {

using Platform::ComPtr;
using Platform::HRESULT;

class CConfigEventProxyStandIn final
    : public Platform::ComObject<CConfigEventProxyStandIn, Platform::DispatchImpl<IConfigEventProxy>,
                                Platform::Via<Platform::IDispatch, IConfigEventProxy>,
                                Platform::ConnectionPointContainerImpl> {
    using Base = Platform::ComObject<CConfigEventProxyStandIn, Platform::DispatchImpl<IConfigEventProxy>,
                                     Platform::Via<Platform::IDispatch, IConfigEventProxy>,
                                     Platform::ConnectionPointContainerImpl>;

public:
    static constexpr bool aggregatable = false;

    CConfigEventProxyStandIn() : subscribers_(AddConnectionPoint(IID_IConfigEventNotification)) {}

    // The process keeps one reference; anybody else holding the proxy keeps the module.
    Platform::ULONG AddRef() override
    {
        std::lock_guard lock(g_countMutex);
        Platform::ULONG n = Base::AddRef();
        // With g_standIn holding one reference, 2 means a first outside holder. If two providers
        // take the count to 3, the module is locked once, at 2, and unlocked once, when the count
        // falls back to 1.
        if (n == 2) Module().Lock();
        return n;
    }
    Platform::ULONG Release() override
    {
        std::lock_guard lock(g_countMutex);
        Platform::ULONG n = Base::Release();
        if (n == 1) Module().Unlock();
        return n;
    }

    HRESULT BeforeCommit(IConfigIdentities* created, IConfigIdentities* changed, IConfigIdentities* deleted,
                         IConfigConnection* connection) override
    {
        {
            std::lock_guard lock(mutex_);
            called_.clear();
        }
        // Subscribers are called with no lock held: one may advise or unadvise meanwhile.
        for (const ComPtr<Platform::IUnknown>& s : subscribers_.Sinks()) {
            // The cast relies on the connection point keeping its sinks as the interface named in
            // the constructor.
            auto* subscriber = static_cast<IConfigEventNotification*>(s.Get());
            Platform::VARIANT_BOOL approved = Platform::VARIANT_FALSE;
            HRESULT hr = subscriber->BeforeCommit(created, changed, deleted, connection, &approved);
            {
                std::lock_guard lock(mutex_);
                // Recorded before the answer is examined, so a refusing subscriber is on the list
                // too. If the second of three refuses, called_ holds the first two and the third
                // is never asked.
                called_.emplace_back(subscriber);
            }
            if (Platform::FAILED(hr) || approved != Platform::VARIANT_TRUE) return Platform::E_FAIL;
        }
        return Platform::S_OK;
    }

    HRESULT AfterCommit(Platform::VARIANT_BOOL success) override
    {
        std::vector<ComPtr<IConfigEventNotification>> called;
        {
            std::lock_guard lock(mutex_);
            // The swap empties called_ and moves its references to a local list, so the calls
            // below run without the mutex. A second AfterCommit without a new BeforeCommit would
            // reach nobody.
            called.swap(called_);
        }
        for (const auto& subscriber : called)
            subscriber->AfterCommit(success); // its result changes nothing
        return Platform::S_OK;
    }

private:
    // Orders the module lock with the count's passing between 1 and 2; static, as the
    // last Release destroys the object.
    static inline std::mutex g_countMutex;
    Platform::ConnectionPoint& subscribers_;
    std::mutex mutex_; // guards called_; never held while a subscriber runs
    std::vector<ComPtr<IConfigEventNotification>> called_;
};

std::mutex g_standInMutex;
ComPtr<CConfigEventProxyStandIn> g_standIn; // made by the first provider, kept while the module is loaded

} // namespace

HRESULT CreateConfigEventProxy(ComPtr<IConfigEventProxy>* out)
{
    HRESULT hr = Platform::CoCreateInstance(CLSID_ConfigEventProxy, nullptr, Platform::CLSCTX_ALL,
                                            IID_IConfigEventProxy, out->PutVoid());
    if (hr != Platform::REGDB_E_CLASSNOTREG) return hr;
    std::lock_guard lock(g_standInMutex);
    if (!g_standIn) g_standIn = CConfigEventProxyStandIn::Make();
    *out = ComPtr<IConfigEventProxy>(g_standIn.Get());
    return Platform::S_OK;
}

} // namespace KELvo::SettingsStore
