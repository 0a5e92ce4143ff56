/*
 * Makes the facade in this process: the factory is created by its registered name, the account
 * name is derived from the process's user id, and the factory's answer is queried for the portal
 * interface.
 */
#include "Components/Mmc/QueueConsole/LocalFacade.h"

#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Security/Sid.h"

#include <unistd.h>

namespace KELvo::QueueConsole {

Platform::ComPtr<Acd::Portal::ZEZPortal> CreateLocalFacade()
{
    Platform::ComPtr<ICAFacadeFactory> factory;
    CheckComResult(Platform::CreateInstanceByName(u"CCPortal.CCPortalFactory", nullptr, Platform::IidOf<ICAFacadeFactory>(),
                                                  factory.PutVoid()));
    Platform::Bstr account;
    // getuid gives the real user id, not the effective one, so the facade is made for the user who
    // started the console.
    if (!AccountNameFromSid(Platform::Security::Sid::UnixUser(::getuid()), &account))
        ThrowComError(Platform::E_FAIL);
    Platform::ComPtr<Platform::IDispatch> made;
    CheckComResult(factory->CreateFacade(account, made.Put()));
    Platform::ComPtr<Acd::Portal::ZEZPortal> facade;
    if (!made || Platform::FAILED(made.As(&facade)) || !facade)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spCCPortal.p");
    return facade;
}

} // namespace KELvo::QueueConsole
