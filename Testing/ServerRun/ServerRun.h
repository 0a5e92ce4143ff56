// The server as `make run` runs it, for the tests that take the whole server: kelvo-setup
// readies a state root, then the starter service runs in a process of its own (its output
// kept in files under the root) until the test stops it by its process id.
//
//   Testing::TempStateRoot root;
//   Testing::ServerRun server(programFolder);
//   ASSERT_EQ(server.Setup().exitCode, 0);
//   ASSERT_TRUE(server.Start());              // waits until the starter says the server runs
//   ... calls from the test process ...
//   EXPECT_EQ(server.Stop(SIGTERM), 0);       // the starter's exit status
#pragma once
#include "Testing/RunProgram.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Testing {

class ServerRun {
public:
    // The programs and modules are those of `programFolder` (the build's bin folder); the
    // state root is the one KELVO_ROOT names.
    explicit ServerRun(std::filesystem::path programFolder);
    // Kills a starter still running, and every process of the server it left.
    ~ServerRun();
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    // Runs kelvo-setup (with the given arguments) as `make run` does.
    ProgramRun Setup(const std::vector<std::string>& args = {}) const;
    // Starts the starter service in the foreground and waits until it reports that the
    // server runs; false when it ended or did not get there in time.
    bool Start();
    // Sends the signal and waits for the starter to end: its exit status, 128 + the signal
    // that ended it, or -1 when it did not end in time.
    int Stop(int signal = SIGTERM);

    pid_t Pid() const { return pid_; }
    // The processes running over the state root in place other than the caller: the
    // server's (the starter, the manager, the local servers they started).
    static std::vector<pid_t> ServerProcesses();
    // What the starter wrote to standard output and to standard error so far.
    std::string Output() const;
    std::string Errors() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    pid_t pid_ = -1;
};

} // namespace Testing
