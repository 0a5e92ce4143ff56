/*
 * Holds the one module object and adds three things to the common module's work: the record types
 * at loading, the component categories and the event source at registration. The class entry in
 * the object map ties the resource manager to its registry script.
 */
#include "Components/Switchboard/Resources/ResourcesModule.h"

#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Switchboard/Resources/ResourceManagerEvents.h"
#include "Components/Switchboard/Resources/ResourceManagerMessages.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Components/Switchboard/Resources/SwitchboardResources.h"

namespace KELvo {

namespace {

constexpr unsigned kCategoriesScript = 100;
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
constexpr std::uint32_t kCategoryCount = 7;
constexpr std::u16string_view kSourceName = u"Kelvo Switchboard Resource Manager";

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_SwitchboardResources, Platform::CreatorOf<CSwitchboardResources>, RegistryScript<101>},
};

// Constant initialization makes the object ready before any dynamic initializer runs, whatever the
// order of the source files.
constinit CResourcesModule g_module(kObjects);

} // namespace

CResourcesModule& ResourcesModule()
{
    return g_module;
}

void CResourcesModule::Init()
{
    RegisterResourceRecordTypes();
    CModule::Init();
}

HRESULT CResourcesModule::RegisterServer()
{
    if (HRESULT hr = UpdateRegistryFromResourceD(kCategoriesScript, true); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = CModule::RegisterServer(); Platform::FAILED(hr)) return hr;
    // Reached only when the categories and the class are written, so a failed registration adds no
    // event source.
    RegisterModuleEventSource(Path(), kSourceName, MSG_RM_EVENT_SOURCE_NAME, kTypesSupported, kCategoryCount, false);
    return Platform::S_OK;
}

HRESULT CResourcesModule::UnregisterServer()
{
    UpdateRegistryFromResourceD(kCategoriesScript, false);
    // Only this result is reported; the steps before and after it run whether or not it fails.
    HRESULT hr = CModule::UnregisterServer();
    UnregisterModuleEventSource(kSourceName);
    return hr;
}

} // namespace KELvo
