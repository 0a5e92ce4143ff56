/*
 * Follows a login call and the agent's session through two event subscriptions and decides from
 * them whether the session may stay open. Hub events only record state: a connected call sets
 * connected_, and the first idle report arms a timer whose task calls Check. Check and the end of
 * the session both finish in Unadvise. The flags and cookies are shared between event, timer and
 * pool threads and are guarded by lock_, while the queued tasks hold references that keep the
 * watcher alive until they have run.
 */
#include "Components/Acd/AgentWatch/LoginCallWatcher.h"

#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::Acd {

using Platform::ComPtr;
using Platform::HRESULT;

namespace {

class CLoginCheck final : public CTask {
public:
    explicit CLoginCheck(ComPtr<CLoginCallWatcher> watcher) : watcher_(std::move(watcher)) {}
    void Run() override { watcher_->Check(); }

private:
    ComPtr<CLoginCallWatcher> watcher_;
};

// Taken back on the pool: the session's handlers are being called when it ends.
class CUnadviseJob final : public CTask {
public:
    explicit CUnadviseJob(ComPtr<CLoginCallWatcher> watcher) : watcher_(std::move(watcher)) {}
    void Run() override { watcher_->Unadvise(); }

private:
    ComPtr<CLoginCallWatcher> watcher_;
};

} // namespace

CLoginCallWatcher::CLoginCallWatcher(ComPtr<ISwitchboardCall> call, ComPtr<IACDAgentSession> session)
    : call_(std::move(call)), session_(std::move(session))
{
}

CLoginCallWatcher::~CLoginCallWatcher() = default;

void CLoginCallWatcher::Attach()
{
    ComPtr<ISwitchboardCallHub> hub;
    CheckComResult(call_->get_CallHub(hub.Put()));
    if (!hub)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - m_pHub");
    std::lock_guard g(lock_);
    // The lock covers both subscriptions, so an Unadvise on another thread waits until both
    // cookies are stored.
    hub_ = hub;
    hubCookie_ = AdviseConnectionPoint(Query<Platform::IConnectionPointContainer>(hub.Get()).Get(),
                                       Platform::IidOf<ISwitchboardCallHubEventNotification>(),
                                       static_cast<ISwitchboardCallHubEventNotification*>(this));
    try {
        sessionCookie_ = AdviseConnectionPoint(Query<Platform::IConnectionPointContainer>(session_.Get()).Get(),
                                               Platform::IidOf<IACDSessionHandlerNotification>(),
                                               static_cast<IACDSessionHandlerNotification*>(this));
    } catch (...) {
        // The cookie is zeroed along with the rollback, so a later Unadvise does not hand it back
        // again.
        UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(hub.Get()).Get(),
                                Platform::IidOf<ISwitchboardCallHubEventNotification>(), std::exchange(hubCookie_, 0));
        throw;
    }
    attached_ = true;
}

void CLoginCallWatcher::Unadvise() noexcept
{
    Platform::DWORD hubCookie = 0, sessionCookie = 0;
    ComPtr<ISwitchboardCallHub> hub;
    {
        // Swapping the cookies for 0 under the lock gives each of them to one caller only; the
        // calls into the hub and the session then run without the lock.
        std::lock_guard g(lock_);
        hubCookie = std::exchange(hubCookie_, 0);
        sessionCookie = std::exchange(sessionCookie_, 0);
        hub = hub_;
    }
    try {
        if (hubCookie)
            UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(hub.Get()).Get(),
                                    Platform::IidOf<ISwitchboardCallHubEventNotification>(), hubCookie);
    } catch (...) {
    }
    // A separate try block, so a failure at the hub does not keep the session subscription alive.
    try {
        if (sessionCookie)
            UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(session_.Get()).Get(),
                                    Platform::IidOf<IACDSessionHandlerNotification>(), sessionCookie);
    } catch (...) {
    }
}

bool CLoginCallWatcher::Connected()
{
    std::lock_guard g(lock_);
    return connected_;
}

bool CLoginCallWatcher::CheckArmed()
{
    std::lock_guard g(lock_);
    return checkArmed_;
}

HRESULT CLoginCallWatcher::OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state)
{
    // The flag is never reset: a call that connected and was hung up before the check still counts
    // as connected.
    if (state == CCR_STATE_CONNECTED && Platform::IsSameObject(call, call_.Get())) {
        std::lock_guard g(lock_);
        connected_ = true;
    }
    return Platform::S_OK;
}

HRESULT CLoginCallWatcher::OnIdle(ISwitchboardCallHub*)
{
    std::lock_guard g(lock_);
    if (checkArmed_)
        return Platform::S_OK;
    const HRESULT hr = Guarded(
        [&] { SetModuleTimer(kLoginCheckMs, std::make_unique<CLoginCheck>(ComPtr<CLoginCallWatcher>(this)), true); });
    // If the timer cannot be set the flag stays false, and the next idle report tries again.
    checkArmed_ = Platform::SUCCEEDED(hr);
    return hr;
}

void CLoginCallWatcher::Check() noexcept
{
    // The agent never took the call-back: she is not at her headset.
    if (!Connected())
        session_->Close();
    Unadvise();
}

HRESULT CLoginCallWatcher::OnSessionEnded()
{
    // The result is ignored, so a call that is already gone does not stop the unsubscribing.
    call_->Disconnect(CCR_DISCONNECT_NORMAL);
    try {
        QueueJob(new CUnadviseJob(ComPtr<CLoginCallWatcher>(this)));
    } catch (...) {
        Unadvise();
    }
    return Platform::S_OK;
}

} // namespace KELvo::Acd
