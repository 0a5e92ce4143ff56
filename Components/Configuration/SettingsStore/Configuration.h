// The configuration provider (class Configuration): what clients create to reach the
// store. It hands out connections, reports the store's events to its event source, and
// links every connection of the process to the configuration event proxy, whose
// connection point is the provider's: a subscriber advised on any provider is told of
// every commit.
#pragma once
#include "Components/Configuration/SettingsStore/ConfigEventProxy.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::SettingsStore {

using Platform::HRESULT;

class CConfiguration final
    : public Platform::ComObject<CConfiguration, Platform::DispatchImpl<IConfiguration>,
                                 Platform::Via<Platform::IDispatch, IConfiguration>,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo>,
      public ConfigStore::IStoreEvents {
public:
    static constexpr bool aggregatable = false;

    // Opens the event source and gets the configuration event proxy; a provider without
    // its proxy cannot be made (the proxy's HRESULT).
    CConfiguration();
    ~CConfiguration() override;

    // IConfiguration
    HRESULT get_Connection(std::int32_t mode, const Platform::Bstr& appName, IConfigConnection** connection) override;
    HRESULT get_ProviderType(Platform::Bstr* type) override;
    HRESULT get_MaxNameLength(std::int32_t* length) override;

    // IConnectionPointContainer: passed on to the proxy's.
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(Platform::REFIID iid, Platform::IConnectionPoint** point) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID iid) override;

    // What the connections use: the proxy's notifications (BeforeCommit's result as it came)
    // and the event source.
    HRESULT FireBeforeCommit(IConfigIdentities* created, IConfigIdentities* changed, IConfigIdentities* deleted,
                             IConfigConnection* view);
    void FireAfterCommit(bool success);
    void ReportEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept override;

private:
    Platform::ComPtr<Platform::IConnectionPointContainer> ProxyPoints() const;

    Platform::ServerLock serverLock_;
    std::mutex mutex_; // held around making a connection
    Platform::ComPtr<IConfigEventProxy> proxy_;
};

} // namespace KELvo::SettingsStore
