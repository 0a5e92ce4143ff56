// The CCPortal module: its one creatable class, the facade factory, registered with its
// DeskGate key so the facade engine finds it.
#include "Components/Acd/CCPortal/PortalFacade.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"

namespace KELvo::Acd::Portal {

namespace {

class CCPortalModule final : public CModule {
public:
    constexpr explicit CCPortalModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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
    {&ClassInfo_CCPortalFactory, Platform::CreatorOf<CCPortalFactory>, RegistryScript<101>},
};

constinit CCPortalModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd::Portal

KELVO_MODULE(KELvo::Acd::Portal::g_module)
