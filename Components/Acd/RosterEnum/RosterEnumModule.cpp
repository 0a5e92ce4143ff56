// The RosterEnum module: the call-center users enumerator.
#include "Components/Acd/RosterEnum/UserEnumerator.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"

namespace KELvo::Acd::Roster {

namespace {

class RosterEnumModule final : public CModule {
public:
    constexpr explicit RosterEnumModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        // The base class is initialized before this module is made the locking module, and Term
        // undoes the two steps in reverse.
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
    {&ClassInfo_UserEnumerator, Platform::CreatorOf<CUserEnumerator>, RegistryScript<201>},
};

// constinit demands constant initialization, so the module object is ready before dynamic
// initializers run, in whatever order the translation units come.
constinit RosterEnumModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd::Roster

KELVO_MODULE(KELvo::Acd::Roster::g_module)
