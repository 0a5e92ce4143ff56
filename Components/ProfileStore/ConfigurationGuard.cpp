/*
 * Listens to a configuration's commit events and refuses any commit that changes or deletes the
 * settings object. Advise() creates the guard and subscribes it, BeforeCommit() gives the verdict
 * on each commit, and Close() ends the subscription.
 */
#include "Components/ProfileStore/ConfigurationGuard.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::ProfileStore {

using Platform::ComPtr;

namespace {

// A null set names nothing. A failing lookup throws, so it is never taken for "not in the set".
bool Names(IConfigIdentities* set, const Bstr& id)
{
    if (!set) return false;
    Platform::VARIANT_BOOL exists = Platform::VARIANT_FALSE;
    if (HRESULT hr = set->Exists(id, &exists); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return exists != Platform::VARIANT_FALSE;
}

} // namespace

CConfigurationGuard::CConfigurationGuard() = default;

CConfigurationGuard::~CConfigurationGuard()
{
    // While subscribed, the store holds a reference to the guard, so the destructor cannot run
    // first; Close() has to be called to let go.
    Close();
}

ComPtr<CConfigurationGuard> CConfigurationGuard::Advise(IConfiguration* configuration)
{
    if (!configuration) ThrowComError(Platform::E_POINTER);
    ComPtr<CConfigurationGuard> guard = Make();
    ComPtr<Platform::IConnectionPointContainer> points;
    if (HRESULT hr = configuration->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid());
        Platform::FAILED(hr))
        ThrowComError(hr);
    ComPtr<Platform::IConnectionPoint> point;
    if (HRESULT hr = points->FindConnectionPoint(IID_IConfigEventNotification, point.Put()); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    Platform::DWORD cookie = 0;
    if (HRESULT hr = point->Advise(static_cast<IConfigEventNotification*>(guard.Get()), &cookie); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    // Events may arrive as soon as the subscription exists, before these fields are filled; the
    // handlers do not use them.
    std::lock_guard lock(guard->m_lock);
    guard->m_configuration = configuration;
    guard->m_point = point;
    guard->m_cookie = cookie;
    return guard;
}

void CConfigurationGuard::Close() noexcept
{
    ComPtr<Platform::IConnectionPoint> point;
    ComPtr<IConfiguration> configuration;
    Platform::DWORD cookie = 0;
    {
        // Takes the members out under the lock, so a second or simultaneous Close() finds no
        // connection point and does nothing.
        std::lock_guard lock(m_lock);
        point = std::move(m_point);
        configuration = std::move(m_configuration);
        cookie = m_cookie;
        m_cookie = 0;
    }
    // Outside the lock: unadvising releases the store's reference on this very object.
    if (point) point->Unadvise(cookie);
}

HRESULT CConfigurationGuard::BeforeCommit(IConfigIdentities*, IConfigIdentities* pChanged,
                                          IConfigIdentities* pDeleted, IConfigConnection*,
                                          Platform::VARIANT_BOOL* pbApproved)
{
    if (!pbApproved) return Platform::E_POINTER;
    try {
        // Identities are GUIDs: the set may hold the store's own spelling of the letters.
        std::u16string upper(kSettingsObjectId);
        // Changes only the letters a to z, leaving digits and punctuation as they are.
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        const bool touched = Names(pChanged, Bstr(kSettingsObjectId)) || Names(pDeleted, Bstr(kSettingsObjectId)) ||
                             Names(pChanged, Bstr(upper)) || Names(pDeleted, Bstr(upper));
        *pbApproved = touched ? Platform::VARIANT_FALSE : Platform::VARIANT_TRUE;
        return Platform::S_OK;
    } catch (const ComError& e) {
        // The exception is turned into a result code with its error details, and no verdict is
        // written.
        Platform::SetErrorInfo(0, e.Info().Get());
        return e.Error();
    }
}

HRESULT CConfigurationGuard::AfterCommit(Platform::VARIANT_BOOL)
{
    // The verdict was given before the commit, so nothing is left to do.
    return Platform::S_OK;
}

} // namespace KELvo::ProfileStore
