// Overload detection on the module's virtual clock, with the process's thread count given
// by the test: the response-time states, the thread-count hysteresis, and what is written.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/OverloadDetector.h"
#include "Components/Switchboard/Engine/ThreadCount.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace KELvo;
namespace Log = Platform::EventLog;

// Feeds the overload detector its two inputs, the time a probe waited and the number of threads,
// and compares its answer, its counters and the events it writes. SetUp puts the virtual clock,
// the thread-count source and the log sink in place before it creates the detector, and TearDown
// takes the detector away before them. Most checks go through Probe, which makes up a waiting
// time, and Written, which hands over the events since its last call.
constexpr std::uint32_t kResponseOverload = 0x80040430;
constexpr std::uint32_t kThreadOverload = 0x80040439;
constexpr std::uint32_t kNormalLoad = 0x40000001;

class OverloadTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        SetModuleClock(&clock_);
        // The source captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        SetThreadCountSource([this] { return threads_.load(); });
        OpenEngineSettings();
        Log::AddSink(sink_);
        ResetEngineCounters();
        detector_ = std::make_shared<COverloadDetector>();
    }
    void TearDown() override
    {
        // The detector goes first, while the clock, the sink and the thread-count source it works
        // with are still installed.
        detector_.reset();
        Log::RemoveSink(sink_);
        SetThreadCountSource(nullptr);
        SetModuleClock(nullptr);
        Testing::TempStateRootTest::TearDown();
    }

    // A probe that waited the given time in the pool.
    void Probe(int waitedMs)
    {
        // The stamp is taken before the clock moves, so the detector measures exactly waitedMs:
        // Probe(101) looks like a probe that was queued 101 ms ago.
        const std::int64_t stamp = ModulePerformanceCounter();
        clock_.advance(std::chrono::milliseconds(waitedMs));
        detector_->Probe(stamp);
    }

    // Reading empties the sink, so each call returns just the events written since the one before.
    // Entries of other sources are skipped but cleared as well.
    std::vector<std::uint32_t> Written()
    {
        std::vector<std::uint32_t> ids;
        for (const auto& e : sink_->Entries()) {
            if (e.source != kEngineEventSource) continue;
            EXPECT_EQ(e.category, Log::CategoryOverloading);
            ids.push_back(e.id);
        }
        sink_->Clear();
        return ids;
    }

    void SetSetting(const char* name, std::uint32_t value)
    {
        Platform::Registry::Key key;
        ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                      .Create(SuiteKeyPath(kEngineSettingsKey), key),
                  Platform::Registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(name, value), Platform::Registry::ERROR_SUCCESS);
    }

    Testing::VirtualClock clock_;
    std::atomic<std::uint32_t> threads_{10};
    CEngineEventSource source_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    std::shared_ptr<COverloadDetector> detector_;
};

TEST_F(OverloadTest, ResponseTimeSequences)
{
    struct Step {
        int waitedMs;
        std::int32_t code;                 // overload state counter afterwards
        bool refused;                      // IsOverloaded afterwards
        std::vector<std::uint32_t> events; // written by this probe
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the second case 101 ms only raises the state to 1; the next late probe raises it to 2,
    // refuses calls and writes the event. A further late probe writes nothing new, and 5 ms brings
    // the state back to 0 with the normal-load event. The first case returns from 1 to 0 silently,
    // since no overload had been reported.
    const Case cases[] = {
        {"one late probe then one in time", {{101, 1, false, {}}, {100, 0, false, {}}}},
        {"two late probes, then one in time",
         {{101, 1, false, {}}, {150, 2, true, {kResponseOverload}}, {150, 2, true, {}}, {5, 0, false, {kNormalLoad}}}},
        {"exactly at the threshold is in time", {{100, 0, false, {}}, {100, 0, false, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        detector_ = std::make_shared<COverloadDetector>();
        for (const Step& s : c.steps) {
            Probe(s.waitedMs);
            EXPECT_EQ(ReadCounter(EngineCounter::OverloadState), s.code);
            EXPECT_EQ(ReadCounter(EngineCounter::ResponseTime), s.waitedMs);
            EXPECT_EQ(detector_->IsOverloaded(), s.refused);
            EXPECT_EQ(Written(), s.events);
        }
        // The counter is not part of the detector, so a new detector alone would leave the last
        // case's value in it.
        StoreCounter(EngineCounter::OverloadState, 0);
    }
}

TEST_F(OverloadTest, ThreadCountHysteresis)
{
    struct Step {
        std::uint32_t threads;
        bool refused;
        std::vector<std::uint32_t> events;
    };
    // Overload begins above 1000 and ends at 600. In between, the answer depends on the past: 601
    // is still refused after 1001, while the final 1000 is accepted after 600.
    const Step steps[] = {
        {1000, false, {}}, {1001, true, {kThreadOverload}}, {601, true, {}}, {600, false, {kNormalLoad}}, {1000, false, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.threads);
        threads_ = s.threads;
        // No probe is made in this case, so asking IsOverloaded is by itself enough to take in the
        // new count and write the event.
        EXPECT_EQ(detector_->IsOverloaded(), s.refused);
        EXPECT_EQ(Written(), s.events);
    }
    EXPECT_EQ(PeakThreadCount(), 1001u);
}

TEST_F(OverloadTest, ReportOverloadingZeroChangesNothingButTheEvents)
{
    // Set after the detector was created, so the case also needs the change to reach an existing
    // detector.
    SetSetting("ReportOverloading", 0);
    Probe(101);
    Probe(101);
    EXPECT_TRUE(detector_->IsOverloaded());
    Probe(0);
    threads_ = 1001;
    EXPECT_TRUE(detector_->IsOverloaded());
    // Too many threads has a code of its own, apart from the 0, 1 and 2 of the response-time
    // states.
    EXPECT_EQ(ReadCounter(EngineCounter::OverloadState), 3);
    EXPECT_TRUE(Written().empty());
}

TEST_F(OverloadTest, LateProbesDoNotAdvanceWhileThreadsAreTooMany)
{
    Probe(101); // suspect
    threads_ = 1001;
    // Without the thread overload the first of these two probes would already complete the pair of
    // late ones and write the response event.
    Probe(101);
    Probe(101);
    EXPECT_EQ(detector_->State(), ResponseState::Suspect);
    threads_ = 600;
    // This call both ends the thread overload and drops the earlier suspicion, so a single late
    // probe afterwards would count as the first again.
    EXPECT_FALSE(detector_->IsOverloaded());
    EXPECT_EQ(detector_->State(), ResponseState::Normal) << "the response-time state restarts";
    EXPECT_EQ(Written(), (std::vector<std::uint32_t>{kThreadOverload, kNormalLoad}));
}

TEST_F(OverloadTest, TheDetectorThreadProbesEveryIntervalOnTheClock)
{
    detector_->Start();
    // The thread must be asleep on the clock before it is advanced; otherwise its sleep would
    // start from the later time and the interval would not run out.
    ASSERT_TRUE(clock_.waitForSleepers(1));
    clock_.advance(std::chrono::milliseconds(detector_->ProbeIntervalMs()));
    // The probe runs on the pool and writes the uptime it measured.
    const auto deadline = std::chrono::steady_clock::now() + Testing::kPatience;
    // The limit uses real time because the pool's work does not follow the virtual clock. On a
    // timeout the check below reports the value that was found.
    while (ReadCounter(EngineCounter::Uptime) != 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(ReadCounter(EngineCounter::Uptime), 3);
    detector_->Stop();
}

} // namespace
