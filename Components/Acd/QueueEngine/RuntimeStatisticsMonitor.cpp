/*
 * Turns the counter configuration into template counters grouped by object kind, and gives each
 * statistics source its own clones of the templates of its kind. For each source it then builds a
 * route from the matching counters of the source and its containers, along which events are
 * counted. Subscribers hear of new counters and of sources that go away. A timer resets the global
 * object's counters at boundaries of the local day. Templates, subscribers and the timer state
 * each have their own lock, and the first two are never held together.
 */
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"

#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/VariantArrayAccess.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace KELvo::Acd {

using Platform::HRESULT;

namespace {

constexpr std::string_view kEventSource = "Kelvo ACD";

void Report(Platform::EventLog::EventType type, std::uint32_t id, std::vector<std::string> inserts)
{
    Platform::EventLog::ReportEvent(kEventSource, type, kStartupCategory, id, inserts);
}

// A configuration warning goes to the log once per process for each (message, insert): a
// monitor made again for new connections finds the same faults.
void Warn(std::uint32_t id, const std::string& insert)
{
    // Both statics are shared by all monitors of the process, so a new monitor does not repeat a
    // warning.
    static std::mutex lock;
    static std::set<std::pair<std::uint32_t, std::string>> written;
    {
        std::lock_guard g(lock);
        if (!written.emplace(id, insert).second) return;
    }
    Report(Platform::EventLog::EventType::Warning, id, {insert});
}

std::string ErrorText(const Platform::ComError& e)
{
    // An error without a description falls back to the exception's own text.
    const Platform::Bstr description = e.Description();
    return description.Length() != 0 ? description.Utf8() : std::string(e.what());
}

// The next boundary after the current local minute, in minutes since midnight, and the
// milliseconds until it.
std::pair<std::int32_t, std::uint32_t> NextBoundary(std::int32_t step)
{
    const DATE now = GetLocalDateTime();
    const double dayPart = now - std::floor(now);
    // Half a millisecond of tolerance: a date on the second must not read as the one before.
    const auto seconds = static_cast<std::int64_t>(std::floor(dayPart * 86400.0 + 0.0005));
    const auto minute = static_cast<std::int32_t>(seconds / 60);
    // At 10:07:30 with a step of 15, seconds is 36450 and minute is 607; 622 - 622 % 15 gives 615,
    // which is 10:15, and the delay is 450000 ms. Exactly at 10:15 the result is 630, the
    // following boundary. At 23:50 it is 1440, not 0. The step must be positive.
    const std::int32_t boundary = step + minute - ((step + minute) % step);
    return {boundary, static_cast<std::uint32_t>((std::int64_t{boundary} * 60 - seconds) * 1000)};
}

// Tells one subscriber of an object's new counters; the global object has no identifier.
void TellCreated(IACDCounterMonitorNotification* sink, const CACDRuntimeStatistics& owner,
                 const std::vector<CounterEntry>& entries)
{
    // The array lives only for the duration of the call; its references keep the counters alive
    // meanwhile.
    std::vector<ACDCounterInfo> infos(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        infos[i].strCounterName = Platform::Bstr(entries[i].name);
        infos[i].pCounter = Platform::ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(entries[i].counter.Get()));
    }
    const Platform::Bstr id = owner.Kind() == StatisticsSourceKind::Global ? Platform::Bstr() : Platform::Bstr(owner.Id());
    sink->OnCountersCreated(id, static_cast<std::int32_t>(owner.Kind()), static_cast<std::uint32_t>(infos.size()),
                            infos.data());
}

} // namespace

// What the monitor shares with a pending timer task. It is a separate object so that a task which
// runs late can find out that the monitor is gone instead of touching it.
struct CRuntimeStatisticsMonitor::ResetState {
    std::mutex lock;
    CTimerManager* timers = nullptr;
    // 0 while no timer is armed.
    std::uint32_t timer = 0;
    Platform::ComPtr<CRuntimeStatisticsList> global;

