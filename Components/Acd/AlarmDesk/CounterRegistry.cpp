#include "Components/Acd/AlarmDesk/CounterRegistry.h"

#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"

#include <vector>

namespace KELvo::Acd {

using CallStats::ICallStatsCounter;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {

// Calls the owner under the sink's lock while it is attached, holding it for the call; it is
// let go after the lock, so that its end (which detaches the sinks) never runs inside it.
template <class F>
void CallOwner(std::mutex& lock, CCounterRegistry* const& owner, F&& call)
{
    CCounterRegistry* held = nullptr;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!owner || !owner->AcquireForCall()) return;
        held = owner;
        try {
            call(*held);
        } catch (...) {
            held->ReleaseAfterCall();
            throw;
        }
    }
    held->ReleaseAfterCall();
}

// The monitor's sink: reports of counters made and of parents gone, told to the registry
// while it is attached.
class CCounterMonitorSink final : public Platform::ComObject<CCounterMonitorSink, IACDCounterMonitorNotification, ISinkDetach> {
public:
    explicit CCounterMonitorSink(CCounterRegistry* owner) : m_owner(owner) {}

    HRESULT OnCountersCreated(const Bstr& parentId, std::int32_t parentType, std::uint32_t count,
                              const ACDCounterInfo* infos) override
    {
        return Platform::ComBoundary([&] {
            CallOwner(m_lock, m_owner, [&](CCounterRegistry& owner) {
                for (std::uint32_t i = 0; infos && i < count; ++i) {
                    try {
                        owner.AddCounter(parentId.View(), parentType, infos[i]);
                    } catch (const ComError&) {
                        // One counter that cannot be followed does not keep the others.
                    }
                }
                owner.OnCountersReported();
            });
        });
    }

    HRESULT OnCountersParentDeleted(const Bstr& parentId, std::int32_t parentType) override
    {
        return Platform::ComBoundary([&] {
            CallOwner(m_lock, m_owner, [&](CCounterRegistry& owner) { owner.RemoveParentCounters(parentId, parentType); });
        });
    }

    HRESULT Detach() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_owner = nullptr;
        return Platform::S_OK;
    }

private:
    std::mutex m_lock;
    CCounterRegistry* m_owner;
};

// One counter's sink: its changes, told to the registry with the counter's key.
class CCounterSink final : public Platform::ComObject<CCounterSink, CallStats::IACDCounterNotification, ISinkDetach> {
public:
    CCounterSink(const CounterKey& key, CCounterRegistry* owner) : m_key(key), m_owner(owner) {}

    HRESULT OnCounterChanged(const Platform::DATE* timeStamp, std::int32_t agent, std::int32_t agentSession,
                             std::int32_t customerSession, std::int32_t, const Platform::Variant* argument,
                             const Platform::Variant* value, const double* rate) override
    {
        try {
            CallOwner(m_lock, m_owner, [&](CCounterRegistry& owner) {
                owner.OnCounterChanged(timeStamp, agent, agentSession, customerSession, argument, value, rate, m_key);
            });
        } catch (...) {
            // The counter's fan-out has nothing to do with the evaluation's troubles.
        }
        return Platform::S_OK;
    }

    HRESULT Detach() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_owner = nullptr;
        return Platform::S_OK;
    }

private:
    const CounterKey m_key;
    std::mutex m_lock;
    CCounterRegistry* m_owner;
};

} // namespace

CAdviseHolder::CAdviseHolder(Platform::IUnknown* source, const Platform::IID& iid, ISinkDetach* sink)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    if (source) source->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
    if (!container) ThrowAssertionFailed(Platform::E_INVALIDARG, "_pCPC");
    CheckComResult(container->FindConnectionPoint(iid, m_point.Put()));
    if (!m_point || !sink) ThrowAssertionFailed(Platform::E_INVALIDARG, "p && _pSink");
    CheckComResult(m_point->Advise(sink, &m_cookie));
    m_sink = ComPtr<ISinkDetach>(sink);
}

CAdviseHolder::~CAdviseHolder()
{
    m_sink->Detach();
    m_point->Unadvise(m_cookie);
}

CCounterRegistry::~CCounterRegistry() = default;

