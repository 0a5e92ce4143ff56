// The skill-based algorithm's module: its one class; no event source.
#include "Components/Acd/Algorithms/AcdAlgorithms.h"
#include "Components/Acd/Algorithms/SkillBased/SkillRouter/SkillBased.h"
#include "Components/Common/Module/Module.h"

namespace KELvo::Acd {

namespace {

class CSkillRouterModule final : public CModule {
public:
    constexpr explicit CSkillRouterModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
    }

    void Term() override
    {
        // Cleared before the base terminates, the reverse of the order in Init.
        SetLockingModule(nullptr);
        CModule::Term();
    }
};

// Links the class identity to its creator and its registry script; a further class of this module
// needs an entry here.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_SkillBasedAlgorithm, CSkillBased::Create, RegistryScript<200>},
};

// The constexpr constructor lets constinit hold, so the object exists before any run-time
// initialiser runs.
constinit CSkillRouterModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd

KELVO_MODULE(KELvo::Acd::g_module)
