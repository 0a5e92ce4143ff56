/*
 * Binds a fixed table of three classes, giving for each its class info, creator function and
 * registration script, to one module object that the closing macro receives through Module().
 */
#include "Components/SetupKit/SetupKitModule.h"

#include "Components/SetupKit/ConfigHelper.h"
#include "Components/SetupKit/InstallHelper.h"
#include "Components/SetupKit/SecurityDescriptorHelper.h"

namespace KELvo::SetupKit {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_InstallHelper, Platform::CreatorOf<CInstallHelper>, RegistryScript<101>},
    {&ClassInfo_SecurityDescriptorHelper, Platform::CreatorOf<CSecurityDescriptorHelper>, RegistryScript<4>},
    {&ClassInfo_ConfigHelper, Platform::CreatorOf<CConfigHelper>, RegistryScript<103>},
};

// constinit makes the compiler reject run-time construction here, so Module() already works during
// other static initialisation.
constinit KELvo::CModule g_module(kObjects);

} // namespace

KELvo::CModule& Module()
{
    return g_module;
}

} // namespace KELvo::SetupKit

KELVO_MODULE(KELvo::SetupKit::Module())
