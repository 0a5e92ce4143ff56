/*
 * Hosts the call distributor inside the bench process on a SQLite file. A CDistributorStandIns has
 * to be alive before StartDistributor runs, because the seeded queue row names the algorithm class
 * its constructor registers. StartDistributor goes through settings, schema, rows and connection,
 * each stage relying on the one before. The settings key and the shared instances are common to
 * the process, so a caller waits on DistributorStopped before starting the next run on another
 * file.
 */
#include "bench/outbound_pacing/Distributor.h"

#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/Wait.h"

#include <chrono>
#include <stdexcept>

namespace OutboundPacing {

using namespace KELvo::Acd;
namespace Db = Platform::Db;
namespace Reg = Platform::Registry;

struct CDistributorStandIns::Held {
    Testing::CAcdRemoteStandIns remote;
    Platform::DWORD algorithmCookie = 0;
};

// The default algorithm's class, as its module registers it, served in this process.
CDistributorStandIns::CDistributorStandIns() : held_(std::make_unique<Held>())
{
    Platform::CLSID algorithm{};
    // The || chain stops at the first failure, so an unparsed CLSID is never registered.
    if (Platform::FAILED(Platform::GuidFromString(std::u16string_view(kDefaultAlgorithmId), &algorithm)) ||
        Platform::FAILED(Platform::CoRegisterClassObject(
            algorithm, Platform::MakeClassFactory(&CACDDefaultAlgorithm::Create, Platform::FactoryKind::Normal).Get(),
            Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &held_->algorithmCookie)))
        throw std::runtime_error("the default algorithm cannot be served");
    const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
    if (Platform::FAILED(Platform::RegisterClassImplCategories(algorithm, routers)))
        throw std::runtime_error("the default algorithm's category cannot be registered");
}

CDistributorStandIns::~CDistributorStandIns() { Platform::CoRevokeClassObject(held_->algorithmCookie); }

Platform::ComPtr<IACDConnection> StartDistributor(const std::filesystem::path& file, const char* queueId, int queueType,
                                                  int agents)
{
    const std::string connectString = "sqlite:" + file.string();
    {
        // Written before CACDDatabase is made, since that constructor is handed no path.
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, key) != 0 ||
            key.SetString("ConnectString", connectString) != 0 || key.SetDword("SQLEventLogging", 0) != 0)
            throw std::runtime_error("cannot write the ACD settings");
        CACDDatabase db; // installs the schema
        db.GetHostNumber();
    }
    {
        // One transaction covers the queue, the agents and their memberships: 20 agents make 1 +
        // 20 + 20 = 41 inserts and a single commit.
        Db::Connection c(connectString);
        Db::Transaction t(c);
        // "Limit" is quoted because LIMIT is an SQL keyword.
        c.Cached("INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName, Prioritizer, PrioritizerData, QueueType, \"Limit\") "
                 "VALUES (?, ?, ?, ?, ?, ?, ?)")
            .Execute({std::string(queueId), 1, std::string("Campaign"), Platform::Utf16ToUtf8(kDefaultAlgorithmId),
                      std::string(), queueType, 1000000});
        // Logins count from 0 and agent numbers from 1: a = 0 gives "agent0" with number 1, and
        // the membership row must use that same number.
        for (int a = 0; a < agents; ++a) {
            c.Cached("INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (?, ?, ?)")
                .Execute({a + 1, "agent" + std::to_string(a), "Agent " + std::to_string(a)});
            c.Cached("INSERT INTO ACD_QueueAgent (QueueID, AgentNumber) VALUES (?, ?)").Execute({std::string(queueId), a + 1});
        }
        t.Commit();
    }
    Platform::ComPtr<IACDConnection> connection;
    // Made only after the seeding connection has committed and closed, so the rows are already in
    // place.
    const Platform::HRESULT hr = CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid());
    // The code is printed in decimal: 0x80004005 would read 2147500037.
    if (Platform::FAILED(hr))
        throw std::runtime_error("the distributor's connection cannot be made: " + std::to_string(static_cast<unsigned>(hr)));
    return connection;
}

// The database is waited for only once the engine's count is zero. Each wait has its own minute,
// and a timeout in the first returns false without trying the second.
bool DistributorStopped()
{
    return Testing::Eventually([] { return SharedInstance<CEngineCore>::UseCount() == 0; }, std::chrono::minutes(1)) &&
           Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 0; }, std::chrono::minutes(1));
}

} // namespace OutboundPacing
