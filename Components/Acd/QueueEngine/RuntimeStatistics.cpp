/*
 * Holds the counters of one statistics source and serves their names, values and objects to
 * clients as arrays. Readers copy what they need under the list's lock and call the counters after
 * leaving it, so a slow counter does not block the list. Entries are only ever appended, which
 * keeps an index valid from one call to the next. Beside the list, each source has a route, an
 * immutable set of counters that is replaced as a whole when its events are to reach other
 * counters.
 */
#include "Components/Acd/QueueEngine/RuntimeStatistics.h"

#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>
#include <future>

namespace KELvo::Acd {

using Platform::HRESULT;
using Platform::Variant;

namespace {

// A one-dimensional array of VARIANT with one element per entry.
template <class F>
HRESULT ListOf(const std::vector<CounterEntry>& entries, Variant* out, F&& element)
{
    // The result is assigned only after every element has succeeded; one failing element ends the
    // call with its HRESULT and leaves the caller's variant alone.
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Variant value;
            if (HRESULT hr = element(entries[i], &value); Platform::FAILED(hr)) return hr;
            CheckComResult(array.Put({static_cast<Platform::LONG>(i)}, value));
        }
        *out = Variant::FromArray(std::move(array));
        return Platform::S_OK;
    });
}

HRESULT NameOf(const CounterEntry& entry, Variant* out)
{
    *out = Variant(Platform::Bstr(entry.name));
    return Platform::S_OK;
}

HRESULT ValueOf(const CounterEntry& entry, Variant* out) { return entry.counter->get_Value(out); }

std::int32_t CommonFactor(std::int32_t a, std::int32_t b)
{
    // Euclid's algorithm: (60, 45) goes to (45, 15), then (15, 0), and gives 15. A first argument
    // of 0 returns the second, so a step of 0 is a neutral start.
    while (b != 0) {
        const std::int32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

} // namespace

HRESULT CRuntimeStatisticsList::get_ValuesWithNames(Variant* values)
{
    if (!values) return Platform::E_INVALIDARG;
    // Works on a copy of the entries, so get_Value runs without the list's lock while the copied
    // references keep the counters alive.
    const std::vector<CounterEntry> entries = Entries();
    return Platform::ComBoundary([&] {
        const auto rows = static_cast<Platform::ULONG>(entries.size());
        Platform::SafeArray array(Platform::VT_VARIANT, {{rows, 0}, {2, 0}});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto row = static_cast<Platform::LONG>(i);
            Variant value;
            if (HRESULT hr = entries[i].counter->get_Value(&value); Platform::FAILED(hr)) return hr;
            CheckComResult(array.Put({row, 0}, Variant(Platform::Bstr(entries[i].name))));
            CheckComResult(array.Put({row, 1}, value));
        }
        *values = Variant::FromArray(std::move(array));
        return Platform::S_OK;
    });
}

HRESULT CRuntimeStatisticsList::get_Names(Variant* names) { return ListOf(Entries(), names, NameOf); }
HRESULT CRuntimeStatisticsList::get_Values(Variant* values) { return ListOf(Entries(), values, ValueOf); }
HRESULT CRuntimeStatisticsList::get_Counters(Variant* counters)
{
    // The counters go out as IDispatch and in entry order, so position i here belongs to position
    // i of get_Names.
    return ListOf(Entries(), counters, [](const CounterEntry& entry, Variant* out) {
        *out = Variant(static_cast<Platform::IDispatch*>(entry.counter.Get()));
        return Platform::S_OK;
    });
}

HRESULT CRuntimeStatisticsList::ReadCounterValues(const std::u16string_view* names, std::size_t count, double* values,
                                                  bool* found)
{
    // A count of zero is valid even with null pointers.
    if (count > 0 && (!names || !values || !found)) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::vector<Platform::ComPtr<CallStats::ICallStatsCounter>> counters(count);
        {
            std::lock_guard g(lock_);
            for (std::size_t i = 0; i < count; ++i) {
                // If several entries share the name, the first one is read.
                auto at = std::find_if(entries_.begin(), entries_.end(),
                                       [&](const CounterEntry& entry) { return entry.name == names[i]; });
                if (at != entries_.end()) counters[i] = at->counter;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            // A name without a counter gives 0.0 and false and does not fail the call.
            values[i] = 0.0;
            found[i] = static_cast<bool>(counters[i]);
            if (!found[i]) continue;
            Variant value, number;
            // A failure here or in the conversion ends the call: the slots before this one are
            // filled, the later ones are untouched.
            if (HRESULT hr = counters[i]->get_Value(&value); Platform::FAILED(hr)) return hr;
            if (HRESULT hr = Platform::ChangeType(number, value, Platform::VT_R8); Platform::FAILED(hr)) return hr;
            values[i] = number.R8();
        }
        return Platform::S_OK;
    });
}

HRESULT CRuntimeStatisticsList::Reset()
{
    return Platform::ComBoundary([&] {
        // Posted behind the statistics events already waiting, so nothing counted before the
        // reset is counted after it.
        std::vector<std::function<void()>> resets;
        // Each action holds its own reference, so its counter lives until the reset has run.
        for (const CounterEntry& entry : Entries())
            resets.emplace_back([counter = entry.counter] { counter->ResetRowCounter(); });
        std::promise<void> done;
        std::future<void> reset = done.get_future();
        // The completion action refers to the promise on this stack frame, which is valid only
        // because the wait below does not return before the promise is set. For the same reason
        // Reset must not be called on the worker that runs the operations: it would wait for
        // itself.
        db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation(std::move(resets), [&done] { done.set_value(); })), true);
        reset.wait();
        return Platform::S_OK;
    });
}

