#include "Components/Acd/CallStats/XmlCounter.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"

#include <cstdio>

namespace KELvo::CallStats {

using KELvo::Acd::ACDCounterValueType;
using Platform::DATE;
using Platform::HRESULT;
using Platform::Variant;

// The counter's failure to initialise, in the event log with the system's text of the code.
void LogCounterInitialisationFailure(HRESULT hr)
{
    std::string text = Platform::EventLog::SystemMessageText(hr);
    if (text.empty()) {
        char buffer[32];
        const auto code = static_cast<unsigned>(hr);
        // The dispatch range's codes are told by their number within it.
        if (code >= 0x80040200u && code <= 0x8004FFFFu)
            std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>((code & 0xFFFF) - 0x200));
        else
            std::snprintf(buffer, sizeof buffer, "Unknown error 0x%X", code);
        text = buffer;
    }
    const std::string inserts[] = {text};
    Platform::EventLog::ReportEvent("CallStats", Platform::EventLog::EventType::Error, 0, 0xc0040272u, inserts);
}

CXMLCounter::CXMLCounter(CXmlCounterEngine engine) : m_engine(std::move(engine)) {}

// Inline in CountEx and Count, the only callers.
[[gnu::always_inline]] inline HRESULT CXMLCounter::Step(const XmlEventRecord& record)
{
    // Worked out before the lock, which every later read waits for.
    const XmlStepKey key = m_engine.KeyOf(record);
    m_lock.lock();
    if (m_point.Wanted()) return StepNotifying(record);
    // Without subscribers the step makes no notification and needs no room for one.
    struct Release {
        CStepLock& lock;
        ~Release() { lock.unlock(); }
    } release{m_lock};
    m_engine.CountQuietly(record, key);
    return Platform::S_OK;
}

HRESULT CXMLCounter::StepNotifying(const XmlEventRecord& record)
{
    std::unique_lock<CStepLock> g(m_lock, std::adopt_lock);
    std::vector<CounterNotification> notes;
    notes.swap(m_spareNotes);
    m_engine.Count(record, notes);
    if (notes.empty()) {
        notes.swap(m_spareNotes);
        return Platform::S_OK;
    }
    // Fired before the lock is given back: another thread's later step cannot reach the
    // point first and leave a subscriber with an older value as the last word. Firing only
    // queues for the advised sinks; the direct ones are told the lock may be held.
    for (const auto& n : notes) m_point.Fire(n);
    notes.clear();
    if (m_spareNotes.capacity() == 0) notes.swap(m_spareNotes);
    return Platform::S_OK;
}

HRESULT CXMLCounter::DoReset(bool forgetObjects)
{
    return Platform::ComBoundary([&] {
        // Under the lock, like a step's: the zeros come after every earlier step's values.
        std::lock_guard<CStepLock> g(m_lock);
        m_point.Fire(m_engine.Reset(forgetObjects));
        return Platform::S_OK;
    });
}

HRESULT CXMLCounter::Reset() { return DoReset(true); }
HRESULT CXMLCounter::ResetRowCounter() { return DoReset(false); }

HRESULT CXMLCounter::Count(const CallStatsRecord* record)
{
    if (!record) return Platform::E_POINTER;
    XmlEventRecord r;
    r.object = record->lSessionID;
    r.eventId = record->lEventID;
    r.time = record->dEventDate;
    return Platform::ComBoundary([&] { return Step(r); });
}

HRESULT CXMLCounter::CountEx(ICallStatsRecord* record)
{
    if (!record) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        // Each getter straight into the event, a failure raised only when one comes.
        XmlEventRecord r;
        r.record = record;
        HRESULT hr = record->get_EventTime(&r.time);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        hr = record->get_EventID(&r.eventId);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        hr = record->get_CustomerSessionNumber(&r.customerSession);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        hr = record->get_AgentSessionNumber(&r.agentSession);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        hr = record->get_AgentNumber(&r.agent);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        hr = record->get_QueueNumber(&r.queue);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        CallStatsKind kind{};
        hr = record->get_EventKind(&kind);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        // The object of the event by its kind, chosen without a jump table (the kinds of a
        // stream of events change at every event).
        const bool agentSide = kind == CallStatsKind_Agent || kind == CallStatsKind_AgentSession;
        const bool customerSide = kind == CallStatsKind_CustomerSession || kind == CallStatsKind_Queue;
        if (!agentSide && !customerSide) return Platform::E_FAIL;
        r.object = kind == CallStatsKind_Agent            ? r.agent
                   : kind == CallStatsKind_AgentSession    ? r.agentSession
                   : kind == CallStatsKind_CustomerSession ? r.customerSession
                                                           : r.queue;
        return Step(r);
    });
}

