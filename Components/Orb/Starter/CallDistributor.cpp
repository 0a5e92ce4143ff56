#include "Components/Orb/Starter/CallDistributor.h"

#include "Components/Orb/Starter/AcdConnection.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Starter {

void ShutDownCallDistributor() noexcept
{
    Platform::Bstr progId;
    if (Platform::FAILED(Platform::ProgIDFromCLSID(CLSID_ACDConnection, &progId))) return;
    Platform::ComPtr<IACDConnection> connection;
    if (Platform::FAILED(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                                    IID_IACDConnection, connection.PutVoid())))
        return;
    connection->Shutdown();
}

} // namespace KELvo::Starter
