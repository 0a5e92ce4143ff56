#include "Components/CrashReporter/ServerRestart.h"

#include "Platform/Service/ServiceManager.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KELvo::Report {

namespace {

std::atomic<IServerRestart*> g_restart{nullptr};

// Starts program with args in a session of its own, its standard streams on /dev/null;
// -1 when it cannot be started.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setsid();
    ::setpriority(PRIO_PROCESS, 0, -5); // above normal, where the user may raise it
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

} // namespace

void CSystemRestart::RebootMachine()
{
    RunAndWait("/usr/bin/systemctl", {"reboot"}, 30000);
}

bool CSystemRestart::RunAndWait(const std::string& program, const std::vector<std::string>& args, int timeoutMs)
{
    const pid_t pid = SpawnDetached(program, args);
    if (pid < 0) return false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int rc;
        do rc = ::poll(&p, 1, timeoutMs);
        while (rc < 0 && errno == EINTR);
        ended = rc > 0;
        ::close(pidfd);
    }
    int status = 0;
    // One that did not end in time is left running; its exit is not read.
    if (ended) ::waitpid(pid, &status, 0);
    return ended;
}

void CSystemRestart::StartService(const std::string& name)
{
    try {
        Platform::Service::SystemServiceManager().Start(name);
    } catch (...) {
        // Starting the server again is a best effort: it may be running already.
    }
}

void SetServerRestart(IServerRestart* restart)
{
    g_restart = restart;
}

IServerRestart& ServerRestart()
{
    static CSystemRestart system;
    IServerRestart* chosen = g_restart.load();
    return chosen ? *chosen : system;
}

} // namespace KELvo::Report