HRESULT CXMLCounter::get_Value(Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard<CStepLock> g(m_lock);
        *value = m_engine.Value();
        return Platform::S_OK;
    });
}

HRESULT CXMLCounter::get_ValueType(ACDCounterValueType* type)
{
    if (!type) return Platform::E_POINTER;
    *type = m_engine.ValueType();
    return Platform::S_OK;
}

HRESULT CXMLCounter::GetRate(Variant* rate, Variant* time)
{
    if (!rate || !time) return Platform::E_POINTER;
    double r = 0;
    DATE t = 0;
    GetRate2(&r, &t);
    *rate = Variant(r);
    *time = Variant(t);
    return Platform::S_OK;
}

HRESULT CXMLCounter::GetRate2(double* rate, DATE* time)
{
    if (!rate || !time) return Platform::E_POINTER;
    std::lock_guard<CStepLock> g(m_lock);
    m_engine.Rate(rate, time);
    return Platform::S_OK;
}

HRESULT CXMLCounter::Clone(ICallStatsCounter** clone)
{
    if (!clone) return Platform::E_INVALIDARG;
    *clone = nullptr;
    return Platform::ComBoundary(
        [&] {
            std::unique_ptr<CXmlCounterEngine> copy;
            {
                std::lock_guard<CStepLock> g(m_lock);
                copy = std::make_unique<CXmlCounterEngine>(m_engine.CloneDefinition());
            }
            auto counter = CXMLCounter::Make(std::move(*copy));
            return counter->QueryInterface(Platform::IidOf<ICallStatsCounter>(), reinterpret_cast<void**>(clone));
        },
        Platform::E_OUTOFMEMORY);
}

HRESULT CXMLCounter::LoadState(const Platform::Bstr& state)
{
    return Platform::ComBoundary([&] {
        std::lock_guard<CStepLock> g(m_lock);
        m_engine.LoadState(state.View());
        return Platform::S_OK;
    });
}

HRESULT CXMLCounter::SaveState(Platform::Bstr* state)
{
    if (!state) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        std::lock_guard<CStepLock> g(m_lock);
        *state = Platform::Bstr(m_engine.SaveState());
        return Platform::S_OK;
    });
}

HRESULT CXMLCounter::InterfaceSupportsErrorInfo(Platform::REFIID riid) { return StateCounterSupportsErrorInfo(riid); }

HRESULT StateCounterSupportsErrorInfo(Platform::REFIID riid)
{
    if (riid == Platform::IidOf<ICallStatsCounterClone>() || riid == Platform::IidOf<ICallStatsCounterState>())
        return Platform::S_OK;
    return CounterSupportsErrorInfo(riid);
}

HRESULT CXMLCounter::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    return m_point.Find(riid, point);
}

HRESULT CXMLCounter::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) { return m_point.Enum(ppEnum); }

Platform::ComPtr<ICallStatsCounter> BuildXmlCounter(const Platform::Bstr& definition, IEventIdSource& names)
{
    std::unique_ptr<CXmlCounterEngine> engine;
    try {
        engine = std::make_unique<CXmlCounterEngine>(ParseCounterDefinition(definition, names));
    } catch (const Platform::ComError& e) {
        LogCounterInitialisationFailure(e.Error());
        throw;
    }
    auto counter = CXMLCounter::Make(std::move(*engine));
    Platform::ComPtr<ICallStatsCounter> out;
    CheckComResult(counter->QueryInterface(Platform::IidOf<ICallStatsCounter>(), out.PutVoid()));
    return out;
}

} // namespace KELvo::CallStats
