#include "Components/Acd/CallStats/Counters.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::CallStats {

using KELvo::Acd::ACDCounterValueType;
using Platform::DATE;
using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr std::int32_t kKindBits = 0x78000000;
// A record object's kind leaves the queue bit out: queue events reach a trigger counter
// only through a kind mask of its definition.
constexpr std::int32_t kRecordKindBits = 0x70000000;

template <class T>
T Get(ICallStatsRecord* record, HRESULT (ICallStatsRecord::*getter)(T*))
{
    T value{};
    const HRESULT hr = (record->*getter)(&value);
    if (Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return value;
}

// The common form of GetRate: the object's own GetRate2 into a number and a date.
template <class Counter>
HRESULT CommonGetRate(Counter* counter, Variant* rate, Variant* time)
{
    if (!rate || !time)
        return Platform::E_POINTER;
    double r = 0;
    DATE t = 0;
    const HRESULT hr = counter->GetRate2(&r, &t);
    *rate = Variant(r);
    *time = Variant::Date(t);
    return hr;
}

// Hands a new counter out as ICallStatsCounter; a failed query destroys it.
template <class Counter>
HRESULT HandOut(Platform::ComPtr<Counter> counter, ICallStatsCounter** out)
{
    return counter->QueryInterface(Platform::IidOf<ICallStatsCounter>(), reinterpret_cast<void**>(out));
}

} // namespace

TriggerEventView PlainEventView(const CallStatsRecord& record, std::int32_t kindMask)
{
    TriggerEventView view;
    view.agent = view.agentSession = view.customerSession = record.lSessionID;
    view.eventId = record.lEventID;
    view.time = record.dEventDate;
    view.kind = kindMask ? kindMask : (record.lEventID & kKindBits);
    return view;
}

TriggerEventView RecordEventView(ICallStatsRecord* record, std::int32_t kindMask)
{
    TriggerEventView view;
    view.eventId = Get(record, &ICallStatsRecord::get_EventID);
    view.time = Get(record, &ICallStatsRecord::get_EventTime);
    view.agent = Get(record, &ICallStatsRecord::get_AgentNumber);
    view.agentSession = Get(record, &ICallStatsRecord::get_AgentSessionNumber);
    view.customerSession = Get(record, &ICallStatsRecord::get_CustomerSessionNumber);
    view.queue = Get(record, &ICallStatsRecord::get_QueueNumber);
    view.kind = kindMask ? kindMask : (view.eventId & kRecordKindBits);
    return view;
}

bool TriggerFilterPasses(const TriggerEventView& view)
{
    return (view.agent != 0 && (view.kind & CallStatsKind_Agent)) ||
           (view.agentSession != 0 && (view.kind & CallStatsKind_AgentSession)) ||
           (view.customerSession != 0 && (view.kind & CallStatsKind_CustomerSession));
}

HRESULT CounterSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == Platform::IidOf<ICallStatsCounter>() || riid == Platform::IID_IDispatch ? Platform::S_OK
                                                                                           : Platform::S_FALSE;
}

// ---- trigger counter -------------------------------------------------------------------

CTriggerCounter::CTriggerCounter(std::unique_ptr<ITriggerEngine> engine) : m_engine(std::move(engine)) {}

HRESULT CTriggerCounter::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_engine->Reset();
    m_rows = 0;
    return Platform::S_OK;
}

HRESULT CTriggerCounter::ResetRowCounter()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_engine->ResetRow();
    m_rows = 0;
    return Platform::S_OK;
}

HRESULT CTriggerCounter::Process(const TriggerEventView& view)
{
    // The filter runs before any lock, so events of kinds the counter does not watch cost
    // a few comparisons.
    if (!TriggerFilterPasses(view))
        return Platform::S_OK;
    // The connection point only queues the notification for each subscriber, so firing it
    // under the lock keeps the counting order without calling a subscriber there.
    std::lock_guard<std::mutex> g(m_lock);
    m_engine->Process(view, m_point);
    return Platform::S_OK;
}

HRESULT CTriggerCounter::Count(const CallStatsRecord* record)
{
    if (!record)
        return Platform::E_POINTER;
    return Platform::ComBoundary([&] { return Process(PlainEventView(*record, m_engine->KindMask())); });
}

HRESULT CTriggerCounter::CountEx(ICallStatsRecord* record)
{
    if (!record)
        return Platform::E_POINTER;
    return Platform::ComBoundary([&] { return Process(RecordEventView(record, m_engine->KindMask())); });
}

HRESULT CTriggerCounter::get_Value(Variant* value)
{
    if (!value)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(m_lock);
        *value = m_engine->Value();
        return Platform::S_OK;
    });
}

HRESULT CTriggerCounter::get_ValueType(ACDCounterValueType* type)
{
    if (!type)
        return Platform::E_POINTER;
    *type = m_engine->ValueType();
    return Platform::S_OK;
}

HRESULT CTriggerCounter::GetRate(Variant* rate, Variant* time) { return CommonGetRate(this, rate, time); }

