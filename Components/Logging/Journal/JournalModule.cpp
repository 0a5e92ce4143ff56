// The Journal module: its one creatable class, the journal manager, one per process for as
// long as the module's class object lives. Registration writes the class and the type
// library only; the set-up registers the event source "Kelvo Journal" with this module as
// its message file.
#include "Components/Common/Module/Module.h"
#include "Components/Logging/Journal/JournalMgr.h"

namespace KELvo::Journal {

namespace {

class CJournalModule final : public CModule {
public:
    constexpr explicit CJournalModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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
    {&ClassInfo_JournalMgr, Platform::CreatorOf<CJournalMgr>, RegistryScript<101>, Platform::FactoryKind::Singleton},
};

constinit CJournalModule g_module(kObjects);

} // namespace

} // namespace KELvo::Journal

KELVO_MODULE(KELvo::Journal::g_module)
