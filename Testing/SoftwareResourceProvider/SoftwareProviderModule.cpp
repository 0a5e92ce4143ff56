/*
 * Ties three class entries to the functions that create their objects and puts one module over
 * that table, which the closing macro reaches through the accessor.
 */
#include "Testing/SoftwareResourceProvider/SoftwareProviderModule.h"

#include "Testing/SoftwareResourceProvider/SoftwareObjects.h"
#include "Testing/SoftwareResourceProvider/SoftwareResourceProvider.h"

namespace KELvo::Software {

namespace {

const Platform::ObjectMapEntry kObjects[] = {
    {&ClassInfo_SoftwareResourceProvider, Platform::CreatorOf<CSoftwareProvider>},
    {&ClassInfo_LowLevelPlayer, CreateLowLevelPlayer},
    {&ClassInfo_LowLevelRecorder, CreateLowLevelRecorder},
};

// Initialised at compile time, so the constructor of another global cannot meet it unready.
constinit Platform::ComModule g_module(kObjects);

} // namespace

Platform::ComModule& SoftwareProviderModule()
{
    return g_module;
}

} // namespace KELvo::Software

KELVO_COM_MODULE(KELvo::Software::SoftwareProviderModule())
