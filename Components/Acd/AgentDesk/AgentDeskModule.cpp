// The AgentDesk module: the agent facade factory, registered with its DeskGate key so the
// facade engine offers the call-center facade.
#include "Components/Acd/AgentDesk/AgentFactory.h"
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

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AgentFactory, Platform::CreatorOf<CAgentFactory>, RegistryScript<205>},
};

constinit AgentDeskModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd::Desk

KELVO_MODULE(KELvo::Acd::Desk::g_module)
