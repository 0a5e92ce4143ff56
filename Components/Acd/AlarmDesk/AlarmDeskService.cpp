/*
 * Checks call statistics counters against configured clauses and tells subscribers when a clause
 * changes state. A counter event or a timer leads to EvaluateCounter, which updates the clauses of
 * the key, sends a record for each change and times the next predicted crossing. put_ConfigXML
 * reports the differences between the old and new configurations, and Advise replays the active
 * alerts to a new subscriber. Locks are taken in the order m_configChangeLock, m_serviceLock, key
 * lock, subscriber list lock, m_replayLock. Until Start has succeeded, the configuration can be
 * neither read nor put.
 */
#include "Components/Acd/AlarmDesk/AlarmDeskService.h"

#include "Components/Acd/AlarmDesk/AlertConfigurationLoader.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Com/ClassRegistry.h"

#include <functional>

namespace KELvo::Acd {

using CallStats::ICallStatsCounter;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

// A timer's re-evaluation of one key; it keeps the service until it has run.
class CReevaluationTask final : public CTask {
public:
    // The task carries the key and no clause, so Reevaluate uses whatever configuration is current
    // when the timer fires.
    CReevaluationTask(ComPtr<CAlarmDesk> service, const CounterKey& key) : m_service(std::move(service)), m_key(key) {}
    void Run() override { m_service->Reevaluate(m_key); }

private:
    ComPtr<CAlarmDesk> m_service;
    CounterKey m_key;
};

// One delivery of a record to a subscriber.
SinkCall MakeCall(std::shared_ptr<const AlertStateRecord> record)
{
    // Deliveries share one constant record, and each builds its own locals from it: OnStateChanged
    // takes pointers, so a sink that writes through them cannot change what the next one sees.
    return [record = std::move(record)](Platform::IUnknown* sink) {
        Platform::DATE time = record->time;
        ACDAlertType type{record->typeName, record->colour};
        ACDCounterLocation location{
            record->key.parentId->empty() ? Bstr() : Bstr(std::u16string_view(*record->key.parentId)),
            static_cast<ACDObjectsType>(record->key.parentType), Bstr(std::u16string_view(*record->key.counterName))};
        Variant value = record->value;
        return static_cast<IACDAlertNotification*>(sink)->OnStateChanged(&time, record->state, &type, &location,
                                                                         &value, record->valueType);
    };
}

} // namespace

// The re-evaluations one operation asks for: per key the nearest predicted crossing.
class CAlarmDesk::CReevaluationBatch {
public:
    explicit CReevaluationBatch(CAlarmDesk& service) : m_service(service) {}
    void Schedule(const CounterKey& key, std::uint32_t delayMs)
    {
        // A delay of 0 arms nothing. For one key, 5000 followed by 3000 keeps 3000, and a later
        // 4000 changes nothing.
        if (delayMs == 0) return;
        auto [it, added] = m_delays.emplace(key, delayMs);
        if (!added && delayMs < it->second) it->second = delayMs;
    }
    // One timer per key; a key whose timer cannot be made waits for its counter's next change.
    void Commit()
    {
        for (const auto& [key, delay] : m_delays) {
            // A service on its way out arms nothing more.
            if (!m_service.TryAddRef()) return;
            try {
                // Attach takes over the reference TryAddRef has just added, so the end of the
                // task, or a throw on this line, gives it back.
                auto task = std::make_unique<CReevaluationTask>(ComPtr<CAlarmDesk>::Attach(&m_service), key);
                SetModuleTimer(delay, std::move(task), false);
            } catch (...) {
            }
        }
    }

private:
    CAlarmDesk& m_service;
    std::map<CounterKey, std::uint32_t> m_delays;
};

// ---- the connection point ------------------------------------------------------------

CAlertNotificationPoint::CAlertNotificationPoint(CAlarmDesk& owner, Platform::IConnectionPointContainer* container)
    : m_owner(owner), m_inner(container, IID_IACDAlertNotification, NotifyPolicy(kAlertBacklogLimit), &m_listLock)
{
    m_inner.SetAdviseHook([this](Platform::DWORD cookie) {
        // Advise runs under the configuration-change lock, so one subscription is made at a time.
        m_owner.m_advised = cookie;
        std::lock_guard<std::mutex> g(m_owner.m_replayLock);
        // The empty set marks the subscriber as still in replay: NotifySubscribers now passes it
        // over for every key that ReplayActiveAlerts has not yet added.
        m_owner.m_replaying[cookie];
    });
}

