// Work items: run once, where they were sent, destroyed afterwards, their errors dropped.
#include "Components/Ostrel/OstrelStore/WorkItems.h"

#include "Components/Common/Module/ComErrors.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace KELvo::Ostrel::Tests {
namespace {

struct Trace {
    std::atomic<int> runs{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> onCaller{false};
};

class CItem final : public CWorkItem {
public:
    CItem(Trace& trace, bool fail) : trace_(trace), fail_(fail), caller_(std::this_thread::get_id()) {}
    ~CItem() override { trace_.destroyed = true; }
    void Run() override
    {
        trace_.onCaller = std::this_thread::get_id() == caller_;
        ++trace_.runs;
        if (fail_) ThrowComError(Platform::E_FAIL);
    }

private:
    Trace& trace_;
    bool fail_;
    std::thread::id caller_;
};

TEST(WorkItemsTest, ItemsRunOnceWhereTheyWereSentAndAreDestroyedEvenWhenTheyFail)
{
    for (bool fail : {false, true}) {
        Trace here;
        RunAndDestroy(std::make_unique<CItem>(here, fail));
        EXPECT_EQ(here.runs, 1) << fail;
        EXPECT_TRUE(here.onCaller) << fail;
        EXPECT_TRUE(here.destroyed) << fail;

        Trace pool;
        QueueWorkItem(std::make_unique<CItem>(pool, fail));
        ASSERT_TRUE(Testing::Eventually([&] { return pool.destroyed.load(); })) << fail;
        EXPECT_EQ(pool.runs, 1) << fail;
        EXPECT_FALSE(pool.onCaller) << fail;
    }
}

} // namespace
} // namespace KELvo::Ostrel::Tests
