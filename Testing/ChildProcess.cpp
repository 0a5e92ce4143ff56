#include "Testing/ChildProcess.h"

#include "Testing/TestWarden.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Testing {

namespace {

// How the test program is told which part to play and where its channel is.
constexpr std::string_view kPartOption = "--kelvo-child-part=";
constexpr std::string_view kChannelOption = "--kelvo-child-channel=";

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

void ChildProcess::Start(const std::function<void(int)>& inChild)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    Fork(sv, inChild);
}

void ChildProcess::Fork(const int (&sv)[2], const std::function<void(int)>& inChild)
{
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A child that outlived a killed test would hold its ports and files.
        DieWithParent(parent);
        ::close(sv[0]);
        inChild(sv[1]);
        ::_exit(99);
    }
    ::close(sv[1]);
    channel_ = sv[0];
    if (pid_ > 0)
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::ChildProcess(std::function<int(int)> body)
{
    Start([&](int channel) {
        int code = 99;
        try {
            code = body(channel);
        } catch (...) {
        }
        ::_exit(code);
    });
}

ChildProcess::ChildProcess(std::string_view part, const std::vector<std::string>& args)
{
    // Everything the new program is given is made before the fork: until the exec, the copy
    // of a busy process may only make calls that take no lock. Its end of the channel keeps
    // its number across the fork and the exec. The program run is the file this process
    // runs, even when a build has put another in its place since.
    static constexpr char kSelf[] = "/proc/self/exe";
    std::error_code error;
    std::string program = std::filesystem::read_symlink(kSelf, error).string();
    if (error)
        program = kSelf;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    std::vector<std::string> words{program, std::string(kPartOption) + std::string(part),
                                   std::string(kChannelOption) + std::to_string(sv[1])};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Fork(sv, [&](int channel) {
        // Only that end stays open in the new program; the part closes it again for the
        // programs it runs itself.
        if (::fcntl(channel, F_SETFD, 0) == 0)
            ::execv(kSelf, argv.data());
        ::_exit(127);
    });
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

namespace {

std::map<std::string, ChildPartBody, std::less<>>& Parts()
{
    static std::map<std::string, ChildPartBody, std::less<>> parts;
    return parts;
}

} // namespace

ChildPart::ChildPart(const char* name, ChildPartBody body) { Parts().emplace(name, body); }

std::optional<int> RunChildPart(int argc, char** argv)
{
    if (argc < 3)
        return std::nullopt;
    const std::string_view named(argv[1]), told(argv[2]);
    if (!named.starts_with(kPartOption) || !told.starts_with(kChannelOption))
        return std::nullopt;
    const std::string_view name = named.substr(kPartOption.size());
    int channel = -1;
    const std::string_view number = told.substr(kChannelOption.size());
    if (std::from_chars(number.data(), number.data() + number.size(), channel).ec != std::errc() || channel < 0)
        return 98;
    ::fcntl(channel, F_SETFD, FD_CLOEXEC);
    const auto part = Parts().find(name);
    if (part == Parts().end())
        return 98;
    try {
        return part->second(channel, std::vector<std::string>(argv + 3, argv + argc));
    } catch (const std::exception& e) {
        // The test sees only the exit code; what went wrong goes with its output.
        std::fprintf(stderr, "the part %s failed: %s\n", argv[1] + kPartOption.size(), e.what());
        return 99;
    } catch (...) {
        return 99;
    }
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
