#include "Components/Orb/Starter/CallDistributor.h"

#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Starter {

void ShutDownCallDistributor() noexcept
{
    Platform::Bstr progId;
    if (Platform::FAILED(Platform::ProgIDFromCLSID(Acd::CLSID_ACDConnection, &progId))) return;
    // The distributor runs in the surrogate: asked in process too, the class would load its
    // module here and start a second engine instead of reaching the running one.
    Platform::ComPtr<Acd::IACDConnection> connection;
    if (Platform::FAILED(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                                    Acd::IID_IACDConnection, connection.PutVoid())))
        return;
    connection->Shutdown();
}

} // namespace KELvo::Starter
