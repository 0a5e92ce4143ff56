// Several processes on one store: writes seen at once, a writer killed before its commit,
// and a process outside the server's group.
#include "Platform/Registry/Hive.h"
#include "Platform/Registry/Key.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform::Registry;
using Testing::ChildProcess;
using Testing::ChildReceive;
using Testing::ChildSend;

namespace {

// Every step of a child is a handful of transactions; this is for a loaded machine.
constexpr int kTimeoutMs = 20000;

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
    ASSERT_EQ(key_.SetDword("fromParent", 0), ERROR_SUCCESS);
    ChildProcess child([this](int channel) {
        // The key handle came through fork; the child uses it on a connection of its own.
        for (std::uint32_t i = 1; i <= 20; ++i) {
            if (ChildReceive(channel, kTimeoutMs) < 0)
                return 2;
            std::uint32_t v = 0;
            if (key_.QueryDword("fromParent", v) != ERROR_SUCCESS || v != i)
                return 3;
            if (key_.SetDword("fromChild", i * 100) != ERROR_SUCCESS)
                return 4;
            if (!ChildSend(channel, 'w'))
                return 5;
        }
        return 0;
    });
    for (std::uint32_t i = 1; i <= 20; ++i) {
        ASSERT_EQ(key_.SetDword("fromParent", i), ERROR_SUCCESS);
        ASSERT_TRUE(child.Send('w'));
        ASSERT_EQ(child.Receive(kTimeoutMs), 'w');
        std::uint32_t v = 0;
        ASSERT_EQ(key_.QueryDword("fromChild", v), ERROR_SUCCESS);
        EXPECT_EQ(v, i * 100);
    }
    EXPECT_EQ(child.Join(kTimeoutMs), 0);
}

// The store's stamp moves with each write of another process (its own connection): a single
// value written, a write scope committed, and one rolled back; it stays between writes.
TEST_F(ProcessTest, ChangeStampMovesWithEveryWriteOfAnotherProcess)
{
    ASSERT_EQ(key_.SetDword("v", 0), ERROR_SUCCESS);
    ChildProcess child([this](int channel) {
        for (char step : {'s', 'c', 'r'}) {
            if (ChildReceive(channel, kTimeoutMs) < 0)
                return 2;
            if (step == 's' && key_.SetDword("v", 1) != ERROR_SUCCESS)
                return 3;
            if (step != 's') {
                WriteScope scope(key_);
                if (key_.SetDword("v", 2) != ERROR_SUCCESS)
                    return 4;
                if (step == 'c' && scope.Commit() != ERROR_SUCCESS)
                    return 5;
            }
            if (!ChildSend(channel, 'w'))
                return 6;
        }
        return 0;
    });
    std::uint64_t before = 0, again = 0;
    ASSERT_TRUE(key_.ChangeStamp(before));
    ASSERT_TRUE(key_.ChangeStamp(again));
    EXPECT_EQ(again, before);
    for (const char* step : {"a value set", "a scope committed", "a scope rolled back"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(child.Send('w'));
        ASSERT_EQ(child.Receive(kTimeoutMs), 'w');
        std::uint64_t after = 0;
        ASSERT_TRUE(key_.ChangeStamp(after));
        EXPECT_NE(after, before);
        before = after;
    }
    EXPECT_EQ(child.Join(kTimeoutMs), 0);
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
        ChildProcess writer([&write](int) {
            TestHooks::SetBeforeCommit([] { ::raise(SIGKILL); });
            write();
            return 1; // not reached
        });
        ASSERT_EQ(writer.Join(kTimeoutMs), 128 + SIGKILL);
    }

    std::string s;
    EXPECT_EQ(key_.QueryString("v", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "old");
    std::vector<std::string> names;
    ASSERT_EQ(big.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_EQ(names.size(), 100u);

    // Nothing of the dead writers blocks the next one, here or in another process.
    ASSERT_EQ(key_.SetString("v", "newer"), ERROR_SUCCESS);
    ChildProcess next([this](int) {
        std::string t;
        bool ok = key_.QueryString("v", t) == ERROR_SUCCESS && t == "newer" && key_.SetString("v", "child") == ERROR_SUCCESS;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(next.Join(kTimeoutMs), 0);
    EXPECT_EQ(key_.QueryString("v", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "child");
}

// Writers in several processes at once wait for each other instead of failing.
TEST_F(ProcessTest, ConcurrentWritersAllSucceed)
{
    constexpr int kWriters = 4;
    constexpr int kWrites = 50;
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::make_unique<ChildProcess>([this, w](int channel) {
            if (ChildReceive(channel, kTimeoutMs) < 0)
                return 2;
            Key mine;
            if (Key::Root(RootKey::LocalMachine).Create("Software\\Shared\\W" + std::to_string(w), mine) != ERROR_SUCCESS)
                return 3;
            for (int i = 0; i < kWrites; ++i) {
                std::uint32_t counter = 0;
                // Everyone also rewrites one shared value, so the writers really collide.
                if (mine.SetDword("v" + std::to_string(i), static_cast<std::uint32_t>(i)) != ERROR_SUCCESS ||
                    key_.QueryOrCreateDword("shared", 0, counter) != ERROR_SUCCESS ||
                    key_.SetDword("shared", counter + 1) != ERROR_SUCCESS)
                    return 4;
            }
            return 0;
        }));
    }
    for (auto& writer : writers)
        ASSERT_TRUE(writer->Send('g'));
    for (auto& writer : writers)
        EXPECT_EQ(writer->Join(kTimeoutMs), 0);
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
    ChildProcess outsider([](int) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        Key k;
        LONG rc = Key::Root(RootKey::LocalMachine).Open("Software\\Shared", k);
        return rc == ERROR_ACCESS_DENIED ? 0 : 3;
    });
    EXPECT_EQ(outsider.Join(kTimeoutMs), 0);
}
