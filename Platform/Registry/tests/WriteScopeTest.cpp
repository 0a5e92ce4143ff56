// Write scopes: many writes over several keys made visible at once or not at all, whether the
// writer is killed at its commit, throws or returns early, and what nesting and other hives do.
#include "Platform/Registry/Hive.h"
#include "Platform/Registry/Key.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Platform::Registry;
using Testing::ChildProcess;

namespace {

constexpr int kTimeoutMs = 20000;
constexpr int kKeys = 8;
constexpr int kValuesPerKey = 25;

class WriteScopeTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create("Software\\Scoped", top_), ERROR_SUCCESS);
        ASSERT_EQ(WriteGeneration(0), ERROR_SUCCESS);
    }

    // Every value of every key set to the generation, the key "Gone" created and "Extra<g>"
    // made; as plain operations, so inside a scope they are one change.
    LONG WriteGeneration(std::uint32_t generation) const
    {
        for (int k = 0; k < kKeys; ++k) {
            Key key;
            if (LONG rc = top_.Create("K" + std::to_string(k), key); rc != ERROR_SUCCESS)
                return rc;
            for (int v = 0; v < kValuesPerKey; ++v)
                if (LONG rc = key.SetDword("v" + std::to_string(v), generation); rc != ERROR_SUCCESS)
                    return rc;
        }
        Key extra;
        return top_.Create("Extra" + std::to_string(generation), extra);
    }

    // The generations the tree shows, read in one transaction: one entry when it is one
    // state, several for a mixture. "Extra" keys count as their generation.
    std::vector<std::uint32_t> Generations() const
    {
        std::vector<TreeKey> tree;
        EXPECT_EQ(top_.ReadTree(tree), ERROR_SUCCESS);
        std::vector<std::uint32_t> seen;
        auto note = [&](std::uint32_t g) {
            if (std::find(seen.begin(), seen.end(), g) == seen.end())
                seen.push_back(g);
        };
        std::size_t values = 0;
        for (const TreeKey& key : tree) {
            for (const auto& [name, data] : key.values) {
                ++values;
                note(data.bytes[0] | data.bytes[1] << 8 | data.bytes[2] << 16 | std::uint32_t(data.bytes[3]) << 24);
            }
        }
        if (values != kKeys * kValuesPerKey)
            seen.push_back(0xffffffff); // values missing: a half-made tree
        return seen;
    }

    Key top_;
};

TEST_F(WriteScopeTest, AWriterKilledAtTheCommitLeavesNoneOfItsWrites)
{
    ChildProcess writer([&](int) {
        TestHooks::SetBeforeCommit([] { ::raise(SIGKILL); });
        WriteScope scope(top_);
        if (WriteGeneration(1) != ERROR_SUCCESS || top_.DeleteTree("Extra0") != ERROR_SUCCESS)
            return 2;
        (void)scope.Commit();
        return 1; // not reached
    });
    ASSERT_EQ(writer.Join(kTimeoutMs), 128 + SIGKILL);

    EXPECT_EQ(Generations(), std::vector<std::uint32_t>{0});
    Key key;
    EXPECT_EQ(top_.Open("Extra0", key), ERROR_SUCCESS);
    EXPECT_EQ(top_.Open("Extra1", key), ERROR_FILE_NOT_FOUND);
    // Nothing of the dead writer holds the store.
    WriteScope scope(top_);
    ASSERT_EQ(WriteGeneration(2), ERROR_SUCCESS);
    ASSERT_EQ(scope.Commit(), ERROR_SUCCESS);
    EXPECT_EQ(Generations(), std::vector<std::uint32_t>{2});
}

TEST_F(WriteScopeTest, TheHookRunsOnceForTheWholeScope)
{
    int hookRuns = 0;
    TestHooks::SetBeforeCommit([&] { ++hookRuns; });
    WriteScope scope(top_);
    ASSERT_EQ(WriteGeneration(1), ERROR_SUCCESS);
    EXPECT_EQ(hookRuns, 0);
    ASSERT_EQ(scope.Commit(), ERROR_SUCCESS);
    TestHooks::SetBeforeCommit(nullptr);
    EXPECT_EQ(hookRuns, 1);
}

TEST_F(WriteScopeTest, AReaderInAnotherProcessSeesTheOldOrTheNewStateNeverAMixture)
{
    ChildProcess reader([this](int channel) {
        if (!Testing::ChildSend(channel, 'r'))
            return 2;
        for (int round = 0;; ++round) {
            if (Generations().size() != 1)
                return 3;
            pollfd stop{channel, POLLIN, 0};
            if (::poll(&stop, 1, 0) != 0)
                return round > 0 ? 0 : 4;
        }
    });
    ASSERT_EQ(reader.Receive(kTimeoutMs), 'r');
    for (std::uint32_t generation = 1; generation <= 30; ++generation) {
        WriteScope scope(top_);
        ASSERT_EQ(WriteGeneration(generation), ERROR_SUCCESS);
        ASSERT_EQ(scope.Commit(), ERROR_SUCCESS);
    }
    ASSERT_TRUE(reader.Send('s'));
    EXPECT_EQ(reader.Join(kTimeoutMs), 0);
}

