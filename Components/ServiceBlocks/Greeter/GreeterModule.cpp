// The module's class list, in the order registration walks it, and its registration: the
// event source first (nothing else when it fails), then each class's keys and the
// categories it implements (the group hunter also the telephony-context category it
// requires). Unregistration removes the classes first and the event source last, so a
// class that cannot be removed leaves the source its events still need.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/RegistrationStore.h"

namespace KELvo::Greeter {

namespace {

constexpr std::uint32_t kDisplayNameId = 1;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information

constexpr Platform::GUID kGroupHunterClass = Platform::MakeGuid("{54A061FF-87CD-45C2-AF7D-4BA3E3530FBE}");

// The group hunter rings lines from a session's telephony context.
bool IsGroupHunter(const Platform::CoClassInfo& info) { return info.clsid == kGroupHunterClass; }

class CGreeterModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        const HRESULT hr = RegisterModuleEventSource(Path(), kEventSource16, kDisplayNameId, kEventTypes, 0, false);
        if (Platform::FAILED(hr)) return hr;
        return RegisterClassesNeedingContext(IsGroupHunter);
    }
    HRESULT UnregisterServer() override
    {
        if (const HRESULT hr = UnregisterClassesNeedingContext(IsGroupHunter); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(kEventSource16);
    }
};

const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

#define KELVO_AA_BLOCK(var, guid, name, display)                                                                       \
    constexpr Platform::CoClassInfo var{Platform::MakeGuid(guid), u"KELvo.ServiceBlock.AA." name ".1",                  \
                                        u"KELvo.ServiceBlock.AA." name, display, kCategories, 3};

KELVO_AA_BLOCK(kEngine, "{4F492052-2467-40E0-BCDD-5E4B517ED5C0}", u"Engine", u"Auto Attendant Engine Service Block")
KELVO_AA_BLOCK(kMenu, "{FFB2324A-A02B-4BDA-9DDB-55EBC639D46F}", u"Menu", u"Auto Attendant Menu Service Block")
KELVO_AA_BLOCK(kRouter, "{93D07580-DD56-4CE5-BB95-C1AB0AC79A93}", u"Router", u"Auto Attendant Router Service Block")
KELVO_AA_BLOCK(kGroupHunter, "{54A061FF-87CD-45C2-AF7D-4BA3E3530FBE}", u"GroupHunter",
               u"Auto Attendant Group Hunter Service Block")

#undef KELVO_AA_BLOCK

// The order registration walks: engine, menu, router, group hunter.
const ObjectMapEntry kObjects[] = {
    {&kEngine, ServiceBlocks::BlockCreator<CAAEngineBlock>, RegistryScript<101>},
    {&kMenu, ServiceBlocks::BlockCreator<CAAMenuBlock>, RegistryScript<103>},
    {&kRouter, ServiceBlocks::BlockCreator<CAARouterBlock>, RegistryScript<102>},
    {&kGroupHunter, ServiceBlocks::BlockCreator<CAAGroupHunterBlock>, RegistryScript<202>},
};

constinit CGreeterModule g_module(kObjects);

} // namespace

} // namespace KELvo::Greeter

namespace KELvo::ServiceBlocks {

CModule& BlockModule() { return KELvo::Greeter::g_module; }

} // namespace KELvo::ServiceBlocks
