#include "Testing/RunProgram.h"

#include "Testing/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace Testing {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// The text the program reads, from a file in memory: written whole before the program
// starts, it can neither block the test nor fail on a program that stops reading early.
int StandardInput(const std::optional<std::string>& input)
{
    if (!input)
        return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Fd fd(::memfd_create("input", MFD_CLOEXEC));
    if (fd.Get() < 0)
        return -1;
    for (std::size_t done = 0; done < input->size();) {
        const ssize_t n = ::write(fd.Get(), input->data() + done, input->size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            return -1;
    }
    if (::lseek(fd.Get(), 0, SEEK_SET) != 0)
        return -1;
    return fd.Release();
}

// Reads both streams until the program has closed them; false when the deadline came first.
bool Collect(int out, int err, ProgramRun& run, Clock::time_point deadline)
{
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        const int n = ::poll(fds, 2, MillisecondsUntil(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1; // poll skips it from now on
                --open;
            }
        }
    }
    return true;
}

} // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const ProgramOptions& options)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    ProgramRun run;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    Fd input(StandardInput(options.input));
    int out[2], err[2];
    if (input.Get() < 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return run;
    Fd outRead(out[0]), outWrite(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0)
        return run;
    Fd errRead(err[0]), errWrite(err[1]);

    ChildProcess child([&](int) {
        if (::dup2(input.Get(), STDIN_FILENO) < 0 || ::dup2(outWrite.Get(), STDOUT_FILENO) < 0 ||
            ::dup2(errWrite.Get(), STDERR_FILENO) < 0)
            return 126;
        ::execvp(argv[0], argv.data());
        return 127;
    });
    // The program alone holds the write ends now, so the streams end when it does.
    input.Close();
    outWrite.Close();
    errWrite.Close();
    const bool ended = Collect(outRead.Get(), errRead.Get(), run, deadline);
    const int status = child.Join(ended ? MillisecondsUntil(deadline) : 0);
    run.exitCode = ended ? status : -1;
    return run;
}

} // namespace Testing
