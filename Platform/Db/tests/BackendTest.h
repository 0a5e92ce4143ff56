// The fixture of the cases that run on both backends: each case gets a fresh database, a
// file in a temporary directory for SQLite and a database of its own on the test cluster
// for PostgreSQL.
#pragma once
#include "Platform/Db/Db.h"
#include "Testing/TempDirectory.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace Platform::Db {

// Test names and messages name the backend.
inline void PrintTo(Backend backend, std::ostream* os)
{
    *os << (backend == Backend::Sqlite ? "Sqlite" : "Postgresql");
}

} // namespace Platform::Db

namespace Platform::Db::Tests {

class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            directory_ = std::make_unique<Testing::TempDirectory>("kelvo-db");
            connectionString_ = "sqlite:" + (directory_->Path() / "test.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectionString_ = postgres_->ConnectionString();
        }
    }

    Connection Open() const { return Connection(connectionString_); }

    static std::int64_t Count(Connection& c, const std::string& table)
    {
        return c.Query("SELECT COUNT(*) AS N FROM " + table)[0]["N"].AsInt64();
    }

    std::string connectionString_;

private:
    std::unique_ptr<Testing::TempDirectory> directory_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
};

inline ::testing::AssertionResult Contains(const std::string& text, const std::string& piece)
{
    if (text.find(piece) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << piece << "\"";
}

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

#define KELVO_ON_BOTH_BACKENDS(Suite)                                                                              \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName)

} // namespace Platform::Db::Tests
