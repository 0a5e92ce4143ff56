#include "Components/Acd/SlaEvaluator/FacadeFactory.h"

#include "Components/Acd/SlaEvaluator/Evaluator.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Security/Account.h"

namespace KELvo::SlaEvaluator {

namespace {

// Whether the caller of this call is the account of the logon name and holds a role of ours.
bool CallerMayEvaluate(const Platform::Bstr& logonName)
{
    const Security::Token* token = Security::CurrentPeerToken();
    if (!token || logonName.View().empty()) return false;
    const auto account = Platform::Security::TryLookupAccountName(logonName.Utf8());
    if (!account || !(account->sid == token->User())) return false;
    return Security::IsCallerInRole(std::u16string_view(kUsersRole), token) ||
           Security::IsCallerInRole(std::u16string_view(kAdminsRole), token);
}

} // namespace

Platform::HRESULT CTSFacadeFactory::CreateFacade(const Platform::Bstr& bstrUserLogonName, Platform::IDispatch** ppFacade)
{
    if (!ppFacade) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *ppFacade = nullptr;
    return Platform::ComBoundary([&] {
        if (!CallerMayEvaluate(bstrUserLogonName)) return SetErrorInfoMessage(Platform::E_ACCESSDENIED);
        Platform::ComPtr<Platform::IDispatch> disp;
        CheckComResult(CCSSEvaluator::Create(nullptr, Platform::IID_IDispatch, disp.PutVoid()));
        if (!disp) ThrowAssertionFailed(Platform::E_FAIL, "spDisp");
        *ppFacade = disp.Detach();
        return Platform::S_OK;
    });
}

} // namespace KELvo::SlaEvaluator