void CCounterRegistry::SubscribeCounters(ComPtr<IACDConnection> connection)
{
    try {
        if (!connection)
            CheckComResult(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                                      IID_IACDConnection, connection.PutVoid()));
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_connection = connection;
        }
        ComPtr<IACDSupervisorSession> session;
        CheckComResult(connection->OpenSupervisorSession(session.Put()));
        auto sink = CCounterMonitorSink::Make(this);
        auto holder = std::make_unique<CAdviseHolder>(session.Get(), IID_IACDCounterMonitorNotification, sink.Get());
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_monitor.swap(holder);
        }
        // The previous subscription ends here, away from the registry's lock.
    } catch (const ComError&) {
        // Without the distributor's counters the service simply raises no alerts.
    }
}

ComPtr<IACDConnection> CCounterRegistry::Connection()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_connection;
}

ComPtr<ICallStatsCounter> CCounterRegistry::FindCounter(const CounterKey& key)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_counters.find(key);
    return it == m_counters.end() ? nullptr : it->second.counter;
}

const std::u16string* CCounterRegistry::Intern(std::set<std::u16string>& strings, std::u16string_view text)
{
    return &*strings.emplace(text).first;
}

CounterKey CCounterRegistry::MakeCounterKey(std::u16string_view parentId, std::int32_t parentType,
                                            std::u16string_view counterName)
{
    std::lock_guard<std::mutex> g(m_lock);
    return CounterKey{Intern(m_parentIds, parentId), parentType, Intern(m_counterNames, counterName)};
}

void CCounterRegistry::AddCounter(std::u16string_view parentId, std::int32_t parentType, const ACDCounterInfo& info)
{
    const CounterKey key = MakeCounterKey(parentId, parentType, info.strCounterName.View());
    ComPtr<ICallStatsCounter> counter;
    if (info.pCounter) info.pCounter->QueryInterface(CallStats::IID_ICallStatsCounter, counter.PutVoid());
    if (!counter) ThrowComError(Platform::E_NOINTERFACE);
    auto sink = CCounterSink::Make(key, this);
    auto holder = std::make_unique<CAdviseHolder>(counter.Get(), CallStats::IID_IACDCounterNotification, sink.Get());
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_counters.find(key) == m_counters.end()) m_counters.emplace(key, Entry{std::move(holder), counter});
    }
    // A counter reported again keeps its first subscription; the second one ends here.
    if (holder) return;

    // The counter's first evaluation runs without the registry's lock: it tells subscribers,
    // whose list a new subscriber's replay holds while it looks counters up here.
    Platform::Variant value;
    double rate = 0;
    Platform::DATE stamp = 0;
    CheckComResult(counter->get_Value(&value));
    CheckComResult(counter->GetRate2(&rate, &stamp));
    OnCounterAdded(stamp != 0 ? GetLocalDateTime() : 0.0, value, rate, key);
}

void CCounterRegistry::RemoveParentCounters(const Bstr& parentId, std::int32_t)
{
    if (parentId.IsNull()) return;
    std::vector<Entry> removed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        const std::u16string* stored = Intern(m_parentIds, parentId.View());
        for (auto it = m_counters.begin(); it != m_counters.end();) {
            if (it->first.parentId == stored) {
                removed.push_back(std::move(it->second));
                it = m_counters.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Their sinks are detached and unsubscribed here, outside the lock.
}

void CCounterRegistry::Clear()
{
    // The monitor first, so that no counter is added while the others are detached; each
    // detach waits for its sink's call in progress, which may need the registry's lock.
    ComPtr<ISinkDetach> monitor;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_monitor) monitor = ComPtr<ISinkDetach>(m_monitor->Sink());
    }
    if (monitor) monitor->Detach();
    std::vector<ComPtr<ISinkDetach>> sinks;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& [key, entry] : m_counters) sinks.emplace_back(entry.holder->Sink());
    }
    for (const auto& sink : sinks) sink->Detach();
    std::unique_ptr<CAdviseHolder> holder;
    std::map<CounterKey, Entry> counters;
    {
        std::lock_guard<std::mutex> g(m_lock);
        holder = std::move(m_monitor);
        counters.swap(m_counters);
    }
}

void CCounterRegistry::OnCounterChanged(const Platform::DATE*, std::int32_t, std::int32_t, std::int32_t,
                                        const Platform::Variant*, const Platform::Variant*, const double*,
                                        const CounterKey&)
{
}

void CCounterRegistry::OnCounterAdded(Platform::DATE, const Platform::Variant&, double, const CounterKey&) {}

void CCounterRegistry::OnCountersReported() {}

bool CCounterRegistry::AcquireForCall() { return true; }

void CCounterRegistry::ReleaseAfterCall() {}

} // namespace KELvo::Acd
