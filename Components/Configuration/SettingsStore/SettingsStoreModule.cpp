/*
 * Defines the one module object, whose map lists the provider class, and ties the event source to
 * its registration and removal.
 */
#include "Components/Configuration/SettingsStore/SettingsStoreModule.h"

#include "Components/Configuration/SettingsStore/Configuration.h"
#include "Components/Configuration/SettingsStore/EventSourceRegistration.h"

namespace KELvo::SettingsStore {

namespace {

// Only the provider has a class object; connections, objects and collections are made by it.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_Configuration, Platform::CreatorOf<CConfiguration>, RegistryScript<101>},
};

// Initialised at compile time, so Module() can be used even while static objects of other files
// are being constructed.
constinit CSettingsStoreModule g_module(kObjects);

} // namespace

CSettingsStoreModule& Module()
{
    return g_module;
}

HRESULT CSettingsStoreModule::RegisterServer()
{
    if (HRESULT hr = CModule::RegisterServer(); Platform::FAILED(hr)) return hr;
    return RegisterEventSource(Path());
}

HRESULT CSettingsStoreModule::UnregisterServer()
{
    HRESULT hr = CModule::UnregisterServer();
    // Runs even when removing the classes failed, so that failure does not leave the source
    // registered too.
    HRESULT source = UnregisterEventSource();
    return Platform::FAILED(hr) ? hr : source;
}

} // namespace KELvo::SettingsStore

KELVO_MODULE(KELvo::SettingsStore::g_module)
