// The CallEventFilters module: the four filter pools, registered free-threaded, and the lock
// count their objects hold.
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventFilters/Filters.h"

namespace KELvo {

namespace {

class CCallEventFiltersModule final : public CModule {
public:
    constexpr explicit CCallEventFiltersModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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

// New classes join at the end.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_Held, &CreateHeldFilterPool, RegistryScript<101>},
    {&ClassInfo_Dummy, &CreateDummyFilterPool, RegistryScript<102>},
    {&ClassInfo_RAFilter, &CreateRAFilterPool, RegistryScript<103>},
    {&ClassInfo_Disconnect, &CreateDisconnectFilterPool, RegistryScript<104>},
};

constinit CCallEventFiltersModule g_module(kObjects);

} // namespace

} // namespace KELvo

KELVO_MODULE(KELvo::g_module)