    // The caller holds the lock; self must be the shared pointer to this same state.
    void ArmLocked(const std::shared_ptr<ResetState>& self);
};

namespace {

// Lets a plain function run as a timer task.
class CResetTimerTask final : public CTask {
public:
    explicit CResetTimerTask(std::function<void()> run) : run_(std::move(run)) {}
    void Run() override { run_(); }

private:
    std::function<void()> run_;
};

// Fresh clones of the templates, in template order; a clone that fails raises.
std::vector<CounterEntry> CloneTemplates(const std::vector<CounterTemplate>& templates)
{
    // Either all clones are returned or none: an exception discards those already made, so a
    // source never receives part of a set.
    std::vector<CounterEntry> entries;
    for (const CounterTemplate& t : templates) {
        Platform::ComPtr<CallStats::ICallStatsCounter> made;
        CheckComResult(t.counter->Clone(made.Put()));
        // A Clone that reports success without giving an object counts as a failure.
        if (!made) ThrowComError(Platform::E_NOINTERFACE);
        entries.push_back({std::move(made), t.name, t.scope, t.resetPeriodMinutes});
    }
    return entries;
}

} // namespace

void CRuntimeStatisticsMonitor::ResetState::ArmLocked(const std::shared_ptr<ResetState>& self)
{
    // Cleared first, so every early return leaves the state reading as not armed.
    timer = 0;
    const std::int32_t step = global->ResetStep();
    // A step of 0 means that no global counter has a reset period, so there is nothing to wait
    // for.
    if (step <= 0 || !timers) return;
    const auto next = NextBoundary(step);
    const std::int32_t boundary = next.first;
    const std::uint32_t delay = next.second;
    // The task holds the state weakly, so a pending timer does not keep it alive after the monitor
    // is destroyed.
    std::weak_ptr<ResetState> weak = self;
    timer = timers->AddTimer(delay, new CResetTimerTask([weak, boundary] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard g(state->lock);
        if (!state->timers) return; // stopped while the task was on its way
        // The planned boundary is passed on, not the current time, so a task that runs a little
        // late still resets the right counters.
        state->global->ResetDue(boundary);
        // Arming again reads the step and the clock afresh, so entries added meanwhile are taken
        // into account and delays do not add up.
        state->ArmLocked(state);
    }), false);
}

CRuntimeStatisticsMonitor::CRuntimeStatisticsMonitor()
    : global_(StatisticsSourceKind::Global, std::u16string(), std::u16string()), reset_(std::make_shared<ResetState>())
{
    // Shares the global list by reference instead of pointing at the monitor, so the list lives as
    // long as the reset state does.
    reset_->global = Platform::ComPtr<CRuntimeStatisticsList>(&global_.Counters());
}

// Cancels the pending timer and waits for a reset that is running, since the task holds the same
// lock while it works.
CRuntimeStatisticsMonitor::~CRuntimeStatisticsMonitor() { StopResetTimer(); }

bool CRuntimeStatisticsMonitor::Started()
{
    std::lock_guard g(lock_);
    return started_;
}

