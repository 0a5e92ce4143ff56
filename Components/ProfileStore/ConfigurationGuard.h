// The configuration guard: while the property database is open in this process, it refuses
// every configuration commit that changes or deletes the database's settings object, since
// the session limit read from it at start must stay what the pool was built with. Commits
// from other processes reach it through the configuration store's commit notifications.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::ProfileStore {

using Platform::HRESULT;

// The identity of the settings object holding `Connections`.
inline constexpr char16_t kSettingsObjectId[] = u"{AA77E403-199E-431e-897A-36C8D92B7CEC}";

class CConfigurationGuard final : public Platform::ComObject<CConfigurationGuard, IConfigEventNotification> {
public:
    static constexpr bool aggregatable = false;

    // A guard advised on the store's commit notifications; raises the failure of finding
    // the connection point or of advising, with the store's error information.
    static Platform::ComPtr<CConfigurationGuard> Advise(IConfiguration* configuration);

    // Unadvises and lets the store go; later calls do nothing. Errors are swallowed.
    void Close() noexcept;

    HRESULT BeforeCommit(IConfigIdentities* pCreated, IConfigIdentities* pChanged, IConfigIdentities* pDeleted,
                         IConfigConnection* pConnection, Platform::VARIANT_BOOL* pbApproved) override;
    HRESULT AfterCommit(Platform::VARIANT_BOOL bSuccess) override;

    CConfigurationGuard();
    ~CConfigurationGuard() override;

private:

    // The store's connection point holds the guard, so the module stays loaded with it.
    CModuleLock m_moduleLock;
    std::mutex m_lock;
    Platform::ComPtr<IConfiguration> m_configuration;   // guarded by m_lock
    Platform::ComPtr<Platform::IConnectionPoint> m_point; // guarded by m_lock
    Platform::DWORD m_cookie = 0;                       // guarded by m_lock
};

} // namespace KELvo::ProfileStore
