// The least-occupied settings page's module: its one class, in the settings pages' category.
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouterInfo/LeastOccupiedInfo.h"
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
    {&ClassInfo_LeastOccupiedInfo, CLeastOccupiedInfo::Create, RegistryScript<201>},
};

constinit CInfoModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd

KELVO_MODULE(KELvo::Acd::g_module)
