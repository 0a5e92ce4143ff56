#include "Testing/ServerRun/ServerRun.h"

#include "Platform/Base/StateRoot.h"
#include "Testing/ChildProcess.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Testing {

namespace {

// A start over a fresh store loads every module of the start-up tree once, under the
// sanitizers: more than the usual patience.
constexpr std::chrono::seconds kStartPatience{120};

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ServerRun::ServerRun(std::filesystem::path programFolder)
    : folder_(std::move(programFolder)), outFile_(Platform::StateRoot() / "server.out"),
      errFile_(Platform::StateRoot() / "server.err")
{
}

ServerRun::~ServerRun()
{
    EndRecovery();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // What a failed stop left behind goes with the test's state root.
    for (const pid_t pid : ServerProcesses()) ::kill(pid, SIGKILL);
}

std::vector<pid_t> ServerRun::ServerProcesses()
{
    const std::string mark = "KELVO_ROOT=" + Platform::StateRoot().string();
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        // The environment is NUL-separated; a process that ended meanwhile reads as empty.
        const std::string environment = '\0' + ReadFile(entry.path() / "environ");
        if (environment.find('\0' + mark + '\0') != std::string::npos) found.push_back(pid);
    }
    return found;
}

std::string ServerRun::ServerProcessesText()
{
    std::string text;
    for (const pid_t pid : ServerProcesses()) {
        std::string command = ReadFile(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        text += std::to_string(pid) + ": " + command + "\n";
    }
    return text;
}

std::vector<pid_t> ServerRun::ServerProcessesOf(const std::string& program)
{
    std::vector<pid_t> found;
    for (const pid_t pid : ServerProcesses()) {
        const std::string command = ReadFile(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
        if (std::filesystem::path(command.substr(0, command.find('\0'))).filename() == program) found.push_back(pid);
    }
    return found;
}

ProgramRun ServerRun::Setup(const std::vector<std::string>& args) const
{
    ProgramOptions options;
    options.timeoutMs = 300000;
    return RunProgram((folder_ / "kelvo-setup").string(), args, options);
}

bool ServerRun::SpawnStarter()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The first starter of the run begins the files, a later one adds to them.
    const int mode = O_WRONLY | O_CREAT | (starts_ == 0 ? O_TRUNC : O_APPEND);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(), mode, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(), mode, 0600);
    const std::string program = (folder_ / "ORBStarterService").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    std::lock_guard<std::mutex> g(lock_);
    pid_ = rc == 0 ? pid : -1;
    ++starts_;
    return rc == 0;
}

bool ServerRun::WaitServerRuns(std::size_t runs)
{
    const pid_t pid = Pid();
    bool ended = false;
    const bool running = Eventually(
        [&] {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                ended = true;
                std::lock_guard<std::mutex> g(lock_);
                pid_ = -1;
                return true;
            }
            const std::string output = Output();
            std::size_t seen = 0;
            for (std::size_t at = output.find("the server runs"); at != std::string::npos;
                 at = output.find("the server runs", at + 1))
                ++seen;
            return seen >= runs;
        },
        kStartPatience);
    return running && !ended;
}

bool ServerRun::Start()
{
    // The media service first, as the run command starts it: the server's media-server
    // provider connects to it when it loads.
    // After a Stop, the run starts again over the same state root; the output goes on in
    // the same files, and the media service that ended is kept for its output.
    EndRecovery();
    stopping_ = false;
    auto service = std::make_unique<VoxcoreProcess>((folder_ / "Voxcore").string());
    {
        std::lock_guard<std::mutex> g(lock_);
        if (mediaService_) endedMediaServices_.push_back(std::move(mediaService_));
        mediaService_ = std::move(service);
    }
    mediaServiceStatus_ = -1;
    if (!mediaService_->Start()) return false;
    if (!SpawnStarter() || !WaitServerRuns(starts_)) return false;
    recovery_ = std::thread([this] { Recover(); });
    return true;
}

namespace {

// A program of the server that failed, as a service's unit counts it: ended by a signal or
// with exit status 1; one that ended in order (status 0, or another of its own) stays ended.
bool Failed(int status) { return status == 1 || status > 128; }

// Waits until one of the processes ends (or has ended), at most `patience`; the pids that
// are not above 0 are left out.
void WaitForAnEnd(std::initializer_list<pid_t> pids, std::chrono::milliseconds patience)
{
    std::vector<pollfd> fds;
    for (const pid_t pid : pids) {
        const int fd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (fd >= 0) fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
    }
    ::poll(fds.data(), fds.size(), static_cast<int>(patience.count()));
    for (const pollfd& p : fds) ::close(p.fd);
}

// The manager's processes of the run (its server and the hosts it started).
std::vector<pid_t> ManagerProcesses()
{
    std::vector<pid_t> found = ServerRun::ServerProcessesOf("ORB");
    const std::vector<pid_t> hosts = ServerRun::ServerProcessesOf("ORBHost");
    found.insert(found.end(), hosts.begin(), hosts.end());
    return found;
}

} // namespace

void ServerRun::Recover()
{
    // Short enough that Stop does not wait long for the recovery to end.
    constexpr std::chrono::milliseconds kLook{200};
    while (!stopping_) {
        WaitForAnEnd({Pid(), mediaService_->Pid()}, kLook);
        if (stopping_) break;
        if (mediaService_->Ended() && Failed(mediaService_->Join(std::chrono::milliseconds(0)))) {
            auto next = std::make_unique<VoxcoreProcess>((folder_ / "Voxcore").string());
            const bool started = next->Start();
            {
                std::lock_guard<std::mutex> g(lock_);
                endedMediaServices_.push_back(std::move(mediaService_));
                mediaService_ = std::move(next);
            }
            if (!started || stopping_) continue;
            // The server's provider holds the pipes of the service that went and reaches no
            // other: the server is stopped in order and started again over the new one.
            if (const pid_t pid = Pid(); pid > 0) {
                ::kill(pid, SIGTERM);
                if (!Eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, kStartPatience)) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
                std::lock_guard<std::mutex> g(lock_);
                pid_ = -1;
            }
            // A new starter that finds the old manager still stopping would be refused by it.
            if (!Eventually([] { return ManagerProcesses().empty(); }, kStartPatience))
                for (const pid_t manager : ManagerProcesses()) ::kill(manager, SIGKILL);
            if (SpawnStarter()) WaitServerRuns(starts_);
            continue;
        }
        int starterStatus = -1;
        {
            std::lock_guard<std::mutex> g(lock_);
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                starterStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        if (starterStatus >= 0 && Failed(starterStatus) && !stopping_) {
            // The manager's process died or stopped answering, and the starter ended for it.
            if (SpawnStarter()) WaitServerRuns(starts_);
        }
    }
}

void ServerRun::EndRecovery()
{
    stopping_ = true;
    if (recovery_.joinable()) recovery_.join();
}

pid_t ServerRun::Pid() const
{
    std::lock_guard<std::mutex> g(lock_);
    return pid_;
}

int ServerRun::Stop(int signal)
{
    EndRecovery();
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    bool ended = Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, kStartPatience);
    if (!ended) return -1;
    pid_ = -1;
    if (mediaService_) mediaServiceStatus_ = mediaService_->Stop(SIGTERM);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string ServerRun::Output() const { return ReadFile(outFile_); }
std::string ServerRun::Errors() const { return ReadFile(errFile_); }
std::string ServerRun::MediaServiceErrors() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::string text;
    for (const auto& ended : endedMediaServices_) text += ended->Errors() + "--- (ended; the next one)\n";
    return mediaService_ ? text + mediaService_->Errors() : text;
}

} // namespace Testing
