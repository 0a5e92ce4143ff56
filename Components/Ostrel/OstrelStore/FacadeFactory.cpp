#include "Components/Ostrel/OstrelStore/FacadeFactory.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Components/Ostrel/OstrelStore/Connection.h"

#include <new>

namespace KELvo::Ostrel {

bool CallerInRole(const char16_t* role)
{
    return Security::IsCallerInRole(std::u16string_view(role), Security::CurrentPeerToken());
}

HRESULT COstrelDBFacadeFactory::CreateFacade(const Platform::Bstr& /*bstrUserLogonName*/,
                                             Platform::IDispatch** ppFacade)
{
    if (!ppFacade)
        return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *ppFacade = nullptr;
    try {
        if (!CallerInRole(kOstrelUsersRole))
            return SetErrorInfoMessage(Platform::E_ACCESSDENIED);
        // The name is not kept: the facade serves whoever calls it, with the caller's rights
        // at each call.
        return COstrelDBConnection::CreateInstance(nullptr, Platform::IID_IDispatch,
                                                   reinterpret_cast<void**>(ppFacade));
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return SetErrorInfoMessage(Platform::E_OUTOFMEMORY);
    }
}

} // namespace KELvo::Ostrel
