#include "Components/Orb/Starter/CallDistributor.h"

#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/Client.h"

namespace KELvo::Starter {

void ShutDownCallDistributor() noexcept
{
    Platform::Bstr progId;
    if (Platform::FAILED(Platform::ProgIDFromCLSID(Acd::CLSID_ACDConnection, &progId))) return;
    // The distributor runs in the surrogate: asked in process too, the class would load its
    // module here and start a second engine instead of reaching the running one. Only a
    // running one is reached: one that is not running has nothing to shut down, and starting
    // it for the stop would open its database and connections for nothing.
    Platform::ComPtr<Acd::IACDConnection> connection;
    if (Platform::FAILED(Platform::Ipc::CreateRunningInstance(Acd::CLSID_ACDConnection, Acd::IID_IACDConnection,
                                                               connection.PutVoid())))
        return;
    connection->Shutdown();
}

} // namespace KELvo::Starter