bool CRuntimeStatisticsMonitor::Start(Platform::IUnknown* connection, const Platform::Variant& configuration,
                                      const MonitorStartObjects& objects)
{
    std::lock_guard g(lock_);
    if (started_) return false;
    // Set before the configuration is looked at, so a start without counters still counts as
    // started and is not tried again; a later call returns false at once.
    started_ = true;
    // Anything but a non-empty string means running without counters: no template exists and later
    // sources get none.
    if (configuration.Type() != Platform::VT_BSTR || configuration.Str().View().empty()) return false;

    CCounterConfiguration parsed;
    // Text that cannot be loaded costs the counters, not the start: it is logged and the monitor
    // goes on without templates.
    try {
        parsed.LoadFromText(std::u16string(configuration.Str().View()), kDefaultCounterLocale);
    } catch (const Platform::ComError& e) {
        Warn(kCountersNotInitialized, ErrorText(e));
        return false;
    }

    // One factory per ProgID for this start; a ProgID whose factory could not be made is
    // kept as null, so its other counters are skipped without a second event.
    std::map<std::u16string, Platform::ComPtr<CallStats::IACDCountersFactory>> factories;
    for (const auto& [name, definition] : parsed.Definitions()) {
        auto found = factories.find(definition.progid);
        if (found == factories.end()) {
            Platform::ComPtr<CallStats::IACDCountersFactory> factory;
            Platform::CLSID clsid{};
            HRESULT hr = Platform::CLSIDFromProgID(definition.progid, &clsid);
            if (Platform::SUCCEEDED(hr))
                hr = Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL,
                                                Platform::IidOf<CallStats::IACDCountersFactory>(), factory.PutVoid());
            if (Platform::FAILED(hr) || !factory) {
                factory = nullptr;
                Warn(kCountersFactoryFailed, Platform::Utf16ToUtf8(definition.progid));
            }
            found = factories.emplace(definition.progid, std::move(factory)).first;
        }
        if (!found->second) continue;
        Platform::ComPtr<CallStats::ICallStatsCounter> counter;
        Platform::ComPtr<CallStats::ICallStatsCounterClone> clone;
        HRESULT hr = found->second->CreateCounter(connection, Platform::Bstr(definition.data), counter.Put());
        // A counter that cannot be cloned cannot serve as a template.
        if (Platform::SUCCEEDED(hr) && counter)
            hr = counter->QueryInterface(Platform::IidOf<CallStats::ICallStatsCounterClone>(), clone.PutVoid());
        // One faulty counter is skipped with a warning and the rest are still set up.
        if (Platform::FAILED(hr) || !clone) {
            Warn(kCounterInitFailed, Platform::Utf16ToUtf8(name));
            continue;
        }
        // A negative kind becomes a very large index in this conversion, so the single comparison
        // below rejects both ends of the range.
        const auto kind = static_cast<std::size_t>(definition.scope.objectKind);
        if (kind >= templates_.size()) continue;
        templates_[kind].push_back({std::move(clone), definition.scope, name, definition.resetPeriodMinutes});
    }

    // Step 5: the global object, the agents, the queues (each then finds its own counters).
    std::size_t instances = 0;
    // CreateCounters takes the monitor's lock itself, so the start clones through this helper
    // instead.
    auto create = [&](const CACDRuntimeStatistics& statistics) {
        // Under the start's lock already.
        std::vector<CounterEntry> entries = CloneTemplates(templates_[static_cast<std::size_t>(statistics.Kind())]);
        instances += entries.size();
        statistics.Counters().Append(std::move(entries));
    };
    create(global_);
    for (const CACDRuntimeStatistics* agent : objects.agents) create(*agent);
    for (const auto& [queue, created] : objects.queues) {
        create(*queue);
        // Runs once the queue's counters are in its list, still under the start's lock; an empty
        // callback is skipped.
        if (created) created();
    }

    // The event carries the templates per kind, their sum, and the clones made. With 2, 0, 1, 3
    // and 1 templates for kinds 0 to 4, four agents and two queues, the sum is 7 and the clones
    // are 1 + 4 × 2 + 2 × 3 = 15.
    std::vector<std::string> inserts;
    std::size_t total = 0;
    for (const auto& list : templates_) {
        inserts.push_back(std::to_string(list.size()));
        total += list.size();
    }
    inserts.push_back(std::to_string(total));
    inserts.push_back(std::to_string(instances));
    Report(Platform::EventLog::EventType::Information, kCountersInitialized, inserts);
    return true;
}

std::size_t CRuntimeStatisticsMonitor::TemplateCount(StatisticsSourceKind kind)
{
    std::lock_guard g(lock_);
    return templates_[static_cast<std::size_t>(kind)].size();
}

