// Overload detection: the engine refuses new calls while the process is overloaded. Two
// signs are watched: how long a small probe waits in the process thread pool before it
// runs (two late probes in a row declare overload, the first probe in time clears it), and
// how many threads the process has (above OverloadingThreadsCount it is overloaded, at
// OverloadingThreadsCountLow or below no longer). Changes are written to the event log
// (category Overloading) while ReportOverloading is non-zero, and published in the
// engine counters. Times are read on the module's clock.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace KELvo {

enum class ResponseState : std::uint32_t { Overloaded = 0, Suspect = 1, Normal = 2 };

class COverloadDetector : public std::enable_shared_from_this<COverloadDetector> {
public:
    // Reads OverloadingDetectorTimeout and OverloadingThresholdResponseTime once.
    COverloadDetector();
    ~COverloadDetector();
    COverloadDetector(const COverloadDetector&) = delete;
    COverloadDetector& operator=(const COverloadDetector&) = delete;

    // Starts the thread that queues a probe every probe interval until Stop; raises the
    // error when it cannot start.
    void Start();
    // Ends the thread (probes already queued still run).
    void Stop();

    // Whether callers are refused now: overloaded by response time, or, after a thread
    // check made here, by thread count.
    bool IsOverloaded();

    // One probe stamped with the high-resolution counter when it was queued; runs on a
    // pool thread (tests call it directly).
    void Probe(std::int64_t stamp);

    ResponseState State();
    std::uint32_t ProbeIntervalMs() const { return intervalMs_; }

private:
    void Run();
    void ThreadCheckLocked();
    void ReportChange(std::uint32_t id);

    const std::uint32_t intervalMs_;
    const std::int64_t ticksPerMs_;
    const std::int64_t start_;
    const std::int64_t threshold_;

    std::mutex lock_; // the detector lock: state and accounting
    ResponseState state_ = ResponseState::Normal;
    bool threadOverload_ = false;
    std::int64_t overloadStart_ = 0;
    std::int64_t accumulated_ = 0;

    std::mutex stopLock_;
    std::condition_variable stopChanged_;
    bool stop_ = false;
    // Held while a probe runs; never while the clock is asked (stopLock_ is the clock's).
    std::mutex probeLock_;
    bool probesEnded_ = false;
    std::thread thread_;
};

} // namespace KELvo
