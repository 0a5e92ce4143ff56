// The shared one-second timer: holders, the tick and idle lists with their done marks, and
// the idle work withheld while the process is busy.
#include "Components/Mmc/ServerConsole/TickTimer.h"

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

// A load source whose figures the test sets between ticks. Update changes nothing, so a value
// stays in force until the test writes another.
class CFixedLoad : public ILoadSource {
public:
    Platform::HRESULT Update() override { return Platform::S_OK; }
    std::uint32_t KernelPercent() const override { return kernel; }
    std::uint32_t UserPercent() const override { return user; }
    std::uint32_t kernel = 0;
    std::uint32_t user = 0;
};

// Counts its calls and can set the inherited done mark from inside either one. That mark is how a
// client asks to leave the list being walked at that moment.
class CCountingClient : public CTimerClient {
public:
    void OnTick(std::uint32_t) override
    {
        ++ticks;
        if (doneOnTick) done = true;
    }
    void OnIdle(std::uint32_t) override
    {
        ++idles;
        if (doneOnIdle) done = true;
    }
    int ticks = 0;
    int idles = 0;
    bool doneOnTick = false;
    bool doneOnIdle = false;
};

class ServerConsoleTimerTest : public ::testing::Test {
protected:
    CFixedLoad load_;
    std::vector<bool> driver_;
    // Declared last because its initialiser uses the two members above. The callback stands in for
    // the system timer: true is recorded for a start and false for a stop.
    CTickTimer timer_{[this](bool run) { driver_.push_back(run); }, load_};
};

TEST_F(ServerConsoleTimerTest, TwoHoldersShareOneTimer)
{
    timer_.Acquire();
    timer_.Acquire();
    // The second Acquire adds no entry: only the first holder starts the timer, and only the last
    // Release stops it.
    EXPECT_EQ(driver_, std::vector<bool>{true});
    timer_.Release();
    EXPECT_EQ(driver_, std::vector<bool>{true});
    timer_.Release();
    EXPECT_EQ(driver_, (std::vector<bool>{true, false}));
    timer_.Release(); // one too many changes nothing
    EXPECT_EQ(driver_.size(), 2u);
    EXPECT_EQ(CTickTimer::kTickPeriod.count(), 1000);
}

TEST_F(ServerConsoleTimerTest, DoneMarksLeaveOnlyTheirList)
{
    CCountingClient tickOnce, idleOnce, both;
    tickOnce.doneOnTick = true;
    idleOnce.doneOnIdle = true;
    for (auto* c : {&tickOnce, &idleOnce, &both}) timer_.Register(c);
    // Three ticks, 0 to 2. A client marked done on its first tick keeps a count of 1 there, yet
    // gets all 3 idle calls, because the mark removes it from one list only.
    for (std::uint32_t t = 0; t < 3; ++t) timer_.Tick(t);
    EXPECT_EQ(tickOnce.ticks, 1);
    EXPECT_EQ(tickOnce.idles, 3);
    EXPECT_EQ(idleOnce.ticks, 3);
    EXPECT_EQ(idleOnce.idles, 1);
    EXPECT_EQ(both.ticks, 3);
    EXPECT_EQ(both.idles, 3);
    EXPECT_FALSE(timer_.InTickList(&tickOnce));
    EXPECT_TRUE(timer_.InIdleList(&tickOnce));
    timer_.Unregister(&both);
    timer_.Tick(4);
    EXPECT_EQ(both.ticks, 3);
}

TEST_F(ServerConsoleTimerTest, BusySecondWithholdsIdleWorkForLoadOverEight)
{
    CCountingClient client;
    timer_.Register(&client);
    // Kernel and user load are added, 10 + 30 = 40, and 40 / 8 = 5 seconds of back-off. Tick 0
    // withholds idle work, ticks 1 to 5 use up the wait although the load is already 0, and tick 6
    // is the first to run it. Ordinary ticks are not held back.
    load_.kernel = 10, load_.user = 30; // 40: back-off 5
    timer_.Tick(0);
    EXPECT_EQ(client.ticks, 1);
    EXPECT_EQ(client.idles, 0);
    load_.kernel = load_.user = 0;
    for (std::uint32_t t = 1; t <= 5; ++t) timer_.Tick(t);
    EXPECT_EQ(client.ticks, 6);
    EXPECT_EQ(client.idles, 0);
    timer_.Tick(6);
    EXPECT_EQ(client.idles, 1);
}

TEST_F(ServerConsoleTimerTest, LoadKeptAtTwentyNeverRunsIdleWork)
{
    CCountingClient client;
    timer_.Register(&client);
    // The load stays at 20 for all 30 seconds, so the wait is renewed before it can run out. Idle
    // work needs a quiet spell, not just a lower load.
    load_.user = 20;
    for (std::uint32_t t = 0; t < 30; ++t) timer_.Tick(t);
    EXPECT_EQ(client.ticks, 30);
    EXPECT_EQ(client.idles, 0);
}

TEST_F(ServerConsoleTimerTest, RegisteringTwiceLeavesOneEntry)
{
    CCountingClient client;
    timer_.Register(&client);
    timer_.Register(&client);
    timer_.Tick(0);
    EXPECT_EQ(client.ticks, 1);
    EXPECT_EQ(client.idles, 1);
    // One Unregister is enough after two registrations, and it clears both lists: registrations
    // are not counted.
    timer_.Unregister(&client);
    EXPECT_FALSE(timer_.InTickList(&client));
    EXPECT_FALSE(timer_.InIdleList(&client));
}

// A client that goes away while the list is walked (an item deleted by another's tick).
TEST_F(ServerConsoleTimerTest, UnregisteringDuringAWalkSkipsTheClient)
{
    CCountingClient second;
    // Registered first and so walked first, it removes the other client while the tick list is
    // being walked. The walk must cope with an entry vanishing ahead of it and must not call that
    // client, in the idle list either.
    struct CRemover : CTimerClient {
        CTickTimer* timer;
        CTimerClient* other;
        void OnTick(std::uint32_t) override { timer->Unregister(other); }
        void OnIdle(std::uint32_t) override {}
    } first;
    first.timer = &timer_;
    first.other = &second;
    timer_.Register(&first);
    timer_.Register(&second);
    timer_.Tick(0);
    EXPECT_EQ(second.ticks, 0);
    EXPECT_EQ(second.idles, 0);
    EXPECT_FALSE(timer_.InIdleList(&second));
}

} // namespace
} // namespace KELvo::ServerConsole
