#include "Testing/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Testing {

namespace {

// False when fd stayed unreadable for the whole time-out; a signal does not end the wait.
bool WaitReadable(int fd, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
        if (n >= 0 || errno != EINTR)
            return n == 1;
    }
}

int ReceiveByte(int fd, int timeoutMs)
{
    if (!WaitReadable(fd, timeoutMs))
        return -1;
    unsigned char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : -1;
}

// The peer may be gone: that is an answer, not a reason to die of SIGPIPE.
bool SendByte(int fd, char c) { return ::send(fd, &c, 1, MSG_NOSIGNAL) == 1; }

} // namespace

ChildProcess::ChildProcess(std::function<int(int)> body)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(sv[0]);
        int code = 99;
        try {
            code = body(sv[1]);
        } catch (...) {
        }
        ::_exit(code);
    }
    ::close(sv[1]);
    channel_ = sv[0];
    if (pid_ > 0)
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !joined_) {
        Kill();
        Join();
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
    if (channel_ >= 0)
        ::close(channel_);
}

int ChildProcess::Receive(int timeoutMs) { return ReceiveByte(channel_, timeoutMs); }

bool ChildProcess::Send(char c) { return SendByte(channel_, c); }

void ChildProcess::Kill()
{
    if (pid_ > 0 && !joined_)
        ::kill(pid_, SIGKILL);
}

int ChildProcess::Join(int timeoutMs)
{
    if (pid_ <= 0 || joined_)
        return -1;
    const bool ended = pidfd_ >= 0 && WaitReadable(pidfd_, timeoutMs);
    if (!ended)
        ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    joined_ = true;
    if (!ended)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

bool ChildSend(int channel, char c) { return SendByte(channel, c); }

int ChildReceive(int channel, int timeoutMs) { return ReceiveByte(channel, timeoutMs); }

bool WaitForProcessExit(pid_t pid, int timeoutMs)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    const bool ended = WaitReadable(fd, timeoutMs);
    ::close(fd);
    return ended;
}

bool StopProcess(pid_t pid, int timeoutMs)
{
    // The descriptor is taken first, so the wait cannot watch another process that took the
    // number after this one ended.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    ::kill(pid, SIGTERM);
    const bool ended = WaitReadable(fd, timeoutMs);
    if (!ended)
        ::kill(pid, SIGKILL);
    ::close(fd);
    return ended;
}

} // namespace Testing
