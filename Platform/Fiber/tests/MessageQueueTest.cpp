// Message queues: posting order across threads, filters, time-outs on the virtual clock
// and deletion.
#include "FiberTestSupport.h"
#include "Platform/Fiber/MessageQueue.h"

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using namespace Platform::Fiber;

namespace {

struct Numbered : Message {
    Numbered(int s, int n) : sender(s), number(n) {}
    int sender;
    int number;
};

MessagePtr Make(int number, int sender = 0)
{
    return std::make_unique<Numbered>(sender, number);
}

int NumberOf(const MessagePtr& m)
{
    return m ? static_cast<const Numbered&>(*m).number : -1;
}

using FiberMessageQueueTest = FiberTesting::RuntimeFixture;

TEST_F(FiberMessageQueueTest, PostsFromSeveralThreadsComeOutInEachPostersOrder)
{
    constexpr int kThreads = 4, kEach = 300;
    MessageQueue queue;
    std::vector<std::vector<int>> received(kThreads + 1);
    Spawn([&] {
        for (int i = 0; i < kThreads * kEach + kEach; ++i) {
            MessagePtr m;
            ASSERT_EQ(queue.Get(m), S_OK);
            const auto& n = static_cast<const Numbered&>(*m);
            received[n.sender].push_back(n.number);
        }
    });
    // A fiber posts too, while the threads do.
    Spawn([&] {
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(queue.Post(Make(i, kThreads)), S_OK);
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_EQ(queue.Post(Make(i, t)), S_OK);
        });
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(ended.WaitFor(2));
    for (int s = 0; s <= kThreads; ++s) {
        ASSERT_EQ(received[s].size(), static_cast<size_t>(kEach)) << "sender " << s;
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(received[s][i], i) << "sender " << s;
    }
}

TEST_F(FiberMessageQueueTest, FilterTakesTheOldestAcceptedAndLeavesTheOthersInOrder)
{
    MessageQueue queue;
    for (int i : {1, 2, 3, 4, 3, 5})
        ASSERT_EQ(queue.Post(Make(i)), S_OK);
    std::vector<int> order;
    Spawn([&] {
        MessagePtr m;
        auto isThree = [](const Message& x) { return static_cast<const Numbered&>(x).number == 3; };
        auto isNine = [](const Message& x) { return static_cast<const Numbered&>(x).number == 9; };
        EXPECT_EQ(queue.GetEx(isNine, 0, m), kNoMessage);
        EXPECT_EQ(queue.GetEx(isThree, 0, m), S_OK);
        order.push_back(NumberOf(m));
        while (queue.GetNoWait(m) == S_OK)
            order.push_back(NumberOf(m));
    });
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 4, 3, 5}));
}

// A get with a time-out: what happens while it waits, and what it gives.
struct TimedGet {
    const char* name;
    DWORD timeoutMs;
    int postAfterMs;     // -1: nothing posted
    bool postAccepted;   // the filter takes the posted message
    int lastAdvanceMs;   // the clock's last move, after which the get must have ended
    HRESULT expected;
};

void PrintTo(const TimedGet& c, std::ostream* os) { *os << c.name; }

class FiberTimedGetTest : public FiberTesting::RuntimeFixture, public ::testing::WithParamInterface<TimedGet> {};

