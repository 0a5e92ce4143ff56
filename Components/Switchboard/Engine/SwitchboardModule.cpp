/*
 * Holds the table that ties each engine class to its creator and registry script, and the one
 * module object built on it. Init opens the shared counter blocks after the base class has done
 * its own start. RegisterServer and UnregisterServer run through the category script, the class
 * table and the event source in the same order but treat failures differently: registering stops
 * at a failed registry step, while unregistering goes on to the next step.
 */
#include "Components/Switchboard/Engine/SwitchboardModule.h"

#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/InternalLine.h"
#include "Components/Switchboard/Engine/LineCounters.h"
#include "Components/Switchboard/Engine/LineGroup.h"
#include "Components/Switchboard/Engine/ProxyLine.h"
#include "Components/Switchboard/Engine/StubLine.h"
#include "Components/Switchboard/Engine/ExternalLine.h"
#include "Components/Switchboard/Engine/VirtualLine.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"

namespace KELvo {

namespace {

constexpr unsigned kCategoriesScript = 100;
// The three type bits added up: 1 + 2 + 4 = 7.
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
constexpr std::uint32_t kCategoryCount = 7;
constexpr std::u16string_view kSourceName = u"Kelvo Virtual PBX";

constexpr Platform::CategoryInfo kActiveObjects{Platform::MakeGuid("{EE3623B1-02CE-11d3-9602-00000101371B}"),
                                                u"KELvo Active Objects"};
constexpr const Platform::CategoryInfo* kPbxCategories[] = {&kActiveObjects};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_SwitchboardVirtualPBX, Platform::CreatorOf<CVirtualPBX>, RegistryScript<101>},
    {&ClassInfo_SwitchboardVirtualLine, CreateVirtualLine, RegistryScript<102>},
    {&ClassInfo_SwitchboardInternalLine, CreateInternalLine, RegistryScript<103>},
    {&ClassInfo_SwitchboardExternalLine, CreateExternalLine, RegistryScript<104>},
    {&ClassInfo_SwitchboardProxyLine, CreateProxyLine, RegistryScript<105>},
    {&ClassInfo_SwitchboardStubLine, CreateStubLine, RegistryScript<106>},
    {&ClassInfo_SwitchboardLineGroup, CreateLineGroup, RegistryScript<107>},
};

// The module keeps only a view of kObjects, so the table has to be static. constinit makes the
// object exist before any dynamic initializer can call SwitchboardModule().
constinit CSwitchboardModule g_module(kObjects);

} // namespace

// The final 1 is the number of entries in kPbxCategories and has to grow with the array.
const Platform::CoClassInfo ClassInfo_SwitchboardVirtualPBX{
    CLSID_VirtualPBX, u"KELvo.Switchboard.VirtualPBX.1", u"KELvo.Switchboard.VirtualPBX", u"Virtual PBX",
    kPbxCategories, 1};

CSwitchboardModule& SwitchboardModule() { return g_module; }

void CSwitchboardModule::Init()
{
    CModule::Init();
    EngineCountersBlock();
    OpenLineCounterDirectory();
}

HRESULT CSwitchboardModule::RegisterServer()
{
    if (HRESULT hr = UpdateRegistryFromResourceD(kCategoriesScript, true); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = CModule::RegisterServer(); Platform::FAILED(hr)) return hr;
    RegisterModuleEventSource(Path(), kSourceName, MSG_SWITCHBOARD_SOURCE_DISPLAY_NAME, kTypesSupported, kCategoryCount,
                              false);
    return Platform::S_OK;
}

HRESULT CSwitchboardModule::UnregisterServer()
{
    // The result is dropped so that the classes and the event source go even when the categories
    // cannot be removed; the caller gets the outcome of the class step.
    UpdateRegistryFromResourceD(kCategoriesScript, false);
    HRESULT hr = CModule::UnregisterServer();
    UnregisterModuleEventSource(kSourceName);
    return hr;
}

} // namespace KELvo
