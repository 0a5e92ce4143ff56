#include <gtest/gtest.h>

#include "Components/MediaServer/tests/MediaLogSupport.h"
#include "Platform/Sync/IoRing.h"
#include "Testing/ChildProcess.h"
#include "Testing/MediaProcessorFixture.h"
#include "Testing/Wait.h"

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Testing::MediaProcessorFixture;
using TestNode = MediaProcessorFixture::TestNode;
using Times = std::vector<std::uint64_t>;

CRefPtr<TestNode> MakeNode(std::atomic<int>* destroyed = nullptr) { return CRefPtr<TestNode>(new TestNode(destroyed)); }

// The processor with its log written at once, the main-loop and notification traces on.
class MediaProcessorLogged : public MediaProcessorFixture {
protected:
    void SetUp() override
    {
        MediaLog::Settings s;
        s.cfg["flushPeriod"] = 0;
        s.classesOn = {"mainLoop", "notification"};
        MediaLog::Write(s);
        MediaProcessorFixture::SetUp();
    }
    static bool Logged(const std::string& text) { return MediaLog::Contains(MediaLog::PathOf("mproc.0"), text); }
    // The worker's lines are written by the writer thread, at once.
    static bool WillBeLogged(const std::string& text)
    {
        return Testing::Eventually([&] { return Logged(text); });
    }
};

TEST_F(MediaProcessorFixture, ScheduledNodesRunFromTheThirdSliceOncePerEnqueue)
{
    CRefPtr<TestNode> once = MakeNode(), twice = MakeNode();
    CMediaProcessor::schedule(once.get());
    CMediaProcessor::schedule(twice.get());
    CMediaProcessor::schedule(twice.get());
    AdvanceSlices(1); // media time 120: no scheduling pass yet
    EXPECT_EQ(once->schedules.load(), 0);
    EXPECT_EQ(twice->schedules.load(), 0);
    AdvanceSlices(1);
    EXPECT_EQ(once->ScheduledAt(), (Times{240}));
    EXPECT_EQ(twice->ScheduledAt(), (Times{240, 240}));
    AdvanceSlices(2);
    EXPECT_EQ(once->schedules.load(), 1);
    // The queues held the only other references: the test's are the last.
    EXPECT_EQ(once->refCount(), 1);
}