TEST_P(FiberTimedGetTest, EndsOnTheVirtualClock)
{
    const TimedGet c = GetParam();
    MessageQueue queue;
    std::atomic<HRESULT> result{E_FAIL};
    std::atomic<int> got{-1};
    Spawn([&] {
        MessagePtr m;
        auto onlyOdd = [](const Message& x) { return static_cast<const Numbered&>(x).number % 2 == 1; };
        result = queue.GetEx(onlyOdd, c.timeoutMs, m);
        got = NumberOf(m);
    });
    if (c.postAfterMs >= 0) {
        Advance(c.postAfterMs);
        ASSERT_EQ(ended.Value(), 0);
        ASSERT_EQ(queue.Post(Make(c.postAccepted ? 7 : 8)), S_OK);
        ASSERT_TRUE(WaitIdle());
    }
    if (c.lastAdvanceMs > 1) {
        Advance(c.lastAdvanceMs - 1);
        ASSERT_EQ(ended.Value(), c.postAccepted ? 1 : 0) << "ended before its time-out";
    }
    if (c.lastAdvanceMs > 0)
        Advance(1);
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(got, c.expected == S_OK ? 7 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FiberTimedGetTest,
    ::testing::Values(TimedGet{"ZeroOnlyLooks", 0, -1, false, 0, kNoMessage},
                      TimedGet{"TimesOutAtItsMilliseconds", 100, -1, false, 100, kNoMessage},
                      TimedGet{"RejectedPostKeepsWaiting", 100, 40, false, 60, kNoMessage},
                      TimedGet{"AcceptedPostEndsIt", 100, 40, true, 0, S_OK},
                      TimedGet{"InfiniteOutlastsAnHour", Sync::INFINITE, 3600000, true, 0, S_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// How a get meets the deletion of its queue.
enum class AfterDelete { PendingGet, PendingFilteredGet, LaterGet, LaterNoWait, LaterPost, SecondDelete };

class FiberQueueDeleteTest : public FiberTesting::RuntimeFixture, public ::testing::WithParamInterface<AfterDelete> {};

TEST_P(FiberQueueDeleteTest, FailsGetsPendingAndLater)
{
    const AfterDelete c = GetParam();
    MessageQueue queue;
    std::atomic<HRESULT> result{S_OK};
    const bool pending = c == AfterDelete::PendingGet || c == AfterDelete::PendingFilteredGet;
    if (!pending) {
        ASSERT_EQ(queue.Post(Make(1)), S_OK); // deletion drops queued messages too
    }
    Testing::Gate deleted;
    Spawn([&] {
        if (!pending)
            deleted.Wait();
        MessagePtr m;
        switch (c) {
        case AfterDelete::PendingGet:
        case AfterDelete::LaterGet:
            result = queue.Get(m);
            break;
        case AfterDelete::PendingFilteredGet:
            result = queue.GetEx([](const Message&) { return true; }, 5000, m);
            break;
        case AfterDelete::LaterNoWait:
            result = queue.GetNoWait(m);
            break;
        case AfterDelete::LaterPost:
            result = queue.Post(Make(2));
            break;
        case AfterDelete::SecondDelete:
            result = queue.Delete();
            break;
        }
    });
    if (pending) {
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(ended.Value(), 0);
    }
    ASSERT_EQ(queue.Delete(), S_OK);
    deleted.Open();
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(result, E_HANDLE);
}

const char* const kAfterDeleteNames[] = {"PendingGet", "PendingFilteredGet", "LaterGet", "LaterNoWait", "LaterPost", "SecondDelete"};

void PrintTo(AfterDelete c, std::ostream* os) { *os << kAfterDeleteNames[static_cast<int>(c)]; }

std::string AfterDeleteName(const ::testing::TestParamInfo<AfterDelete>& info)
{
    return kAfterDeleteNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Cases, FiberQueueDeleteTest,
                         ::testing::Values(AfterDelete::PendingGet, AfterDelete::PendingFilteredGet,
                                           AfterDelete::LaterGet, AfterDelete::LaterNoWait, AfterDelete::LaterPost,
                                           AfterDelete::SecondDelete),
                         AfterDeleteName);

TEST_F(FiberMessageQueueTest, GetsAreForFibers)
{
    MessageQueue queue;
    ASSERT_EQ(queue.Post(Make(1)), S_OK);
    MessagePtr m;
    EXPECT_EQ(queue.Get(m), E_UNEXPECTED);
    EXPECT_EQ(queue.GetNoWait(m), E_UNEXPECTED);
    EXPECT_EQ(queue.Post(nullptr), E_POINTER);
}

} // namespace
