// The agent facade factory the facade engine asks for the call-center facade: it makes one
// root object when it is created and hands that same object to every user.
#pragma once
#include "Components/Acd/AgentDesk/AgentDesk.h"
#include "Components/Acd/AgentDesk/CallCenterRoot.h"
#include "Platform/Com/Object.h"

namespace KELvo::Acd::Desk {

class CAgentFactory final : public Platform::ComObject<CAgentFactory, ICAFacadeFactory> {
public:
    static constexpr bool aggregatable = false;
    // Makes and initialises the root; raises its failure.
    CAgentFactory();
    ~CAgentFactory() override;

    Platform::HRESULT CreateFacade(const Platform::Bstr& bstrUserLogonName, Platform::IDispatch** ppFacade) override;

    CCallCenterCS* Facade() const { return facadeObject_.Get(); }

private:
    Platform::ComPtr<ICallCenterCS> facade_;
    Platform::ComPtr<CCallCenterCS> facadeObject_;
};

} // namespace KELvo::Acd::Desk