TEST_F(MediaProcessorFixture, StopLetsGoOfTheNodesStillScheduled)
{
    std::atomic<int> destroyed{0};
    CRefPtr<TestNode> node = MakeNode(&destroyed);
    CMediaProcessor::schedule(node.get());
    CMediaProcessor::schedule(node.get());
    processor.stop();
    EXPECT_EQ(node->refCount(), 1) << "the queues hold it no more";
    node.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(MediaProcessorFixture, EveryPassIsCountedByItsDuration)
{
    auto total = [&] {
        std::uint64_t n = 0;
        for (std::uint64_t c : processor.passDurations())
            n += c;
        return n;
    };
    const std::uint64_t before = total();
    EXPECT_GE(before, 1u);
    AdvanceSlices(4);
    EXPECT_EQ(total(), before + 4);
}

TEST_F(MediaProcessorFixture, TheBoundaryFlagsFollowMediaTime)
{
    for (std::uint64_t slice = 1; slice <= 4; ++slice) {
        AdvanceSlices(1);
        EXPECT_EQ(processor.tickSource().mediaTime(), 120 * slice);
        EXPECT_TRUE(processor.tickSource().crossed120()) << slice;
        EXPECT_EQ(processor.tickSource().crossed240(), slice % 2 == 0) << slice;
    }
}

TEST_F(MediaProcessorFixture, ANodeThatSchedulesItselfRunsAgainInTheNextPass)
{
    CRefPtr<TestNode> node = MakeNode();
    node->scheduleHook = [](TestNode& n) {
        if (n.schedules.load() < 3)
            CMediaProcessor::schedule(&n);
    };
    CMediaProcessor::schedule(node.get());
    AdvanceSlices(8);
    EXPECT_EQ(node->ScheduledAt(), (Times{240, 480, 720}));
}

// Where a node lands depending on which operation queues it and from where.
TEST_F(MediaProcessorFixture, CurrentPassAndCurrentSliceQueues)
{
    // From a node of the 30-ms pass: later in the same pass.
    CRefPtr<TestNode> caller = MakeNode(), inPass = MakeNode();
    caller->scheduleHook = [&inPass](TestNode&) { CMediaProcessor::scheduleInCurrentPass(inPass.get()); };
    CMediaProcessor::schedule(caller.get());
    AdvanceSlices(2);
    EXPECT_EQ(caller->ScheduledAt(), (Times{240}));
    EXPECT_EQ(inPass->ScheduledAt(), (Times{240}));

    // Between passes (media time 240 now): the second 30-ms pass from then.
    CRefPtr<TestNode> between = MakeNode();
    CMediaProcessor::scheduleInCurrentPass(between.get());
    AdvanceSlices(4);
    EXPECT_EQ(between->ScheduledAt(), (Times{720}));

    // On the 120-sample pair from another thread between slices (media time 720): the second
    // slice from then; from a node of that pair: later in the same slice.
    CRefPtr<TestNode> slice = MakeNode(), inSlice = MakeNode();
    slice->scheduleHook = [&inSlice](TestNode&) { CMediaProcessor::scheduleInCurrentSlice(inSlice.get()); };
    std::thread board([&slice] { CMediaProcessor::scheduleInCurrentSlice(slice.get()); });
    board.join();
    AdvanceSlices(1);
    EXPECT_EQ(slice->schedules.load(), 0);
    AdvanceSlices(1);
    EXPECT_EQ(slice->ScheduledAt(), (Times{960}));
    EXPECT_EQ(inSlice->ScheduledAt(), (Times{960}));
}

TEST_F(MediaProcessorFixture, NotificationsReachTheCallbackInOrderAndNoneAfterStop)
{
    int cookies[5];
    for (std::uint32_t i = 0; i < 5; ++i)
        CMediaProcessor::postNotification({i, &cookies[i]});
    ASSERT_TRUE(WaitForNotifications(5));
    const std::vector<MPNotification> got = Notifications();
    ASSERT_EQ(got.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].code, i);
        EXPECT_EQ(got[i].cookie, &cookies[i]);
    }
    EXPECT_EQ(processor.stop(), 0);
    CMediaProcessor::postNotification({RESOURCE_COMPLETED, &cookies[0]});
    EXPECT_EQ(Notifications().size(), 5u);
}

// The media service stops its processor when its provider goes and starts it again for the
// next one: started again, the processor runs a new worker that waits for its slices, runs the
// nodes scheduled from then on and hands their notifications to the new callback.
std::atomic<int> notifiedAfterRestart{0};
void CountNotification(const MPNotification*) { ++notifiedAfterRestart; }

TEST_F(MediaProcessorFixture, StartedAgainAfterItsStopItRunsNodesAndNotifies)
{
    EXPECT_EQ(processor.stop(), 0);
    const std::uint64_t begun = clock.sleepsBegun();
    ASSERT_EQ(processor.start(port, &CountNotification), 0);
    ASSERT_TRUE(clock.waitForSleepsBegun(begun + 1)) << "the new worker waits for its next slice";
    CRefPtr<TestNode> node = MakeNode();
    CMediaProcessor::schedule(node.get());
    AdvanceSlices(2);
    EXPECT_EQ(node->schedules.load(), 1);
    int cookie = 0;
    CMediaProcessor::postNotification({RESOURCE_COMPLETED, &cookie});
    EXPECT_TRUE(Testing::Eventually([] { return notifiedAfterRestart.load() == 1; }));
}

