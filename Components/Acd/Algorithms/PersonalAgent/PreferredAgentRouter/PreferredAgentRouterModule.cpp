// The personal-agent module: the algorithm and its counters factory; no event source.
#include "Components/Acd/Algorithms/AcdAlgorithms.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentAlgorithm.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentCounters.h"
#include "Components/Common/Module/Module.h"

namespace KELvo::Acd {

namespace {

// Between Init and Term this object is the one set as the locking module, so the two overrides
// have to stay a matched pair.
class CPreferredAgentRouterModule final : public CModule {
public:
    constexpr explicit CPreferredAgentRouterModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
    }

    void Term() override
    {
        // Undoes Init in reverse: the locking module is cleared while the base is still
        // initialised, so no pointer to a terminated module stays set.
        SetLockingModule(nullptr);
        CModule::Term();
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_PersonalAgentAlgorithm, CPersonalAgent::Create, RegistryScript<202>},
    {&ClassInfo_PersonalAgentCounters, CPersonalAgentCounters::Create, RegistryScript<203>},
};

// constinit rejects any run-time construction, hence the constexpr constructor above.
constinit CPreferredAgentRouterModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd

KELVO_MODULE(KELvo::Acd::g_module)
