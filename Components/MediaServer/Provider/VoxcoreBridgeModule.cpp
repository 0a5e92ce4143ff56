/*
 * Holds the module object and its table of four classes, and adds the module's own registry script
 * to the registration that CModule does. Registering runs that script before the base step, and
 * unregistering runs the two in reverse order.
 */
#include "Components/MediaServer/Provider/VoxcoreBridgeModule.h"

#include "Components/MediaServer/Provider/CallChannels.h"
#include "Components/MediaServer/Provider/LowLevelObjects.h"
#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/Provider/VoxcoreBridge.h"

namespace VoxcoreBridge {

namespace {

constexpr unsigned kModuleScript = 100;
constexpr char kAppId[] = "{6B04768D-9D0A-4138-9953-B0C131AE8157}";

const KELvo::ObjectMapEntry kObjects[] = {
    {&ClassInfo_Provider, Platform::CreatorOf<MediaServerProvider>, KELvo::RegistryScript<101>},
    {&ClassInfo_LowLevelPlayer, Platform::CreatorOf<LowLevelPlayer>, KELvo::RegistryScript<102>},
    {&ClassInfo_LowLevelRecorder, Platform::CreatorOf<LowLevelRecorder>, KELvo::RegistryScript<103>},
    {&ClassInfo_SipTrunkPool, Platform::CreatorOf<SipTrunkPool>, KELvo::RegistryScript<104>},
};


// Initialised at compile time, so it is ready before any static initialiser runs.
constinit BridgeModule g_module(kObjects);

} // namespace

BridgeModule& Module()
{
    return g_module;
}

std::vector<KELvo::RegistryReplacement> BridgeModule::MakeRegistryReplacements(std::span<const unsigned> stringIds)
{
    std::vector<KELvo::RegistryReplacement> replacements = CModule::MakeRegistryReplacements(stringIds);
    replacements.push_back({"APPID", kAppId});
    return replacements;
}

HRESULT BridgeModule::RegisterServer()
{
    if (HRESULT hr = UpdateRegistryFromResourceD(kModuleScript, true); Platform::FAILED(hr)) return hr;
    return CModule::RegisterServer();
}

HRESULT BridgeModule::UnregisterServer()
{
    HRESULT hr = CModule::UnregisterServer();
    // Runs even when the base step failed, so one failure does not leave the other entries behind.
    // The base step's error takes precedence in the result.
    const HRESULT own = UpdateRegistryFromResourceD(kModuleScript, false);
    return Platform::FAILED(hr) ? hr : own;
}

} // namespace VoxcoreBridge
