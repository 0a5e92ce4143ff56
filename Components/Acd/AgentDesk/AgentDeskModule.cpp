// The AgentDesk module: the ACD client accessor and the supervisor facade, which desktop
// clients create by ProgID over the client-access channel, and the agent facade factory,
// registered with its DeskGate key so the facade engine offers the call-center facade.
#include "Components/Acd/AgentDesk/AccessorWrappers.h"
#include "Components/Acd/AgentDesk/AgentFactory.h"
#include "Components/Acd/AgentDesk/SupervisorFacade.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"

namespace KELvo::Acd::Desk {

namespace {

class AgentDeskModule final : public CModule {
public:
    constexpr explicit AgentDeskModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
    }

    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }
};

constexpr Platform::CoClassInfo ClassInfo_ACDDeskGateor{CLSID_ACDDeskGateor, u"KELvo.ACD.DeskGateor.1",
                                                       u"KELvo.ACD.DeskGateor", u"ACDDeskGateor Class", nullptr, 0};
constexpr Platform::CoClassInfo ClassInfo_SupervisorFacade{CLSID_SupervisorFacade, u"KELvo.CC.SupervisorFacade.1",
                                                          u"KELvo.CC.SupervisorFacade", u"Supervisor Facade Class",
                                                          nullptr, 0};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_ACDDeskGateor, Platform::CreatorOf<CACDDeskGateor>, RegistryScript<202>},
    {&ClassInfo_SupervisorFacade, Platform::CreatorOf<CSupervisorFacade>, RegistryScript<203>},
    {&ClassInfo_AgentFactory, Platform::CreatorOf<CAgentFactory>, RegistryScript<205>},
};

constinit AgentDeskModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd::Desk

KELVO_MODULE(KELvo::Acd::Desk::g_module)
