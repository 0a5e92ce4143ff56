// The fixture of the call log's database cases, on both backends: a state root of its own
// whose CallLedger settings name a fresh database (a file under the root for SQLite, a
// database of its own on the test cluster for PostgreSQL), and an event sink.
#pragma once
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Components/Logging/CallLedger/LedgerWriter.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace KELvo::CallLedger::Tests {

using Platform::Db::Backend;

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}
#define KELVO_LEDGER_ON_BOTH_BACKENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName)

inline Platform::Registry::Key LedgerKey()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kCallLedgerKeyPath, key), 0);
    return key;
}

class LedgerTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            connectString_ = "sqlite:" + (Platform::StateDir() / "calllog.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        SetConnectString(connectString_);
        events_ = std::make_shared<Platform::EventLog::MemorySink>();
        Platform::EventLog::AddSink(events_);
    }
    void TearDown() override { Platform::EventLog::RemoveSink(events_); }

    static void SetConnectString(const std::string& text) { ASSERT_EQ(LedgerKey().SetString("ConnectString", text), 0); }
    // A connection string that cannot be opened, on the backend of the case.
    std::string UnreachableConnectString() const
    {
        const auto missing = Platform::StateDir() / "no-such-directory";
        return GetParam() == Backend::Sqlite ? "sqlite:" + (missing / "calllog.db").string()
                                             : "postgresql:host=" + missing.string() + " dbname=calllog";
    }
    // A connection of the test's own, with the schema installed.
    Platform::Db::Connection Open() const
    {
        Platform::Db::Connection db(connectString_);
        InstallCallLedgerSchema(db);
        return db;
    }
    // The events of the call logger's source as "<id in hex> <inserts...>".
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries()) {
            if (e.source != kLedgerEventSource) continue;
            char id[16];
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(e.id));
            std::string line = id;
            for (const std::string& insert : e.inserts) line += " | " + insert;
            out.push_back(line);
        }
        return out;
    }

    Testing::TempStateRoot stateRoot_;
    std::string connectString_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_;

private:
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
};

} // namespace KELvo::CallLedger::Tests
