// UserManager: tells every component that keeps data of its own per user (the classes of
// the "KELvo User Management" category) that a user was created or deleted. It keeps no
// state: the category is read anew on every call, so a component installed or removed
// takes part from the next call on. A component that cannot be created or whose call fails
// is written to the event log and does not stop the others; the caller hears of failure
// only when the category itself cannot be read.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Locus/UserManagement.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <string>

namespace KELvo::Locus {

using Platform::HRESULT;

// The event source of the dispatcher, registered with the module.
inline constexpr char kUserManagementEventSource[] = "Kelvo User Management";

class CUserManager final
    : public Platform::ComObject<CUserManager, Platform::DispatchImpl<IUserManagement>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IUserManagement>>,
                                 Platform::ISupportErrorInfo> {
public:
    // IUserManagement
    HRESULT CreateUser(const Platform::Bstr& userId) override;
    HRESULT DeleteUser(const Platform::Bstr& userId) override;
    HRESULT get_ErrorDescription(Platform::Bstr* text) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock m_moduleLock;
};

// The first insert of the dispatcher's events: the code as "%#08lX" prints it
// ("0X80004005").
std::string FormatEventCode(HRESULT hr);

} // namespace KELvo::Locus
