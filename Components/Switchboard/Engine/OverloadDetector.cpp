/*
 * Judges whether the process is overloaded by how long pool work waits and by how many threads
 * exist. Run queues a stamped probe after each interval; a pool thread executes Probe, which
 * compares the wait with the threshold, publishes counters and moves the response state that
 * IsOverloaded reads. lock_ guards that state, stopLock_ the thread and its stop flag, and
 * probeLock_, taken before lock_, the running of a probe. A shared_ptr must own the detector
 * before Start, since the thread and the queued probes hold references to it.
 */
#include "Components/Switchboard/Engine/OverloadDetector.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/Crew.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/ThreadCount.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo {

namespace {

// Values published in the OverloadState counter. They are not the numbers of ResponseState, where
// Overloaded is 0 and Normal is 2.
constexpr std::uint32_t kOverloadCodeNormal = 0;
constexpr std::uint32_t kOverloadCodeSuspect = 1;
constexpr std::uint32_t kOverloadCodeResponse = 2;
constexpr std::uint32_t kOverloadCodeThreads = 3;

class CProbe final : public CTask {
public:
    CProbe(std::shared_ptr<COverloadDetector> detector, std::int64_t stamp)
        : detector_(std::move(detector)), stamp_(stamp) {}
    void Run() override { detector_->Probe(stamp_); }

private:
    std::shared_ptr<COverloadDetector> detector_;
    std::int64_t stamp_;
};

} // namespace

// threshold_ is computed from ticksPerMs_, so the members must keep their declared order. At
// 10,000 ticks per millisecond the default of 100 ms becomes 1,000,000 ticks.
COverloadDetector::COverloadDetector()
    : intervalMs_(ReadEngineSetting("OverloadingDetectorTimeout", 3000)),
      ticksPerMs_(kPerformanceFrequency / 1000),
      start_(ModulePerformanceCounter()),
      threshold_(static_cast<std::int64_t>(ReadEngineSetting("OverloadingThresholdResponseTime", 100)) * ticksPerMs_)
{
}

COverloadDetector::~COverloadDetector() { Stop(); }

void COverloadDetector::Start()
{
    {
        std::lock_guard<std::mutex> probes(probeLock_);
        probesEnded_ = false;
    }
    std::lock_guard<std::mutex> g(stopLock_);
    // A second Start while the thread object is still held does nothing.
    if (thread_.joinable()) return;
    stop_ = false;
    try {
        thread_ = std::thread([self = shared_from_this()] { self->Run(); });
    } catch (const std::system_error& e) {
        ThrowComError(HresultFromWin32(e.code().value()));
    }
}

void COverloadDetector::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(stopLock_);
        stop_ = true;
        // Moved out under the lock, so that only one caller of Stop gets a thread to join and the
        // join happens with the lock free.
        thread = std::move(thread_);
    }
    stopChanged_.notify_all();
    {
        std::lock_guard<std::mutex> probes(probeLock_);
        probesEnded_ = true;
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach(); // the thread's own last reference went: it ends by itself
    else
        thread.join();
}

void COverloadDetector::Run()
{
    Platform::Sync::Clock& clock = ModuleClock();
    clock.attach(stopLock_, stopChanged_);
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(stopLock_);
            const auto deadline = clock.deadlineAfter(intervalMs_);
            while (!stop_ && clock.now() < deadline) clock.waitUntil(lk, stopChanged_, deadline);
            if (stop_) break;
        }
        try {
            QueueJob(new CProbe(shared_from_this(), ModulePerformanceCounter()));
        } catch (const ComError&) {
            break; // no more probes: the last state stays, thread checks go on at queries
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    clock.detach(stopLock_, stopChanged_);
}

void COverloadDetector::ReportChange(std::uint32_t id)
{
    if (ReadEngineSetting("ReportOverloading", 1) != 0)
        WriteEngineEvent(Platform::EventLog::CategoryOverloading, id);
}

