/*
 * Hosts the call distributor for the bench through a registered COM class factory, and sets up and
 * checks what surrounds it. Settings are written to the registry before the class is served, and
 * the final check polls the use counts of the engine and database singletons, so callers release
 * their campaigns first.
 */
#include "bench/outbound_dnc/Distributor.h"

#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/Wait.h"

#include <chrono>
#include <stdexcept>

namespace OutboundDnc {

using namespace KELvo::Acd;

struct CServedDistributor::StandIns {
    Testing::CAcdRemoteStandIns remote;
};

CServedDistributor::CServedDistributor() : standIns_(std::make_unique<StandIns>())
{
    // A throw here skips the destructor, so no unset cookie is revoked, while standIns_ is still
    // freed.
    if (Platform::CoRegisterClassObject(CLSID_ACDConnection,
                                        Platform::MakeClassFactory(&CACDConnection::Create, Platform::FactoryKind::Normal).Get(),
                                        Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_) != Platform::S_OK)
        throw std::runtime_error("the distributor's connection class cannot be served");
}

CServedDistributor::~CServedDistributor()
{
    Platform::CoRevokeClassObject(cookie_);
}

void WriteAcdSettings(const std::string& connectString, std::uint32_t queued)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    // Stops at the first failure, leaving earlier values written. With 100,000 rows the bench
    // passes 100,100, enough to hold a whole campaign.
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, key) != 0 ||
        key.SetString("ConnectString", connectString) != 0 || key.SetDword("LoadStoppedQueues", 1) != 0 ||
        key.SetDword("MinimumQueuedItems", queued) != 0 || key.SetDword("MaximumQueuedItems", queued) != 0)
        throw std::runtime_error("cannot write the ACD settings");
}

void PrepareTimers() { ProcessTimers(); }

bool DistributorStopped()
{
    // The database is polled only once the engine's count is zero, each with its own minute.
    return Testing::Eventually([] { return SharedInstance<CEngineCore>::UseCount() == 0; }, std::chrono::minutes(1)) &&
           Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 0; }, std::chrono::minutes(1));
}

} // namespace OutboundDnc
