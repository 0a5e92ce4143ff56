// Fibers of the runtime: the current fiber, park and make-ready, waits on kernel objects
// and the stop that unwinds waiting fibers.
#include "FiberTestSupport.h"
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <ostream>
#include <string>
#include <thread>

using namespace Platform;
using namespace Platform::Fiber;
using FiberRuntimeTest = FiberTesting::RuntimeFixture;

namespace {

TEST_F(FiberRuntimeTest, CurrentFiberIsTheCallerOnAFiberAndNullElsewhere)
{
    EXPECT_EQ(CurrentFiber(), nullptr);
    std::atomic<Platform::Fiber::Fiber*> seen{nullptr};
    Platform::Fiber::Fiber* created = Spawn([&] { seen = CurrentFiber(); });
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_NE(seen.load(), nullptr);
    EXPECT_EQ(seen.load(), created);
    EXPECT_EQ(Park(), E_UNEXPECTED) << "parking is for fibers";
}

TEST_F(FiberRuntimeTest, FiberStackHoldsAQuarterMegabyteLessItsOwnFrames)
{
    std::atomic<int> sum{0};
    Spawn([&] {
        volatile char big[224 * 1024];
        for (std::size_t i = 0; i < sizeof big; i += 4096)
            big[i] = 1;
        sum = big[0] + big[sizeof big - 4096];
    });
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(sum, 2);
}

// Who makes the parked fiber ready, and whether the wake-up comes before the Park.
enum class Waker { ThreadBeforePark, ThreadAfterPark, FiberAfterPark, FiberBeforePark };

class FiberWakeUpTest : public FiberTesting::RuntimeFixture, public ::testing::WithParamInterface<Waker> {};

TEST_P(FiberWakeUpTest, ParkedFiberResumesExactlyOnce)
{
    const Waker waker = GetParam();
    Testing::Gate running, mayPark;
    std::atomic<int> parksDone{0};
    std::atomic<Platform::Fiber::Fiber*> sleeper{nullptr};
    Spawn([&] {
        sleeper = CurrentFiber();
        if (waker == Waker::FiberBeforePark) {
            EXPECT_EQ(MakeReady(CurrentFiber()), S_OK);
        }
        running.Open();
        if (waker == Waker::ThreadBeforePark)
            mayPark.Wait(); // holds the scheduler: the wake-up is surely early
        EXPECT_EQ(Park(), S_OK);
        ++parksDone;
        if (waker == Waker::FiberBeforePark)
            return;
        // A kept wake-up counts once: this second Park waits for a second MakeReady.
        EXPECT_EQ(Park(), S_OK);
        ++parksDone;
    });
    ASSERT_TRUE(running.Wait());
    switch (waker) {
    case Waker::ThreadBeforePark:
        EXPECT_EQ(MakeReady(sleeper), S_OK);
        mayPark.Open();
        break;
    case Waker::ThreadAfterPark:
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(parksDone, 0);
        EXPECT_EQ(MakeReady(sleeper), S_OK);
        break;
    case Waker::FiberAfterPark:
        ASSERT_TRUE(WaitIdle());
        Spawn([&] { EXPECT_EQ(MakeReady(sleeper), S_OK); });
        break;
    case Waker::FiberBeforePark:
        break;
    }
    if (waker == Waker::FiberBeforePark) {
        ASSERT_TRUE(ended.WaitFor(1));
        EXPECT_EQ(parksDone, 1);
        return;
    }
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(parksDone, 1);
    EXPECT_EQ(MakeReady(sleeper), S_OK);
    ASSERT_TRUE(ended.WaitFor(waker == Waker::FiberAfterPark ? 2 : 1));
    EXPECT_EQ(parksDone, 2);
    ASSERT_TRUE(WaitIdle()); // the count comes just before the fiber's end
    EXPECT_EQ(MakeReady(sleeper), E_HANDLE) << "the fiber has ended";
}

const char* const kWakerNames[] = {"ThreadBeforePark", "ThreadAfterPark", "FiberAfterPark", "FiberBeforePark"};

void PrintTo(Waker c, std::ostream* os) { *os << kWakerNames[static_cast<int>(c)]; }

std::string WakerName(const ::testing::TestParamInfo<Waker>& info)
{
    return kWakerNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Wakers, FiberWakeUpTest,
                         ::testing::Values(Waker::ThreadBeforePark, Waker::ThreadAfterPark, Waker::FiberAfterPark,
                                           Waker::FiberBeforePark),
                         WakerName);

TEST_F(FiberRuntimeTest, OneEventWaitedOnByAThreadAndAFiber)
{
    Sync::Event event;
    ASSERT_EQ(Sync::Event::Create(true, false, "", event), S_OK);
    std::atomic<DWORD> fiberResult{Sync::WAIT_FAILED};
    std::atomic<int> othersRan{0};
    Spawn([&] { fiberResult = WaitForObject(event, Sync::INFINITE); });
    // The wait suspends only its fiber: the next one runs meanwhile.
    Spawn([&] { ++othersRan; });
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(othersRan, 1);
    DWORD threadResult = Sync::WAIT_FAILED;
    std::thread thread([&] { threadResult = WaitForObject(event, Sync::INFINITE); });
    ASSERT_EQ(event.Set(), S_OK);
    thread.join();
    ASSERT_TRUE(ended.WaitFor(2));
    EXPECT_EQ(threadResult, Sync::WAIT_OBJECT_0);
    EXPECT_EQ(fiberResult, Sync::WAIT_OBJECT_0);
}

// The helper that waited for the object is done with once its fiber runs again: the
// runtime goes idle, however the helper's end and the reactor's sleep interleave (many
// rounds, as one interleaving in several is the one that matters).
TEST_F(FiberRuntimeTest, AFiberWokenByItsObjectLeavesTheRuntimeIdle)
{
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Sync::Event event;
        ASSERT_EQ(Sync::Event::Create(true, false, "", event), S_OK);
        Spawn([&] { EXPECT_EQ(WaitForObject(event, Sync::INFINITE), Sync::WAIT_OBJECT_0); });
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(event.Set(), S_OK);
        ASSERT_TRUE(ended.WaitFor(round + 1));
        ASSERT_TRUE(WaitIdle());
    }
}

