/*
 * Holds one atomic number and tells subscribers when it moves. SetValue, Increment and Decrement
 * alter the number first and then call Changed, which either fires at once or arms a timer whose
 * task calls FlushBatch. The lock guards the pending timer and the last value told, not the number
 * itself, so readers and writers of the value do not wait for it.
 */
#include "Components/Acd/CallStats/SimpleCounter.h"

#include "Components/Acd/CallStats/Aggregators.h"
#include "Components/Acd/CallStats/XmlCounter.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::CallStats {

using Platform::HRESULT;
using Platform::Variant;

namespace {

// Holds the counter until the batch has run.
class CBatchTask final : public CTask {
public:
    explicit CBatchTask(CSimpleCounter* counter) : m_counter(counter) {}
    void Run() override { m_counter->FlushBatch(); }

private:
    Platform::ComPtr<CSimpleCounter> m_counter;
};

// Unbatched changes pass 1 as the argument whatever their size; a batch passes the net difference.
// With 5 last told and 8 now, the argument is 3 and the new value 8.
CounterNotification Change(std::int32_t argument, std::int32_t value)
{
    CounterNotification n;
    n.time = CounterLocalNow();
    n.argument = Variant(argument);
    n.newValue = Variant(value);
    return n;
}

} // namespace

CSimpleCounter::CSimpleCounter(bool allowReset, bool batched, std::int32_t value, KELvo::Acd::CTimerManager* timers)
    : m_value(value), m_lastNotified(value), m_allowReset(allowReset), m_batched(batched), m_timers(timers)
{
}

CSimpleCounter::~CSimpleCounter() = default;

HRESULT CSimpleCounter::Changed(std::int32_t value)
{
    if (!m_batched) {
        m_point.Fire(Change(1, value));
        return Platform::S_OK;
    }
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(m_lock);
        // A nonzero id means a timer is already armed and will pick this change up. The id is
        // stored under the lock so that a timer that runs early waits in FlushBatch; otherwise the
        // id could overwrite its 0 and no further batch would be armed.
        if (m_pending == 0) {
            KELvo::Acd::CTimerManager& timers = m_timers ? *m_timers : KELvo::Acd::ProcessTimers();
            m_pending = timers.AddTimer(1000, new CBatchTask(this), false);
        }
        return Platform::S_OK;
    });
}

void CSimpleCounter::FlushBatch()
{
    CounterNotification n;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Cleared along with reading the value under the lock, so a change made after the read
        // finds no pending timer and arms the next one.
        m_pending = 0;
        const std::int32_t value = m_value.load();
        // Changes that cancel out, such as one increment and one decrement, are not told at all.
        if (value == m_lastNotified) return;
        n = Change(value - m_lastNotified, value);
        m_lastNotified = value;
    }
    // Fired after the lock is released, because a subscriber that changes this counter from its
    // handler would otherwise block on the same mutex.
    m_point.Fire(n);
}

HRESULT CSimpleCounter::SetValue(std::int32_t value)
{
    // The exchange returns the previous number, so setting the value it already has tells nobody.
    if (m_value.exchange(value) == value) return Platform::S_OK;
    return Changed(value);
}

HRESULT CSimpleCounter::Increment() { return Changed(++m_value); }
HRESULT CSimpleCounter::Decrement() { return Changed(--m_value); }

HRESULT CSimpleCounter::ResetRowCounter() { return m_allowReset ? SetValue(0) : Platform::S_OK; }

HRESULT CSimpleCounter::get_Value(Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    *value = Variant(m_value.load());
    return Platform::S_OK;
}

HRESULT CSimpleCounter::get_ValueType(KELvo::Acd::ACDCounterValueType* type)
{
    if (!type) return Platform::E_INVALIDARG;
    *type = KELvo::Acd::ACDCounterValueType_Number;
    return Platform::S_OK;
}

HRESULT CSimpleCounter::GetRate(Variant* rate, Variant* time)
{
    if (!rate || !time) return Platform::E_INVALIDARG;
    *rate = Variant(0.0);
    *time = Variant::Date(0);
    return Platform::S_OK;
}

HRESULT CSimpleCounter::GetRate2(double* rate, Platform::DATE* time)
{
    if (!rate || !time) return Platform::E_INVALIDARG;
    *rate = 0;
    *time = 0;
    return Platform::S_OK;
}

HRESULT CSimpleCounter::Clone(ICallStatsCounter** clone)
{
    if (!clone) return Platform::E_INVALIDARG;
    *clone = nullptr;
    return Platform::ComBoundary(
        [&] {
            // The copy starts from the current value, which is also its last told value, so a
            // change still waiting for this counter's batch is not told by the copy. Subscribers
            // stay with the original.
            auto copy = CSimpleCounter::Make(m_allowReset, m_batched, m_value.load(), m_timers);
            return copy->QueryInterface(Platform::IidOf<ICallStatsCounter>(), reinterpret_cast<void**>(clone));
        },
        Platform::E_OUTOFMEMORY);
}

HRESULT CSimpleCounter::SaveState(Platform::Bstr* state)
{
    if (!state) return Platform::E_INVALIDARG;
    *state = Platform::Bstr();
    return Platform::S_OK;
}

HRESULT CSimpleCounter::InterfaceSupportsErrorInfo(Platform::REFIID riid) { return StateCounterSupportsErrorInfo(riid); }

HRESULT CSimpleCounter::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    return m_point.Find(riid, point);
}

HRESULT CSimpleCounter::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) { return m_point.Enum(ppEnum); }

} // namespace KELvo::CallStats
