// The test program the warden's tests kill or let go (TestWardenTest.cpp): a case that starts
// one helper of every kind a test starts and leaves them all running, as a test does when it
// is killed mid-case. It tells on its standard output what it started ("pid <n>", "dir
// <path>"), then "ready", and waits for a byte on its standard input (or its end) to end the
// case without stopping anything.
#include "Testing/ChildProcess.h"
#include "Testing/PostgresCluster.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char** environ;

namespace {

void Tell(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A program started as the servers are (posix_spawn, no tie to the test).
pid_t SpawnSleep(const char* seconds)
{
    char program[] = "/bin/sleep";
    char* argv[] = {program, const_cast<char*>(seconds), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

KELVO_CHILD_PART(Waiter)
{
    Testing::ChildReceive(channel, 600000);
    return 0;
}

TEST(TestWardenSubject, StartsHelpersAndWaits)
{
    // The program's own root, and a case's root within it.
    Tell("dir " + std::string(std::getenv("KELVO_ROOT")));
    Testing::TempStateRoot caseRoot;
    Tell("dir " + caseRoot.Path().string());

    // A forked copy of the test, and the test program run anew to play a part.
    Testing::ChildProcess copy([](int channel) { return Testing::ChildReceive(channel, 600000) < 0 ? 1 : 0; });
    ASSERT_GT(copy.Pid(), 0);
    Tell("pid " + std::to_string(copy.Pid()));
    Testing::ChildProcess part("Waiter", {});
    ASSERT_GT(part.Pid(), 0);
    Tell("pid " + std::to_string(part.Pid()));

    // A server started by posix_spawn, and a daemon that left the test's process tree and
    // session (a program that forks twice, as a server started on first use does).
    const pid_t spawned = SpawnSleep("600");
    ASSERT_GT(spawned, 0);
    Tell("pid " + std::to_string(spawned));
    const Testing::ProgramRun daemon =
        Testing::RunProgram("/bin/sh", {"-c", "setsid /bin/sleep 601 </dev/null >/dev/null 2>&1 & echo $!"});
    ASSERT_EQ(daemon.exitCode, 0) << daemon.err;
    Tell("pid " + std::to_string(std::stol(daemon.out)));

    // A PostgreSQL cluster of the case's own: its server runs as another user under root and
    // forks processes of its own.
    const std::filesystem::path clusterState = caseRoot.Path() / "cluster";
    ASSERT_NO_THROW(Testing::StartPostgresCluster(clusterState));
    const std::filesystem::path base = Testing::PostgresClusterSocketDirectory(clusterState);
    Tell("dir " + base.string());
    std::ifstream pidFile(base / "data" / "postmaster.pid");
    pid_t postmaster = 0;
    ASSERT_TRUE(pidFile >> postmaster);
    Tell("pid " + std::to_string(postmaster));

    Tell("ready");
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ::poll(&p, 1, 600000);
    // The case ends here without stopping what it started, but for the children the objects
    // above end.
}
