// PropertiesManager, the module's one creatable class: hands out property groups under the
// access rules, lists and removes groups, takes change subscriptions, and hears from user
// administration that a user was created or deleted. It keeps no list of groups.
#pragma once
#include "Components/ProfileStore/GroupRegistry.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/ProfileStore/PropertyDatabase.h"
#include "Components/ProfileStore/PropertyNotificationManager.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/ObjectControl.h"

#include <memory>
#include <mutex>

namespace KELvo::ProfileStore {

class CPropertiesManager final
    : public Platform::ComObject<CPropertiesManager, Platform::DispatchImpl<IPropertyManager>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IPropertyManager>>,
                                 Platform::DispatchImpl<IUserManagement>,
                                 Platform::DispatchImpl<IPropertyNotificationManager>, Platform::ISupportErrorInfo,
                                 Platform::IObjectControl> {
public:
    static constexpr bool aggregatable = false;

    // Raises the database's connection error when it could not connect.
    CPropertiesManager();

    // IPropertyManager
    HRESULT GetPropertyGroup(const Bstr& id, IPropertyGroup** group) override;
    HRESULT get_Group(const Bstr& id, IPropertyGroup** group) override;
    HRESULT get__NewEnum(Platform::IUnknown** names) override;
    HRESULT RemoveGroup(const Bstr& id) override;

    // IUserManagement
    HRESULT CreateUser(const Bstr& userId) override;
    HRESULT DeleteUser(const Bstr& userId) override;
    HRESULT get_ErrorDescription(Bstr* text) override;

    // IPropertyNotificationManager
    HRESULT AdviseAll(Platform::IUnknown* sink, Platform::VARIANT_BOOL needValue, Platform::IUnknown** cookie) override;
    HRESULT AdviseOne(Platform::IUnknown* sink, const Bstr& group, Platform::VARIANT_BOOL needValue,
                      Platform::IUnknown** cookie) override;
    HRESULT AdviseProperty(Platform::IUnknown* sink, const Bstr& group, const Bstr& folder, const Bstr& name,
                           std::int32_t flags, Platform::IUnknown** cookie) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // IObjectControl
    HRESULT Activate() override;
    void Deactivate() override;
    Platform::BOOL CanBePooled() override;

private:
    void SetErrorText(const Bstr& text);

    CModuleLock m_moduleLock;
    CPropertyDatabaseRef m_database;
    std::shared_ptr<CGroupRegistry> m_registry;
    std::shared_ptr<CPropertyNotificationManager> m_notifications;
    std::mutex m_errorLock;
    Bstr m_errorText; // guarded by m_errorLock; no operation sets it yet
};

} // namespace KELvo::ProfileStore