// A worker that comes back late catches up without sleeping while it is at most three
// slices behind; beyond that it skips the missed time and media time moves by one slice.
TEST_F(MediaProcessorLogged, ALateWorkerCatchesUpOrLeaps)
{
    struct Case {
        int lateMs;
        std::uint64_t slicesRun;
        bool leap;
    };
    const Case cases[] = {{30, 3, false}, {100, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lateMs);
        const std::uint64_t before = processor.tickSource().mediaTime();
        const std::uint64_t begun = clock.sleepsBegun();
        clock.advance(std::chrono::milliseconds(CTickSource::kSliceMs + c.lateMs));
        ASSERT_TRUE(clock.waitForSleepsBegun(begun + 1));
        EXPECT_EQ(processor.tickSource().mediaTime() - before, 120 * c.slicesRun);
        if (c.leap)
            EXPECT_TRUE(WillBeLogged("GIANT TIME LEAP "));
        else
            EXPECT_FALSE(Logged("GIANT TIME LEAP "));
        EXPECT_EQ(processor.tickSource().leaps(), c.leap ? 1u : 0u);
        if (c.leap) {
            EXPECT_TRUE(WillBeLogged(" next2cur:100"));
            // The next slice starts one slice length after the leap.
            EXPECT_EQ(processor.tickSource().nextSliceStart() - processor.tickSource().now(), CTickSource::kSliceMs);
        }
    }
}

TEST_F(MediaProcessorLogged, TheMainLoopLineTellsEachPass)
{
    AdvanceSlices(2);
    EXPECT_TRUE(WillBeLogged("LOC TIME 240 --------------------       15 fg dur:"));
    EXPECT_TRUE(WillBeLogged(" wait:"));
}

TEST_F(MediaProcessorLogged, ShutdownBeforeTheLastReleaseIsStillActedOn)
{
    std::atomic<int> destroyed{0};
    int host = 0;
    TestNode* node = new TestNode(&destroyed);
    node->AddRef();
    node->setCookie(&host);
    node->Shutdown();
    node->Release();
    EXPECT_EQ(destroyed.load(), 0);
    AdvanceSlices(1);
    ASSERT_TRUE(WaitForNotifications(1));
    EXPECT_EQ(destroyed.load(), 1);
    const std::vector<MPNotification> got = Notifications();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, RESOURCE_SHUTDOWN);
    EXPECT_EQ(got[0].cookie, &host);
}

TEST_F(MediaProcessorLogged, RequestsAreHandledOnceAndASecondShutdownIsOnlyLogged)
{
    CRefPtr<TestNode> node = MakeNode();
    int host = 0;
    node->setCookie(&host);
    // A reconfigure without a request: onReconfig sees no changed bits and sends nothing.
    EXPECT_EQ(node->reconfigure(), 0);
    AdvanceSlices(1);
    EXPECT_EQ(node->reconfigs.load(), 1);
    EXPECT_EQ(node->lastChanged.load(), 0u);

    node->Shutdown();
    node->Shutdown();
    AdvanceSlices(2);
    EXPECT_EQ(node->reconfigs.load(), 2);
    EXPECT_EQ(node->syncFlags(), CNode::kShutdownBit);
    char text[64];
    std::snprintf(text, sizeof text, "ERROR. Second SHUTDOWN on tst_%x ", node->id());
    EXPECT_TRUE(Logged(text));
    std::snprintf(text, sizeof text, "tst_%x Shutdown  flags(async/sync):1/0", node->id());
    EXPECT_TRUE(Logged(text));
    ASSERT_TRUE(WaitForNotifications(1));
    EXPECT_EQ(Notifications().size(), 1u);

    // A digit event is traced with its digit and posted with the whole code.
    node->sendEvent(DTMF_START | (std::uint32_t('5') << 24));
    ASSERT_TRUE(WaitForNotifications(2));
    EXPECT_EQ(Notifications()[1].code, 0x35000007u);
    std::snprintf(text, sizeof text, "tst_%x DTMF_START5 ", node->id());
    EXPECT_TRUE(Logged(text));
}

