// The ClientConnectionManager module: the manager the consoles create to reach their server.
#include "Components/ClientServer/ConnectionManager/ConnectionManager.h"
#include "Components/Common/Module/Module.h"

namespace KELvo::Connections {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_ClientConnectionManager, Platform::CreatorOf<CClientConnectionManager>, RegistryScript<100>},
};

constinit CModule g_module(kObjects);

} // namespace

} // namespace KELvo::Connections

KELVO_MODULE(KELvo::Connections::g_module)
