// The module's numbered timers on a virtual clock: work runs once when due (in place on
// the timer thread, or on the thread pool), a killed timer's work is deleted unrun, and the
// TimerCreationFlags setting is written with its default.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using namespace KELvo;

// What the works did; shared with them, since a work the pool ran is deleted there after its
// run has been counted, which may be after the case has ended.
struct WorkCounts {
    Testing::Counter runs;
    std::atomic<int> deleted{0};
};

class CCountingWork final : public CTask {
public:
    explicit CCountingWork(std::shared_ptr<WorkCounts> counts) : counts_(std::move(counts)) {}
    ~CCountingWork() override { ++counts_->deleted; }
    void Run() override { counts_->runs.Add(); }

private:
    std::shared_ptr<WorkCounts> counts_;
};

class ModuleTimersTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        SetModuleClock(&clock_);
    }
    void TearDown() override
    {
        SetModuleClock(nullptr);
        Testing::TempStateRootTest::TearDown();
    }
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    }
    std::unique_ptr<CTask> Work() { return std::make_unique<CCountingWork>(counts_); }

    Testing::VirtualClock clock_;
    std::shared_ptr<WorkCounts> counts_ = std::make_shared<WorkCounts>();
    Testing::Counter& runs_ = counts_->runs;
    std::atomic<int>& deleted_ = counts_->deleted;
};

TEST_F(ModuleTimersTest, WorkRunsOnceWhenDue)
{
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "on the pool");
        const int before = runs_.Value();
        const std::uint32_t number = SetModuleTimer(500, Work(), inPlace);
        EXPECT_NE(number, 0u);
        Advance(499);
        EXPECT_EQ(runs_.Value(), before);
        Advance(1);
        EXPECT_TRUE(runs_.WaitFor(before + 1));
        KillModuleTimer(number); // already gone: nothing happens
        Advance(1000);
        EXPECT_EQ(runs_.Value(), before + 1);
    }
}

TEST_F(ModuleTimersTest, KilledTimersNeverRunAndNumbersDiffer)
{
    const std::uint32_t a = SetModuleTimer(100, Work(), true);
    const std::uint32_t b = SetModuleTimer(100, Work(), true);
    EXPECT_NE(a, b);
    KillModuleTimer(a);
    KillModuleTimer(0);
    EXPECT_EQ(deleted_, 1);
    Advance(200);
    EXPECT_EQ(runs_.Value(), 1);
}

TEST_F(ModuleTimersTest, TimerCreationFlagsIsWrittenWithItsDefault)
{
    SetModuleTimer(100, Work(), true);
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Open(SuiteKeyPath("TimerQueue"), key),
              Platform::Registry::ERROR_SUCCESS);
    std::uint32_t flags = 0;
    ASSERT_EQ(key.QueryDword("TimerCreationFlags", flags), Platform::Registry::ERROR_SUCCESS);
    EXPECT_EQ(flags, 0x20u);
    Advance(100);
}

} // namespace

// An object may outlive the clock its timer was set on (a test hands in a new one): killing
// that timer later lets its work go and leaves alone the timer the new queue gave the same
// number within it.
TEST_F(ModuleTimersTest, ATimerOfAReplacedQueueIsKilledWithoutTouchingTheNewQueue)
{
    const std::uint32_t old = SetModuleTimer(100, Work(), true);
    Testing::VirtualClock next;
    SetModuleClock(&next);
    const std::uint32_t fresh = SetModuleTimer(100, Work(), true);
    KillModuleTimer(old);
    EXPECT_EQ(deleted_, 1);
    next.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    EXPECT_TRUE(runs_.WaitFor(1));
    KillModuleTimer(fresh); // already gone: nothing happens
    SetModuleClock(&clock_);
}
