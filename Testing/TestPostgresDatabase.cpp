#include "Testing/TestPostgresDatabase.h"
#include "Platform/Db/Db.h"
#include "Testing/PostgresCluster.h"

#include <atomic>
#include <stdexcept>
#include <unistd.h>

namespace Testing {

namespace {

std::string UriOf(const std::filesystem::path& socketDir, const std::string& database)
{
    return "postgresql:///" + database + "?host=" + socketDir.string() + "&user=postgres";
}

} // namespace

TestPostgresDatabase::TestPostgresDatabase()
{
    std::filesystem::path state = PostgresFixtureStateDirectory();
    std::filesystem::path socketDir = state.empty() ? state : PostgresClusterSocketDirectory(state);
    if (socketDir.empty())
        throw std::runtime_error("no PostgreSQL test cluster is running: run the test through ctest, whose "
                                 "KelvoPostgres fixture starts one");
    static std::atomic<int> counter{0};
    name_ = "kelvo_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    admin_ = UriOf(socketDir, "postgres");
    Platform::Db::Connection admin(admin_);
    admin.Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    admin.Execute("CREATE DATABASE " + name_);
    connectionString_ = UriOf(socketDir, name_);
}

TestPostgresDatabase::~TestPostgresDatabase()
{
    try {
        Platform::Db::Connection admin(admin_);
        admin.Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
        // The cluster goes at the end of the run with everything in it.
    }
}

} // namespace Testing