HRESULT CTriggerCounter::GetRate2(double* rate, DATE* time)
{
    if (!rate || !time)
        return Platform::E_POINTER;
    *rate = 0;
    *time = 0;
    if (m_engine->ValueType() == KELvo::Acd::ACDCounterValueType_Number)
        return Platform::S_OK;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(m_lock);
        m_engine->Rate(rate, time);
        return Platform::S_OK;
    });
}

HRESULT CTriggerCounter::Clone(ICallStatsCounter** clone)
{
    if (!clone)
        return Platform::E_INVALIDARG;
    *clone = nullptr;
    return Platform::ComBoundary(
        [&] {
            std::unique_ptr<ITriggerEngine> copy;
            {
                std::lock_guard<std::mutex> g(m_lock);
                copy = m_engine->CloneDefinition();
            }
            return HandOut(CTriggerCounter::Make(std::move(copy)), clone);
        },
        Platform::E_OUTOFMEMORY);
}

HRESULT CTriggerCounter::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    return m_point.Find(riid, point);
}

HRESULT CTriggerCounter::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) { return m_point.Enum(ppEnum); }

// ---- service-level counter -------------------------------------------------------------

CServiceLevelCounter::CServiceLevelCounter(std::unique_ptr<IServiceLevelEngine> engine) : m_engine(std::move(engine))
{
}

HRESULT CServiceLevelCounter::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_engine->Clear();
    return Platform::S_OK;
}

void CServiceLevelCounter::Record(std::int32_t eventId, std::int32_t customerSession, DATE time,
                                  ICallStatsRecord* record)
{
    CounterNotification n;
    n.time = time;
    n.customerSession = customerSession;
    if (record && m_point.Wanted()) {
        // Numbers the record cannot give stay 0: they only label the notification.
        record->get_AgentNumber(&n.agent);
        record->get_AgentSessionNumber(&n.agentSession);
        record->get_QueueNumber(&n.queue);
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_engine->RecordEvent(eventId, customerSession, time))
        return;
    n.newValue = Variant(m_engine->Value());
    m_point.Fire(n);
}

HRESULT CServiceLevelCounter::Count(const CallStatsRecord* record)
{
    if (!record)
        return Platform::E_POINTER;
    if (!(record->lEventID & CallStatsKind_CustomerSession))
        return Platform::S_OK;
    return Platform::ComBoundary([&] {
        Record(record->lEventID, record->lSessionID, record->dEventDate, nullptr);
        return Platform::S_OK;
    });
}

HRESULT CServiceLevelCounter::CountEx(ICallStatsRecord* record)
{
    if (!record)
        return Platform::E_POINTER;
    // A record that cannot say what it is about is skipped, not an error.
    std::int32_t eventId = 0;
    if (Platform::FAILED(record->get_EventID(&eventId)) || !(eventId & CallStatsKind_CustomerSession))
        return Platform::S_OK;
    std::int32_t session = 0;
    DATE time = 0;
    if (Platform::FAILED(record->get_CustomerSessionNumber(&session)) || Platform::FAILED(record->get_EventTime(&time)))
        return Platform::S_OK;
    return Platform::ComBoundary([&] {
        Record(eventId, session, time, record);
        return Platform::S_OK;
    });
}

HRESULT CServiceLevelCounter::get_Value(Variant* value)
{
    if (!value)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(m_lock);
        *value = Variant(m_engine->Value());
        return Platform::S_OK;
    });
}

HRESULT CServiceLevelCounter::get_ValueType(ACDCounterValueType* type)
{
    if (!type)
        return Platform::E_POINTER;
    *type = KELvo::Acd::ACDCounterValueType_Number;
    return Platform::S_OK;
}

HRESULT CServiceLevelCounter::GetRate(Variant* rate, Variant* time) { return CommonGetRate(this, rate, time); }

HRESULT CServiceLevelCounter::GetRate2(double* rate, DATE* time)
{
    if (!rate || !time)
        return Platform::E_POINTER;
    *rate = 0;
    *time = 0;
    return Platform::S_OK;
}

HRESULT CServiceLevelCounter::Clone(ICallStatsCounter** clone)
{
    if (!clone)
        return Platform::E_INVALIDARG;
    *clone = nullptr;
    return Platform::ComBoundary(
        [&] {
            std::unique_ptr<IServiceLevelEngine> copy;
            {
                std::lock_guard<std::mutex> g(m_lock);
                copy = m_engine->Clone();
            }
            return HandOut(CServiceLevelCounter::Make(std::move(copy)), clone);
        },
        Platform::E_OUTOFMEMORY);
}

HRESULT CServiceLevelCounter::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    return m_point.Find(riid, point);
}

HRESULT CServiceLevelCounter::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum)
{
    return m_point.Enum(ppEnum);
}

// ---- field counter ---------------------------------------------------------------------

CFieldCounter::CFieldCounter(std::unique_ptr<IFieldEngine> engine) : m_engine(std::move(engine)) {}

HRESULT CFieldCounter::Reset()
{
    return Platform::ComBoundary([&] {
        m_engine->Reset();
        return Platform::S_OK;
    });
}

