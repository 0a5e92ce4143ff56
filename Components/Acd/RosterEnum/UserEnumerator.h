// The call-center users enumerator (KELvo.CC.KELvoUserEnumerator): the users of the user
// locator that have a dialable address, as user objects with an id, a display name and a
// login name, through ZEZUserEnumerator and by name ("get_Users") for remote desktops.
#pragma once
#include "Components/Acd/RosterEnum/LocatorUsers.h"
#include "Components/Acd/RosterEnum/RosterEnum.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::Acd::Roster {

class CUserEnumerator final
    : public Platform::ComObject<CUserEnumerator, Platform::DispatchImpl<ZEZUserEnumerator>,
                                 Platform::Via<Platform::IDispatch, ZEZUserEnumerator>,
                                 Platform::DispatchImpl<KELvo::IKelvoRemoteObject>> {
public:
    // Makes the locator; raises the failure.
    CUserEnumerator();

    Platform::HRESULT get_Users(Platform::Variant* pVal) override;
    Platform::HRESULT InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in, Platform::Variant* out) override;

    // The dispatch of the enumerator's own interface.
    using Platform::DispatchImpl<ZEZUserEnumerator>::GetTypeInfoCount;
    using Platform::DispatchImpl<ZEZUserEnumerator>::GetTypeInfo;
    using Platform::DispatchImpl<ZEZUserEnumerator>::GetIDsOfNames;
    using Platform::DispatchImpl<ZEZUserEnumerator>::Invoke;

private:
    CLocatorUsers locator_;
};

class CRosterUser final
    : public Platform::ComObject<CRosterUser, Platform::DispatchImpl<ZEZUser>, Platform::Via<Platform::IDispatch, ZEZUser>,
                                 Platform::DispatchImpl<KELvo::IKelvoRemoteObject>> {
public:
    explicit CRosterUser(std::shared_ptr<CLocatorUser> user) : user_(std::move(user)) {}

    Platform::HRESULT get_UserID(Platform::Bstr* pVal) override;
    Platform::HRESULT get_DisplayName(Platform::Bstr* pVal) override;
    Platform::HRESULT get_LoginName(Platform::Bstr* pVal) override;
    Platform::HRESULT InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in, Platform::Variant* out) override;

    using Platform::DispatchImpl<ZEZUser>::GetTypeInfoCount;
    using Platform::DispatchImpl<ZEZUser>::GetTypeInfo;
    using Platform::DispatchImpl<ZEZUser>::GetIDsOfNames;
    using Platform::DispatchImpl<ZEZUser>::Invoke;

private:
    std::shared_ptr<CLocatorUser> user_;
};

} // namespace KELvo::Acd::Roster
