/*
 * Builds the module that serves the scripting action and the run-in-parallel block: an object map
 * ties each class description to its creator and registry script, and one static module object
 * takes that map. BlockModule returns this object, and the KELVO_MODULE line passes the same
 * instance on. Registering and unregistering go through the module's overrides, which add the
 * event source to the base class's work.
 */
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/ServiceBlocks/AAScripting/ScriptStepBlocks.h"
#include "Platform/Com/Guid.h"

namespace KELvo::ScriptStep {

namespace {

// The module registers its event source before its classes and removes it after them; a
// failed unregistration leaves the source for the next attempt.
class CScriptStepModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        const HRESULT hr = RegisterModuleEventSource(Path(), kEventSource16, 1, 7, 7, false);
        // Returning here keeps the base class from registering anything, so no class is entered
        // without its event source.
        if (Platform::FAILED(hr)) return hr;
        return CModule::RegisterServer();
    }
    HRESULT UnregisterServer() override
    {
        const HRESULT hr = CModule::UnregisterServer();
        if (Platform::FAILED(hr)) return hr;
        UnregisterModuleEventSource(kEventSource16);
        return hr;
    }
};

// The 3 in both class descriptions below is the length of this array and has to change with it.
const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

constexpr Platform::CoClassInfo kAction{Platform::MakeGuid("{51262C54-923B-4add-8AC5-28D596EB0688}"),
                                        u"KELvo.ServiceBlock.AA.Scripting.1", u"KELvo.ServiceBlock.AA.Scripting",
                                        u"Auto Attendant Scripting Service Block", kCategories, 3};
constexpr Platform::CoClassInfo kParallel{Platform::MakeGuid("{47F46864-2619-471c-8045-20B964847821}"),
                                          u"KELvo.ServiceBlock.AA.RunInParallel.1",
                                          u"KELvo.ServiceBlock.AA.RunInParallel", u"Run in Parallel Service Block",
                                          kCategories, 3};

const ObjectMapEntry kObjects[] = {
    {&kAction, BlockCreator<CAction>, RegistryScript<201>},
    {&kParallel, BlockCreator<CParallel>, RegistryScript<202>},
};

// constinit rejects dynamic initialization at compile time, so the object is ready before any
// static constructor could ask for it.
constinit CScriptStepModule g_module(kObjects);

} // namespace

} // namespace KELvo::ScriptStep

namespace KELvo::ServiceBlocks {

CModule& BlockModule()
{
    return KELvo::ScriptStep::g_module;
}

} // namespace KELvo::ServiceBlocks

KELVO_MODULE(KELvo::ServiceBlocks::BlockModule())
