// The heartbeat's rule with an injected clock: who is called on which tick.
#include "Components/Mmc/PromptVaultConsole/TimerLauncher.h"

#include <gtest/gtest.h>

#include <deque>

using namespace KELvo::PromptVaultConsole;

namespace {

// Samples handed out in turn; once they run out, the clock moves one second with no load.
struct ScriptedTimes final : ITimesSource {
    // The test keeps ownership of the script and can append samples after the hub has taken this
    // source over, so the deque has to outlive the hub.
    std::deque<std::optional<ProcessTimes>>* script;
    ProcessTimes last;
    explicit ScriptedTimes(std::deque<std::optional<ProcessTimes>>* s) : script(s) {}
    std::optional<ProcessTimes> Sample() override
    {
        // The clock moves by 10'000'000, one second in units of 100 ns, while the kernel and user
        // times stay put, so the load over that second is 0.
        if (script->empty()) {
            last.now += 10'000'000;
            return last;
        }
        auto next = script->front();
        script->pop_front();
        // An empty entry is returned as a failed sample but leaves the last good one in place,
        // from which the automatic samples then carry on.
        if (next) last = *next;
        return next;
    }
};

struct CountingDriver final : ITimerDriver {
    int* starts;
    int* stops;
    CountingDriver(int* a, int* b) : starts(a), stops(b) {}
    void Start(std::function<void()>) override { ++*starts; }
    void Stop() override { ++*stops; }
};

// The hub is declared last and so destroyed first, while the script and counters its helpers point
// to still exist. The single zero sample is the baseline from which the first tick's load is
// measured.
struct Fixture {
    std::deque<std::optional<ProcessTimes>> script;
    int starts = 0;
    int stops = 0;
    TimerHub hub;
    Fixture()
        : script{ProcessTimes{0, 0, 0}}, hub(std::make_unique<ScriptedTimes>(&script),
                                             std::make_unique<CountingDriver>(&starts, &stops))
    {
    }
};

// Overrides both calls, so it stays in both lists and counts each call it gets.
struct Counter : TimerSubscriber {
    int ticks = 0;
    int idles = 0;
    explicit Counter(TimerLauncher* l) : TimerSubscriber(l) {}
    void OnTick(std::uint32_t) override { ++ticks; }
    void OnIdle(std::uint32_t) override { ++idles; }
};

struct TickOnly : TimerSubscriber {
    int ticks = 0;
    explicit TickOnly(TimerLauncher* l) : TimerSubscriber(l) {}
    void OnTick(std::uint32_t) override { ++ticks; }
};

} // namespace

TEST(TimerLauncherTest, TheTimerRunsFromTheFirstLauncherToTheLast)
{
    Fixture f;
    auto first = std::make_unique<TimerLauncher>(f.hub);
    auto second = std::make_unique<TimerLauncher>(f.hub);
    EXPECT_EQ(f.starts, 1);
    first.reset();
    EXPECT_TRUE(f.hub.Running());
    EXPECT_EQ(f.stops, 0);
    second.reset();
    EXPECT_FALSE(f.hub.Running());
    EXPECT_EQ(f.stops, 1);
    // A hub whose last launcher has gone can be used again: the next launcher starts the driver a
    // second time.
    TimerLauncher again(f.hub);
    EXPECT_EQ(f.starts, 2);
}

TEST(TimerLauncherTest, ASubscriberOverridingOnlyOnTickLeavesTheIdleListAtTheFirstIdleTick)
{
    Fixture f;
    TimerLauncher launcher(f.hub);
    TickOnly s(&launcher);
    // A new subscriber enters both lists, whichever calls it overrides.
    EXPECT_TRUE(f.hub.InTickList(&s));
    EXPECT_TRUE(f.hub.InIdleList(&s));
    f.hub.Tick(1);
    EXPECT_FALSE(f.hub.InIdleList(&s));
    EXPECT_TRUE(f.hub.InTickList(&s));
    // The script holds nothing beyond the baseline, so these ticks are free of load. With the tick
    // above they make 1 + 4 = 5.
    for (int i = 0; i < 4; ++i) f.hub.Tick(2 + i);
    EXPECT_EQ(s.ticks, 5);

    TimerSubscriber plain(&launcher);
    f.hub.Tick(10);
    EXPECT_FALSE(f.hub.InTickList(&plain));
    EXPECT_FALSE(f.hub.InIdleList(&plain));
}

