#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Item {
    std::uint32_t producer;
    std::uint32_t sequence;
};

// Four producers and four consumers: every item comes out once, and each consumer sees each
// producer's items in the order they went in.
TEST(LockFreeQueueTest, SeveralProducersAndConsumersKeepEveryItemAndEachProducersOrder)
{
    constexpr std::uint32_t kProducers = 4, kConsumers = 4, kItems = 50000;
    CLockFreeQueue<Item> queue;
    std::atomic<std::uint32_t> taken{0};
    std::atomic<int> faults{0};
    std::vector<std::vector<std::uint8_t>> seen(kProducers, std::vector<std::uint8_t>(kItems, 0));
    std::vector<std::thread> threads;
    for (std::uint32_t c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            std::vector<std::int64_t> last(kProducers, -1);
            while (taken.load() < kProducers * kItems) {
                Item item;
                if (!queue.dequeue(item))
                    continue;
                ++taken;
                if (item.producer >= kProducers || item.sequence >= kItems || std::int64_t(item.sequence) <= last[item.producer]) {
                    ++faults;
                    continue;
                }
                last[item.producer] = item.sequence;
                // Each slot is written by the one consumer that took the item.
                if (seen[item.producer][item.sequence]++ != 0)
                    ++faults;
            }
        });
    }
    for (std::uint32_t p = 0; p < kProducers; ++p)
        threads.emplace_back([&queue, p] {
            for (std::uint32_t i = 0; i < kItems; ++i)
                while (!queue.enqueue(Item{p, i})) {
                }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(faults.load(), 0);
    for (const auto& producer : seen)
        for (std::uint8_t count : producer)
            ASSERT_EQ(count, 1);
    Item left;
    EXPECT_FALSE(queue.dequeue(left));
}

struct Counted : RefCnt {
    explicit Counted(std::atomic<int>& destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++destroyed; }
    std::atomic<int>& destroyed;
};

TEST(LockFreeQueueTest, QueuedReferencesAreHeldAndReleasedWithTheQueue)
{
    std::atomic<int> destroyed{0};
    CRefPtr<Counted> a(new Counted(destroyed)), b(new Counted(destroyed));
    {
        CLockFreeQueue<CRefPtr<Counted>> queue;
        ASSERT_TRUE(queue.enqueue(a));
        ASSERT_TRUE(queue.enqueue(b));
        ASSERT_TRUE(queue.enqueue(a));
        EXPECT_EQ(a->refCount(), 3);
        // Dequeue hands the queue's reference over and releases what the target held.
        CRefPtr<Counted> out(b);
        ASSERT_TRUE(queue.dequeue(out));
        EXPECT_EQ(out.get(), a.get());
        EXPECT_EQ(a->refCount(), 3);
        EXPECT_EQ(b->refCount(), 2);
        a.reset();
        b.reset();
        out.reset();
        EXPECT_EQ(destroyed.load(), 0);
    }
    // The queue held the last references.
    EXPECT_EQ(destroyed.load(), 2);
}

} // namespace