// The point answers for itself: a client that asks it for IConnectionPoint (as the
// cross-process channel does) must reach this Advise, with its replay, not the inner one.
HRESULT CAlertNotificationPoint::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        *ppv = static_cast<Platform::IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}
Platform::ULONG CAlertNotificationPoint::AddRef() { return m_inner.AddRef(); }
Platform::ULONG CAlertNotificationPoint::Release() { return m_inner.Release(); }
HRESULT CAlertNotificationPoint::GetConnectionInterface(Platform::IID* piid) { return m_inner.GetConnectionInterface(piid); }
HRESULT CAlertNotificationPoint::GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC)
{
    return m_inner.GetConnectionPointContainer(ppCPC);
}
HRESULT CAlertNotificationPoint::Unadvise(Platform::DWORD cookie) { return m_inner.Unadvise(cookie); }
HRESULT CAlertNotificationPoint::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    return m_inner.EnumConnections(ppEnum);
}

// Subscribes the sink, then queues the alerts already active for it. m_configChangeLock keeps
// put_ConfigXML out for the whole call, so the states being replayed belong to a configuration
// that is not being replaced. Counter events still get through, and m_replaying sorts those out.
HRESULT CAlertNotificationPoint::Advise(Platform::IUnknown* sink, Platform::DWORD* cookie)
{
    std::lock_guard<std::mutex> change(m_owner.m_configChangeLock);
    std::shared_lock<std::shared_mutex> service(m_owner.m_serviceLock);
    const HRESULT hr = m_inner.Advise(sink, cookie);
    // Cleared as it is read, so a later Advise whose hook did not run finds 0 and replays nothing.
    const Platform::DWORD advised = std::exchange(m_owner.m_advised, 0);
    if (Platform::FAILED(hr) || advised == 0) return hr;
    // The replay runs once the subscriber list is free again: the counters it looks up
    // belong to the registry, which a counter's registration holds while it tells the list.
    const HRESULT replayed = Platform::ComBoundary([&] { m_owner.ReplayActiveAlerts(advised); });
    {
        std::lock_guard<std::mutex> g(m_owner.m_replayLock);
        m_owner.m_replaying.erase(advised);
    }
    if (Platform::FAILED(replayed)) {
        m_inner.Unadvise(*cookie);
        *cookie = 0;
    }
    return replayed;
}

// ---- the service ---------------------------------------------------------------------

CAlarmDesk::CAlarmDesk(ConnectionMaker makeConnection)
    : m_makeConnection(std::move(makeConnection)), m_point(*this, this)
{
    if (!m_makeConnection)
        m_makeConnection = [](ComPtr<IACDConnection>* connection) {
            return Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL, IID_IACDConnection,
                                              connection->PutVoid());
        };
}

CAlarmDesk::~CAlarmDesk()
{
    Clear();
    // Waits for evaluations that still hold the lock shared before the configuration goes.
    std::unique_lock<std::shared_mutex> service(m_serviceLock);
    m_configuration.reset();
}

// Answers with the text stored at the distributor, not from m_configuration, so a text that did
// not load still reads back as it was put.
HRESULT CAlarmDesk::get_ConfigXML(Bstr* text)
{
    if (!text) return Platform::E_POINTER;
    *text = Bstr();
    std::shared_lock<std::shared_mutex> service(m_serviceLock);
    if (!m_started) return kAlarmDeskNotStarted;
    return Platform::ComBoundary([&] {
        Variant value;
        if (auto connection = Connection()) connection->get_Property(Bstr(kAlarmDeskConfigurationProperty), &value);
        Variant converted;
        CheckComResult(Platform::ChangeType(converted, value, Platform::VT_BSTR));
        *text = converted.Str();
    });
}

bool CAlarmDesk::ConfigurationPutAllowed() const
{
    // A call from inside the process is the server's own.
    if (!Security::CurrentPeerToken()) return true;
    try {
        Security::CCallerContext caller;
        return caller.IsInRole(Security::KELVO_ROLE_ADMINS);
    } catch (const ComError&) {
        // Roles that cannot be read grant nothing.
        return false;
    }
}

