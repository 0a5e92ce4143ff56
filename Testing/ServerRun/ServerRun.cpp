#include "Testing/ServerRun/ServerRun.h"

#include "Platform/Base/StateRoot.h"
#include "Testing/ChildProcess.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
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

ProgramRun ServerRun::Setup(const std::vector<std::string>& args) const
{
    ProgramOptions options;
    options.timeoutMs = 300000;
    return RunProgram((folder_ / "kelvo-setup").string(), args, options);
}

bool ServerRun::Start()
{
    // The media service first, as the run command starts it: the server's media-server
    // provider connects to it when it loads.
    mediaService_.emplace((folder_ / "Voxcore").string());
    if (!mediaService_->Start()) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = (folder_ / "ORBStarterService").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    bool ended = false;
    const bool running = Eventually(
        [&] {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                ended = true;
                pid_ = -1;
                return true;
            }
            return Output().find("the server runs") != std::string::npos;
        },
        kStartPatience);
    return running && !ended;
}

int ServerRun::Stop(int signal)
{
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
std::string ServerRun::MediaServiceErrors() const { return mediaService_ ? mediaService_->Errors() : std::string(); }

} // namespace Testing
