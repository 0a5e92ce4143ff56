/*
 * Serves the COM calls of the profile store by checking arguments and access, then passing the
 * work to the database, the group registry or the notification manager. Calls that open, list or
 * remove groups do their work inside ComBoundary and end it with S_OK. Removal marks the live
 * group objects before it erases the rows in one transaction. Subscriptions of every kind go
 * through one Advise call and differ only in the request they build.
 */
#include "Components/ProfileStore/PropertiesManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStore/AccessRules.h"
#include "Components/ProfileStore/NotificationAdvise.h"
#include "Components/ProfileStore/PropertyFolder.h"
#include "Components/ProfileStore/PropertyGroup.h"

namespace KELvo::ProfileStore {

using Platform::ComBoundary;
using Platform::ComPtr;

CPropertiesManager::CPropertiesManager()
    : m_registry(CGroupRegistry::Acquire()), m_notifications(CPropertyNotificationManager::Acquire())
{
    // CPropertyDatabase::Create stores a failed connection's code instead of throwing it, so
    // without this check the object would be built over a database it cannot use.
    if (HRESULT hr = m_database->ConnectionError(); Platform::FAILED(hr)) ThrowComError(hr);
}

HRESULT CPropertiesManager::GetPropertyGroup(const Bstr& id, IPropertyGroup** group)
{
    if (!group) return Platform::E_INVALIDARG;
    *group = nullptr;
    if (id.IsNull()) return Platform::E_INVALIDARG;
    return ComBoundary([&] {
        // Comes before Open, so a refused caller never causes the group to be opened.
        CheckGroupAccess(id);
        *group = ComPtr<IPropertyGroup>(CPropertyGroup::Open(id).Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CPropertiesManager::get_Group(const Bstr& id, IPropertyGroup** group)
{
    return GetPropertyGroup(id, group);
}

HRESULT CPropertiesManager::get__NewEnum(Platform::IUnknown** names)
{
    if (!names) return Platform::E_INVALIDARG;
    *names = nullptr;
    return ComBoundary([&] {
        // A null account lists all groups; any other value limits the list to that account's
        // groups. It is worked out before a pooled session is taken.
        const Bstr account = GroupListingAccount();
        std::vector<Bstr> groups;
        CDbSessionHolder holder;
        m_database->ListGroups(holder, &groups, account);
        *names = MakeNameEnumerator(groups).Detach();
        return Platform::S_OK;
    });
}

HRESULT CPropertiesManager::RemoveGroup(const Bstr& id)
{
    if (id.IsNull()) return Platform::E_INVALIDARG;
    return ComBoundary([&] {
        CheckAdministrator();
        // Live objects refuse writes before the rows go, so none slips in after the erase.
        m_registry->MarkRemoved(id.Str());
        SetErrorText(Bstr());
        // If EraseGroup throws, the destructor rolls back and returns the session to the pool.
        CDbTransaction transaction;
        m_database->EraseGroup(transaction, id);
        // Commit also gives the session back, so no further statement can run through this
        // transaction.
        transaction.Commit();
        return Platform::S_OK;
    });
}

HRESULT CPropertiesManager::CreateUser(const Bstr&)
{
    // A user's group comes into being with its first property.
    SetErrorText(Bstr());
    return Platform::S_OK;
}

HRESULT CPropertiesManager::DeleteUser(const Bstr& userId)
{
    return RemoveGroup(userId);
}

HRESULT CPropertiesManager::get_ErrorDescription(Bstr* text)
{
    if (!text) return Platform::E_POINTER;
    std::lock_guard lock(m_errorLock);
    *text = m_errorText;
    return Platform::S_OK;
}

void CPropertiesManager::SetErrorText(const Bstr& text)
{
    std::lock_guard lock(m_errorLock);
    m_errorText = text;
}

HRESULT CPropertiesManager::AdviseAll(Platform::IUnknown* sink, Platform::VARIANT_BOOL needValue,
                                      Platform::IUnknown** cookie)
{
    // The last field holds flags. VARIANT_TRUE is -1, so it is turned into 1 here, while
    // AdviseProperty passes its caller's flags unchanged.
    return Advise(m_notifications, {AdviseKind::All, sink, Bstr(), Bstr(), Bstr(), needValue ? 1 : 0}, cookie);
}

HRESULT CPropertiesManager::AdviseOne(Platform::IUnknown* sink, const Bstr& group, Platform::VARIANT_BOOL needValue,
                                      Platform::IUnknown** cookie)
{
    return Advise(m_notifications, {AdviseKind::One, sink, group, Bstr(), Bstr(), needValue ? 1 : 0}, cookie);
}

HRESULT CPropertiesManager::AdviseProperty(Platform::IUnknown* sink, const Bstr& group, const Bstr& folder,
                                           const Bstr& name, std::int32_t flags, Platform::IUnknown** cookie)
{
    return Advise(m_notifications, {AdviseKind::Property, sink, group, folder, name, flags}, cookie);
}

HRESULT CPropertiesManager::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // S_FALSE is also a success code, so callers must compare with S_OK.
    return riid == IID_IPropertyNotificationManager || riid == IID_IUserManagement || riid == IID_IPropertyManager
               ? Platform::S_OK
               : Platform::S_FALSE;
}

HRESULT CPropertiesManager::Activate()
{
    // Threads need no preparation here.
    return Platform::S_OK;
}

void CPropertiesManager::Deactivate() {}

Platform::BOOL CPropertiesManager::CanBePooled()
{
    // A nonzero answer lets COM+ reuse the object after Deactivate, which clears nothing, so its
    // members carry over to the next use.
    return 1;
}

} // namespace KELvo::ProfileStore
