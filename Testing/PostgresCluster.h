// A throw-away PostgreSQL cluster for the tests: initdb into a fresh temporary directory,
// the server listening only on a Unix socket in that directory, started and stopped by its
// process id. The server refuses to run as root, so under root it runs as the "postgres"
// system user. One cluster serves a whole CTest run (see PostgresFixture.cmake); each test
// case takes a database of its own on it (TestPostgresDatabase).
//
// The cluster accepts any local connection without a password: it lives in a directory
// only its owner (and root) can enter, and only for the length of a test run.
#pragma once
#include <filesystem>
#include <string>

namespace Testing {

// Starts a cluster and records it under stateDir, first stopping one recorded there by an
// earlier run that did not end. Throws std::runtime_error, with the server's log, when the
// server programs are missing or the cluster does not start. The tests' cluster does not
// flush to disk (fsync off); `durable` keeps the server's default, for benchmarks whose
// figures depend on the flush.
void StartPostgresCluster(const std::filesystem::path& stateDir, bool durable = false);

// Stops the cluster recorded under stateDir and removes its directory; nothing when none is
// recorded. Throws std::runtime_error when the server does not stop.
void StopPostgresCluster(const std::filesystem::path& stateDir);

// The fixture's steps (kelvo-test-postgres): several test runs of one build tree may run at
// once and share the state directory, so the cluster is shared too. A run joins it, starting
// it when no other live run holds it (a cluster left by a run that ended without its stop is
// stopped and replaced then), and leaves it, stopping it when no live run holds it any more.
// A run is a process (the CTest that runs the fixture's steps), told apart from a later one of
// the same process id by its start time. Throw as StartPostgresCluster and StopPostgresCluster.
void JoinPostgresCluster(const std::filesystem::path& stateDir, int runProcess);
void LeavePostgresCluster(const std::filesystem::path& stateDir, int runProcess);

// Stops the server of the cluster recorded under stateDir and keeps its data and socket
// directory; StartPostgresServer starts it again on them. For tests of what a server restart
// does to its clients; the restarted server does not flush to disk. Throw std::runtime_error
// when no cluster is recorded there or the server does not stop or start.
void StopPostgresServer(const std::filesystem::path& stateDir);
void StartPostgresServer(const std::filesystem::path& stateDir);

// The directory of the running cluster's socket, as recorded under stateDir; empty when
// none is recorded.
std::filesystem::path PostgresClusterSocketDirectory(const std::filesystem::path& stateDir);

// The state directory of the fixture's cluster, which the fixture gives the cases that
// require it in KELVO_TEST_POSTGRES; empty without it.
std::filesystem::path PostgresFixtureStateDirectory();

} // namespace Testing
