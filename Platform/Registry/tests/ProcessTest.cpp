// Several processes on one store: writes seen at once, a writer killed before its commit,
// and a process outside the server's group.
#include "Platform/Registry/Hive.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform::Registry;

namespace {

constexpr int kTimeoutMs = 20000;

// A byte over a pipe, waited for with a time-out so a dead peer never hangs the test.
bool ReadByte(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kTimeoutMs) != 1)
        return false;
    char c;
    return ::read(fd, &c, 1) == 1;
}

bool WriteByte(int fd)
{
    char c = 1;
    return ::write(fd, &c, 1) == 1;
}

// Waits for a child and gives its wait status.
int Wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
};

class ProcessTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create("Software\\Shared", key_), ERROR_SUCCESS);
    }
    Key key_;
};

} // namespace

TEST_F(ProcessTest, TwoProcessesSeeEachOthersWritesAtOnce)
{
    Pipe toChild, toParent;
    ASSERT_EQ(key_.SetDword("fromParent", 0), ERROR_SUCCESS);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The key handle came through fork; the child uses it on a connection of its own.
        for (std::uint32_t i = 1; i <= 20; ++i) {
            if (!ReadByte(toChild.fd[0]))
                ::_exit(2);
            std::uint32_t v = 0;
            if (key_.QueryDword("fromParent", v) != ERROR_SUCCESS || v != i)
                ::_exit(3);
            if (key_.SetDword("fromChild", i * 100) != ERROR_SUCCESS)
                ::_exit(4);
            if (!WriteByte(toParent.fd[1]))
                ::_exit(5);
        }
        ::_exit(0);
    }
    for (std::uint32_t i = 1; i <= 20; ++i) {
        ASSERT_EQ(key_.SetDword("fromParent", i), ERROR_SUCCESS);
        ASSERT_TRUE(WriteByte(toChild.fd[1]));
        ASSERT_TRUE(ReadByte(toParent.fd[0]));
        std::uint32_t v = 0;
        ASSERT_EQ(key_.QueryDword("fromChild", v), ERROR_SUCCESS);
        EXPECT_EQ(v, i * 100);
    }
    int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProcessTest, KilledWriterLeavesThePreviousState)
{
    ASSERT_EQ(key_.SetString("v", "old"), ERROR_SUCCESS);
    Key big;
    ASSERT_EQ(key_.Create("Big", big), ERROR_SUCCESS);
    for (int i = 0; i < 100; ++i) {
        Key sub;
        ASSERT_EQ(big.Create("k" + std::to_string(i), sub), ERROR_SUCCESS);
        ASSERT_EQ(sub.SetString("v", std::string(1000, 'x')), ERROR_SUCCESS);
    }

    // Each writer dies at the last moment before its commit: a single value, and a large
    // transaction that removes a whole tree.
    const std::function<LONG()> writes[] = {
        [this] { return key_.SetString("v", "new"); },
        [this] { return key_.DeleteTree("Big"); },
        [this] { return key_.DeleteTree(); },
    };
    for (const auto& write : writes) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TestHooks::SetBeforeCommit([] { ::raise(SIGKILL); });
            write();
            ::_exit(1); // not reached
        }
        int status = Wait(pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }

    std::string s;
    EXPECT_EQ(key_.QueryString("v", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "old");
    std::vector<std::string> names;
    ASSERT_EQ(big.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_EQ(names.size(), 100u);

    // Nothing of the dead writers blocks the next one, here or in another process.
    ASSERT_EQ(key_.SetString("v", "newer"), ERROR_SUCCESS);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string t;
        bool ok = key_.QueryString("v", t) == ERROR_SUCCESS && t == "newer" && key_.SetString("v", "child") == ERROR_SUCCESS;
        ::_exit(ok ? 0 : 1);
    }
    int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(key_.QueryString("v", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "child");
}

// Writers in several processes at once wait for each other instead of failing.
TEST_F(ProcessTest, ConcurrentWritersAllSucceed)
{
    constexpr int kWriters = 4;
    constexpr int kWrites = 50;
    Pipe start;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!ReadByte(start.fd[0]))
                ::_exit(2);
            Key mine;
            if (Key::Root(RootKey::LocalMachine).Create("Software\\Shared\\W" + std::to_string(w), mine) != ERROR_SUCCESS)
                ::_exit(3);
            for (int i = 0; i < kWrites; ++i) {
                std::uint32_t counter = 0;
                // Everyone also rewrites one shared value, so the writers really collide.
                if (mine.SetDword("v" + std::to_string(i), static_cast<std::uint32_t>(i)) != ERROR_SUCCESS ||
                    key_.QueryOrCreateDword("shared", 0, counter) != ERROR_SUCCESS ||
                    key_.SetDword("shared", counter + 1) != ERROR_SUCCESS)
                    ::_exit(4);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (int w = 0; w < kWriters; ++w)
        ASSERT_TRUE(WriteByte(start.fd[1]));
    for (pid_t pid : pids) {
        int status = Wait(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (int w = 0; w < kWriters; ++w) {
        Key k;
        ASSERT_EQ(key_.Open("W" + std::to_string(w), k), ERROR_SUCCESS);
        KeyInfo info;
        ASSERT_EQ(k.QueryInfo(info), ERROR_SUCCESS);
        EXPECT_EQ(info.values, static_cast<DWORD>(kWrites));
    }
}

// The machine hive is for root and the server's group only; anyone else gets a clear error.
TEST_F(ProcessTest, OutsidersAreRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(Root().c_str(), 0755), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        Key k;
        LONG rc = Key::Root(RootKey::LocalMachine).Open("Software\\Shared", k);
        ::_exit(rc == ERROR_ACCESS_DENIED ? 0 : 3);
    }
    int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
