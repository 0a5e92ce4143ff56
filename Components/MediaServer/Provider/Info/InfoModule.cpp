#include "Components/MediaServer/Provider/Info/InfoModule.h"

#include "Components/MediaServer/Provider/Info/InfoProvider.h"

namespace VoxcoreInfo {

namespace {

constexpr unsigned kModuleScript = 100;
constexpr char kAppId[] = "{BBBAAD59-22FD-4BF6-9CF2-A9756F37762C}";

const KELvo::ObjectMapEntry kObjects[] = {
    {&ClassInfo_InfoProvider, Platform::CreatorOf<InfoProviderObject>, KELvo::RegistryScript<101>},
};

constinit InfoModule g_module(kObjects);

} // namespace

InfoModule& Module()
{
    return g_module;
}

std::vector<KELvo::RegistryReplacement> InfoModule::MakeRegistryReplacements(std::span<const unsigned> stringIds)
{
    std::vector<KELvo::RegistryReplacement> replacements = CModule::MakeRegistryReplacements(stringIds);
    replacements.push_back({"APPID", kAppId});
    return replacements;
}

HRESULT InfoModule::RegisterServer()
{
    if (HRESULT hr = UpdateRegistryFromResourceD(kModuleScript, true); Platform::FAILED(hr)) return hr;
    return CModule::RegisterServer();
}

HRESULT InfoModule::UnregisterServer()
{
    const HRESULT hr = CModule::UnregisterServer();
    const HRESULT own = UpdateRegistryFromResourceD(kModuleScript, false);
    return Platform::FAILED(hr) ? hr : own;
}

} // namespace VoxcoreInfo

KELVO_MODULE(VoxcoreInfo::Module())