std::size_t CRuntimeStatisticsMonitor::CreateCounters(const CACDRuntimeStatistics& statistics)
{
    std::vector<CounterTemplate> templates;
    {
        std::lock_guard g(lock_);
        // The templates are copied under the lock and cloned after it, so the counters' own code
        // does not run while the monitor is locked.
        templates = templates_[static_cast<std::size_t>(statistics.Kind())];
    }
    std::vector<CounterEntry> entries = CloneTemplates(templates);
    const std::size_t added = entries.size();
    // Appended before anybody is told, so a subscriber that reads the list in response finds the
    // counters there. The entries are passed as a copy because the notification below still needs
    // them.
    statistics.Counters().Append(entries);
    if (added) {
        std::lock_guard g(sinkLock_);
        // Subscribers are called with their lock held, so one that takes long delays the others as
        // well as adding and removing.
        for (const auto& [cookie, sink] : sinks_) TellCreated(sink.Get(), statistics, entries);
    }
    return added;
}

void CRuntimeStatisticsMonitor::AttachNewRecord(const CACDRuntimeStatistics& source,
                                                const std::vector<const CACDRuntimeStatistics*>& containers)
{
    const auto kind = static_cast<std::int32_t>(source.Kind());
    // A source without a name (an agent, a queue) matches only unfiltered entries.
    const std::optional<std::u16string> name =
        source.SourceName().empty() ? std::nullopt : std::optional<std::u16string>(source.SourceName());
    auto route = std::make_shared<CounterRoute>();
    auto add = [&](const CACDRuntimeStatistics& owner) {
        // The source's kind and name are tested against each owner's entries, so a container
        // contributes just the counters meant for this kind of source. A counter reached through
        // several owners enters the route once.
        for (const auto& counter : owner.Counters().MatchingCounters(kind, name)) route->Add(counter);
    };
    add(source);
    for (const CACDRuntimeStatistics* container : containers)
        if (container) add(*container);
    // The finished route replaces the former one in a single step. Counters appended to the source
    // or a container later are not on it until this method runs again.
    source.SetRoute(std::move(route));
}

void CRuntimeStatisticsMonitor::CountEvent(const CounterRoute& route, CStatisticsRecord& record)
{
    // Built once for all targets and zeroed, so a field whose getter fails without writing stays
    // 0. No lock is needed, as a route is not changed after it has been attached.
    CallStats::CallStatsRecord plain{};
    plain.lSessionID = record.SessionNumber();
    record.get_EventID(&plain.lEventID);
    record.get_EventTime(&plain.dEventDate);
    for (const CounterRoute::Target& target : route.Targets()) {
        // A target that answers the richer interface gets the whole record; the others get the
        // session number, event and time only.
        if (target.counter2)
            target.counter2->CountEx(static_cast<CallStats::ICallStatsRecord*>(&record));
        else
            target.counter->Count(&plain);
    }
}

Platform::DWORD CRuntimeStatisticsMonitor::AddCounterSink(IACDCounterMonitorNotification* sink,
                                                         const std::vector<const CACDRuntimeStatistics*>& agents,
                                                         const std::vector<const CACDRuntimeStatistics*>& queues)
{
    if (!sink) ThrowComError(Platform::E_POINTER);
    Platform::DWORD cookie = 0;
    {
        std::lock_guard g(sinkLock_);
        cookie = ++lastCookie_;
        // Registered before the replay, so counters created in between are not missed; the
        // subscriber may hear of the same counters twice. The braces release this lock before the
        // monitor's lock is taken.
        sinks_.emplace_back(cookie, Platform::ComPtr<IACDCounterMonitorNotification>(sink));
    }
    // Waits for a start in progress, so the replay sees all the counters it makes.
    std::lock_guard g(lock_);
    auto replay = [&](const CACDRuntimeStatistics& owner) {
        const std::vector<CounterEntry> entries = owner.Counters().Entries();
        // Sources without counters are not reported.
        if (!entries.empty()) TellCreated(sink, owner, entries);
    };
    replay(global_);
    for (const CACDRuntimeStatistics* agent : agents) replay(*agent);
    for (const CACDRuntimeStatistics* queue : queues) replay(*queue);
    return cookie;
}

