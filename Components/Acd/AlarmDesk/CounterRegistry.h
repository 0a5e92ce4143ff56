// The counter registry: what the alert service knows of the distributor's run-time
// counters. It listens to a supervisor session's counter monitor, subscribes to the change
// events of every counter reported, keeps each under its key and tells its owner of every
// new counter and every change. It also interns the strings of the keys, so that the
// configuration and the registered counters share one copy of each.
//
// Locks: the registry's lock guards the map, the monitor subscription and the string sets;
// it is never held while the owner is called or a sink is detached. A sink holds its own
// lock while it calls the registry, so detaching it waits for the call in progress; after
// Clear has returned no sink calls the registry any more.
#pragma once
#include "Components/Acd/AlarmDesk/CounterKey.h"
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ConnectionPoint.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace KELvo::Acd {

// Cuts a sink off its owner: afterwards it ignores every event. Waits for a call in
// progress.
struct ISinkDetach : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{2FC370C8-52DC-4FA2-BAB9-DA94CBD1E908}");
    virtual Platform::HRESULT Detach() = 0;

protected:
    ~ISinkDetach() = default;
};

// One subscription of a detachable sink to a source's connection point; ending it detaches
// the sink first, then unadvises (errors ignored).
class CAdviseHolder {
public:
    // Raises E_INVALIDARG for a null source or sink, or the failure of finding the point or
    // of Advise.
    CAdviseHolder(Platform::IUnknown* source, const Platform::IID& iid, ISinkDetach* sink);
    ~CAdviseHolder();
    CAdviseHolder(const CAdviseHolder&) = delete;
    CAdviseHolder& operator=(const CAdviseHolder&) = delete;

    ISinkDetach* Sink() const { return m_sink.Get(); }

private:
    Platform::ComPtr<Platform::IConnectionPoint> m_point;
    Platform::DWORD m_cookie = 0;
    Platform::ComPtr<ISinkDetach> m_sink;
};

class CCounterRegistry {
public:
    CCounterRegistry() = default;
    virtual ~CCounterRegistry();
    CCounterRegistry(const CCounterRegistry&) = delete;
    CCounterRegistry& operator=(const CCounterRegistry&) = delete;

    // Listens to the counters of the distributor behind the connection (created when none is
    // given) through a new supervisor session; replaces the previous subscription. Errors
    // are dropped: the registry then hears of no counters.
    void SubscribeCounters(Platform::ComPtr<IACDConnection> connection);
    Platform::ComPtr<IACDConnection> Connection();

    // The registered counter of the key, or null.
    Platform::ComPtr<CallStats::ICallStatsCounter> FindCounter(const CounterKey& key);
    // The key of the stored copies of the two strings (a null string is the empty one).
    CounterKey MakeCounterKey(std::u16string_view parentId, std::int32_t parentType, std::u16string_view counterName);

    // Registers one counter: a key already registered keeps its first counter. The owner
    // hears of a new counter once the registry's lock is released.
    void AddCounter(std::u16string_view parentId, std::int32_t parentType, const ACDCounterInfo& info);
    // Removes every counter of the parent, whatever its type; a null parent removes nothing.
    void RemoveParentCounters(const Platform::Bstr& parentId, std::int32_t parentType);
    // Ends every subscription and forgets every counter.
    void Clear();

    // The owner's side. A change event of a registered counter: its time stamp, rate and new
    // value (the other arguments are passed on).
    virtual void OnCounterChanged(const Platform::DATE* timeStamp, std::int32_t agent, std::int32_t agentSession,
                                  std::int32_t customerSession, const Platform::Variant* argument,
                                  const Platform::Variant* value, const double* rate, const CounterKey& key);
    // A newly registered counter: the time (0 when its rate has no time stamp), its value and
    // its rate.
    virtual void OnCounterAdded(Platform::DATE timeStamp, const Platform::Variant& value, double rate,
                                const CounterKey& key);
    // After each batch of counters the monitor reported.
    virtual void OnCountersReported();
    // Keeps the owner while a sink calls it (false: the owner is going and is not called),
    // and lets it go once the sink's lock is released.
    virtual bool AcquireForCall();
    virtual void ReleaseAfterCall();

private:
    struct Entry {
        std::unique_ptr<CAdviseHolder> holder;
        Platform::ComPtr<CallStats::ICallStatsCounter> counter;
    };
    const std::u16string* Intern(std::set<std::u16string>& strings, std::u16string_view text);

    std::mutex m_lock;
    Platform::ComPtr<IACDConnection> m_connection;
    std::unique_ptr<CAdviseHolder> m_monitor;
    std::map<CounterKey, Entry> m_counters;
    std::set<std::u16string> m_counterNames;
    std::set<std::u16string> m_parentIds;
};

} // namespace KELvo::Acd
