// The pending changes of an action's pages: queued while a sheet is open and run in the
// order posted when the console's event comes, at once without a sheet, and sound when the
// sheet's thread posts while the console's thread drains.
#include "Components/ScenarioEditor/Model/PendingOperations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace KELvo::ScenarioEditor {
namespace {

TEST(PendingOperations, ChangesWaitForTheConsoleAndRunInTheOrderPosted)
{
    PendingOperations pending;
    std::vector<int> ran;
    int notified = 0;
    // Having a notifier is what makes Post queue a change; the next test leaves it out and the
    // change runs inside Post.
    pending.SetNotifier([&] { ++notified; });
    for (int i = 1; i <= 3; ++i) pending.Post([&ran, i] { ran.push_back(i); });
    EXPECT_TRUE(ran.empty()) << "nothing runs on the sheet's thread";
    // One notification for each post, not one for the batch.
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(pending.RunAll(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pending.RunAll(), 0u) << "an event with nothing pending";
}

TEST(PendingOperations, WithoutASheetAChangeTakesEffectBeforePostReturns)
{
    PendingOperations pending;
    bool ran = false;
    pending.Post([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(pending.RunAll(), 0u);
}

TEST(PendingOperations, ChangesNeverRunAreDroppedWithTheList)
{
    // The use count reveals the queued change: its copy makes 2 while it waits and 1 once the list
    // is gone. The number still being 0 shows it was dropped, not run.
    auto counter = std::make_shared<int>(0);
    {
        PendingOperations pending;
        pending.SetNotifier([] {});
        pending.Post([counter] { ++*counter; });
        EXPECT_EQ(counter.use_count(), 2);
    }
    EXPECT_EQ(counter.use_count(), 1) << "the queued change was freed";
    EXPECT_EQ(*counter, 0);
}

TEST(PendingOperations, PostingThreadsAndTheDrainingThreadLoseNothing)
{
    constexpr int kThreads = 4, kEach = 2000;
    PendingOperations pending;
    pending.SetNotifier([] {});
    // Needs no lock: the queued changes run inside RunAll on this thread, so the posting threads
    // never touch it.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> posters{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) pending.Post([&seen, t, i] { seen[t].push_back(i); });
            --posters;
        });
    std::size_t total = 0;
    while (posters.load() > 0) total += pending.RunAll();
    for (auto& thread : threads) thread.join();
    // A change can be posted between the loop's last RunAll and the moment the count reaches 0.
    // After the joins nothing more can come, so this call collects the rest.
    total += pending.RunAll();
    EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kEach));
    // Order is checked within each thread only; changes of different threads may mix freely.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << t;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "each thread's changes in its order";
    }
}

} // namespace
} // namespace KELvo::ScenarioEditor
