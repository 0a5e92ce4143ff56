/*
 * Builds a set of counters from a configuration, feeds them the event history batch by batch and
 * turns what they report into result texts. Each counter sits in a Binding with its scope and a
 * sink that stays subscribed until the Binding goes; the sink keeps changes only while RunBatch
 * has a list attached. RunBatch attaches the lists, counts the rows, waits for late notifications
 * and detaches, and only then looks up the named objects, filters and writes. Position, date and
 * state text move on near its end, so the next batch starts from there.
 */
#include "Components/Acd/SlaEvaluator/EvaluationTask.h"

#include "Components/Acd/CallStats/CounterConnectionPoint.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/SlaEvaluator/Dictionaries.h"
#include "Components/Acd/SlaEvaluator/EventBatch.h"
#include "Components/Acd/SlaEvaluator/StateDocument.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"

#include <algorithm>

namespace KELvo::SlaEvaluator {

using Platform::ComPtr;
using Platform::HRESULT;
namespace Reg = Platform::Registry;

// Collects the changes a counter reports while a batch has a list attached; outside a batch
// they are dropped.
class CCounterSink final : public Platform::ComObject<CCounterSink, CallStats::IACDCounterNotification> {
public:
    // Once Attach returns, the lock has made sure that no notification is still writing to the
    // previous list, so the caller may read or clear it. The list belongs to the caller and must
    // outlive the attachment.
    void Attach(std::vector<CounterValue>* list)
    {
        std::lock_guard g(m_lock);
        m_list = list;
    }

    HRESULT OnCounterChanged(const Platform::DATE* time, std::int32_t agent, std::int32_t agentSession,
                             std::int32_t customerSession, std::int32_t queue, const Platform::Variant* argument,
                             const Platform::Variant*, const double*) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard g(m_lock);
            if (!m_list) return Platform::S_OK;
            static const Platform::Variant kNone;
            // A null argument is recorded as a default Variant and a null time as 0.
            m_list->emplace_back(argument ? *argument : kNone, time ? *time : 0.0, agent, agentSession, customerSession, queue);
            return Platform::S_OK;
        });
    }

private:
    std::mutex m_lock;
    std::vector<CounterValue>* m_list = nullptr;
};

struct CEvaluationTask::Binding {
    ComPtr<CallStats::ICallStatsCounter2> counter;
    Acd::CCounterScope scope;
    ComPtr<CCounterSink> sink = CCounterSink::Make();
    ComPtr<Platform::IConnectionPoint> point;
    Platform::DWORD cookie = 0;

    // This body runs before the members are released, so the point and the sink are still alive
    // for Unadvise. A cookie of 0 means that no subscription was made, as when the build failed
    // earlier.
    ~Binding()
    {
        if (point && cookie) point->Unadvise(cookie);
    }
};

namespace {

ComPtr<CallStats::IACDCountersFactory> CreateCounterFactory(const std::u16string& progid)
{
    Platform::CLSID clsid{};
    CheckComResult(Platform::CLSIDFromProgID(progid, &clsid));
    ComPtr<CallStats::IACDCountersFactory> factory;
    CheckComResult(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<CallStats::IACDCountersFactory>(), factory.PutVoid()));
    if (!factory) ThrowComError(Platform::E_NOINTERFACE);
    return factory;
}

// Detaches the sinks' lists and ends the batch's working state however the batch ends.
struct BatchScope {
    std::vector<CCounterSink*> sinks;
    std::atomic<bool>& working;
    std::atomic<int>& running;
    ~BatchScope()
    {
        for (CCounterSink* s : sinks) s->Attach(nullptr);
        working.store(false);
        running.fetch_sub(1);
    }
};

} // namespace

bool FilterServiceAgents()
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(Acd::kAcdSettingsKeyPath, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return false;
    std::uint32_t value = 0;
    // The key alone turns the filter on: no key gives false, a key without a readable value gives
    // true, and a value decides by being nonzero. RunBatch asks anew each time, so a changed
    // setting counts from the next batch on.
    if (key.QueryDword("FilterServiceAgentCounters", value) != Reg::ERROR_SUCCESS) return true;
    return value != 0;
}

