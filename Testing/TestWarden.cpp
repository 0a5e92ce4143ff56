#include "Testing/TestWarden.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>

#ifndef KELVO_TEST_WARDEN
#error "KELVO_TEST_WARDEN names the warden program"
#endif

namespace Testing {

namespace {

// The warden's end of the channel in the warden program.
constexpr int kWardenChannelFd = 3;
// The warden says it watches at once; this bound is for a loaded machine.
constexpr int kWardenStartMs = 60000;
// Where closing descriptors one by one stops, for a kernel without close_range.
constexpr int kMaxDescriptor = 65536;

[[noreturn]] void NoWarden(const char* what)
{
    std::fprintf(stderr, "the test warden (%s) could not be started: %s\n", KELVO_TEST_WARDEN, what);
    std::exit(1);
}

} // namespace

void StartTestWarden()
{
    if (TestWardenRuns())
        return;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        NoWarden("no channel");
    // Everything the warden is given is made before the fork: the copy makes system calls only.
    std::string program = KELVO_TEST_WARDEN;
    std::string test = std::to_string(::getpid());
    char* argv[] = {program.data(), test.data(), nullptr};
    const pid_t first = ::fork();
    if (first < 0)
        NoWarden("cannot fork");
    if (first == 0) {
        // A session of its own, and then a grandchild: the warden is neither in the test's
        // process tree (which a time-out kills whole) nor in its terminal's process group.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        // A descriptor duplicated onto itself keeps its close-on-exec flag: cleared by hand.
        if (sv[1] == kWardenChannelFd ? ::fcntl(sv[1], F_SETFD, 0) != 0
                                      : ::dup2(sv[1], kWardenChannelFd) != kWardenChannelFd)
            ::_exit(127);
        // Nor does it hold the test's output open (whoever reads it waits for its end), nor any
        // other descriptor the test has, not all of which close on exec: a part's channel to
        // the test that started it, say, whose end tells that test the part has gone.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
            ::dup2(null, STDERR_FILENO) < 0)
            ::_exit(127);
        if (::syscall(SYS_close_range, kWardenChannelFd + 1, ~0U, 0) != 0)
            for (int fd = kWardenChannelFd + 1; fd < kMaxDescriptor; ++fd)
                ::close(fd);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(sv[1]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // The warden says so once it holds a process descriptor of this process.
    pollfd p{sv[0], POLLIN, 0};
    int ready = -1;
    while ((ready = ::poll(&p, 1, kWardenStartMs)) < 0 && errno == EINTR) {
    }
    char said = 0;
    if (ready != 1 || ::recv(sv[0], &said, 1, 0) != 1 || said != '!')
        NoWarden("it did not answer");
    TestWardenChannel().store(sv[0]);
}

} // namespace Testing
