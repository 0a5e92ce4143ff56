// The facade factory of the recording store: the remote accessor and the snap-in ask it for
// one connection object per client. Every call is checked against the caller's own rights,
// so the factory keeps nothing of the client, not even the logon name it is given.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Platform/Com/Object.h"

namespace KELvo::Ostrel {

using Platform::HRESULT;

// The role whose members may open the store, and the one that administers its rights.
inline constexpr char16_t kOstrelUsersRole[] = u"OstrelUsers";
inline constexpr char16_t kKelvoAdminsRole[] = u"KelvoAdmins";

class COstrelDBFacadeFactory final : public Platform::ComObject<COstrelDBFacadeFactory, ICAFacadeFactory> {
public:
    static constexpr bool aggregatable = false;

    // A null result gives E_INVALIDARG; a caller outside OstrelUsers E_ACCESSDENIED and no
    // object; otherwise a new connection object whatever the logon name.
    HRESULT CreateFacade(const Platform::Bstr& bstrUserLogonName, Platform::IDispatch** ppFacade) override;

private:
    CModuleLock lock_;
};

// Whether the caller of the call in progress is in the role: its peer token (for a call
// from another process the peer the channel authenticated), else the thread's impersonation
// token, else the process's. A role map that cannot be built is raised as its ComError.
bool CallerInRole(const char16_t* role);

} // namespace KELvo::Ostrel
