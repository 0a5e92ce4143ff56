// The manager lock: lookups share it, Shutdown and hot restarts hold it alone (given back
// on whichever thread ends the restart), and the work a restart does passes its hold while
// the same thread outside that work is held back like any other client.
#include "Components/Orb/ManagerLock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace KELvo::Orb::Tests {
namespace {

using Testing::Gate;
using Testing::kPatience;

TEST(ManagerLockTest, ConcurrentLookupsShareTheLockAndHoldAnExclusiveHoldBackUntilTheLastEnds)
{
    CManagerLock lock;
    constexpr int kLookups = 8;
    Testing::Counter inside;
    Gate release;
    std::vector<std::thread> lookups;
    for (int i = 0; i < kLookups; ++i)
        lookups.emplace_back([&] {
            CSharedHold hold(lock);
            inside.Add();
            release.Wait();
        });
    ASSERT_TRUE(inside.WaitFor(kLookups)); // all of them hold it at once
    EXPECT_FALSE(lock.TryLockExclusive());
    auto restart = std::async(std::launch::async, [&] {
        lock.LockExclusive();
        lock.UnlockExclusive();
    });
    release.Open();
    for (auto& t : lookups) t.join();
    EXPECT_EQ(restart.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(lock.TryLockExclusive());
    lock.UnlockExclusive();
}

TEST(ManagerLockTest, AnExclusiveHoldIsGivenBackOnAnotherThreadAndReleasesTheWaitingLookups)
{
    CManagerLock lock;
    lock.LockExclusive(); // as BeforeCommit takes it
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.TryLockShared(); }).get());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.TryLockExclusive(); }).get());
    auto lookup = std::async(std::launch::async, [&] {
        CSharedHold hold(lock);
    });
    std::thread([&] { lock.UnlockExclusive(); }).join(); // the completion ends the restart
    EXPECT_EQ(lookup.wait_for(kPatience), std::future_status::ready);
}

TEST(ManagerLockTest, WorkForTheHolderPassesTheHoldAndTheSameThreadOutsideTheWorkDoesNot)
{
    CManagerLock lock;
    lock.LockExclusive();
    {
        // A load of the restart, and lookups nested in it, on this thread.
        CManagerLock::WorkScope work(lock);
        ASSERT_TRUE(lock.TryLockShared());
        CSharedHold nested(lock);
        lock.UnlockShared();
        // Work of the holder does not carry over to threads it did not mark.
        EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.TryLockShared(); }).get());
    }
    EXPECT_FALSE(lock.TryLockShared()); // the thread is a client again
    {
        // Work for another lock's holder is no pass for this one.
        CManagerLock other;
        CManagerLock::WorkScope work(other);
        EXPECT_FALSE(lock.TryLockShared());
    }
    lock.UnlockExclusive();
    EXPECT_TRUE(lock.TryLockShared());
    lock.UnlockShared();
}

} // namespace
} // namespace KELvo::Orb::Tests