TEST_F(WriteScopeTest, AScopeLeftWithoutCommitLeavesNothing)
{
    const std::function<void()> leaves[] = {
        [this] {
            WriteScope scope(top_);
            ASSERT_EQ(WriteGeneration(1), ERROR_SUCCESS);
            throw std::runtime_error("a failure halfway");
        },
        [this] {
            WriteScope scope(top_);
            ASSERT_EQ(WriteGeneration(1), ERROR_SUCCESS);
            // returns without Commit
        },
    };
    for (const auto& leave : leaves) {
        try {
            leave();
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(Generations(), std::vector<std::uint32_t>{0});
        Key key;
        EXPECT_EQ(top_.Open("Extra1", key), ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(WriteScopeTest, ANestedScopeCommitsWithTheOuterOne)
{
    // Another process, asked while the outer scope is open, does not see the inner one's writes.
    // (It is started before: a process must not fork inside a scope.)
    ChildProcess reader([this](int channel) {
        if (Testing::ChildReceive(channel, kTimeoutMs) != 'r')
            return 2;
        return Testing::ChildSend(channel, Generations() == std::vector<std::uint32_t>{0} ? 'o' : 'n') ? 0 : 3;
    });
    {
        WriteScope outer(top_);
        {
            WriteScope inner(top_);
            ASSERT_EQ(WriteGeneration(1), ERROR_SUCCESS);
            ASSERT_EQ(inner.Commit(), ERROR_SUCCESS);
        }
        ASSERT_TRUE(reader.Send('r'));
        EXPECT_EQ(reader.Receive(kTimeoutMs), 'o');
        ASSERT_EQ(outer.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(reader.Join(kTimeoutMs), 0);
    EXPECT_EQ(Generations(), std::vector<std::uint32_t>{1});

    // An inner scope given up takes the outer one with it.
    WriteScope outer(top_);
    ASSERT_EQ(WriteGeneration(2), ERROR_SUCCESS);
    {
        WriteScope inner(top_);
        ASSERT_EQ(top_.SetDword("inner", 1), ERROR_SUCCESS);
    }
    EXPECT_EQ(outer.Commit(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(Generations(), std::vector<std::uint32_t>{1});
}

TEST_F(WriteScopeTest, AFailedOperationInsideAScopeTakesBackOnlyItself)
{
    WriteScope scope(top_);
    ASSERT_EQ(top_.SetDword("kept", 7), ERROR_SUCCESS);
    Key k0;
    ASSERT_EQ(top_.Open("K0", k0), ERROR_SUCCESS);
    EXPECT_EQ(top_.DeleteSubKey("K0"), ERROR_SUCCESS);
    EXPECT_EQ(k0.SetDword("late", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(top_.DeleteValue("missing"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(scope.Commit(), ERROR_SUCCESS);
    std::uint32_t v = 0;
    EXPECT_EQ(top_.QueryDword("kept", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(top_.Open("K0", k0), ERROR_FILE_NOT_FOUND);
}

TEST_F(WriteScopeTest, AnotherThreadWaitsForTheScopeInsteadOfJoiningIt)
{
    Testing::Gate started;
    std::thread other;
    {
        WriteScope scope(top_);
        ASSERT_EQ(top_.SetDword("scoped", 1), ERROR_SUCCESS);
        other = std::thread([&] {
            started.Open();
            // Were it run inside the scope's transaction, it would go with the rollback below.
            EXPECT_EQ(top_.SetDword("unscoped", 1), ERROR_SUCCESS);
        });
        ASSERT_TRUE(started.Wait());
        // given up
    }
    other.join();
    std::uint32_t v = 0;
    EXPECT_EQ(top_.QueryDword("scoped", v), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(top_.QueryDword("unscoped", v), ERROR_SUCCESS);
}

// A read on another thread is not served beside the scope from what was committed before it:
// it waits for the scope, and sees what the scope committed.
TEST_F(WriteScopeTest, AnotherThreadsReadWaitsForTheScopeAndSeesItsCommit)
{
    Testing::Gate started;
    std::thread other;
    LONG read = ERROR_SUCCESS;
    std::uint32_t seen = 0;
    {
        WriteScope scope(top_);
        ASSERT_EQ(top_.SetDword("scoped", 1), ERROR_SUCCESS);
        other = std::thread([&] {
            started.Open();
            read = top_.QueryDword("scoped", seen);
        });
        ASSERT_TRUE(started.Wait());
        ASSERT_EQ(scope.Commit(), ERROR_SUCCESS);
    }
    other.join();
    EXPECT_EQ(read, ERROR_SUCCESS);
    EXPECT_EQ(seen, 1u);
}

TEST_F(WriteScopeTest, AnotherHiveIsNotPartOfTheScope)
{
    Key user;
    ASSERT_EQ(Key::Root(RootKey::CurrentUser).Create("Software\\Scoped", user), ERROR_SUCCESS);
    {
        WriteScope scope(top_);
        ASSERT_EQ(top_.SetDword("machine", 1), ERROR_SUCCESS);
        ASSERT_EQ(user.SetDword("user", 1), ERROR_SUCCESS);
        // given up
    }
    std::uint32_t v = 0;
    EXPECT_EQ(top_.QueryDword("machine", v), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(user.QueryDword("user", v), ERROR_SUCCESS) << "written on its own, at once";
}

} // namespace
