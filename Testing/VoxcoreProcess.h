// The media service program (or another service program, with its service's name) run for
// a test or a benchmark: in the foreground, under the caller's state root, its output kept in
// files, until the caller stops it by process id.
//
//   Testing::VoxcoreProcess voxcore(VOXCORE_PROGRAM);
//   ASSERT_TRUE(voxcore.Start());          // waits until the service reports RUNNING
//   ...
//   EXPECT_EQ(voxcore.Stop(), 0);           // SIGTERM; its exit status
#pragma once
#include "Platform/Service/ServiceManager.h"
#include "Testing/ChildProcess.h"
#include "Testing/Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Testing {

class VoxcoreProcess {
public:
    explicit VoxcoreProcess(std::string program, std::string service = "KelvoVoxcore")
        : program_(std::move(program)), service_(std::move(service))
    {
        const char* root = std::getenv("KELVO_ROOT");
        folder_ = std::filesystem::path(root ? root : "/tmp") / ("voxcore-" + std::to_string(++count_));
        std::filesystem::create_directories(folder_);
    }
    ~VoxcoreProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    VoxcoreProcess(const VoxcoreProcess&) = delete;
    VoxcoreProcess& operator=(const VoxcoreProcess&) = delete;

    // Starts the program; with `waitRunning`, waits until it reports RUNNING (false when it
    // ended first or did not get there in time).
    bool Start(bool waitRunning = true)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv{program_.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return !waitRunning || WaitState(Platform::Service::SERVICE_RUNNING);
    }

    // Polls the service's status until it is `state`; false when the process ended first.
    bool WaitState(Platform::DWORD state, std::chrono::milliseconds patience = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        Platform::Service::SystemServiceManager services;
        while (std::chrono::steady_clock::now() < until) {
            if (Ended())
                return false;
            try {
                if (services.Query(service_).currentState == state)
                    return true;
            } catch (const std::exception&) {
                // Not hosted yet.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // True once the process has ended (its exit status is then kept).
    bool Ended()
    {
        if (pid_ <= 0)
            return true;
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done != pid_)
            return false;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return true;
    }
    // Waits for the end: the exit status, or -1 when it did not end in time.
    int Join(std::chrono::milliseconds patience = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!Ended()) {
            if (std::chrono::steady_clock::now() >= until)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exit_;
    }
    // Sends the signal by process id and waits for the end.
    int Stop(int signal = SIGTERM, std::chrono::milliseconds patience = std::chrono::seconds(30))
    {
        if (pid_ > 0)
            ::kill(pid_, signal);
        return Join(patience);
    }

    pid_t Pid() const { return pid_; }
    std::string Output() const { return Read(folder_ / "out"); }
    std::string Errors() const { return Read(folder_ / "err"); }

private:
    static std::string Read(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string program_;
    std::string service_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int exit_ = -1;
    static inline int count_ = 0;
};

} // namespace Testing