void CRuntimeStatisticsList::Append(std::vector<CounterEntry> entries)
{
    std::lock_guard g(lock_);
    for (CounterEntry& entry : entries) {
        // Periods of 60 and then 45 minutes take the step from 0 to 60 and then to 15; entries
        // without a period leave it unchanged.
        if (entry.resetPeriodMinutes > 0) step_ = CommonFactor(step_, entry.resetPeriodMinutes);
        entries_.push_back(std::move(entry));
    }
}

std::vector<CounterEntry> CRuntimeStatisticsList::Entries() const
{
    std::lock_guard g(lock_);
    return entries_;
}

std::vector<Platform::ComPtr<CallStats::ICallStatsCounter>> CRuntimeStatisticsList::MatchingCounters(
    std::int32_t kind, const std::optional<std::u16string>& sourceName) const
{
    std::vector<Platform::ComPtr<CallStats::ICallStatsCounter>> counters;
    std::lock_guard g(lock_);
    // Only the matching references are copied while the lock is held; the caller uses them after
    // it is left.
    for (const CounterEntry& entry : entries_)
        if (entry.scope.Matches(kind, sourceName)) counters.push_back(entry.counter);
    return counters;
}

std::size_t CRuntimeStatisticsList::Size() const
{
    std::lock_guard g(lock_);
    return entries_.size();
}

std::int32_t CRuntimeStatisticsList::ResetStep() const
{
    std::lock_guard g(lock_);
    return step_;
}

void CRuntimeStatisticsList::ResetDue(std::int32_t minute)
{
    // At minute 90 a period of 30 is due and one of 60 is not, since 90 % 60 is 30. Midnight can
    // arrive as 1440, which a period of 1440 divides.
    for (const CounterEntry& entry : Entries())
        if (entry.resetPeriodMinutes > 0 && minute % entry.resetPeriodMinutes == 0) entry.counter->ResetRowCounter();
}

HRESULT CRuntimeStatisticsList::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDRuntimeStatistics || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

// list_ is made from counters_, so counters_ must stay declared before it: members are initialised
// in declaration order.
CACDRuntimeStatistics::CACDRuntimeStatistics(StatisticsSourceKind kind, std::u16string id, std::u16string sourceName)
    : kind_(kind), id_(std::move(id)), sourceName_(std::move(sourceName)),
      counters_(CRuntimeStatisticsList::Make()), list_(static_cast<IACDRuntimeStatistics*>(counters_.Get()))
{
}

void CounterRoute::Add(const Platform::ComPtr<CallStats::ICallStatsCounter>& counter)
{
    // Identity is the IUnknown of the counter, as two interfaces of one object are one counter;
    // each target keeps its own, so the search asks only the new counter.
    Platform::ComPtr<Platform::IUnknown> unknown;
    counter->QueryInterface(Platform::IID_IUnknown, unknown.PutVoid());
    Platform::IUnknown* key = unknown.Get();
    auto at = std::lower_bound(targets_.begin(), targets_.end(), key, [](const Target& t, Platform::IUnknown* k) {
        // std::less orders unrelated pointers consistently, which the plain < operator does not
        // promise.
        return std::less<Platform::IUnknown*>()(t.identity, k);
    });
    if (at != targets_.end() && at->identity == key) return;
    // The identity is kept without a reference of its own; the counter reference beside it keeps
    // the object alive.
    Target target{counter, {}, key};
    // The result is ignored on purpose: a counter without this interface leaves counter2 null, and
    // CountEvent then uses the plain call.
    counter->QueryInterface(CallStats::IID_ICallStatsCounter2, target.counter2.PutVoid());
    targets_.insert(at, std::move(target));
}

std::shared_ptr<const CounterRoute> CACDRuntimeStatistics::Route() const
{
    // The caller gets a shared reference, so a route in use survives its replacement by SetRoute.
    std::lock_guard g(routeLock_);
    return route_;
}

void CACDRuntimeStatistics::SetRoute(std::shared_ptr<const CounterRoute> route) const
{
    std::lock_guard g(routeLock_);
    route_ = std::move(route);
}

CACDRuntimeStatistics::~CACDRuntimeStatistics()
{
    // The global object goes with the monitor itself, which has nobody left to tell.
    if (kind_ == StatisticsSourceKind::Global || counters_->Size() == 0) return;
    // An exception leaving a destructor would end the process, so a failed notification is
    // dropped.
    try {
        WithStartedMonitor([&](CRuntimeStatisticsMonitor& monitor) { monitor.ParentDeleted(kind_, id_); });
    } catch (...) {
    }
}

HRESULT CACDRuntimeStatistics::Get(IACDRuntimeStatistics** statistics) const
{
    if (!statistics) return Platform::E_INVALIDARG;
    // This reference belongs to the caller, who must release it.
    list_->AddRef();
    *statistics = list_.Get();
    return Platform::S_OK;
}

} // namespace KELvo::Acd