TEST_F(FiberRuntimeTest, ObjectWaitOnAFiberTimesOutOnTheClock)
{
    Sync::Semaphore semaphore;
    ASSERT_EQ(Sync::Semaphore::Create(0, 1, "", semaphore), S_OK);
    std::atomic<DWORD> results[2] = {Sync::WAIT_FAILED, Sync::WAIT_FAILED};
    Spawn([&] {
        results[0] = WaitForObject(semaphore, 0);
        results[1] = WaitForObject(semaphore, 1000);
    });
    // The helper reads the clock for its deadline, then between slices of real time. The
    // runtime's alarm thread reads it too, as it goes to sleep on it (late, on a loaded
    // machine): only once it sleeps are the readings counted here the helper's, so that the
    // clock moves after the helper has its deadline.
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(clock.waitForSleepers(1));
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    EXPECT_EQ(ended.Value(), 0);
    clock.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(results[0], Sync::WAIT_TIMEOUT);
    EXPECT_EQ(results[1], Sync::WAIT_TIMEOUT);
}

TEST_F(FiberRuntimeTest, StopUnwindsWaitingFibers)
{
    struct Witness {
        std::atomic<int>& count;
        ~Witness() { ++count; }
    };
    std::atomic<int> unwound{0};
    Sync::Event never;
    ASSERT_EQ(Sync::Event::Create(true, false, "", never), S_OK);
    Spawn([&] {
        Witness w{unwound};
        Park();
    });
    Spawn([&] {
        Witness w{unwound};
        WaitForObject(never, Sync::INFINITE);
    });
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Stop(), S_OK);
    EXPECT_EQ(unwound, 2);
    EXPECT_EQ(ended.Value(), 0) << "the bodies did not return normally";
    EXPECT_EQ(CreateFiber([] {}), E_UNEXPECTED);
    ASSERT_EQ(Start(clock), S_OK); // for the fixture's own Stop
}

// A second user (another module) starts the runtime the fixture runs: its Stop leaves the
// fibers running, and the runtime ends only with the last Stop.
TEST_F(FiberRuntimeTest, StartsAreCountedAndTheLastStopEndsTheRuntime)
{
    Testing::VirtualClock otherClock;
    EXPECT_EQ(Start(otherClock), E_UNEXPECTED) << "one clock for every user";
    ASSERT_EQ(Start(clock), S_OK);
    Sync::Event never;
    ASSERT_EQ(Sync::Event::Create(true, false, "", never), S_OK);
    std::atomic<bool> unwound{false};
    Spawn([&] {
        struct Witness {
            std::atomic<bool>& flag;
            ~Witness() { flag = true; }
        } w{unwound};
        WaitForObject(never, Sync::INFINITE);
    });
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Stop(), S_OK);
    EXPECT_FALSE(unwound) << "a Stop that is not the last ends nothing";
    EXPECT_EQ(CreateFiber([] {}), S_OK) << "the runtime still runs";
    ASSERT_EQ(Stop(), S_OK);
    EXPECT_TRUE(unwound);
    EXPECT_EQ(Stop(), E_UNEXPECTED) << "a Stop without a Start";
    ASSERT_EQ(Start(clock), S_OK); // for the fixture's own Stop
}

} // namespace
