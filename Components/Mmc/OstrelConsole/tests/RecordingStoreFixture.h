// A recording store on SQLite or on the throw-away PostgreSQL cluster, with the console's
// process in the roles the store's facade asks for: the fixture of the model's cases and of
// the console's.
#pragma once
#include "Components/Ostrel/OstrelStore/FacadeFactory.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>

namespace KELvo::OstrelConsole::Tests {

inline constexpr char kSuiteKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";

inline Platform::Registry::Key CreateMachineKey(const std::string& path)
{
    Platform::Registry::Key key;
    EXPECT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(path, key), 0);
    return key;
}

inline std::string BackendName(const ::testing::TestParamInfo<Platform::Db::Backend>& info)
{
    return info.param == Platform::Db::Backend::Sqlite ? "Sqlite" : "Postgresql";
}

class RecordingStore {
public:
    explicit RecordingStore(Platform::Db::Backend backend)
    {
        std::filesystem::create_directories(Platform::StateDir());
        if (backend == Platform::Db::Backend::Sqlite) {
            const auto file = Platform::StateDir() / "console.db";
            // A database of an earlier case goes with its journal files.
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(file.string() + suffix);
            connectString_ = "sqlite:" + file.string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        EXPECT_EQ(CreateMachineKey(std::string(kSuiteKey) + "\\Ostrel").SetString("ConnectString", connectString_), 0);
        AdmitConsole(true);
        EXPECT_EQ(CreateMachineKey(std::string(kSuiteKey) + "\\Identities").SetString("Everyone", "S-1-1-0"), 0);
        db_ = std::make_unique<Platform::Db::Connection>(connectString_);
        Ostrel::InstallRecordingSchema(*db_);
    }
    ~RecordingStore() { AdmitConsole(false); }

    // The console's process is the caller, as the administrator who runs it: the facade is
    // for the role OstrelUsers, its security manager for the administrators.
    static void AdmitConsole(bool admitted)
    {
        Platform::Registry::Key roles = CreateMachineKey(std::string(kSuiteKey) + "\\Roles");
        const std::string self = "S-1-22-1-" + std::to_string(::geteuid());
        for (const char* role : {"OstrelUsers", "KelvoAdmins"}) {
            if (admitted) EXPECT_EQ(roles.SetString(role, self), 0);
            else roles.DeleteValue(role);
        }
    }

    // A recorded call with a party on each line.
    void Call(std::int32_t id, std::initializer_list<const char*> lines)
    {
        db_->Execute("insert into RQ_CallRecord (pkId, OrgName, OrgNumber, OrgLine, DestName, DestNumber, DestLine, StartTime, "
                     "Direction, Duration, MediaFileName, Comment, Importance) values (?, 'a', '1', 'x', 'b', '2', 'y', 46000.5, 0, "
                     "5, 'r.wav', '', 0)",
                     {id});
        for (const char* line : lines)
            db_->Execute("insert into RQ_Parties (fkCallRecord, fkUser, TimeOffsetInMs, Duration, Line, Number, PartyOrder, "
                         "IsDestination, LineType, CallID) values (?, null, 0, 5, ?, '300', 1, 0, 1, 'c')",
                         {id, line});
    }

    // A facade of the store for this process.
    Platform::ComPtr<Ostrel::IOstrelDBConnection> Connect() const
    {
        Platform::ComPtr<ICAFacadeFactory> factory;
        EXPECT_EQ(Ostrel::COstrelDBFacadeFactory::CreateInstance(nullptr, ICAFacadeFactory::iid, factory.PutVoid()), Platform::S_OK);
        Platform::ComPtr<Platform::IDispatch> facade;
        Platform::ComPtr<Ostrel::IOstrelDBConnection> connection;
        if (factory && factory->CreateFacade(Platform::Bstr(u"admin"), facade.Put()) == Platform::S_OK)
            facade->QueryInterface(Ostrel::IOstrelDBConnection::iid, connection.PutVoid());
        return connection;
    }

private:
    std::string connectString_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::unique_ptr<Platform::Db::Connection> db_;
};

} // namespace KELvo::OstrelConsole::Tests
