/*
 * Publishes the module's single class, CSettingsMerger, through an object table that ties its
 * class info to its creator and its registry script.
 */
#include "Components/Configuration/SettingsMerger/SettingsMergerModule.h"

#include "Components/Configuration/SettingsMerger/MergerObject.h"

namespace KELvo {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_SettingsMerger, Platform::CreatorOf<CSettingsMerger>, RegistryScript<100>},
};

constinit CModule g_module(kObjects);

} // namespace

CModule& SettingsMergerModule()
{
    return g_module;
}

} // namespace KELvo

KELVO_MODULE(KELvo::SettingsMergerModule())
