// The server as `make run` runs it, for the tests that take the whole server: kelvo-setup
// readies a state root, then the media service (Voxcore) and the starter service run in
// processes of their own (their output kept in files under the root) until the test stops
// them by their process ids, the starter first. While it runs, the run recovers the server
// as the services' units would be: a media service or a starter that ends by a signal or
// with exit status 1 is started again, and after a new media service the server is stopped
// and started again too, its media-server provider being bound to the pipes of the one
// that went.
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

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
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
    // false when either ended or did not get there in time. After Stop it starts the server
    // again over the same state root.
    bool Start();
    // Ends the recovery, sends the signal to the starter and waits for it to end, then stops
    // the media service with SIGTERM: the starter's exit status, 128 + the signal that ended
    // it, or -1 when it did not end in time.
    int Stop(int signal = SIGTERM);
    // The media service's exit status once Stop has stopped it; -1 before, or when it did not
    // end in time.
    int MediaServiceStatus() const { return mediaServiceStatus_; }

    pid_t Pid() const;
    // The processes running over the state root in place other than the caller: the
    // server's (the starter, the manager, the local servers they started).
    static std::vector<pid_t> ServerProcesses();
    // Those processes, a line each: "<pid>: <command line>" (for a failure's message).
    static std::string ServerProcessesText();
    // Those of them that run the program of that name (ORB, Voxcore ...).
    static std::vector<pid_t> ServerProcessesOf(const std::string& program);
    // What the starter wrote to standard output and to standard error so far.
    std::string Output() const;
    std::string Errors() const;
    // What the media services of the run wrote to standard error so far, one after another.
    std::string MediaServiceErrors() const;

private:
    // Starts the starter, its output added to what the earlier ones wrote; false when it
    // could not be started.
    bool SpawnStarter();
    // Waits until the starter reports that the server runs for the `runs`-th time.
    bool WaitServerRuns(std::size_t runs);
    // The recovery, on a thread of its own until Stop.
    void Recover();
    void EndRecovery();

    std::filesystem::path folder_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    // Guards the processes while the recovery may start them anew.
    mutable std::mutex lock_;
    pid_t pid_ = -1;
    std::unique_ptr<VoxcoreProcess> mediaService_;
    // The media services that ended, for their output.
    std::vector<std::unique_ptr<VoxcoreProcess>> endedMediaServices_;
    std::size_t starts_ = 0;
    int mediaServiceStatus_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread recovery_;
};

} // namespace Testing