void CRuntimeStatisticsMonitor::RemoveCounterSink(Platform::DWORD cookie)
{
    Platform::ComPtr<IACDCounterMonitorNotification> gone; // released after the lock
    std::lock_guard g(sinkLock_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
    // An unknown cookie, or one already removed, is ignored.
    if (it == sinks_.end()) return;
    gone = std::move(it->second);
    // Creation and deletion notices are sent under this same lock, so once this method returns
    // none is still running for the removed subscription and none will follow.
    sinks_.erase(it);
}

void CRuntimeStatisticsMonitor::ParentDeleted(StatisticsSourceKind kind, const std::u16string& id)
{
    const Platform::Bstr parent(id);
    std::lock_guard g(sinkLock_);
    // The id is passed by value semantics of the notice only; the source itself is being
    // destroyed, so subscribers learn its kind and id and nothing more.
    for (const auto& [cookie, sink] : sinks_) sink->OnCountersParentDeleted(parent, static_cast<std::int32_t>(kind));
}

void CRuntimeStatisticsMonitor::StartResetTimer(CTimerManager& timers)
{
    std::lock_guard g(reset_->lock);
    // Starting again replaces the pending timer instead of adding a second one.
    if (reset_->timer) timers.CancelTimer(reset_->timer);
    // Kept as a plain pointer, so the timer manager must live until StopResetTimer has run.
    reset_->timers = &timers;
    // Arms nothing while the global list has no reset period, so Start has to fill that list
    // first.
    reset_->ArmLocked(reset_);
}

void CRuntimeStatisticsMonitor::StopResetTimer()
{
    std::lock_guard g(reset_->lock);
    if (reset_->timers && reset_->timer) reset_->timers->CancelTimer(reset_->timer);
    reset_->timer = 0;
    // The null manager tells a task already under way to stop, as cancelling may come too late for
    // it. A second stop finds it null and cancels nothing.
    reset_->timers = nullptr;
}

bool CRuntimeStatisticsMonitor::ResetTimerArmed()
{
    std::lock_guard g(reset_->lock);
    return reset_->timer != 0;
}

Platform::ComPtr<CallStats::ICallStatsCounter> FindCounterByName(IACDRuntimeStatistics* statistics,
                                                                 std::u16string_view name)
{
    Platform::ComPtr<CallStats::ICallStatsCounter> found;
    Platform::Variant names, counters;
    if (!statistics || Platform::FAILED(statistics->get_Names(&names)) || !names.IsArray()) return found;
    CVariantArrayAccess nameAccess(const_cast<Platform::SafeArray*>(names.Array()));
    // The last match wins: for the names A, B, A a search for A gives index 2. -1 stands for no
    // match.
    int last = -1;
    for (std::size_t i = 0; i < nameAccess.GetSize(); ++i) {
        const Platform::Variant& item = nameAccess[static_cast<int>(i)];
        if (item.Type() == Platform::VT_BSTR && item.Str().View() == name) last = static_cast<int>(i);
    }
    if (last < 0 || Platform::FAILED(statistics->get_Counters(&counters)) || !counters.IsArray()) return found;
    CVariantArrayAccess counterAccess(const_cast<Platform::SafeArray*>(counters.Array()));
    // Names and counters come from two separate calls, so the index is checked against the second
    // array too.
    if (static_cast<std::size_t>(last) >= counterAccess.GetSize()) return found;
    const Platform::Variant& counter = counterAccess[last];
    // Borrowed from the counters variant, which must stay alive until the query below has given
    // the result its own reference. An element of another type gives null, and the result stays
    // empty.
    Platform::IUnknown* unknown = counter.Type() == Platform::VT_UNKNOWN    ? counter.Unknown()
                                  : counter.Type() == Platform::VT_DISPATCH ? counter.Dispatch()
                                                                            : nullptr;
    if (unknown) unknown->QueryInterface(Platform::IidOf<CallStats::ICallStatsCounter>(), found.PutVoid());
    return found;
}

} // namespace KELvo::Acd
