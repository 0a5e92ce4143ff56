// A fresh database of its own for one test case, on the cluster the CTest fixture started
// (PostgresCluster.h), dropped when the object goes. A test that needs it and finds no
// cluster fails: a missing server is a fault of the run, never a reason to skip.
#pragma once
#include <string>

namespace Testing {

class TestPostgresDatabase {
public:
    // Throws std::runtime_error saying why when there is no running cluster.
    TestPostgresDatabase();
    ~TestPostgresDatabase();
    TestPostgresDatabase(const TestPostgresDatabase&) = delete;
    TestPostgresDatabase& operator=(const TestPostgresDatabase&) = delete;

    // "postgresql://..." for Platform::Db::Connection.
    const std::string& ConnectionString() const { return connectionString_; }

private:
    std::string admin_;
    std::string name_;
    std::string connectionString_;
};

} // namespace Testing