// Loads the text aside, reports the differences, swaps the configuration in and then stores the
// text. m_configChangeLock is held to the end, so puts run one after another and no subscriber
// joins between the comparison and the swap.
HRESULT CAlarmDesk::put_ConfigXML(const Bstr& text)
{
    std::lock_guard<std::mutex> change(m_configChangeLock);
    std::shared_lock<std::shared_mutex> service(m_serviceLock);
    if (!m_started) return kAlarmDeskNotStarted;
    return Platform::ComBoundary([&] {
        if (!ConfigurationPutAllowed()) ThrowComError(Platform::E_ACCESSDENIED);
        auto next = std::make_shared<CAlertConfiguration>();
        LoadAlertConfiguration(text, *next, *this);
        try {
            ApplyConfiguration(m_configuration.get(), *next);
        } catch (...) {
            // The comparison ends silently; the new configuration is current all the same.
        }
        // A shared_mutex cannot be upgraded: asking for it exclusively while this thread holds it
        // shared would deadlock.
        service.unlock();
        {
            std::unique_lock<std::shared_mutex> exclusive(m_serviceLock);
            m_configuration = std::move(next);
        }
        // Stored unchanged, even when it did not load, in the order the texts were put.
        if (auto connection = Connection()) {
            Variant stored(text);
            connection->put_Property(Bstr(kAlarmDeskConfigurationProperty), &stored);
        }
    });
}

// m_started is set last, after the subscription, so a failure on the way leaves the service free
// to be started again. A Start after a successful one returns E_FAIL.
HRESULT CAlarmDesk::Start()
{
    std::lock_guard<std::mutex> starting(m_startLock);
    if (m_started) return Platform::E_FAIL;
    return Platform::ComBoundary([&] {
        ComPtr<IACDConnection> connection;
        {
            std::unique_lock<std::shared_mutex> exclusive(m_serviceLock);
            CheckComResult(m_makeConnection(&connection));
            Variant value;
            connection->get_Property(Bstr(kAlarmDeskConfigurationProperty), &value);
            Variant text;
            CheckComResult(Platform::ChangeType(text, value, Platform::VT_BSTR));
            if (!text.Str().Empty()) {
                m_configuration = std::make_shared<CAlertConfiguration>();
                LoadAlertConfiguration(text.Str(), *m_configuration, *this);
                // No counter is registered before the registry subscribes; one that is
                // (a start tried again) gets its timer.
                CReevaluationBatch batch(*this);
                // This arms timers only: no clause is evaluated and no one is told until a timer
                // or a counter event comes. A clause whose counter cannot be read is passed over.
                for (auto& [key, clause] : m_configuration->entries) {
                    auto counter = FindCounter(key);
                    if (!counter) continue;
                    Variant current;
                    double rate = 0;
                    Platform::DATE stamp = 0;
                    if (Platform::FAILED(counter->get_Value(&current)) || Platform::FAILED(counter->GetRate2(&rate, &stamp)))
                        continue;
                    if (rate != 0) batch.Schedule(key, PredictCrossing(clause, current, rate));
                }
                batch.Commit();
            }
        }
        // Subscribed with m_serviceLock free, because the counter callbacks take it shared and
        // would wait on an exclusive hold.
        SubscribeCounters(connection);
        m_started = true;
    });
}

HRESULT CAlarmDesk::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        *ppEnum = Platform::NewConnectionPointsEnum({static_cast<Platform::IConnectionPoint*>(&m_point)}).Detach();
    });
}

HRESULT CAlarmDesk::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP)
{
    if (!ppCP) return Platform::E_POINTER;
    *ppCP = nullptr;
    if (riid != IID_IACDAlertNotification) return Platform::CONNECT_E_NOCONNECTION;
    m_point.AddRef();
    *ppCP = &m_point;
    return Platform::S_OK;
}

void CAlarmDesk::OnCounterChanged(const Platform::DATE* timeStamp, std::int32_t, std::int32_t, std::int32_t,
                                  const Variant*, const Variant* value, const double* rate, const CounterKey& key)
{
    if (!timeStamp || !value || !rate) return;
    std::shared_lock<std::shared_mutex> service(m_serviceLock);
    EvaluateCounter(*timeStamp, *rate, key, *value, false);
}

void CAlarmDesk::OnCounterAdded(Platform::DATE timeStamp, const Variant& value, double rate, const CounterKey& key)
{
    std::shared_lock<std::shared_mutex> service(m_serviceLock);
    EvaluateCounter(timeStamp, rate, key, value, false);
}

