// The fixture of the data layer's cases that run on both database backends: a fresh store
// database with the schema installed (a file under a temporary directory for SQLite, a
// database of its own on the test cluster for PostgreSQL), rows written straight into it,
// and a recorder of the events the store writes.
#pragma once
#include "Components/Configuration/StoreData/StoreSession.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Db/Db.h"
#include "Testing/TempDirectory.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::ConfigStore::Tests {

using Platform::Db::Backend;

// The events a store connection reports, kept for the test to look at.
class RecordedEvents : public IStoreEvents {
public:
    struct Event {
        std::uint32_t id;
        std::vector<std::u16string> inserts;
    };
    void ReportEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back({id, inserts});
    }
    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// The HRESULT a call throws as ComError; S_OK when it throws nothing.
inline Platform::HRESULT ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Platform::ComError& e) {
        return e.Error();
    }
    return Platform::S_OK;
}

class StoreBackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            directory_ = std::make_unique<Testing::TempDirectory>("kelvo-store");
            connectString_ = "sqlite:" + (directory_->Path() / "config.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        InstallStoreSchema(connectString_);
        db_ = std::make_unique<Platform::Db::Connection>(connectString_);
    }

    // A store connection on the test's database; mode 1 is read-write, 0 read-only.
    std::unique_ptr<CStoreSession> Connect(std::int32_t mode = 1, std::u16string appName = u"Test")
    {
        return std::make_unique<CStoreSession>(connectString_, mode, std::move(appName), &events_);
    }

    // A version written straight into the table, as earlier commits would have left it.
    void PutVersion(const std::string& id, std::int32_t stamp, const char* props)
    {
        db_->Execute("INSERT INTO CFG_Objects2 (ID, CommitStamp, Props) VALUES (?, ?, ?)",
                     {id, stamp, props ? Platform::Db::Value(props) : Platform::Db::Value()});
    }

    std::int64_t Count(const std::string& table)
    {
        return db_->Query("SELECT COUNT(*) FROM " + table)[0][0].AsInt64();
    }

    // Changes a property in the session's cache as the object layer does.
    static void SetProperty(CStoreSession& s, std::u16string_view id, std::u16string_view name,
                            std::u16string_view value)
    {
        std::int32_t loaded = 0;
        CacheEntry& entry = s.LoadForUse(id, loaded);
        WriteProperty(entry.props, name, kLetterString, value);
        entry.dirty = true;
        s.AddChanged(id);
    }
    // The value a property has for the session; empty when absent.
    static std::u16string GetProperty(CStoreSession& s, std::u16string_view id, std::u16string_view name)
    {
        std::int32_t loaded = 0;
        const auto found = FindProperty(s.LoadForUse(id, loaded).props, name);
        return found ? found->value : std::u16string();
    }

    std::string connectString_;
    RecordedEvents events_;
    std::unique_ptr<Platform::Db::Connection> db_;

private:
    std::unique_ptr<Testing::TempDirectory> directory_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
};

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

#define KELVO_STORE_ON_BOTH_BACKENDS(Suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName)

} // namespace KELvo::ConfigStore::Tests
