/*
 * Lets only an administrator create an object that keeps a distributor connection, its supervisor
 * session and a users enumerator open. The constructor judges the caller first and then acquires
 * the three in that order, so an object either holds all of them or does not come into being.
 */
#include "Components/Acd/AgentDesk/SupervisorFacade.h"

#include "Components/Acd/AgentDesk/RemoteCallConvention.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

CSupervisorFacade::CSupervisorFacade()
{
    if (!KELvo::Security::IsCallerInRole(KELvo::Security::KELVO_ROLE_ADMINS, Security::CurrentPeerToken()))
        ThrowComErrorDescription(E_ACCESSDENIED,
                                 std::string_view("Assertion failed - KELvo::Security::IsCallerInRole (KELVO_ROLE_KELVO_ADMINS)"));
    // The caller's token is judged before this scope opens, so the role check does not depend on
    // it.
    Security::CServerScope asServer;
    // Whatever fails past the role check, the caller learns no more than that it may not.
    const bool made =
        SUCCEEDED(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection_.PutVoid())) &&
        connection_ && SUCCEEDED(connection_->OpenSupervisorSession(supervisorSession_.Put())) && supervisorSession_ &&
        SUCCEEDED(CoCreateInstance(CLSID_UserEnumeratorClass, nullptr, CLSCTX_ALL, IID_UserEnumeratorInterface,
                                   userEnumerator_.PutVoid())) &&
        userEnumerator_;
    if (!made) RaiseComError(E_ACCESSDENIED, nullptr);
}

HRESULT CSupervisorFacade::InvokeMethod(const Bstr& name, const Variant*, Variant*)
{
    // A null name is a bad argument; any other name is answered as an unknown procedure.
    if (name.IsNull()) return E_INVALIDARG;
    return kProcedureNotFound;
}

} // namespace KELvo::Acd::Desk