// Runs when a predicted crossing is due, with value and rate read afresh and the present local
// time in place of the counter's stamp. If the counter is gone or unreadable by then, nothing is
// evaluated or armed.
void CAlarmDesk::Reevaluate(const CounterKey& key)
{
    std::shared_lock<std::shared_mutex> service(m_serviceLock);
    auto counter = FindCounter(key);
    if (!counter) return;
    Variant value;
    double rate = 0;
    Platform::DATE stamp = 0;
    if (Platform::FAILED(counter->get_Value(&value))) return;
    const Platform::DATE now = GetLocalDateTime();
    if (Platform::FAILED(counter->GetRate2(&rate, &stamp))) return;
    EvaluateCounter(now, rate, key, value, true);
}

// Picks a mutex from a pool by hashing the addresses of the key's strings and its parent type.
// Different keys can share a mutex, so a thread must hold only one key lock at a time; a second
// could be the same one and block for good.
std::mutex& CAlarmDesk::KeyLock(const CounterKey& key)
{
    const std::size_t h = std::hash<const void*>()(key.parentId) * 31 + std::hash<const void*>()(key.counterName) +
                          static_cast<std::size_t>(key.parentType);
    return m_keyLocks[h % m_keyLocks.size()];
}

// The state is passed apart from the clause so that a clause being dropped can be reported as 0
// without being altered. The value is read from the counter here and may be newer than the one
// evaluated.
AlertStateRecord CAlarmDesk::MakeRecord(Platform::DATE time, const CAlertClause& clause, std::int32_t state,
                                        const CounterKey& key, ICallStatsCounter* counter)
{
    AlertStateRecord record;
    record.time = time;
    record.state = state;
    record.typeName = Bstr(clause.typeName);
    record.colour = clause.colour;
    record.key = key;
    counter->get_Value(&record.value);
    counter->get_ValueType(&record.valueType);
    return record;
}

// Callers hold m_serviceLock shared. The key lock spans evaluation and notification together, so
// two events for one key reach the subscribers' queues in the order in which they set the states.
void CAlarmDesk::EvaluateCounter(Platform::DATE time, double rate, const CounterKey& key, const Variant& value,
                                 bool fromTimer)
{
    try {
        const AlertConfigurationPtr configuration = m_configuration;
        if (!configuration) return;
        CReevaluationBatch batch(*this);
        {
            std::lock_guard<std::mutex> keyLock(KeyLock(key));
            auto [first, last] = configuration->entries.equal_range(key);
            ComPtr<ICallStatsCounter> counter;
            if (first != last) counter = FindCounter(key);
            for (auto it = first; it != last; ++it) {
                CAlertClause& clause = it->second;
                const std::int32_t before = clause.state;
                EvaluateClause(clause, value);
                const bool changed = clause.state != before;
                if (changed && counter) NotifySubscribers(MakeRecord(time, clause, clause.state, key, counter.Get()));
                // With a rate other than 0, a counter event predicts anew each time, but a timer
                // does so only after a state change: one that finds state 1 still at 1 arms
                // nothing and leaves the next prediction to the counter's next event.
                if (rate != 0 && (changed || !fromTimer)) batch.Schedule(key, PredictCrossing(clause, value, rate));
            }
        }
        batch.Commit();
    } catch (...) {
        // An evaluation that fails keeps what it did so far.
    }
}

