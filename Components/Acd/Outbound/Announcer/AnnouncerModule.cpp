// The outbound IVR's module: its one class, the active object.
#include "Components/Acd/Outbound/Announcer/AnnouncerObject.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"

namespace KELvo::Announcer {

namespace {

constexpr Platform::CoClassInfo kAnnouncer{kAnnouncerClsid, u"KELvo.Announcer.AO.1", u"KELvo.Announcer.AO",
                                           u"Outbound IVR Active Object", nullptr, 0};

class CAnnouncerModule final : public CModule {
public:
    constexpr explicit CAnnouncerModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        // The module is made known after the base is initialised, and Term withdraws it before the
        // base ends, so it is registered just while the base is up.
        SetLockingModule(this);
    }
    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }
};

const ObjectMapEntry kObjects[] = {
    {&kAnnouncer, &CreateAnnouncer, RegistryScript<101>},
};

// Constant initialisation: the module object is complete before any dynamic initialiser runs, so
// its use does not depend on the order of initialisation between source units.
constinit CAnnouncerModule g_module(kObjects);

} // namespace

} // namespace KELvo::Announcer

KELVO_MODULE(KELvo::Announcer::g_module)
