// A configuration store for a test: a state root of its own whose settings name the
// store's database in Configuration\ConnectString, as the installer leaves a machine, with
// the schema installed and the root object stored. On SQLite the database is a file under
// the state root; on PostgreSQL a database of its own on the test run's cluster
// (TestPostgresDatabase.h), which must be running.
//
// Forked children see the same store: they inherit the state root.
#pragma once
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace Testing {

class ConfigStoreFixture {
public:
    explicit ConfigStoreFixture(Platform::Db::Backend backend = Platform::Db::Backend::Sqlite)
    {
        if (backend == Platform::Db::Backend::Sqlite) {
            std::filesystem::create_directories(Platform::StateDir());
            connectString_ = "sqlite:" + (Platform::StateDir() / "config.db").string();
        } else {
            postgres_ = std::make_unique<TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        SetConnectString(connectString_);
        KELvo::ConfigStore::InstallStoreSchema(connectString_);
        // The root is stored as a first commit would store it, under a stamp of the sequence.
        KELvo::ConfigStore::CStoreDatabase db(connectString_, true, nullptr);
        const KELvo::ConfigStore::VersionRow root{std::u16string(KELvo::ConfigStore::kRootIdentity), u""};
        db.CommitVersions(db.RegisterSession(u"ConfigStoreFixture"), {&root, 1});
    }

    const std::string& ConnectString() const { return connectString_; }
    const std::filesystem::path& Root() const { return root_.Path(); }

    // Writes (or, with nothing, removes) the ConnectString setting.
    static void SetConnectString(const std::optional<std::string>& text)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::ConfigStore::kConfigurationKeyPath, key) != 0)
            throw std::runtime_error("the Configuration settings key cannot be created");
        const auto rc = text ? key.SetString(KELvo::ConfigStore::kConnectStringValueName, *text)
                             : key.DeleteValue(KELvo::ConfigStore::kConnectStringValueName);
        if (text && rc != 0) throw std::runtime_error("the ConnectString setting cannot be written");
    }

private:
    TempStateRoot root_; // first: the settings and the SQLite file live under it
    std::unique_ptr<TestPostgresDatabase> postgres_;
    std::string connectString_;
};

} // namespace Testing
