// The server as `make run` runs it, for the tests that take the whole server: kelvo-setup
// readies a state root, then the media service (Voxcore) and the starter service run in
// processes of their own (their output kept in files under the root) until the test stops
// them by their process ids, the starter first.
//
//   Testing::TempStateRoot root;
//   Testing::ServerRun server(programFolder);
//   ASSERT_EQ(server.Setup().exitCode, 0);
//   ASSERT_TRUE(server.Start());              // waits until the starter says the server runs
//   ... calls from the test process ...
//   EXPECT_EQ(server.Stop(SIGTERM), 0);       // the starter's exit status
#pragma once
#include "Testing/RunProgram.h"
#include "Testing/VoxcoreProcess.h"

#include <csignal>
#include <filesystem>
#include <optional>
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
    // Starts the media service and waits until it reports that it runs, then starts the
    // starter service in the foreground and waits until it reports that the server runs;
    // false when either ended or did not get there in time.
    bool Start();
    // Sends the signal to the starter and waits for it to end, then stops the media service
    // with SIGTERM: the starter's exit status, 128 + the signal that ended it, or -1 when it
    // did not end in time.
    int Stop(int signal = SIGTERM);
    // The media service's exit status once Stop has stopped it; -1 before, or when it did not
    // end in time.
    int MediaServiceStatus() const { return mediaServiceStatus_; }

    pid_t Pid() const { return pid_; }
    // The processes running over the state root in place other than the caller: the
    // server's (the starter, the manager, the local servers they started).
    static std::vector<pid_t> ServerProcesses();
    // Those processes, a line each: "<pid>: <command line>" (for a failure's message).
    static std::string ServerProcessesText();
    // What the starter wrote to standard output and to standard error so far.
    std::string Output() const;
    std::string Errors() const;
    // What the media service wrote to standard error so far.
    std::string MediaServiceErrors() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    pid_t pid_ = -1;
    std::optional<VoxcoreProcess> mediaService_;
    int mediaServiceStatus_ = -1;
};

} // namespace Testing