TEST(TimerLauncherTest, ABusySecondHoldsTheIdleCallsBackForLoadOverEightTicks)
{
    // The hold is the summed load divided by 8 in whole numbers: 25 + 15 = 40 gives 5 and 20 gives
    // 2. A load of 19 holds nothing back, since holding starts at 20.
    struct Case {
        int user;
        int kernel;
        int heldTicks;
    } cases[] = {{40, 0, 5}, {25, 15, 5}, {19, 0, 0}, {20, 0, 2}, {160, 0, 20}};
    for (const Case& c : cases) {
        // Every sample one second after the last, with the given load on the first.
        std::deque<std::optional<ProcessTimes>> script{ProcessTimes{0, 0, 0}};
        std::int64_t now = 0, user = 0, kernel = 0;
        TimerHub hub(std::make_unique<ScriptedTimes>(&script), nullptr);
        TimerLauncher l2(hub);
        Counter s2(&l2);
        now += 10'000'000;
        // One percent of a second is 100'000 units, so a load of 40 adds 4'000'000 to the
        // 10'000'000 that passed.
        user += c.user * 100'000;
        kernel += c.kernel * 100'000;
        script.push_back(ProcessTimes{now, kernel, user});
        for (int i = 0; i < 40; ++i) {
            now += 10'000'000;
            script.push_back(ProcessTimes{now, kernel, user});
        }
        hub.Tick(0);
        EXPECT_EQ(hub.UserLoad(), c.user);
        EXPECT_EQ(hub.KernelLoad(), c.kernel);
        const int busy = c.heldTicks > 0 || c.user + c.kernel >= 20 ? 1 : 0;
        EXPECT_EQ(s2.idles, 1 - busy) << c.user;
        for (int i = 0; i < c.heldTicks; ++i) hub.Tick(1 + i);
        // With load 40, tick 0 and the five held ticks bring no idle call, and tick 100 brings the
        // first. With load 19 the idle calls run from tick 0 on.
        EXPECT_EQ(s2.idles, busy ? 0 : c.heldTicks + 1) << c.user << " held";
        hub.Tick(100);
        EXPECT_EQ(s2.idles, busy ? 1 : c.heldTicks + 2) << c.user << " resumed";
        // Ordinary ticks are not held back: load 40 still gives 1 + 5 + 1 = 7.
        EXPECT_EQ(s2.ticks, c.heldTicks + 2);
    }
}

TEST(TimerLauncherTest, AFailedOrEmptySampleKeepsTheLastLoad)
{
    Fixture f;
    TimerLauncher launcher(f.hub);
    f.script.push_back(ProcessTimes{10'000'000, 0, 5'000'000});
    f.script.push_back(std::nullopt);
    // The clock stands where the first sample left it, so no time has passed to divide by,
    // although the user time has grown.
    f.script.push_back(ProcessTimes{10'000'000, 0, 9'000'000});
    f.hub.Tick(0);
    EXPECT_EQ(f.hub.UserLoad(), 50);
    f.hub.Tick(1);
    EXPECT_EQ(f.hub.UserLoad(), 50) << "failed sample";
    f.hub.Tick(2);
    EXPECT_EQ(f.hub.UserLoad(), 50) << "no time passed";
}

TEST(TimerLauncherTest, ASubscriberMayUnsubscribeAnotherFromItsCall)
{
    Fixture f;
    TimerLauncher launcher(f.hub);
    // Destroys another subscriber while the hub is in the middle of a tick, so the hub must not
    // touch the victim afterwards.
    struct Killer : TimerSubscriber {
        std::unique_ptr<Counter>* victim;
        Killer(TimerLauncher* l, std::unique_ptr<Counter>* v) : TimerSubscriber(l), victim(v) {}
        void OnTick(std::uint32_t) override { victim->reset(); }
        // The empty override keeps the killer in the idle list, which the last check relies on.
        void OnIdle(std::uint32_t) override {}
    };
    std::unique_ptr<Counter> victim;
    Killer killer(&launcher, &victim);
    victim = std::make_unique<Counter>(&launcher);
    f.hub.Tick(0);
    EXPECT_EQ(victim, nullptr);
    EXPECT_TRUE(f.hub.InTickList(&killer));
    EXPECT_TRUE(f.hub.InIdleList(&killer));
}
