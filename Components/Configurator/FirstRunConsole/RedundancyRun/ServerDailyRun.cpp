/*
 * Carries out the daily run's services on a real server. Scheduler calls get a fresh scheduler
 * object each time and turn failed results into exceptions, which EnsureNext catches and logs.
 * RunProgram starts the program in a process group of its own, then alternates between looking for
 * its end and waiting on the stop callback. The program's output and the lines from Log are
 * appended to the same file.
 */
#include "Components/Configurator/FirstRunConsole/RedundancyRun/ServerDailyRun.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Loom/Loom.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KELvo::Redundancy {

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;

namespace {

ComPtr<IScheduledTasks> Scheduler()
{
    ComPtr<IScheduledTasks> tasks;
    CheckComResult(Platform::CoCreateInstance(CLSID_TaskScheduler, nullptr, Platform::CLSCTX_ALL, IID_IScheduledTasks,
                                              tasks.PutVoid()));
    return tasks;
}

// How often a run looks at the stop event while the program runs, in milliseconds.
constexpr int kStopPoll = 200;

} // namespace

Platform::DATE CServerDailyRun::Now() { return Platform::CurrentLocalDate(); }

bool CServerDailyRun::TaskPending(const std::u16string& serviceName)
{
    // The count is taken once while tasks may come and go, so an item that cannot be fetched is
    // skipped and does not fail the search.
    auto tasks = Scheduler();
    std::int32_t count = 0;
    CheckComResult(tasks->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::Variant index(i);
        ComPtr<IScheduleItem> item;
        if (Platform::FAILED(tasks->get_Item(&index, item.Put())) || !item)
            continue;  // run and erased meanwhile
        Bstr service;
        if (Platform::SUCCEEDED(item->get_ServiceName(&service)) && service.View() == serviceName)
            return true;
    }
    return false;
}

void CServerDailyRun::AddTask(const std::u16string& serviceName, const std::u16string& parameters, Platform::DATE start)
{
    ComPtr<IScheduleItem> added;
    CheckComResult(Scheduler()->Add(Bstr(u"KELvo.ORB:Server\\Redundancy"), Bstr(serviceName), Bstr(parameters), start, 0,
                                    TSK_RECURRENCE_DAILY, 0, 1, Bstr(), added.Put()));
}

fs::path CServerDailyRun::SuiteFolder()
{
    // An unset or empty KELVODIR falls through to the executable's place: /opt/kelvo/bin/server
    // gives /opt/kelvo. Without a readable link the current folder serves.
    if (const char* dir = std::getenv("KELVODIR"); dir && *dir)
        return fs::path(dir);
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path().parent_path();
}

fs::path CServerDailyRun::LogFile() { return Platform::LogDir() / "redundancy" / "daily-run.log"; }

IDailyRunServices::Outcome CServerDailyRun::RunProgram(const fs::path& program, const std::function<bool(int)>& stopped)
{
    Outcome outcome;
    std::error_code error;
    // The child opens the log file but creates no folders, so the folder must exist before the
    // spawn.
    fs::create_directories(LogFile().parent_path(), error);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, LogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
    // Must follow the opening of descriptor 1, so that errors go to the log along with the output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child leader of a new group whose id is its pid; the kill of -pid below
    // then reaches its children but not the server.
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return outcome;
    outcome.started = true;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the program runs, which leads on to the stop check.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        // This call is also the loop's pause, so an end is noticed about 200 ms late at most.
        if (stopped(kStopPoll)) {
            // The server stops: the program's whole group is ended, then reaped.
            outcome.stopped = true;
            ::kill(-pid, SIGTERM);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    // Exit 3 gives 3; an end by SIGTERM, signal 15, gives 143.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
    return outcome;
}

void CServerDailyRun::Log(const std::string& text, bool error)
{
    std::cerr << "Redundancy: " << text << '\n';
    std::error_code made;
    fs::create_directories(LogFile().parent_path(), made);
    std::ofstream(LogFile(), std::ios::app) << (error ? "error: " : "") << text << '\n';
}

} // namespace KELvo::Redundancy