// Evaluates the new clauses and reports how they differ from what subscribers were told. Clauses
// of a key are paired by type: an old state 1 whose partner evaluates to 1 sends nothing, and one
// whose partner evaluates to 0 sends a single record with 0. An active old clause without a
// partner is closed with 0.
void CAlarmDesk::ApplyConfiguration(const CAlertConfiguration* old, CAlertConfiguration& next)
{
    const Platform::DATE now = GetLocalDateTime();
    CReevaluationBatch batch(*this);
    std::set<CounterKey> keys;
    if (old)
        for (const auto& entry : old->entries) keys.insert(entry.first);
    // The union visits each key once: old keys A and B with new keys B and C give A, B and C, so
    // alerts of a key missing from the new text are closed as well.
    for (const auto& entry : next.entries) keys.insert(entry.first);
    for (const CounterKey& key : keys) {
        std::lock_guard<std::mutex> keyLock(KeyLock(key));
        auto counter = FindCounter(key);
        // A key without a counter is evaluated when its counter registers.
        if (!counter) continue;
        Variant value;
        double rate = 0;
        Platform::DATE stamp = 0;
        CheckComResult(counter->get_Value(&value));
        CheckComResult(counter->GetRate2(&rate, &stamp));
        auto [newFirst, newLast] = next.entries.equal_range(key);
        std::set<const CAlertClause*> paired;
        if (old) {
            // The old configuration's clauses are only read: it stays current until the new one
            // replaces it, and its states are what the subscribers hold.
            auto [oldFirst, oldLast] = old->entries.equal_range(key);
            for (auto o = oldFirst; o != oldLast; ++o) {
                const CAlertClause& before = o->second;
                CAlertClause* partner = nullptr;
                // A new clause is given to one old clause at most: with two old and one new of the
                // same type, the first old one takes it and the second counts as removed.
                for (auto n = newFirst; n != newLast && !partner; ++n)
                    if (!paired.count(&n->second) && n->second.SameType(before)) partner = &n->second;
                if (partner) {
                    paired.insert(partner);
                    EvaluateClause(*partner, value);
                    if (partner->state != before.state)
                        NotifySubscribers(MakeRecord(now, *partner, partner->state, key, counter.Get()));
                    // Unchanged bounds need no new prediction here: a timer armed under the old
                    // configuration holds just the key and will evaluate the new clauses.
                    if (rate != 0 && !partner->SameBounds(before))
                        batch.Schedule(key, PredictCrossing(*partner, value, rate));
                } else if (before.state) {
                    NotifySubscribers(MakeRecord(now, before, 0, key, counter.Get()));
                }
            }
        }
        for (auto n = newFirst; n != newLast; ++n) {
            CAlertClause& clause = n->second;
            if (paired.count(&clause)) continue;
            if (EvaluateClause(clause, value)) NotifySubscribers(MakeRecord(now, clause, 1, key, counter.Get()));
            if (rate != 0) batch.Schedule(key, PredictCrossing(clause, value, rate));
        }
    }
    batch.Commit();
}

// Queues the record for the subscribers, except those whose replay has not reached its key.
// Callers hold the key lock, as the replay does for the same key, so a joining subscriber gets a
// change either through the replayed state or as this record, not both.
void CAlarmDesk::NotifySubscribers(const AlertStateRecord& record)
{
    const SinkCall call = MakeCall(std::make_shared<const AlertStateRecord>(record));
    m_point.Inner().Raise(call, [this, &record](Platform::DWORD cookie) {
        std::lock_guard<std::mutex> g(m_replayLock);
        auto it = m_replaying.find(cookie);
        return it == m_replaying.end() || it->second.count(record.key) != 0;
    });
}

// Posts the active alerts straight to the one subscriber's queue, so the others are not told
// again. The records carry the present time, not the time the alert began.
void CAlarmDesk::ReplayActiveAlerts(Platform::DWORD cookie)
{
    const AlertConfigurationPtr configuration = m_configuration;
    if (!configuration) return;
    // Posted to outside the list lock: the key locks are taken before it.
    const std::shared_ptr<CDeliveryQueueBase> queue = m_point.Inner().QueueOf(cookie);
    if (!queue) return;
    const Platform::DATE now = GetLocalDateTime();
    auto& entries = configuration->entries;
    for (auto first = entries.begin(); first != entries.end();) {
        const CounterKey key = first->first;
        // Entries with equal keys lie together: with keys A, A, B the first pass takes both A
        // entries and the second takes B, each pass under its own key lock.
        const auto last = entries.upper_bound(key);
        std::lock_guard<std::mutex> keyLock(KeyLock(key));
        // What the other subscribers were told is the clauses' stored states.
        if (auto counter = FindCounter(key)) {
            for (auto it = first; it != last; ++it)
                if (it->second.state)
                    queue->PostCall(MakeCall(std::make_shared<const AlertStateRecord>(MakeRecord(now, it->second, 1, key, counter.Get()))),
                                    true);
        }
        {
            std::lock_guard<std::mutex> g(m_replayLock);
            // Entered even when the key has no counter or no active alert, and before the key lock
            // is released, so that the subscriber gets the very next record of this key.
            m_replaying[cookie].insert(key);
        }
        first = last;
    }
}

} // namespace KELvo::Acd
