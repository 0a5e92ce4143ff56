// The CCPortal module: its creatable classes, the facade factory, registered with its
// DeskGate key so the facade engine finds it, and the supervisors' counters control.
#include "Components/Acd/CCPortal/CountersControl.h"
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
    {&ClassInfo_CountersControlClass, &CCountersControl::Create, RegistryScript<102>},
};

constinit CCPortalModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd::Portal

KELVO_MODULE(KELvo::Acd::Portal::g_module)