CEvaluationTask::CEvaluationTask(Acd::IACDConnection* connection, const std::u16string& countersXml,
                                 const std::u16string& stateXml)
    : m_countersXml(countersXml)
{
    std::lock_guard g(m_keyLock);
    Acd::CCounterConfiguration configuration;
    configuration.LoadFromText(countersXml, kConfigurationLocale);
    std::map<std::u16string, ComPtr<CallStats::IACDCountersFactory>> factories; // for this build only
    for (const auto& [name, definition] : configuration.Definitions()) {
        // Counters with the same ProgID share one factory: three definitions with two distinct
        // ProgIDs create two.
        auto found = factories.find(definition.progid);
        if (found == factories.end())
            found = factories.emplace(definition.progid, CreateCounterFactory(definition.progid)).first;
        ComPtr<CallStats::ICallStatsCounter> made;
        CheckComResult(found->second->CreateCounter(connection, Platform::Bstr(definition.data), made.Put()));
        if (!made) ThrowComError(Platform::E_POINTER);
        auto binding = std::make_unique<Binding>();
        CheckComResult(made->QueryInterface(Platform::IidOf<CallStats::ICallStatsCounter2>(), binding->counter.PutVoid()));
        binding->scope = definition.scope;
        ComPtr<Platform::IConnectionPointContainer> container;
        CheckComResult(made->QueryInterface(Platform::IidOf<Platform::IConnectionPointContainer>(), container.PutVoid()));
        CheckComResult(container->FindConnectionPoint(Platform::IidOf<CallStats::IACDCounterNotification>(), binding->point.Put()));
        // The sink only collects, so it may hear the counter on the counting thread: a batch
        // then neither hands each change to a queue nor waits for the queue to empty.
        auto* sink = static_cast<CallStats::IACDCounterNotification*>(binding->sink.Get());
        ComPtr<CallStats::ICounterDirectNotification> direct;
        if (Platform::SUCCEEDED(binding->point->QueryInterface(Platform::IidOf<CallStats::ICounterDirectNotification>(),
                                                              direct.PutVoid())))
            CheckComResult(direct->AdviseDirect(sink, &binding->cookie));
        else
            CheckComResult(binding->point->Advise(sink, &binding->cookie));
        m_counters.emplace(name, std::move(binding));
    }
    // Restore walks m_counters, so it has to follow the loop. The sinks are already subscribed but
    // have no list, so whatever a counter reports while loading is dropped.
    Restore(stateXml);
    m_stateXml = stateXml;
}

CEvaluationTask::~CEvaluationTask() = default;

void CEvaluationTask::Restore(const std::u16string& stateXml)
{
    const EvaluationState state = ReadStateDocument(stateXml);
    m_lastEvent = state.eventId;
    m_lastDate = state.eventDate;
    for (const auto& [name, binding] : m_counters) {
        // Matching is by name: a configured counter missing from the state starts fresh, and a
        // saved entry with no configured counter is ignored.
        auto entry = state.counters.find(name);
        if (entry == state.counters.end()) continue;
        // A counter that keeps no state (the service-level counter) starts as its factory
        // made it.
        ComPtr<CallStats::ICallStatsCounterState> saver;
        if (Platform::FAILED(binding->counter->QueryInterface(Platform::IidOf<CallStats::ICallStatsCounterState>(),
                                                             saver.PutVoid())))
            continue;
        CheckComResult(saver->LoadState(Platform::Bstr(entry->second)));
    }
}

// Compares the exact texts, so the same XML in another layout does not match. It needs only the
// key lock, which RunBatch holds just to replace the state text, so the answer does not wait for a
// running batch.
bool CEvaluationTask::Matches(const std::u16string& countersXml, const std::u16string& stateXml)
{
    std::lock_guard g(m_keyLock);
    return m_countersXml == countersXml && m_stateXml == stateXml;
}

// The position comes in as arguments because RunBatch calls this before it moves m_lastEvent and
// m_lastDate.
std::u16string CEvaluationTask::SaveState(std::int32_t eventId, Platform::DATE date)
{
    std::vector<std::pair<std::u16string, std::u16string>> texts;
    for (const auto& [name, binding] : m_counters) {
        // Counters without a saved state keep it in this task only.
        ComPtr<CallStats::ICallStatsCounterState> saver;
        if (Platform::FAILED(binding->counter->QueryInterface(Platform::IidOf<CallStats::ICallStatsCounterState>(),
                                                             saver.PutVoid())))
            continue;
        Platform::Bstr text;
        CheckComResult(saver->SaveState(&text));
        texts.emplace_back(name, std::u16string(text.View()));
    }
    return WriteStateDocument(eventId, date, texts);
}

void CEvaluationTask::WaitForNotifications()
{
    for (const auto& [name, binding] : m_counters) {
        ComPtr<CallStats::ICounterNotificationDrain> drain;
        // A point that delivers at once, inside the counting step, has nothing to wait for.
        if (Platform::FAILED(binding->point->QueryInterface(Platform::IidOf<CallStats::ICounterNotificationDrain>(),
                                                           drain.PutVoid())))
            continue;
        // The limit applies to each counter, so several slow ones can add up to more than 10
        // seconds. The message below spells the limit out and has to change with
        // kNotificationPatienceMs.
        const HRESULT hr = drain->Drain(binding->cookie, kNotificationPatienceMs);
        if (hr == Platform::RPC_E_TIMEOUT)
            ThrowComErrorDescription(Platform::E_FAIL, Platform::Bstr(u"The notifications of the counter '" + name +
                                                           u"' did not arrive within 10 seconds"));
        CheckComResult(hr);
    }
}

