#include "Components/Orb/Starter/ProcessWatch.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KELvo::Starter {

namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

class CProcessWatch final : public IProcessWatch {
public:
    explicit CProcessWatch(int fd) : fd_(fd) {}
    ~CProcessWatch() override { ::close(fd_); }

    std::int32_t ExitCode() override
    {
        // The state of a child of this process is read without reaping it, so its owner
        // still collects it.
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == 0) return kStillActive;
            return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        }
        if (errno != ECHILD) return kStillActive;
        // Not a child: the descriptor turns readable when the process has ended.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 ? -1 : kStillActive;
    }

private:
    int fd_;
};

} // namespace

std::unique_ptr<IProcessWatch> WatchProcess(pid_t pid)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return nullptr;
    return std::make_unique<CProcessWatch>(fd);
}

} // namespace KELvo::Starter
