// How a connection hears of other sessions' commits: a subscriber on the store's commit
// notifications (which reach it from every process through the manager's configuration
// event proxy) that sets an out-of-date flag for any commit not made by its own session.
// It never vetoes a commit and never takes the connection's lock.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo {

class CtkCommitSink final : public Platform::ComObject<CtkCommitSink, IConfigEventNotification> {
public:
    static constexpr bool aggregatable = false;

    // Subscribes on the store's provider; the failure of a step is returned.
    Platform::HRESULT Subscribe(IConfiguration* configuration, IConfigConnection* session);
    void Unsubscribe() noexcept;

    bool OutOfDate() const;
    // The flag, cleared.
    bool TakeOutOfDate();

    // IConfigEventNotification
    Platform::HRESULT BeforeCommit(IConfigIdentities* created, IConfigIdentities* changed, IConfigIdentities* deleted,
                                   IConfigConnection* committing, Platform::VARIANT_BOOL* approved) override;
    Platform::HRESULT AfterCommit(Platform::VARIANT_BOOL success) override;

private:
    std::mutex m_subscriptionLock; // the subscription's state
    Platform::ComPtr<Platform::IConnectionPoint> m_point;
    Platform::ComPtr<IConfigConnection> m_session;
    mutable std::mutex m_flagLock; // the cookie and the flag
    Platform::DWORD m_cookie = 0;
    bool m_outOfDate = false;
};

} // namespace KELvo