BatchResult CEvaluationTask::RunBatch(EvaluatorSession& session)
{
    std::lock_guard batch(m_batchLock);
    // Set before the batch shows as running, so a Cancel that finds it running is never lost.
    m_working.store(true);
    m_running.fetch_add(1);
    // Declared after the batch lock and so destroyed before it is released: the next batch can't
    // attach its lists until this one's sinks are detached.
    BatchScope scope{{}, m_working, m_running};

    // The lists are the task's, so a batch fills the room the one before it left.
    CounterValueCollection& values = m_values;
    for (const auto& [name, binding] : m_counters) {
        auto& list = values[name];
        list.clear();
        // Map elements stay where they are while further names are added, so the pointers given to
        // earlier sinks remain valid.
        binding->sink->Attach(&list);
        scope.sinks.push_back(binding->sink.Get());
    }

    std::vector<EventRow> rows;
    {
        // The session lock covers the read alone; while this task counts, another may use the
        // connection.
        std::lock_guard g(session.lock);
        try {
            rows = ReadEventBatch(*session.db, m_lastEvent);
        } catch (const std::exception&) {
            ThrowComError(kQueryFailed);
        }
    }

    // Most counters tell about one change an event: room for that spares growing the lists
    // while counting.
    for (auto& [name, list] : values) list.reserve(rows.size());

    // Kept in locals until the state is written; a batch that throws before then leaves
    // m_lastEvent and m_lastDate as they were.
    std::int32_t position = m_lastEvent;
    Platform::DATE endDate = m_lastDate;
    const ComPtr<CEventRecord> record = CEventRecord::Make();
    std::size_t count = 0;
    for (const EventRow& row : rows) {
        record->SetRow(&row);
        const std::int32_t kind = SourceObjectKind(row.state);
        const std::optional<std::u16string> source = SourceName(row);
        for (const auto& [name, binding] : m_counters) {
            if (!binding->scope.Matches(kind, source)) continue;
            const HRESULT hr = binding->counter->CountEx(static_cast<CallStats::ICallStatsRecord*>(record.Get()));
            if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, binding->counter.Get(), Platform::IidOf<CallStats::ICallStatsCounter2>());
        }
        ++count;
        position = row.eventId;
        // An event without a time leaves the end date at the last known one.
        if (row.time) endDate = *row.time;
        // Checked after the counters have seen the event: a Cancel during the third of ten events
        // lets the third finish and leaves seven uncounted.
        if (!m_working.load()) ThrowComErrorDescription(kBatchCancelled, "Assertion failed - IsWorking()");
    }
    record->SetRow(nullptr);
    // Has to come before the detaching, since a sink without a list drops what arrives late.
    WaitForNotifications();
    for (CCounterSink* s : scope.sinks) s->Attach(nullptr);

    CDictionaries dictionaries;
    {
        std::lock_guard g(session.lock);
        try {
            dictionaries.Gather(values, *session.db);
        } catch (const Platform::Db::Error& e) {
            ThrowComErrorDescription(Platform::E_FAIL, std::string_view(e.what()));
        }
    }
    if (FilterServiceAgents()) {
        // The numbers are collected first because EraseAgent removes entries from the very map the
        // loop walks.
        std::vector<std::int32_t> service;
        for (const auto& [number, agent] : dictionaries.Agents())
            if (agent.agentType == kServiceAgentType) service.push_back(number);
        for (std::int32_t number : service) {
            for (auto& [name, list] : values)
                std::erase_if(list, [&](const CounterValue& v) { return v.agent == number; });
            dictionaries.EraseAgent(number);
        }
    }

    BatchResult result;
    result.state = SaveState(position, endDate);
    {
        std::lock_guard g(m_keyLock);
        m_stateXml = result.state;
    }
    // Read before m_lastDate moves on: a batch's start is the end of the one before.
    result.start = m_lastDate;
    m_lastEvent = position;
    m_lastDate = endDate;
    result.end = endDate;
    // A full batch may have more events behind it, so it reports incomplete even when it took
    // exactly the last ones; if none have come since, the following batch finds no rows and is
    // complete.
    result.complete = count != kBatchSize;
    result.dictionaries = dictionaries.Write();
    result.values = WriteCounterValues(values);
    for (auto& [name, list] : values) list.clear();
    return result;
}

} // namespace KELvo::SlaEvaluator
