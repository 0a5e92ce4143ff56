#include "Components/Acd/AgentDesk/AgentFactory.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

CAgentFactory::CAgentFactory()
{
    ComPtr<CCallCenterCS> root = CCallCenterCS::Make();
    try {
        root->Initialize();
    } catch (...) {
        root->Close();
        throw;
    }
    facade_ = ComPtr<ICallCenterCS>(static_cast<ICallCenterCS*>(root.Get()));
    facadeObject_ = std::move(root);
}

CAgentFactory::~CAgentFactory()
{
    // The trackers hold the root until it lets them go.
    if (facadeObject_) facadeObject_->Close();
}

HRESULT CAgentFactory::CreateFacade(const Bstr&, IDispatch** ppFacade)
{
    if (!ppFacade) return E_INVALIDARG;
    *ppFacade = nullptr;
    // Every user gets the one root; each call decides by its caller which agent it concerns.
    return ComBoundary([&] { CheckComResult(facade_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppFacade))); });
}

} // namespace KELvo::Acd::Desk