// On the machine's clock the time base sleeps to each slice's start itself: no wait ends
// before its slice, each moves media time by one slice, and a stop from another thread ends
// the wait under way and the later ones until the time base is armed again.
TEST(TickSourceOnTheMachineClock, WaitsEndAtTheirSliceStartsAndAStopEndsThem)
{
    CTickSource tick(Platform::Sync::SteadyClock::instance());
    tick.start();
    for (std::uint64_t slice = 1; slice <= 3; ++slice) {
        const std::int64_t due = tick.nextSliceStart();
        tick.sliceWait();
        EXPECT_GE(tick.now(), due) << "slice " << slice;
        EXPECT_EQ(tick.mediaTime(), CTickSource::kSliceSamples * slice);
    }

    // Waits for far longer than any test runs, unless the stop ends them.
    constexpr int kWaits = 100000;
    std::atomic<int> waited{0};
    std::atomic<bool> abandoned{false};
    std::thread worker([&] {
        for (int i = 0; i < kWaits && !abandoned.load(); ++i) {
            tick.sliceWait();
            ++waited;
        }
    });
    ASSERT_TRUE(Testing::Eventually([&] { return waited.load() >= 1; }));
    tick.interrupt();
    const bool ended = Testing::Eventually([&] { return waited.load() == kWaits; });
    abandoned = true;
    worker.join();
    EXPECT_TRUE(ended) << waited.load() << " waits ended";

    const std::uint64_t stopped = tick.mediaTime();
    tick.rearm();
    const std::int64_t due = tick.nextSliceStart();
    tick.sliceWait();
    EXPECT_GE(tick.now(), due);
    EXPECT_EQ(tick.mediaTime(), stopped + CTickSource::kSliceSamples);
}

// The worker runs on the lowest processor the process may use, and says how many it may use.
TEST(MediaProcessorStart, AProcessOnOneProcessorRunsItsWorkerThere)
{
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int highest = CPU_SETSIZE - 1;
    while (!CPU_ISSET(highest, &allowed))
        --highest;
    MediaLog::Write({{{"flushPeriod", 0}}, {}, "mproc"});
    Testing::ChildProcess child([highest](int) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(highest, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            return 2;
        std::atomic<int> ranOn{-1};
        {
            CMediaProcessor processor;
            processor.setSendPath(Platform::Sync::IoPort::Path::Uring);
            Platform::Sync::IoPort* port = nullptr;
            if (processor.start(port, nullptr) != 0)
                return 3;
            CRefPtr<TestNode> node(new TestNode);
            node->scheduleHook = [&ranOn](TestNode&) { ranOn = ::sched_getcpu(); };
            CMediaProcessor::schedule(node.get());
            if (!Testing::Eventually([&] { return ranOn.load() >= 0; }))
                return 4;
            processor.stop();
        }
        return ranOn.load() == highest ? 0 : 5;
    });
    ASSERT_EQ(child.Join(), 0);
    const std::string log = MediaLog::PathOf("mproc.0");
    EXPECT_TRUE(MediaLog::Contains(log, "--- 1 execution unit(s) detected"));
    EXPECT_TRUE(MediaLog::Contains(log, "--- 1 working thread(s) launched"));
    // Which way the sends go: the ring where the kernel makes one, else sendmmsg and why.
    EXPECT_TRUE(MediaLog::Contains(log, Platform::Sync::ProbeIoRing() == 0 ? "--- media sends through io_uring"
                                                                           : "--- media sends through sendmmsg (io_uring refused: "));
    EXPECT_TRUE(MediaLog::Contains(log, " MHz"));
    EXPECT_TRUE(MediaLog::Contains(log, "--- MP log stopped ---"));
}

TEST(MediaProcessorDeathTest, ANullNodeIsFatalAndTheReportIsWrittenFirst)
{
    MediaLog::Write({{{"flushPeriod", 500}}, {}, "mproc"});
    EXPECT_DEATH(
        {
            CLoggerHolder logger;
            CMediaProcessor::schedule(nullptr);
        },
        "FAILURE: ASSERT\\(pClient\\) at .\\\\MediaProcessor:38");
    EXPECT_TRUE(MediaLog::Contains(MediaLog::PathOf("mproc.0"), "FAILURE: ASSERT(pClient) at .\\MediaProcessor:38"));
}

} // namespace
