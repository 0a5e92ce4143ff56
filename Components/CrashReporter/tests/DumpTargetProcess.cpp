#include "Components/CrashReporter/tests/DumpTargetProcess.h"

#include "Testing/Wait.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KELvo::CrashReport::Test {

std::string DumpTargetProcess::Program()
{
    return KELVO_DUMP_TARGET;
}

DumpTargetProcess::DumpTargetProcess()
{
    const std::string counter = (m_folder.Path() / "counter").string();
    const int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 2 * sizeof(std::uint64_t)) != 0) std::abort();
    void* map = ::mmap(nullptr, 2 * sizeof(std::uint64_t), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) std::abort();
    m_words = static_cast<const std::uint64_t*>(map);
    const std::string program = Program();
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(counter.c_str()), nullptr};
        ::execv(program.c_str(), args);
        ::_exit(127);
    }
}

DumpTargetProcess::~DumpTargetProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_words) ::munmap(const_cast<std::uint64_t*>(m_words), 2 * sizeof(std::uint64_t));
}

std::uint64_t DumpTargetProcess::Counter() const
{
    return std::atomic_ref<const std::uint64_t>(m_words[0]).load();
}

long SystemCallOf(pid_t pid, pid_t tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first)) return -1;
    char* end = nullptr;
    const long n = std::strtol(first.c_str(), &end, 10);
    return end == first.c_str() ? -1 : n;
}

bool DumpTargetProcess::WaitReady() const
{
    return Testing::Eventually([&] {
        if (std::atomic_ref<const std::uint64_t>(m_words[1]).load() < 2) return false;
        DIR* dir = ::opendir(("/proc/" + std::to_string(m_pid) + "/task").c_str());
        if (!dir) return false;
        bool waiting = false;
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.' && SystemCallOf(m_pid, std::atoi(e->d_name)) == SYS_futex) waiting = true;
        ::closedir(dir);
        return waiting;
    });
}

bool DumpTargetProcess::CounterMoves() const
{
    const std::uint64_t now = Counter();
    return Testing::Eventually([&] { return Counter() > now; });
}

pid_t GoneProcessId()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

} // namespace KELvo::CrashReport::Test
