// The run-time statistics of one source (an agent, agent session, customer session, queue,
// or the whole distributor): its holder and the IACDRuntimeStatistics object clients read.
// The counter list starts empty; the run-time statistics monitor clones the counters of the
// source's kind into it.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/CounterConfiguration.h"
#include "Components/Acd/QueueEngine/CounterValues.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Acd {

// The monitor's object kinds, which index its template lists.
enum class StatisticsSourceKind : std::int32_t { Agent = 0, AgentSession = 1, CustomerSession = 2, Queue = 3, Global = 4 };

// One counter of a list, in the order of the templates it was cloned from.
struct CounterEntry {
    Platform::ComPtr<CallStats::ICallStatsCounter> counter;
    std::u16string name;
    CCounterScope scope;
    std::int32_t resetPeriodMinutes = 0;
};

class CRuntimeStatisticsList final
    : public Platform::ComObject<CRuntimeStatisticsList, Platform::DispatchImpl<IACDRuntimeStatistics>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDRuntimeStatistics>>,
                                 Platform::ISupportErrorInfo, ICounterValuesByName> {
public:
    static constexpr bool aggregatable = false;

    // A rows × 2 array of VARIANT: each counter's name, then its value.
    Platform::HRESULT get_ValuesWithNames(Platform::Variant* values) override;
    Platform::HRESULT get_Names(Platform::Variant* names) override;
    Platform::HRESULT get_Values(Platform::Variant* values) override;
    Platform::HRESULT get_Counters(Platform::Variant* counters) override;
    // Resets the counters on the database worker after every statistics event posted
    // before has been counted, and returns once that happened.
    Platform::HRESULT Reset() override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    // The named counters only: found under the lock, read outside it as get_Values reads.
    Platform::HRESULT ReadCounterValues(const std::u16string_view* names, std::size_t count, double* values,
                                        bool* found) override;

    // Appends the entries and recomputes the reset step.
    void Append(std::vector<CounterEntry> entries);
    std::vector<CounterEntry> Entries() const;
    // The counters of the entries whose scope matches, in entry order, without copying the
    // entries themselves.
    std::vector<Platform::ComPtr<CallStats::ICallStatsCounter>> MatchingCounters(
        std::int32_t kind, const std::optional<std::u16string>& sourceName) const;
    std::size_t Size() const;
    // The highest common factor of the entries' non-zero reset periods in minutes; 0 when
    // none has one.
    std::int32_t ResetStep() const;
    // Resets the row counter of every entry whose period is non-zero and divides `minute`
    // (minutes since local midnight).
    void ResetDue(std::int32_t minute);

private:
    CModuleLock moduleLock_;
    mutable std::mutex lock_;
    std::vector<CounterEntry> entries_;
    std::int32_t step_ = 0;
    SharedInstanceUse<CACDDatabase> db_;
};

// The counters that hear the events of one source, each once, ordered by identity; each
// with its richer interface when it answers it.
class CounterRoute {
public:
    struct Target {
        Platform::ComPtr<CallStats::ICallStatsCounter> counter;
        Platform::ComPtr<CallStats::ICallStatsCounter2> counter2; // null when not answered
        Platform::IUnknown* identity = nullptr;                   // the counter's IUnknown, the sort key
    };
    // Adds the counter unless it is there already.
    void Add(const Platform::ComPtr<CallStats::ICallStatsCounter>& counter);
    const std::vector<Target>& Targets() const { return targets_; }

private:
    std::vector<Target> targets_; // sorted by counter identity
};

// What each statistics source keeps: who it is for the monitor, and its list object.
class CACDRuntimeStatistics {
public:
    // `id` is null for the global instance; `sourceName` is the session type for sessions
    // and null for the others.
    CACDRuntimeStatistics(StatisticsSourceKind kind, std::u16string id, std::u16string sourceName);
    // A source that had counters tells the monitor's subscribers that it went away.
    ~CACDRuntimeStatistics();
    CACDRuntimeStatistics(const CACDRuntimeStatistics&) = delete;
    CACDRuntimeStatistics& operator=(const CACDRuntimeStatistics&) = delete;

    // The list object with a reference; a null out: E_INVALIDARG.
    Platform::HRESULT Get(IACDRuntimeStatistics** statistics) const;
    IACDRuntimeStatistics* List() const { return list_.Get(); }
    CRuntimeStatisticsList& Counters() const { return *counters_; }
    StatisticsSourceKind Kind() const { return kind_; }
    const std::u16string& Id() const { return id_; }
    const std::u16string& SourceName() const { return sourceName_; }
    // The current route (empty until the monitor attaches one); a counted event keeps the
    // route it was posted with.
    std::shared_ptr<const CounterRoute> Route() const;
    void SetRoute(std::shared_ptr<const CounterRoute> route) const;

private:
    mutable std::mutex routeLock_;
    mutable std::shared_ptr<const CounterRoute> route_;
    StatisticsSourceKind kind_;
    std::u16string id_, sourceName_;
    Platform::ComPtr<CRuntimeStatisticsList> counters_;
    Platform::ComPtr<IACDRuntimeStatistics> list_;
};

} // namespace KELvo::Acd
