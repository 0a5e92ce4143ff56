#include "Platform/Sync/CompletionQueue.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

using namespace Platform;
using namespace Platform::Sync;

namespace {

TEST(CompletionQueue, PacketsComeOutInOrderWithWhatWasPosted)
{
    Testing::VirtualClock clock;
    CompletionQueue q(clock);
    int a = 0, b = 0;
    ASSERT_EQ(q.Post(1, 1, nullptr), S_OK);
    ASSERT_EQ(q.Post(7, 0, &a), S_OK);
    ASSERT_EQ(q.Post(2, 42, &b), S_OK);
    EXPECT_EQ(q.Pending(), 3u);
    const CompletionPacket expected[] = {{1, 1, nullptr}, {7, 0, &a}, {2, 42, &b}};
    for (const CompletionPacket& e : expected) {
        CompletionPacket p;
        ASSERT_EQ(q.Get(p, 0), CompletionQueue::GetResult::Packet);
        EXPECT_EQ(p.key, e.key);
        EXPECT_EQ(p.bytes, e.bytes);
        EXPECT_EQ(p.overlapped, e.overlapped);
    }
    CompletionPacket p;
    EXPECT_EQ(q.Get(p, 0), CompletionQueue::GetResult::Timeout);
}

TEST(CompletionQueue, TimedGetEndsWhenTheClockPassesItsDeadline)
{
    Testing::VirtualClock clock;
    CompletionQueue q(clock);
    Event done;
    ASSERT_EQ(Event::Create(true, false, "", done), S_OK);
    CompletionQueue::GetResult result = CompletionQueue::GetResult::Packet;
    std::thread getter([&] {
        CompletionPacket p;
        result = q.Get(p, 10000);
        done.Set();
    });
    EXPECT_TRUE(clock.waitForSleepers(1));
    // Short of the deadline the getter wakes, looks at the clock and sleeps again.
    const std::uint64_t sleeps = clock.sleepsBegun();
    clock.advance(std::chrono::milliseconds(9999));
    EXPECT_TRUE(clock.waitForSleepsBegun(sleeps + 1)) << "the getter went back to sleep";
    EXPECT_EQ(Wait(done, 0), WAIT_TIMEOUT) << "not before its time";
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(Wait(done, 10000), WAIT_OBJECT_0);
    q.Quit(); // ends the getter whatever happened
    getter.join();
    EXPECT_EQ(result, CompletionQueue::GetResult::Timeout);
}

TEST(CompletionQueue, ManyGettersEachTakeDistinctPackets)
{
    CompletionQueue q;
    constexpr int kThreads = 8, kPerThread = 200;
    std::vector<std::vector<std::uintptr_t>> got(kThreads);
    std::vector<std::thread> getters;
    for (int t = 0; t < kThreads; ++t)
        getters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                CompletionPacket p;
                if (q.Get(p, 10000) != CompletionQueue::GetResult::Packet)
                    return;
                got[t].push_back(p.key);
            }
        });
    for (int i = 0; i < kThreads * kPerThread; ++i)
        ASSERT_EQ(q.Post(static_cast<std::uintptr_t>(i), 1, nullptr), S_OK);
    for (auto& t : getters)
        t.join();
    std::set<std::uintptr_t> all;
    for (auto& keys : got)
        all.insert(keys.begin(), keys.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(CompletionQueue, AQueuedPacketGoesToTheWaiterWakeOneWakesAndToTheNextGetter)
{
    Testing::VirtualClock clock;
    CompletionQueue q(clock);
    Event done;
    ASSERT_EQ(Event::Create(true, false, "", done), S_OK);
    CompletionPacket got;
    CompletionQueue::GetResult result = CompletionQueue::GetResult::Timeout;
    std::thread getter([&] {
        result = q.Get(got, INFINITE);
        done.Set();
    });
    EXPECT_TRUE(clock.waitForSleepers(1));
    ASSERT_EQ(q.Queue(5, 3, nullptr), S_OK);
    EXPECT_EQ(q.Pending(), 1u);
    q.WakeOne();
    EXPECT_EQ(Wait(done, 10000), WAIT_OBJECT_0);
    q.Quit(); // ends the getter whatever happened
    getter.join();
    EXPECT_EQ(result, CompletionQueue::GetResult::Packet);
    EXPECT_EQ(got.key, 5u);
    EXPECT_EQ(got.bytes, 3u);

    CompletionQueue later(clock);
    ASSERT_EQ(later.Queue(6, 0, nullptr), S_OK);
    CompletionPacket p;
    ASSERT_EQ(later.Get(p, 0), CompletionQueue::GetResult::Packet) << "found without a wake-up";
    EXPECT_EQ(p.key, 6u);
    later.Quit();
    EXPECT_EQ(later.Queue(7, 0, nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(later.Pending(), 0u);
}

// A watcher stands for one packet only: the poster of a second packet wakes a sleeper, so the
// second packet does not wait behind whatever the watcher does with the first. A watcher is
// released by Quit at once, not at the end of its spell.
TEST(CompletionQueue, AWatcherTakesOnePacketTheNextWakesASleeperAndQuitEndsTheWatch)
{
    Testing::VirtualClock clock;
    CompletionQueue q(clock);
    constexpr auto kLongSpell = std::chrono::seconds(60);
    Event release;
    ASSERT_EQ(Event::Create(true, false, "", release), S_OK);
    std::atomic<int> taken{0};
    std::thread sleeper([&] {
        CompletionPacket p;
        if (q.Get(p, INFINITE) == CompletionQueue::GetResult::Packet)
            ++taken;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    std::thread watcher([&] {
        CompletionPacket p;
        if (q.Get(p, INFINITE, kLongSpell) == CompletionQueue::GetResult::Packet)
            ++taken;
        // Busy with its packet until the end of the case.
        Wait(release, INFINITE);
    });
    ASSERT_TRUE(Testing::Eventually([&] { return q.Watchers() == 1; }));
    // Two packets and one watcher, which keeps the first: the second is the sleeper's.
    ASSERT_EQ(q.Post(1, 0, nullptr), S_OK);
    ASSERT_EQ(q.Post(2, 0, nullptr), S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return taken.load() == 2; })) << taken.load() << " of 2 packets taken";
    release.Set();
    watcher.join();
    q.Quit(); // ends the sleeper whatever happened
    sleeper.join();
    EXPECT_EQ(q.Watchers(), 0);

    CompletionQueue quitting(clock);
    CompletionQueue::GetResult result = CompletionQueue::GetResult::Packet;
    std::thread watching([&] {
        CompletionPacket p;
        result = quitting.Get(p, INFINITE, kLongSpell);
    });
    ASSERT_TRUE(Testing::Eventually([&] { return quitting.Watchers() == 1; }));
    const auto quitAt = std::chrono::steady_clock::now();
    quitting.Quit();
    watching.join();
    EXPECT_EQ(result, CompletionQueue::GetResult::Quit);
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, kLongSpell / 2) << "the watch ended with its spell";
}

// A wake-up goes to a sleeper only for a packet that no woken getter is coming back for: a
// second wake-up for one packet, or one for a packet already taken, would find nothing, and
// the sleeper would go back to sleep. Every getter here takes one packet and ends, so each
// sleep begun beyond the first two was such a wasted wake-up.
TEST(CompletionQueue, NoSleeperIsWokenForAPacketAWokenGetterTakes)
{
    Testing::VirtualClock clock;
    CompletionQueue q(clock);
    std::atomic<int> taken{0};
    std::vector<std::thread> getters;
    for (int i = 0; i < 2; ++i)
        getters.emplace_back([&] {
            CompletionPacket p;
            if (q.Get(p, INFINITE) == CompletionQueue::GetResult::Packet)
                ++taken;
        });
    ASSERT_TRUE(clock.waitForSleepers(2));
    const std::uint64_t sleeps = clock.sleepsBegun();
    q.WakeOne(); // nothing queued
    ASSERT_EQ(q.Queue(1, 0, nullptr), S_OK);
    q.WakeOne();
    q.WakeOne(); // the same packet again
    ASSERT_TRUE(Testing::Eventually([&] { return taken.load() == 1; }));
    ASSERT_EQ(q.Post(2, 0, nullptr), S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return taken.load() == 2; }));
    for (auto& t : getters)
        t.join();
    EXPECT_EQ(clock.sleepsBegun(), sleeps) << "a sleeper was woken for nothing and slept again";
    EXPECT_EQ(q.Pending(), 0u);
}

TEST(CompletionQueue, QuitReleasesWaitersAndRefusesPosts)
{
    CompletionQueue q;
    std::vector<std::thread> getters;
    std::atomic<int> quit{0};
    for (int i = 0; i < 3; ++i)
        getters.emplace_back([&] {
            CompletionPacket p;
            if (q.Get(p, INFINITE) == CompletionQueue::GetResult::Quit)
                ++quit;
        });
    q.Quit();
    for (auto& t : getters)
        t.join();
    EXPECT_EQ(quit.load(), 3);
    EXPECT_EQ(q.Post(1, 1, nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    CompletionPacket p;
    EXPECT_EQ(q.Get(p, 0), CompletionQueue::GetResult::Quit);
}

} // namespace
