// The fixture of the storage cases that run on both database backends: a fresh database
// with the store's schema (a file under a temporary directory for SQLite, a database of its
// own on the test cluster for PostgreSQL), settings that point the process's database
// object at it with a session limit the case chooses, a record of what the object reported,
// and a direct connection for rows written and read by the test itself.
#pragma once
#include "Components/ProfileStore/PropertyDatabase.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Db/Db.h"
#include "Testing/TempDirectory.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::ProfileStore::Tests {

using Platform::Db::Backend;

// What the fake settings hand out and what the database object told them.
struct FakeSettingsState {
    std::mutex lock;
    std::function<std::string()> connectString;
    std::int32_t sessionLimit = 0;
    int guardsStarted = 0;
    int guardsStopped = 0;
    std::vector<std::pair<Platform::HRESULT, std::u16string>> reports;

    static FakeSettingsState& Instance()
    {
        static FakeSettingsState state;
        return state;
    }
};

class FakeSettings final : public IPropertyDatabaseSettings {
public:
    static std::unique_ptr<IPropertyDatabaseSettings> Make() { return std::make_unique<FakeSettings>(); }
    void Open() override {}
    std::string ConnectString() override { return State().connectString(); }
    std::int32_t SessionLimit() override { return State().sessionLimit; }
    void StartGuard() override
    {
        std::lock_guard<std::mutex> g(State().lock);
        ++State().guardsStarted;
    }
    void StopGuard() noexcept override
    {
        std::lock_guard<std::mutex> g(State().lock);
        ++State().guardsStopped;
    }
    void ReportConnectionError(Platform::HRESULT hr, const Platform::Bstr& description) noexcept override
    {
        std::lock_guard<std::mutex> g(State().lock);
        State().reports.emplace_back(hr, std::u16string(description.View()));
    }

private:
    static FakeSettingsState& State() { return FakeSettingsState::Instance(); }
};

// The HRESULT a call throws as ComError, with its description; S_OK when it throws nothing.
struct Raised {
    Platform::HRESULT hr = Platform::S_OK;
    std::string description;
};
inline Raised RaisedBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Platform::ComError& e) {
        return {e.Error(), e.Description().Utf8()};
    }
    return {};
}

class StorageTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            directory_ = std::make_unique<Testing::TempDirectory>("kelvo-profile-store");
            connectString_ = "sqlite:" + (directory_->Path() / "properties.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        db_ = std::make_unique<Platform::Db::Connection>(connectString_);
        InstallProfileStoreSchema(*db_);
        auto& state = FakeSettingsState::Instance();
        const std::string connectString = connectString_;
        state.connectString = [connectString] { return connectString; };
        state.sessionLimit = 0;
        SetPropertyDatabaseSettingsFactory(&FakeSettings::Make);
    }

    void TearDown() override
    {
        SetPropertyDatabaseSettingsFactory(nullptr);
        SetPropertyDatabaseClock(nullptr);
        SetOperationCompletion(nullptr);
    }

    std::string connectString_;
    std::unique_ptr<Platform::Db::Connection> db_;

private:
    std::unique_ptr<Testing::TempDirectory> directory_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
};

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

#define KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(Suite)                                                                \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName)

} // namespace KELvo::ProfileStore::Tests
