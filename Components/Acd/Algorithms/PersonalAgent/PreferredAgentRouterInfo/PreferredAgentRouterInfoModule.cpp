// The personal-agent settings page's module: its one class; its script also names the settings pages' category, whose key stays when the module is removed.
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouterInfo/PersonalAgentInfo.h"
#include "Components/Common/Module/Module.h"

namespace KELvo::Acd {

namespace {

class CInfoModule final : public CModule {
public:
    constexpr explicit CInfoModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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
    {&ClassInfo_PersonalAgentInfo, CPersonalAgentInfo::Create, RegistryScript<201>},
};

constinit CInfoModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd

KELVO_MODULE(KELvo::Acd::g_module)
