/*
 * Subscribes to the store's commit notifications and remembers whether a commit came from a
 * session other than its own. Subscribe keeps the session and the connection point, BeforeCommit
 * compares session IDs and sets the flag, and TakeOutOfDate reads and clears it in one step. Where
 * both locks are needed, the subscription lock is taken before the flag lock.
 */
#include "Components/Configuration/SettingsKit/CtkCommitSink.h"

namespace KELvo {

using Platform::HRESULT;

HRESULT CtkCommitSink::Subscribe(IConfiguration* configuration, IConfigConnection* session)
{
    if (!configuration || !session) return Platform::E_INVALIDARG;
    Platform::ComPtr<Platform::IConnectionPointContainer> container;
    if (HRESULT hr = Platform::ComPtr<IConfiguration>(configuration).As(&container); Platform::FAILED(hr)) return hr;
    Platform::ComPtr<Platform::IConnectionPoint> point;
    if (HRESULT hr = container->FindConnectionPoint(IID_IConfigEventNotification, point.Put()); Platform::FAILED(hr))
        return hr;
    {
        // Stored before Advise, because a notification may arrive before Advise returns, and
        // without the session BeforeCommit would take its own commit for a foreign one.
        std::lock_guard lock(m_subscriptionLock);
        m_session = session;
    }
    // Outside the locks: the provider may pass the subscription to another process.
    Platform::DWORD cookie = 0;
    if (HRESULT hr = point->Advise(static_cast<IConfigEventNotification*>(this), &cookie); Platform::FAILED(hr))
        return hr;
    std::lock_guard lock(m_subscriptionLock);
    m_point = point;
    std::lock_guard flag(m_flagLock);
    m_cookie = cookie;
    return Platform::S_OK;
}

void CtkCommitSink::Unsubscribe() noexcept
{
    Platform::ComPtr<Platform::IConnectionPoint> point;
    Platform::DWORD cookie = 0;
    {
        std::lock_guard lock(m_subscriptionLock);
        point = std::move(m_point);
        m_point = nullptr;
        m_session = nullptr;
        std::lock_guard flag(m_flagLock);
        // Point and cookie are taken out together, so a second call finds neither and does
        // nothing.
        cookie = std::exchange(m_cookie, 0);
    }
    // Outside the locks: the store may be telling this sink of a commit right now.
    if (point && cookie) point->Unadvise(cookie);
}

bool CtkCommitSink::OutOfDate() const
{
    std::lock_guard flag(m_flagLock);
    return m_outOfDate;
}

bool CtkCommitSink::TakeOutOfDate()
{
    std::lock_guard flag(m_flagLock);
    return std::exchange(m_outOfDate, false);
}

HRESULT CtkCommitSink::BeforeCommit(IConfigIdentities*, IConfigIdentities*, IConfigIdentities*,
                                    IConfigConnection* committing, Platform::VARIANT_BOOL* approved)
{
    // Approved before the arguments are checked, so even the failing return below carries no veto.
    if (approved) *approved = Platform::VARIANT_TRUE;
    if (!committing) return Platform::E_INVALIDARG;
    Platform::ComPtr<IConfigConnection> own;
    {
        std::lock_guard lock(m_subscriptionLock);
        // A reference of its own lets the session be asked for its ID after the lock is released.
        own = m_session;
    }
    std::int32_t theirs = 0, ours = 0;
    const bool known = Platform::SUCCEEDED(committing->get_SessionID(&theirs)) && own &&
                       Platform::SUCCEEDED(own->get_SessionID(&ours)) && ours != 0;
    // Doubt counts as foreign: an unreadable ID, no own session or an own ID of 0 sets the flag.
    // IDs 7 and 7 leave it alone, 8 and 7 set it.
    if (!known || theirs != ours) {
        std::lock_guard flag(m_flagLock);
        m_outOfDate = true;
    }
    return Platform::S_OK;
}

HRESULT CtkCommitSink::AfterCommit(Platform::VARIANT_BOOL)
{
    return Platform::S_OK;
}

} // namespace KELvo
