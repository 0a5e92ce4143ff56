#include "Platform/Sync/tests/SyncTestSupport.h"

#include "Platform/Sync/ObjectStore.h"

#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SyncTest {

namespace {

std::string ShmPrefix()
{
    std::string name;
    Platform::Sync::detail::ShmNameFor("x", name);
    return name.substr(1, name.size() - 2); // without the leading slash and the "x"
}

int ReceiveByte(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return -1;
    unsigned char c = 0;
    return read(fd, &c, 1) == 1 ? c : -1;
}

} // namespace

std::vector<std::string> SharedObjectsTest::LiveObjectFiles() const
{
    std::vector<std::string> found;
    const std::string prefix = ShmPrefix();
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

void SharedObjectsTest::TearDown()
{
    const std::vector<std::string> left = LiveObjectFiles();
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
    for (const std::string& f : left)
        shm_unlink(("/" + f).c_str());
}

Child::Child(std::function<int(int)> body)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(sv[0]);
        int code = 99;
        try {
            code = body(sv[1]);
        } catch (...) {
        }
        _exit(code); // no destructors or atexit handlers of the test process
    }
    close(sv[1]);
    channel_ = sv[0];
    if (pid_ > 0)
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Child::~Child()
{
    if (pid_ > 0 && !joined_) {
        Kill();
        Join();
    }
    if (pidfd_ >= 0)
        close(pidfd_);
    if (channel_ >= 0)
        close(channel_);
}

int Child::Receive(int timeoutMs) { return ReceiveByte(channel_, timeoutMs); }

void Child::Send(char c) { (void)!send(channel_, &c, 1, MSG_NOSIGNAL); }

void Child::Kill()
{
    if (pid_ > 0 && !joined_)
        kill(pid_, SIGKILL);
}

int Child::Join(int timeoutMs)
{
    if (pid_ <= 0 || joined_)
        return -1;
    pollfd p{pidfd_, POLLIN, 0};
    if (pidfd_ < 0 || poll(&p, 1, timeoutMs) != 1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        joined_ = true;
        return -1;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    joined_ = true;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

void ChildSend(int channel, char c) { (void)!send(channel, &c, 1, MSG_NOSIGNAL); }

int ChildReceive(int channel, int timeoutMs) { return ReceiveByte(channel, timeoutMs); }

} // namespace SyncTest