// The two limits keep the state from flickering. With the defaults, 1001 threads declare overload,
// 700 still count as overload because the limit is now 600, and 600 clears it. The caller holds
// lock_.
void COverloadDetector::ThreadCheckLocked()
{
    const std::uint32_t limit = threadOverload_ ? ReadEngineSetting("OverloadingThreadsCountLow", 600)
                                                : ReadEngineSetting("OverloadingThreadsCount", 1000);
    const bool overload = ProcessThreadCount() > limit;
    if (overload == threadOverload_) return;
    threadOverload_ = overload;
    if (overload) {
        StoreCounter(EngineCounter::OverloadState, kOverloadCodeThreads);
        ReportChange(MSG_SWITCHBOARD_TOO_MANY_THREADS);
    } else {
        // Probes did not move the response state during the thread overload, so judging starts
        // afresh from Normal.
        state_ = ResponseState::Normal;
        StoreCounter(EngineCounter::OverloadState, kOverloadCodeNormal);
        ReportChange(MSG_SWITCHBOARD_NORMAL_LOAD);
    }
}

bool COverloadDetector::IsOverloaded()
{
    std::lock_guard<std::mutex> g(lock_);
    // Overload by response time answers at once; the threads are then not counted.
    if (state_ == ResponseState::Overloaded) return true;
    ThreadCheckLocked();
    return threadOverload_;
}

ResponseState COverloadDetector::State()
{
    std::lock_guard<std::mutex> g(lock_);
    return state_;
}

void COverloadDetector::Probe(std::int64_t stamp)
{
    // A probe still queued when the detector stops must not touch the counters, which go
    // with the engine right after; one that runs holds Stop until it is done.
    std::lock_guard<std::mutex> running(probeLock_);
    if (probesEnded_) return;
    const std::int64_t now = ModulePerformanceCounter();
    const bool late = now - stamp > threshold_;
    StoreCounter(EngineCounter::Uptime, static_cast<std::int32_t>((now - start_) / kPerformanceFrequency));
    StoreCounter(EngineCounter::ResponseTime, static_cast<std::int32_t>((now - stamp) / ticksPerMs_));
    StoreCounter(EngineCounter::ThreadPoolSize, static_cast<std::int32_t>(Kelvo_GetCrewSize()));

    std::lock_guard<std::mutex> g(lock_);
    ThreadCheckLocked();
    // While the thread count is the cause, its code stays in the counter and the response state
    // stands still.
    if (threadOverload_) return;
    // Adds the time since the last accounting. Overload declared at 10 s, a late probe at 13 s and
    // one in time at 16 s add 3 s and 3 s, which publishes 6.
    auto account = [&] {
        accumulated_ += now - overloadStart_;
        StoreCounter(EngineCounter::OverloadTime, static_cast<std::int32_t>(accumulated_ / kPerformanceFrequency));
    };
    switch (state_) {
    case ResponseState::Normal:
        if (late) {
            state_ = ResponseState::Suspect;
            StoreCounter(EngineCounter::OverloadState, kOverloadCodeSuspect);
        }
        break;
    case ResponseState::Suspect:
        if (late) {
            state_ = ResponseState::Overloaded;
            StoreCounter(EngineCounter::OverloadState, kOverloadCodeResponse);
            ReportChange(MSG_SWITCHBOARD_E_OVERLOADING_DETECTED);
            overloadStart_ = now;
        } else {
            state_ = ResponseState::Normal;
            StoreCounter(EngineCounter::OverloadState, kOverloadCodeNormal);
        }
        break;
    case ResponseState::Overloaded:
        account();
        if (late) {
            // The next stretch starts here, so the part just added is not counted twice.
            overloadStart_ = now;
        } else {
            state_ = ResponseState::Normal;
            StoreCounter(EngineCounter::OverloadState, kOverloadCodeNormal);
            ReportChange(MSG_SWITCHBOARD_NORMAL_LOAD);
        }
        break;
    }
}

} // namespace KELvo
