// The DomFactory module: the XML loader class, registered by its registry script.
#include "Components/Common/Module/Module.h"
#include "Components/Patches/Msxml3/XMLLoader.h"

namespace KELvo::DomFactory {

namespace {

constexpr unsigned kLoaderScript = 1000;

const KELvo::ObjectMapEntry kObjects[] = {
    {&ClassInfo_XMLLoader, CreateXMLLoader, KELvo::RegistryScript<kLoaderScript>},
};

constinit KELvo::CModule g_module(kObjects);

} // namespace

Platform::ServerLockSink& ModuleLocks() { return g_module; }

} // namespace KELvo::DomFactory

KELVO_MODULE(KELvo::DomFactory::g_module)
