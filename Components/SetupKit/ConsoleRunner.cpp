#include "Components/SetupKit/ConsoleRunner.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/SetupKit/SystemErrors.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KELvo::SetupKit {

namespace {

constexpr std::size_t kBlock = 4096;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int* Put() { return &fd_; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void RaiseErrno(int error)
{
    RaiseComError(HresultFromWin32(Win32ErrorOfErrno(error)), nullptr);
}

void MakePipe(Fd& read, Fd& write)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        RaiseErrno(errno);
    *read.Put() = fds[0];
    *write.Put() = fds[1];
}

void WriteAll(int fd, const char* data, std::size_t size)
{
    // Errors of the log are not the program's: what cannot be written is dropped.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Copies what waits in the pipe to the log; false once the pipe has no writer left or
// fails, true when it is empty for now (non-blocking) or after one block (blocking).
bool CopyBlock(int pipe, int log)
{
    char buffer[kBlock];
    ssize_t n = ::read(pipe, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    WriteAll(log, buffer, static_cast<std::size_t>(n));
    return true;
}

void Drain(int pipe, int log)
{
    ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) | O_NONBLOCK);
    char buffer[kBlock];
    while (true) {
        ssize_t n = ::read(pipe, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        WriteAll(log, buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

bool SplitCommandLine(std::string_view line, std::vector<std::string>& words)
{
    words.clear();
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos)
                return false;
            word.append(line.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '$' || line[i + 1] == '`' || line[i + 1] == '"' || line[i + 1] == '\\' ||
                     line[i + 1] == '\n')) {
                    if (line[i + 1] != '\n')
                        word += line[i + 1];
                    i += 2;
                    continue;
                }
                word += line[i++];
            }
            if (i >= line.size())
                return false;
        } else if (c == '\\') {
            if (i + 1 < line.size()) {
                // A backslash before a line break joins the lines.
                if (line[i + 1] != '\n')
                    word += line[i + 1];
                ++i;
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return true;
}

std::int32_t RunConsoleApplication(std::string_view commandLine, const std::string& logFile)
{
    std::vector<std::string> words;
    if (!SplitCommandLine(commandLine, words) || words.empty())
        ThrowComError(Platform::E_INVALIDARG);

    Fd outRead, outWrite, inRead, inWrite;
    MakePipe(outRead, outWrite);
    MakePipe(inRead, inWrite);
    Fd log(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
    if (log.Get() < 0)
        RaiseErrno(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 2);
    // The program starts as from a shell: no signal blocked, every handler the default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        RaiseErrno(rc);
    outWrite.Close();
    inRead.Close();

    // The program's end is watched through its pidfd, so the copy needs no polling interval.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool ended = false;
    while (!ended) {
        pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {pidfd.Get(), POLLIN, 0}};
        int n = ::poll(fds, pidfd.Get() >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!CopyBlock(outRead.Get(), log.Get()))
                break;  // no writer left: the program (and all it started) is done writing
        }
        if (pidfd.Get() >= 0 && (fds[1].revents & POLLIN))
            ended = true;
    }
    // Once the program has ended, what it wrote is in the pipe: copy it up to the pipe's
    // present end, not waiting for whatever still holds the pipe.
    Drain(outRead.Get(), log.Get());

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace KELvo::SetupKit
