// The watcher of the call-back to a headset agent who lost her headset call: it listens to
// the login call's hub and to the agent's session. A login call that connects becomes her
// new headset call; one whose hub goes idle without having connected closes the session
// two seconds later; a session that ends takes the login call down with it.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Acd {

// How long after the login call's hub went idle the session is checked.
inline constexpr std::uint32_t kLoginCheckMs = 2000;

class CLoginCallWatcher final
    : public Platform::ComObject<CLoginCallWatcher, ISwitchboardCallHubEventNotification, IACDSessionHandlerNotification> {
public:
    using HRESULT = Platform::HRESULT;

    CLoginCallWatcher(Platform::ComPtr<ISwitchboardCall> call, Platform::ComPtr<IACDAgentSession> session);
    ~CLoginCallWatcher() override;

    // Advised on the call's hub and on the session; raises when the call has no hub or an
    // advise fails (nothing stays advised then).
    void Attach();
    // Both advises taken back; a second time does nothing.
    void Unadvise() noexcept;
    bool Connected();
    // The check after the hub went idle is armed (or has run).
    bool CheckArmed();

    // ISwitchboardCallHubEventNotification
    HRESULT OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall*, const SwitchboardCallInfo*) override
    {
        return Platform::S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCallHub* hub, ISwitchboardCall* call, CCR_STATE state) override;
    HRESULT OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall*) override { return Platform::S_OK; }
    HRESULT OnIdle(ISwitchboardCallHub* hub) override;
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Platform::Bstr&) override { return Platform::S_OK; }

    // IACDSessionHandlerNotification
    HRESULT OnAction(std::int32_t, const Platform::Bstr&, const Platform::Variant&) override { return Platform::S_OK; }
    HRESULT OnStartConnection(IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override;

    // The check after the hub went idle.
    void Check() noexcept;

private:
    const Platform::ComPtr<ISwitchboardCall> call_;
    const Platform::ComPtr<IACDAgentSession> session_;
    Platform::ComPtr<ISwitchboardCallHub> hub_;
    Platform::DWORD hubCookie_ = 0;
    Platform::DWORD sessionCookie_ = 0;
    bool attached_ = false;
    bool connected_ = false;
    bool checkArmed_ = false;
    // Recursive: an advise may be answered by an event on the same thread.
    std::recursive_mutex lock_;
};

} // namespace KELvo::Acd