HRESULT CFieldCounter::get_Value(Variant* value)
{
    if (!value)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *value = m_engine->Value();
        return Platform::S_OK;
    });
}

HRESULT CFieldCounter::get_ValueType(ACDCounterValueType* type)
{
    if (!type)
        return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *type = m_engine->ValueType();
        return Platform::S_OK;
    });
}

HRESULT CFieldCounter::GetRate(Variant* rate, Variant* time) { return CommonGetRate(this, rate, time); }

HRESULT CFieldCounter::GetRate2(double* rate, DATE* time)
{
    if (!rate || !time)
        return Platform::E_POINTER;
    *rate = 0;
    *time = 0;
    return Platform::S_OK;
}

HRESULT CFieldCounter::CountEx(ICallStatsRecord* record)
{
    if (!record)
        return Platform::E_POINTER;
    return Platform::ComBoundary([&] { return m_engine->CountEx(record); });
}

HRESULT CFieldCounter::Clone(ICallStatsCounter** clone)
{
    if (!clone)
        return Platform::E_INVALIDARG;
    *clone = nullptr;
    return Platform::ComBoundary([&] { return HandOut(CFieldCounter::Make(m_engine->Clone()), clone); },
                                 Platform::E_OUTOFMEMORY);
}

// ---- duration summator -----------------------------------------------------------------

CDurationSummatorCounter::CDurationSummatorCounter(Platform::ComPtr<ICallStatsCounter2> inner)
    : m_inner(std::move(inner))
{
}

void CDurationSummatorCounter::Integrate(DATE time)
{
    std::lock_guard<std::mutex> g(m_lock);
    double rate = 0;
    DATE rateTime = 0;
    if (Platform::FAILED(m_inner->GetRate2(&rate, &rateTime)))
        return;
    if (rate == m_rate)
        return;
    if (m_rateTime != 0)
        m_sum += (time - m_rateTime) * m_rate;
    m_rateTime = time;
    m_rate = rate;
}

HRESULT CDurationSummatorCounter::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sum = 0;
    m_rate = 0;
    m_rateTime = 0;
    return m_inner->Reset();
}

HRESULT CDurationSummatorCounter::FinishRow(DATE rowDate)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_rateTime != 0)
        m_sum += (rowDate - m_rateTime) * m_rate;
    m_rateTime = rowDate;
    return Platform::S_OK;
}

HRESULT CDurationSummatorCounter::ResetRowCounter()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sum = 0;
    }
    return m_inner->ResetRowCounter();
}

HRESULT CDurationSummatorCounter::Count(const CallStatsRecord* record)
{
    if (!record)
        return Platform::E_POINTER;
    const HRESULT hr = m_inner->Count(record);
    Integrate(record->dEventDate);
    return hr;
}

HRESULT CDurationSummatorCounter::CountEx(ICallStatsRecord* record)
{
    if (!record)
        return Platform::E_POINTER;
    m_inner->CountEx(record);
    DATE time = 0;
    if (Platform::FAILED(record->get_EventTime(&time)))
        return Platform::S_OK;
    Integrate(time);
    return Platform::S_OK;
}

HRESULT CDurationSummatorCounter::get_Value(Variant* value)
{
    if (!value)
        return Platform::E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_lock);
    *value = Variant::Date(m_sum);
    return Platform::S_OK;
}

HRESULT CDurationSummatorCounter::get_ValueType(ACDCounterValueType* type)
{
    if (!type)
        return Platform::E_POINTER;
    *type = KELvo::Acd::ACDCounterValueType_Duration;
    return Platform::S_OK;
}

HRESULT CDurationSummatorCounter::GetRate(Variant* rate, Variant* time) { return m_inner->GetRate(rate, time); }
HRESULT CDurationSummatorCounter::GetRate2(double* rate, DATE* time) { return m_inner->GetRate2(rate, time); }

HRESULT CDurationSummatorCounter::Clone(ICallStatsCounter** clone)
{
    if (!clone)
        return Platform::E_INVALIDARG;
    *clone = nullptr;
    return Platform::ComBoundary(
        [&] {
            Platform::ComPtr<ICallStatsCounterClone> cloner;
            CheckComResult(m_inner->QueryInterface(Platform::IidOf<ICallStatsCounterClone>(), cloner.PutVoid()));
            Platform::ComPtr<ICallStatsCounter> innerClone;
            CheckComResult(cloner->Clone(innerClone.Put()));
            Platform::ComPtr<ICallStatsCounter2> inner2;
            CheckComResult(innerClone->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), inner2.PutVoid()));
            auto copy = CDurationSummatorCounter::Make(std::move(inner2));
            {
                std::lock_guard<std::mutex> g(m_lock);
                copy->m_sum = m_sum;
                copy->m_rate = m_rate;
                copy->m_rateTime = m_rateTime;
            }
            return HandOut(copy, clone);
        },
        Platform::E_OUTOFMEMORY);
}

} // namespace KELvo::CallStats
