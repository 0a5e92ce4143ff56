#include <gtest/gtest.h>

#include "Components/MediaServer/Heapling/Heapling.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAPLING_TEST_ASAN 1
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace {

std::uint64_t HeaderOf(void* p)
{
    std::uint64_t word;
    std::memcpy(&word, static_cast<char*>(p) - 16, sizeof word);
    return word;
}

lf_stats Stats() { return *lf_stat(); }

// Requests of 1,985 to 2,000 bytes (class 124) are left to the test of a class's first
// superblock, which needs the class untouched in the process.
constexpr std::size_t kFreshFirst = 1985, kFreshLast = 2000;
std::size_t AvoidFreshClass(std::size_t size) { return size >= kFreshFirst && size <= kFreshLast ? size + 16 : size; }

bool Mapped(const void* p)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(page - 1));
    unsigned char resident;
    return ::mincore(start, 1, &resident) == 0 || errno != ENOMEM;
}

TEST(HeaplingTest, ZeroBytesGiveNullAndNullIsIgnored)
{
    EXPECT_EQ(lf_malloc(0), nullptr);
    lf_free(nullptr);
}

// Which class a request takes, seen through the counters it moves; a large block's header
// holds its total plus 1.
TEST(HeaplingTest, RequestsTakeTheirClassOrALargeRegion)
{
    struct Case {
        std::size_t size;
        int cls;             // -1: large
        std::uint64_t bytes; // block size, or the large region's total
    };
    const Case cases[] = {
        {1, 0, 32}, {16, 0, 32}, {17, 1, 48}, {100, 6, 128}, {2047, 127, 2064}, {2048, 127, 2064},
        {2049, -1, 2080}, {100000, -1, 100016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const lf_stats before = Stats();
        void* p = lf_malloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        const lf_stats during = Stats();
        if (c.cls < 0) {
            EXPECT_EQ(HeaderOf(p), c.bytes + 1);
            EXPECT_EQ(during.large_allocs - before.large_allocs, 1u);
            EXPECT_EQ(during.large_bytes - before.large_bytes, c.bytes);
        } else {
            EXPECT_EQ(HeaderOf(p) & 1, 0u);
            EXPECT_EQ(during.class_in_use[c.cls] - before.class_in_use[c.cls], 1u);
            EXPECT_EQ(during.small_bytes - before.small_bytes, c.bytes);
            EXPECT_EQ(during.small_allocs - before.small_allocs, 1u);
        }
        std::memset(p, 0x5A, c.size);
        lf_free(p);
        const lf_stats after = Stats();
        EXPECT_EQ(after.small_bytes, before.small_bytes);
        EXPECT_EQ(after.large_bytes, before.large_bytes);
        if (c.cls >= 0) {
            EXPECT_EQ(after.class_in_use[c.cls], before.class_in_use[c.cls]);
            EXPECT_EQ(after.small_frees - before.small_frees, 1u);
        } else {
            EXPECT_EQ(after.large_frees - before.large_frees, 1u);
        }
    }
}

TEST(HeaplingTest, EveryBlockIsSixteenByteAligned)
{
    std::vector<void*> held;
    for (std::size_t size = 1; size <= 4200; size += 7) {
        void* p = lf_malloc(AvoidFreshClass(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
        held.push_back(p);
    }
    for (void* p : held)
        lf_free(p);
}

// A fresh class (1,990 bytes: blocks of 2,016, 128 to a superblock, used by nothing else
// here): the first allocation builds a superblock and leaves 31 credits. Each of the next 30
// takes one credit (one exchange of the Active word, one of the anchor); the 31st takes the
// last and so also moves further free blocks into Active (a third exchange).
TEST(HeaplingTest, FirstAllocationLeavesThirtyOneCreditsAndAnEmptySuperblockIsUnmapped)
{
    constexpr std::size_t size = 1990;
    constexpr std::uint64_t blockSize = 2016;
    std::vector<char*> blocks;
    blocks.push_back(static_cast<char*>(lf_malloc(size)));
    for (int i = 1; i <= 31; ++i) {
        const std::uint64_t before = Stats().cas_ok;
        blocks.push_back(static_cast<char*>(lf_malloc(size)));
        const std::uint64_t exchanges = Stats().cas_ok - before;
        EXPECT_EQ(exchanges, i < 31 ? 2u : 3u) << "allocation " << i + 1;
    }
    while (blocks.size() < 128)
        blocks.push_back(static_cast<char*>(lf_malloc(size)));
    // All 128 are the blocks of one superblock, in order.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(std::uint64_t(blocks[i] - blocks[0]), i * blockSize) << i;

    // A freed block reads 0xDE but for its first word (the free list's link).
    char* freed = blocks[5];
    lf_free(freed);
    char* start = freed - 16;
#ifdef HEAPLING_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(freed));
    ASAN_UNPOISON_MEMORY_REGION(start, blockSize);
#endif
    for (std::uint64_t i = 8; i < blockSize; ++i)
        ASSERT_EQ(static_cast<unsigned char>(start[i]), 0xDE) << i;
#ifdef HEAPLING_TEST_ASAN
    ASAN_POISON_MEMORY_REGION(start + 8, blockSize - 8);
#endif

    EXPECT_TRUE(Mapped(blocks[0]));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (i != 5)
            lf_free(blocks[i]);
    EXPECT_FALSE(Mapped(blocks[0]));
    EXPECT_FALSE(Mapped(blocks[127]));
    // The class goes on working with a new superblock.
    void* again = lf_malloc(size);
    ASSERT_NE(again, nullptr);
    lf_free(again);
}

// Eight threads allocate, fill, pass on and free blocks of every size class and some large
// ones; a block another thread frees comes from someone else. The checker proves no block is
// handed out twice while in use and no block's contents change while it is held.
TEST(HeaplingTest, EightThreadsAllocatingAndFreingAcrossThreadsKeepBlocksApart)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::mutex liveLock;
    std::unordered_set<void*> live;
    std::mutex exchangeLock;
    std::vector<std::pair<void*, std::size_t>> exchange[kThreads];
    std::atomic<int> faults{0};

    auto fill = [](void* p, std::size_t size) {
        const auto seed = static_cast<unsigned char>(reinterpret_cast<std::uintptr_t>(p) >> 4);
        auto* bytes = static_cast<unsigned char*>(p);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(seed + i);
    };
    auto intact = [](void* p, std::size_t size) {
        const auto seed = static_cast<unsigned char>(reinterpret_cast<std::uintptr_t>(p) >> 4);
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < size; ++i)
            if (bytes[i] != static_cast<unsigned char>(seed + i))
                return false;
        return true;
    };
    auto release = [&](void* p, std::size_t size) {
        if (!intact(p, size))
            ++faults;
        {
            std::lock_guard<std::mutex> g(liveLock);
            if (live.erase(p) != 1)
                ++faults;
        }
        lf_free(p);
    };

    const lf_stats before = Stats();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t + 1);
            std::vector<std::pair<void*, std::size_t>> mine;
            for (int r = 0; r < kRounds; ++r) {
                const std::size_t size =
                    random() % 64 == 0 ? 2049 + random() % 6000 : AvoidFreshClass(1 + random() % 2032);
                void* p = lf_malloc(size);
                if (p == nullptr) {
                    ++faults;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(liveLock);
                    if (!live.insert(p).second)
                        ++faults;
                }
                fill(p, size);
                if (random() % 2 == 0) {
                    std::lock_guard<std::mutex> g(exchangeLock);
                    exchange[(t + 1 + random() % (kThreads - 1)) % kThreads].emplace_back(p, size);
                } else {
                    mine.emplace_back(p, size);
                }
                if (mine.size() > 64 || random() % 4 == 0) {
                    std::vector<std::pair<void*, std::size_t>> given;
                    {
                        std::lock_guard<std::mutex> g(exchangeLock);
                        given.swap(exchange[t]);
                    }
                    for (auto& [q, n] : given)
                        release(q, n);
                    while (mine.size() > 16) {
                        release(mine.back().first, mine.back().second);
                        mine.pop_back();
                    }
                }
            }
            for (auto& [q, n] : mine)
                release(q, n);
        });
    }
    for (auto& th : threads)
        th.join();
    for (auto& list : exchange)
        for (auto& [q, n] : list)
            release(q, n);

    EXPECT_EQ(faults.load(), 0);
    EXPECT_TRUE(live.empty());
    const lf_stats after = Stats();
    EXPECT_EQ(after.small_bytes, before.small_bytes);
    EXPECT_EQ(after.large_bytes, before.large_bytes);
    EXPECT_EQ(after.small_allocs - before.small_allocs, after.small_frees - before.small_frees);
    for (int c = 0; c < lf_class_count; ++c)
        EXPECT_EQ(after.class_in_use[c], before.class_in_use[c]) << c;
}

} // namespace
