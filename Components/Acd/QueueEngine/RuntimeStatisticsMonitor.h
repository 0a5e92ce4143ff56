// The run-time statistics monitor as an engine object: one per process, made with the first
// connection and ended with the last. Its first start reads the counters configuration,
// builds one template counter per definition through the factory its ProgID names, and
// clones the templates of each kind into the statistics of every object of that kind; the
// global counters are then reset on the boundaries of their periods, counted from local
// midnight.
#pragma once
#include "Components/Acd/QueueEngine/RuntimeStatistics.h"
#include "Components/Acd/QueueEngine/StatisticsRecord.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>

namespace KELvo::Acd {

// The monitor's events, under the distributor's source in its start-up category.
inline constexpr std::uint32_t kCountersNotInitialized = 0xC0040242;
inline constexpr std::uint32_t kCounterInitFailed = 0xC0040264;
inline constexpr std::uint32_t kCountersInitialized = 0x40040266;
inline constexpr std::uint32_t kCountersFactoryFailed = 0x40040267;
inline constexpr std::uint16_t kStartupCategory = 3;

struct CounterTemplate {
    Platform::ComPtr<CallStats::ICallStatsCounterClone> counter;
    CCounterScope scope;
    std::u16string name;
    std::int32_t resetPeriodMinutes = 0;
};

// The objects that get their counters when the monitor starts: the agents, then the queues,
// each queue told once its counters exist (it then finds the counters it sets itself).
struct MonitorStartObjects {
    std::vector<const CACDRuntimeStatistics*> agents;
    std::vector<std::pair<const CACDRuntimeStatistics*, std::function<void()>>> queues;
};

class CRuntimeStatisticsMonitor {
public:
    CRuntimeStatisticsMonitor();
    ~CRuntimeStatisticsMonitor();
    CRuntimeStatisticsMonitor(const CRuntimeStatisticsMonitor&) = delete;
    CRuntimeStatisticsMonitor& operator=(const CRuntimeStatisticsMonitor&) = delete;

    // The first call builds the templates from `configuration` (the connection's
    // CountersConfiguration property; anything but a non-empty string means no counters)
    // and gives the global object and `objects` their counters; `connection` is handed to
    // every factory. Whether counters were created: then the caller starts the reset timer.
    // Later calls do nothing and return false. A clone that fails raises; the monitor stays
    // started.
    bool Start(Platform::IUnknown* connection, const Platform::Variant& configuration,
               const MonitorStartObjects& objects = {});
    bool Started();

    // Clones the templates of the statistics' kind into its list; how many were added.
    std::size_t CreateCounters(const CACDRuntimeStatistics& statistics);
    std::size_t TemplateCount(StatisticsSourceKind kind);

    // Builds the source's route anew: the counters of its own list and of each container's
    // (in the walk's order, the global object last where the walk reaches it) whose scope
    // lets the source's events through; it replaces the source's route.
    static void AttachNewRecord(const CACDRuntimeStatistics& source,
                                const std::vector<const CACDRuntimeStatistics*>& containers);
    // Feeds one event to every counter of the route; their results are ignored.
    static void CountEvent(const CounterRoute& route, CStatisticsRecord& record);

    // Counter-monitor subscribers. Adding one replays every object's counters to it: the
    // global ones, then each agent's, then each queue's (objects without counters are
    // skipped). Returns the subscriber's cookie.
    Platform::DWORD AddCounterSink(IACDCounterMonitorNotification* sink,
                                   const std::vector<const CACDRuntimeStatistics*>& agents,
                                   const std::vector<const CACDRuntimeStatistics*>& queues);
    void RemoveCounterSink(Platform::DWORD cookie);
    // Tells every subscriber that the counters' owner went away.
    void ParentDeleted(StatisticsSourceKind kind, const std::u16string& id);

    // The distributor-wide statistics object.
    const CACDRuntimeStatistics& Global() const { return global_; }
    // Resets the distributor-wide counters after the events posted before are counted.
    Platform::HRESULT ResetGlobal() { return global_.List()->Reset(); }

    // Arms the periodic reset of the global counters on `timers` (nothing when no global
    // counter has a period); each firing re-arms it. Stop cancels it.
    void StartResetTimer(CTimerManager& timers);
    void StopResetTimer();
    bool ResetTimerArmed();

private:
    struct ResetState;

    std::mutex lock_;
    bool started_ = false;
    CACDRuntimeStatistics global_;
    std::array<std::vector<CounterTemplate>, 5> templates_;
    std::shared_ptr<ResetState> reset_;
    std::mutex sinkLock_; // held while subscribers are told
    Platform::DWORD lastCookie_ = 0;
    std::vector<std::pair<Platform::DWORD, Platform::ComPtr<IACDCounterMonitorNotification>>> sinks_;
};

// Runs `f` with the process's monitor when one lives and has started; objects made after the
// start get their counters and routes this way.
template <class F>
void WithStartedMonitor(F&& f)
{
    if (!SharedInstance<CRuntimeStatisticsMonitor>::TryAddRefInstance()) return;
    struct Release {
        ~Release() { SharedInstance<CRuntimeStatisticsMonitor>::ReleaseInstance(); }
    } release;
    CRuntimeStatisticsMonitor& monitor = SharedInstance<CRuntimeStatisticsMonitor>::Instance();
    if (monitor.Started()) f(monitor);
}

// The counter of that name in the statistics (the last of that name), asked for
// ICallStatsCounter; null when there is none.
Platform::ComPtr<CallStats::ICallStatsCounter> FindCounterByName(IACDRuntimeStatistics* statistics,
                                                                 std::u16string_view name);

} // namespace KELvo::Acd
