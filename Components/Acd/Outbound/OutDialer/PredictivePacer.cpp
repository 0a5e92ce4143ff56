/*
 * Decides when to dial outbound requests, both for agents free now and ahead of agents expected to
 * be free. Reports on calls and agents arrive through a relay and are filed per campaign as calls
 * in progress, sliding windows of samples and a histogram of talk times. One thread runs Iterate
 * again and again: it first tries a progressive dial for a free agent, and only if there was none
 * a predictive dial timed from those figures. Shared state is guarded by the recursive lock_,
 * which is let go while a call is started. On destruction the thread stops first, then the
 * subscriptions go, and the relay is detached last.
 */
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"

#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <shared_mutex>

namespace KELvo::Outbound {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// --- Settings -------------------------------------------------------------------------------

namespace {

// The readers below pass the same values again as their fallbacks, so a changed default has to be
// changed in both places.
constexpr SettingDefault kPredictiveDefaults[] = {
    {"IterationWaitTime", 150},
    {"ShortCallsRate", 80},
    {"MaximumDialingRateChange", 25},
    {"MaximumAllowedWaitTime", 10000},
    {"StatisticsCalculationPeriodMax", 3600000},
    {"StatisticsCalculationPeriodMin", 90000},
    {"StatisticsCalculationCountMin", 5},
    {"TalkTimeProbabilityDensityInterval", 1000},
};

// The table is handed over element by element, so an entry added to it must be added to this list
// as well.
COutboundSettingsKey PredictiveKey()
{
    return COutboundSettingsKey(kPredictiveKeyPath,
                                {kPredictiveDefaults[0], kPredictiveDefaults[1], kPredictiveDefaults[2],
                                 kPredictiveDefaults[3], kPredictiveDefaults[4], kPredictiveDefaults[5],
                                 kPredictiveDefaults[6], kPredictiveDefaults[7]});
}

struct WindowSettings {
    std::uint32_t periodMax, periodMin, countMin;
};

} // namespace

// A later call picks up changed values for the other settings, while the three window values stay
// those of the first call in the process.
PacerSettings ReadPacerSettings()
{
    const COutboundSettingsKey key = PredictiveKey();
    // The windows' lengths hold for the whole process: samples already kept were pruned by them.
    static const WindowSettings windows{key.Read("StatisticsCalculationPeriodMax", 3600000),
                                        key.Read("StatisticsCalculationPeriodMin", 90000),
                                        key.Read("StatisticsCalculationCountMin", 5)};
    PacerSettings s;
    s.iterationWaitTime = key.Read("IterationWaitTime", 150);
    // A wait of 0 would make the pacing thread iterate without a pause.
    if (s.iterationWaitTime == 0) s.iterationWaitTime = 150;
    s.shortCallsRate = key.Read("ShortCallsRate", 80);
    // The rate is a percentage that IsPastShortCalls subtracts from 100 in unsigned arithmetic; a
    // value of 120 would wrap to a huge share there.
    if (s.shortCallsRate == 0 || s.shortCallsRate > 100) s.shortCallsRate = 80;
    s.maximumDialingRateChange = key.Read("MaximumDialingRateChange", 25);
    s.maximumAllowedWaitTime = key.Read("MaximumAllowedWaitTime", 10000);
    s.periodMax = windows.periodMax;
    s.periodMin = windows.periodMin;
    s.countMin = windows.countMin;
    s.histogramWidth = ReadHistogramWidth();
    // Makes OnTalkEnded read the width afresh when it creates a campaign's histogram, instead of
    // using the value stored here.
    s.readHistogramWidth = true;
    return s;
}

std::uint32_t ReadHistogramWidth()
{
    const std::uint32_t width = PredictiveKey().Read("TalkTimeProbabilityDensityInterval", 1000);
    // The width is a divisor in each bucket calculation, so 0 is replaced.
    return width == 0 ? 1000 : width;
}

// --- Windows and the histogram --------------------------------------------------------------

void CSampleWindow::Prune(std::uint32_t now, std::uint32_t periodMax)
{
    // Samples stand in order of arrival, so the loop can stop at the first one young enough; a
    // sample exactly periodMax old stays. The unsigned difference survives the wrap of the tick:
    // at now = 50 a sample from 4294967246 is 100 ms old.
    while (!samples_.empty() && now - samples_.front().first > periodMax) {
        sum_ -= samples_.front().second;
        samples_.pop_front();
    }
}

// Old samples leave only when one is added or a caller prunes. A window that gets no new samples
// therefore keeps its old count until someone prunes it.
void CSampleWindow::Add(std::uint32_t now, std::uint32_t value, std::uint32_t periodMax)
{
    Prune(now, periodMax);
    samples_.emplace_back(now, value);
    sum_ += value;
}

// Asks for enough samples and for enough time covered: with 90000 and 5, ten samples that all came
// within the last minute are not enough yet.
bool CSampleWindow::Ready(std::uint32_t now, std::uint32_t periodMin, std::uint32_t countMin) const
{
    return !samples_.empty() && now - samples_.front().first >= periodMin && Count() >= countMin;
}

void CTalkTimeHistogram::Add(std::uint32_t talk)
{
    // The bucket is the whole number of widths: with a width of 1000 a talk of 2500 ms falls into
    // bucket 2.
    ++buckets_[talk / width_];
    ++total_;
}

// Tells whether more than `rate` percent of the talks were over by the end of t's bucket. With 50
// talks and a rate of 80 the threshold is 40, so it takes 41. Below 20 talks the answer is no,
// whatever their lengths.
bool CTalkTimeHistogram::Cumulative(std::uint32_t t, std::uint32_t rate) const
{
    if (total_ < 20) return false;
    const std::uint64_t threshold = std::uint64_t{total_} * rate / 100;
    const std::uint32_t last = t / width_;
    std::uint64_t sum = 0;
    for (const auto& [index, count] : buckets_) {
        // The early exit relies on the buckets coming in ascending order of index.
        if (index > last) break;
        sum += count;
        if (sum > threshold) return true;
    }
    return false;
}

// The percentage of talks that ended in t's own bucket, rounded down: 3 talks of 40 give 7. An
// empty histogram gives 0.
std::uint32_t CTalkTimeHistogram::Share(std::uint32_t t) const
{
    if (total_ == 0) return 0;
    auto found = buckets_.find(t / width_);
    if (found == buckets_.end()) return 0;
    return static_cast<std::uint32_t>(std::uint64_t{found->second} * 100 / total_);
}

// Counts by whole buckets, so with a width of 1000 a talk of 2900 ms is included for t = 2500.
std::uint32_t CTalkTimeHistogram::CountUpTo(std::uint32_t t) const
{
    const std::uint32_t last = t / width_;
    std::uint32_t sum = 0;
    for (const auto& [index, count] : buckets_) {
        if (index > last) break;
        sum += count;
    }
    return sum;
}

// --- The relay and the queue subscriber -----------------------------------------------------

// What outlives the pacer of the reports it gets: distributions, watchers and the
// distributor's subscribers hold it, and it forwards only while the pacer is there.
class CPacerRelay final : public IPredictiveAttempts, public IAgentActivityReports {
public:
    // The pointer does not own the pacer; Detach clears it before the pacer goes.
    explicit CPacerRelay(CPredictivePacer* pacer) : pacer_(pacer) {}
    void Detach()
    {
        // The exclusive lock waits for reports being forwarded to finish, so once this returns
        // none of them is still using the pacer.
        std::unique_lock guard(lock_);
        pacer_ = nullptr;
    }
    // Reports are notifications: nothing raised while the pacer takes one goes back to the
    // distribution or the watcher that made it.
    template <class F>
    void With(F&& f) noexcept
    {
        // Held for the whole of f, which is what makes Detach wait. Being shared, it lets reports
        // from several threads through together, and they are put in order by the pacer's own
        // lock.
        std::shared_lock guard(lock_);
        if (!pacer_) return;
        try {
            f(*pacer_);
        } catch (...) {
        }
    }

    void AttemptDialling(CPredictiveRequest*, const Bstr& id, const Bstr& campaign) override
    {
        With([&](CPredictivePacer& p) { p.OnCallPlaced(id, campaign); });
    }
    void AttemptConnected(CPredictiveRequest* dial, const Bstr& id, const Bstr& campaign) override
    {
        With([&](CPredictivePacer& p) {
            // dial->request is read under the lock because WithdrawRequest clears it under the
            // same one. OnCallAnswered locks again, which the recursive mutex allows.
            std::lock_guard guard(p.lock_);
            // The cast holds because DialRequest gives its distributions a CPacedDial as their
            // request.
            p.OnCallAnswered(static_cast<CPredictivePacer::CPacedDial*>(dial)->request, id, campaign);
        });
    }
    void AttemptFailed(CPredictiveRequest* dial, const Bstr& id, const Bstr& campaign, bool resultObtained) override
    {
        With([&](CPredictivePacer& p) {
            std::lock_guard guard(p.lock_);
            p.OnCallNotAnswered(static_cast<CPredictivePacer::CPacedDial*>(dial)->request, id, campaign, resultObtained);
        });
    }
    void AttemptReleased(const Bstr& id, const Bstr& campaign, bool withAgent) override
    {
        With([&](CPredictivePacer& p) { p.AttemptReleased(id, campaign, withAgent); });
    }

    void SessionState(const CAgentEntryKey* entry, std::int32_t state, bool available) override
    {
        With([&](CPredictivePacer& p) {
            // activity_ is reached under the pacer's lock, which Iterate also holds while it reads
            // the agents.
            std::lock_guard guard(p.lock_);
            p.activity_.ReportSessionState(entry, state, available);
        });
    }
    void SessionRemoved(const CAgentEntryKey* entry) override
    {
        With([&](CPredictivePacer& p) {
            std::lock_guard guard(p.lock_);
            p.activity_.RemoveSession(entry);
        });
    }
    void RequestConnected(const CAgentEntryKey* entry, const Bstr& id, const Bstr& queue) override
    {
        // The queue's id serves as the campaign's id, since RegisterCampaign files campaigns under
        // it.
        With([&](CPredictivePacer& p) { p.OnAgentConnected(entry, id, queue); });
    }
    void RequestDisconnected(const CAgentEntryKey* entry, const Bstr& id, const Bstr& queue) override
    {
        With([&](CPredictivePacer& p) { p.OnTalkEnded(entry, id, queue); });
    }

private:
    std::shared_mutex lock_; // pacer_; held shared while forwarding
    CPredictivePacer* pacer_;
};

// The campaign's subscriber to its queue's configuration. When the distributor lets it go
// the campaign leaves the registry.
class CQueueSubscriber final : public Platform::ComObject<CQueueSubscriber, Acd::IACDQueueConfigurationNotification> {
public:
    CQueueSubscriber(std::shared_ptr<CPacerRelay> relay, std::u16string campaignId, std::uint64_t serial)
        : relay_(std::move(relay)), campaignId_(std::move(campaignId)), serial_(serial)
    {
    }
    ~CQueueSubscriber() override
    {
        relay_->With([&](CPredictivePacer& p) { p.SubscriberGone(campaignId_, serial_); });
    }

    HRESULT InitOnAdvise(Platform::VARIANT_BOOL enabled, std::int32_t limit, std::int32_t, std::int32_t status,
                         Acd::IACDAgentCollection* agents) override
    {
        return Platform::ComBoundary([&] {
            // The names are collected from the distributor's objects before the pacer's locks are
            // taken, and a failure there leaves the campaign unchanged.
            std::vector<std::u16string> names = Names(agents);
            Change([&](auto& c) {
                c.enabled = enabled != 0;
                // 0 stands for no earlier dial, so the next predictive dial is due at once instead
                // of being spaced from one made before the change.
                c.lastDial = 0;
                c.view.limit = limit;
                c.view.readyState = status;
                // Logins are added to those already known; none is taken out here.
                for (auto& n : names) c.view.logins.insert(n);
            });
        });
    }
    HRESULT OnEnabledChanged(Platform::VARIANT_BOOL enabled) override
    {
        return Platform::ComBoundary([&] {
            Change([&](auto& c) {
                c.enabled = enabled != 0;
                c.lastDial = 0;
            });
        });
    }
    HRESULT OnDistributionLimitChanged(std::int32_t limit) override
    {
        return Platform::ComBoundary([&] { Change([&](auto& c) { c.view.limit = limit; }); });
    }
    // The waiting limit plays no part in pacing.
    HRESULT OnWaitingLimitChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnAgentAvailableStatusChanged(std::int32_t status) override
    {
        return Platform::ComBoundary([&] { Change([&](auto& c) { c.view.readyState = status; }); });
    }
    HRESULT OnAgentAdded(Acd::IACDAgent* agent) override
    {
        return Platform::ComBoundary([&] {
            const std::u16string name = Name(agent);
            Change([&](auto& c) { c.view.logins.insert(name); });
        });
    }
    HRESULT OnAgentRemoved(Acd::IACDAgent* agent) override
    {
        return Platform::ComBoundary([&] {
            const std::u16string name = Name(agent);
            Change([&](auto& c) { c.view.logins.erase(name); });
        });
    }
    // When the queue stops being predictive its campaign falls back to default-constructed
    // parameters, but stays registered and subscribed. A change to the predictive type does
    // nothing here; parameters come with RegisterCampaign.
    HRESULT OnQueueTypeChanged(Acd::ACDQueueType type) override
    {
        return Platform::ComBoundary([&] {
            if (type == Acd::ACDQueueType_OutboundPredictive) return;
            relay_->With([&](CPredictivePacer& p) {
                std::lock_guard guard(p.lock_);
                auto found = p.campaigns_.find(campaignId_);
                if (found != p.campaigns_.end() && found->second->serial == serial_)
                    p.ApplyParameters(*found->second, CampaignParameters{});
            });
        });
    }

private:
    // Runs f on the campaign under the lock, and only if the entry is still the one this
    // subscriber was made for. A notification that comes too late is dropped without an error.
    template <class F>
    void Change(F&& f)
    {
        relay_->With([&](CPredictivePacer& p) {
            std::lock_guard guard(p.lock_);
            auto found = p.campaigns_.find(campaignId_);
            if (found != p.campaigns_.end() && found->second->serial == serial_) f(*found->second);
        });
    }
    static std::u16string Name(Acd::IACDAgent* agent)
    {
        // Raised errors become the notification's result through ComBoundary in the calling
        // methods.
        if (!agent) ThrowComError(Platform::E_POINTER);
        Bstr login;
        CheckComResult(agent->get_LoginName(&login));
        return std::u16string(login.View());
    }
    static std::vector<std::u16string> Names(Acd::IACDAgentCollection* agents)
    {
        std::vector<std::u16string> names;
        if (!agents) return names;
        std::int32_t count = 0;
        CheckComResult(agents->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<Acd::IACDAgent> agent;
            CheckComResult(agents->get_Item(i, agent.Put()));
            names.push_back(Name(agent.Get()));
        }
        return names;
    }

    std::shared_ptr<CPacerRelay> relay_;
    std::u16string campaignId_;
    // Tells this registration from a later one under the same id, so that a subscriber released
    // late neither changes nor removes its successor's entry.
    std::uint64_t serial_;
};

// --- The pacer ------------------------------------------------------------------------------

namespace {

// Ends one phase of a call: the key is removed and the time since it was entered is handed back.
// Since a key can be taken only once, two reports of the same end count once. When the key is
// unknown `elapsed` keeps its value.
bool Take(std::map<std::u16string, std::uint32_t>& calls, const Bstr& key, std::uint32_t now, std::uint32_t& elapsed)
{
    auto found = calls.find(std::u16string(key.View()));
    if (found == calls.end()) return false;
    elapsed = now - found->second;
    calls.erase(found);
    return true;
}

// The distribution of a count (the chance of each value from 0) with one more trial that
// adds one with chance p.
void AddTrial(std::vector<double>& distribution, double p)
{
    // From {1} with p = 0.3 the first trial gives {0.7, 0.3} and a second gives {0.49, 0.42,
    // 0.09}; the entries go on adding up to 1.
    distribution.push_back(0.0);
    // Runs downwards so that distribution[k - 1] still holds its value from before this trial.
    for (std::size_t k = distribution.size() - 1; k > 0; --k)
        distribution[k] = distribution[k] * (1 - p) + distribution[k - 1] * p;
    distribution[0] *= 1 - p;
}

// Converting a double outside the target's range is undefined, so both ends are cut off first. The
// negated comparison also sends a NaN to 0.
std::uint32_t Truncated(double value)
{
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

} // namespace

CPredictivePacer::CPredictivePacer(PacerSettings settings, Platform::Sync::Clock& clock, COutboundCounters* module,
                                   CCampaignCounters* campaigns)
    : settings_(settings), clock_(clock), module_(module), campaignCounters_(campaigns),
      relay_(std::make_shared<CPacerRelay>(this)),
      activity_(clock, ActivitySettings{settings.periodMax, settings.periodMin, settings.countMin, settings.wrapupState})
{
    // Repeats the fallbacks of ReadPacerSettings for settings that were put together some other
    // way.
    if (settings_.iterationWaitTime == 0) settings_.iterationWaitTime = 150;
    if (settings_.shortCallsRate == 0 || settings_.shortCallsRate > 100) settings_.shortCallsRate = 80;
    CheckComResult(Platform::Sync::Event::Create(true, false, {}, stop_));
    CheckComResult(Platform::Sync::Event::Create(true, true, {}, finished_));
    remembered_ = Tick();
}

// The thread goes first because it uses everything else. The relay is detached last, so that
// subscribers released by the clear can still take their campaigns out.
CPredictivePacer::~CPredictivePacer()
{
    Stop();
    // The subscriptions are swapped out under the lock and ended outside it, because a
    // subscriber's release comes back through SubscriberGone and may do so on another thread.
    std::map<std::u16string, std::unique_ptr<ServiceBlocks::Subscription>> subscriptions;
    {
        std::lock_guard guard(lock_);
        subscriptions.swap(subscriptions_);
    }
    subscriptions.clear();
    relay_->Detach();
}

// Milliseconds cut to 32 bits, which wrap after about 49.7 days. Ticks are therefore compared
// through their difference and not directly.
std::uint32_t CPredictivePacer::Tick() const
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(clock_.now().time_since_epoch()).count());
}

void CPredictivePacer::Start()
{
    std::lock_guard guard(threadLock_);
    // Starting while a thread exists first stops and joins it, so there is never more than one
    // pacing thread.
    if (thread_.joinable()) {
        stop_.Set();
        Platform::Sync::Wait(finished_, Platform::Sync::INFINITE);
        thread_.join();
    }
    // Both events are cleared before the new thread exists; a stop left set would end its loop at
    // the first wait.
    stop_.Reset();
    finished_.Reset();
    // Owed from here: the thread has yet to reach its first wait.
    loop_.store(std::uint64_t{kIterating} << 32);
    thread_ = std::thread([this] { Loop(); });
}

// Returns at once when no thread was started. It must not be called on the pacing thread, which
// would wait for itself, nor with lock_ held, which an iteration in progress may need in order to
// end.
void CPredictivePacer::Stop()
{
    std::lock_guard guard(threadLock_);
    if (!thread_.joinable()) return;
    stop_.Set();
    Platform::Sync::Wait(finished_, Platform::Sync::INFINITE);
    thread_.join();
}

void CPredictivePacer::Loop()
{
    // Runs on every way out of the loop, including the early return below. The state is stored
    // before the event is set, so whoever waited on the event finds kNoThread.
    struct Finished {
        Platform::Sync::Event& event;
        std::atomic<std::uint64_t>& loop;
        ~Finished()
        {
            loop.store(std::uint64_t{kNoThread} << 32);
            event.Set();
        }
    } finished{finished_, loop_};
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED))) return;
    {
        std::lock_guard guard(lock_);
        // Time that passed before the thread ran must not count as part of the first iteration.
        remembered_ = Tick();
    }
    std::uint32_t wait = settings_.iterationWaitTime;
    try {
        for (;;) {
            // The wait ends at the tick published, however long the publishing took.
            const std::uint32_t due = Tick() + wait;
            // State and due tick share one atomic value, the state in the upper 32 bits, so
            // OwesIteration cannot read the state of one moment with the tick of another.
            loop_.store(std::uint64_t{kWaiting} << 32 | due);
            // The signed difference turns negative once the tick has passed, also across a wrap,
            // and is then treated as no wait at all.
            const std::int32_t left = static_cast<std::int32_t>(due - Tick());
            // Anything but a timeout ends the loop, so a failed wait does too.
            if (Platform::Sync::Wait(stop_, left > 0 ? static_cast<std::uint32_t>(left) : 0, clock_) !=
                Platform::Sync::WAIT_TIMEOUT)
                break;
            loop_.store(std::uint64_t{kIterating} << 32);
            wait = Iterate();
        }
    } catch (const Platform::ComError&) {
        // The thread ends with the error; Stop still returns.
    } catch (const std::exception&) {
    }
    Platform::CoUninitialize();
}

// True while an iteration is running or its tick has been reached, and false without a thread.
// With a due tick 10 ms in the past the signed difference is -10, so the iteration is owed.
bool CPredictivePacer::OwesIteration() const
{
    const std::uint64_t loop = loop_.load();
    switch (loop >> 32) {
    case kWaiting: return static_cast<std::int32_t>(static_cast<std::uint32_t>(loop) - Tick()) <= 0;
    case kIterating: return true;
    default: return false;
    }
}

std::shared_ptr<IAgentActivityReports> CPredictivePacer::AgentReports() { return relay_; }

// An unknown campaign gets the shared fallback entry, so callers need no check. Since that entry
// is not in campaigns_, CollectCandidates does not offer the requests waiting in it.
CPredictivePacer::CPacedCampaign& CPredictivePacer::Entry(std::u16string_view campaignId)
{
    auto found = campaigns_.find(campaignId);
    return found == campaigns_.end() ? fallback_ : *found->second;
}

// Creates the entry on first use, so reports on a campaign that is not registered are kept as
// well.
CPredictivePacer::CCampaignFigures& CPredictivePacer::Figures(std::u16string_view campaignId)
{
    auto found = figures_.find(campaignId);
    if (found != figures_.end()) return found->second;
    return figures_.emplace(std::u16string(campaignId), CCampaignFigures{}).first->second;
}

// The campaign's figures are the entry of figures_ under its id (entries stay for the
// pacer's life).
CPredictivePacer::CCampaignFigures& CPredictivePacer::Figures(CPacedCampaign& campaign)
{
    // The cached pointer saves the lookup and relies on entries of figures_ staying where they
    // are.
    if (!campaign.figures) campaign.figures = &Figures(campaign.view.campaignId.View());
    return *campaign.figures;
}

// --- Registry -------------------------------------------------------------------------------

void CPredictivePacer::RegisterCampaign(Acd::IACDQueue* queue, const CampaignParameters& parameters)
{
    if (!queue) ThrowComError(Platform::E_POINTER);
    Bstr id;
    CheckComResult(queue->get_QueueID(&id));
    const std::u16string key(id.View());
    bool isNew;
    {
        std::lock_guard guard(lock_);
        // Only a first look, which saves the work below for a known campaign. The emplace further
        // down decides, in case another thread registers the same queue in between.
        isNew = campaigns_.count(key) == 0;
    }
    if (isNew) {
        Bstr name;
        // A queue without a readable display name is still registered, with an empty name in its
        // counters.
        if (Platform::FAILED(queue->get_DisplayName(&name))) name = Bstr(u"");
        auto entry = std::make_unique<CPacedCampaign>();
        entry->view.campaignId = id;
        if (campaignCounters_) entry->record = campaignCounters_->Allocate(name.View());
        std::uint64_t serial;
        {
            std::lock_guard guard(lock_);
            // Taken under the lock, so each registration gets a number of its own.
            serial = entry->serial = ++serials_;
            isNew = campaigns_.emplace(key, std::move(entry)).second;
        }
        if (isNew) {
            // The entry is already in the registry at this point, because InitOnAdvise looks it up
            // to store the queue's first settings.
            auto subscriber = CQueueSubscriber::Make(relay_, key, serial);
            auto subscription = std::make_unique<ServiceBlocks::Subscription>();
            try {
                // Called without the lock, since the queue may notify the subscriber, on whatever
                // thread, before Advise returns.
                subscription->Advise(queue, Acd::IACDQueueConfigurationNotification::iid,
                                     static_cast<Acd::IACDQueueConfigurationNotification*>(subscriber.Get()));
            } catch (...) {
                // Let go before the lock is taken, because its destructor reports back to the
                // pacer. The search that follows removes the entry if it is still there, and the
                // serial spares a newer registration.
                subscriber.Reset();
                std::lock_guard guard(lock_);
                auto found = campaigns_.find(key);
                if (found != campaigns_.end() && found->second->serial == serial) campaigns_.erase(found);
                throw;
            }
            // Declared before the guard and so destroyed after it: a replaced subscription ends
            // outside the lock.
            std::unique_ptr<ServiceBlocks::Subscription> replaced;
            std::lock_guard guard(lock_);
            replaced = std::move(subscriptions_[key]);
            subscriptions_[key] = std::move(subscription);
        }
    }
    std::lock_guard guard(lock_);
    auto found = campaigns_.find(key);
    // Reached for known campaigns too, so registering a queue again is the way to change its
    // parameters.
    if (found != campaigns_.end()) ApplyParameters(*found->second, parameters);
}

void CPredictivePacer::UnregisterCampaign(Acd::IACDQueue* queue)
{
    if (!queue) ThrowComError(Platform::E_POINTER);
    Bstr id;
    CheckComResult(queue->get_QueueID(&id));
    // Lives outside the locked block, so the subscription can be ended without the lock.
    std::unique_ptr<ServiceBlocks::Subscription> subscription;
    {
        std::lock_guard guard(lock_);
        auto found = subscriptions_.find(std::u16string(id.View()));
        // A queue that was never registered, or was already taken out, is passed over without an
        // error.
        if (found == subscriptions_.end()) return;
        subscription = std::move(found->second);
        subscriptions_.erase(found);
    }
    // Unsubscribing lets the distributor release the subscriber, which takes the entry out.
    subscription.reset();
}

void CPredictivePacer::SubscriberGone(const std::u16string& campaignId, std::uint64_t serial)
{
    std::lock_guard guard(lock_);
    auto found = campaigns_.find(campaignId);
    if (found != campaigns_.end() && found->second->serial == serial) campaigns_.erase(found);
}

// Starts the dialling rate from the intensity, so 80 gives 0.8, and clamps it to 0 to 1. Applying
// parameters again discards whatever rate Increase and Decrease had reached.
void CPredictivePacer::ApplyParameters(CPacedCampaign& c, const CampaignParameters& p)
{
    c.intensity = p.intensity;
    c.rate = std::clamp(p.intensity * 0.01, 0.0, 1.0);
    c.abandonLimit = p.abandonLimit;
    c.predictive = p.predictive;
    // Seconds become milliseconds, so 3 gives 3000; 0 selects the limit from the settings.
    c.waitLimit = p.waitSeconds != 0 ? p.waitSeconds * 1000 : settings_.maximumAllowedWaitTime;
    c.record.Set(RecordField::kIntensity, c.intensity);
    c.record.Set(RecordField::kAbandonLimit, c.abandonLimit);
    c.record.Set(RecordField::kRate, Truncated(c.rate * 100));
}

// --- Requests -------------------------------------------------------------------------------

void CPredictivePacer::EnqueueRequest(IPacedRequest* request)
{
    if (!request) ThrowComError(Platform::E_POINTER);
    std::lock_guard guard(lock_);
    // Raises the session's failure to take the waiting state, but the request is queued by then
    // and stays so.
    CheckComResult(Enqueue(request));
}

HRESULT CPredictivePacer::Enqueue(IPacedRequest* request)
{
    // A request waits in one place at most, so queuing it again moves it.
    Forget(request);
    const Bstr campaignId = request->CampaignId();
    CPacedCampaign& c = Entry(campaignId.View());
    queuedIn_[request] = std::u16string(campaignId.View());
    // Priority is negated so that the highest comes first: 5 sorts as -5, ahead of 3 as -3. Equal
    // priorities go by session number, lowest first, and the pointer keeps two otherwise equal
    // requests apart.
    const Key key{-request->RelativePriority(), request->SessionNumber(), request};
    c.requests.emplace(key, request);
    c.keys.emplace(request, key);
    c.record.Set(RecordField::kRequests, c.RequestCount());
    // A waiting state of 0 leaves the session's state alone.
    if (settings_.waitingState != 0)
        if (Acd::IACDCustomerSession* session = request->CustomerSession())
            return session->put_State(settings_.waitingState);
    return Platform::S_OK;
}

void CPredictivePacer::WithdrawRequest(IPacedRequest* request)
{
    if (!request) return;
    std::lock_guard guard(lock_);
    // Once out of dialling_, a failure reported later no longer queues the request again.
    dialling_.erase(request);
    for (auto& [id, list] : dials_)
        for (auto& dial : list)
            if (dial->request == request) dial->request = nullptr;
    Forget(request);
}

// Takes the request out of the campaign it waits in (the fallback entry when that campaign
// has gone); its count is published.
void CPredictivePacer::Forget(IPacedRequest* request)
{
    auto queued = queuedIn_.find(request);
    if (queued == queuedIn_.end()) return;
    // The request may have been queued in the fallback entry before its campaign was registered,
    // so Entry can now name a different place. That is why both are searched.
    CPacedCampaign& c = Entry(queued->second);
    queuedIn_.erase(queued);
    for (CPacedCampaign* entry : {&c, &fallback_}) {
        auto known = entry->keys.find(request);
        if (known == entry->keys.end()) continue;
        entry->requests.erase(known->second);
        entry->keys.erase(known);
        entry->record.Set(RecordField::kRequests, entry->RequestCount());
    }
}

// --- Call events ----------------------------------------------------------------------------

void CPredictivePacer::OnCallPlaced(const Bstr& callKey, const Bstr& campaignId)
{
    std::lock_guard guard(lock_);
    CCampaignFigures& f = Figures(campaignId.View());
    // A key that is already dialling restarts its clock; the number of calls dialling is then
    // unchanged, so nothing is published.
    auto [it, added] = f.dialling.insert_or_assign(std::u16string(callKey.View()), Tick());
    static_cast<void>(it);
    if (added) Publish(Entry(campaignId.View()));
}

void CPredictivePacer::OnCallAnswered(IPacedRequest* request, const Bstr& callKey, const Bstr& campaignId)
{
    std::lock_guard guard(lock_);
    const std::uint32_t now = Tick();
    CCampaignFigures& f = Figures(campaignId.View());
    std::uint32_t elapsed = 0;
    // An answer time is recorded only for a call seen dialling, but the call awaits an agent from
    // now in either case.
    if (Take(f.dialling, callKey, now, elapsed)) f.answerTime.Add(now, elapsed, settings_.periodMax);
    f.awaitingAgent[std::u16string(callKey.View())] = now;
    // An answered request is finished with; out of dialling_ it cannot be queued again by a later
    // failure.
    if (request) dialling_.erase(request);
    Publish(Entry(campaignId.View()));
}

void CPredictivePacer::OnCallNotAnswered(IPacedRequest* request, const Bstr& callKey, const Bstr& campaignId,
                                         bool counted)
{
    std::lock_guard guard(lock_);
    const std::uint32_t now = Tick();
    CCampaignFigures& f = Figures(campaignId.View());
    std::uint32_t elapsed = 0;
    // The call stops dialling in any case, but only an attempt that obtained a result becomes a
    // sample in `failed`, which feeds the answer rate.
    if (Take(f.dialling, callKey, now, elapsed) && counted) f.failed.Add(now, elapsed, settings_.periodMax);
    f.awaitingAgent.erase(std::u16string(callKey.View()));
    // Queued again whatever the session says of its new state.
    if (request && dialling_.erase(request) != 0) static_cast<void>(Enqueue(request));
    Publish(Entry(campaignId.View()));
}

void CPredictivePacer::OnAgentConnected(const CAgentEntryKey* agent, const Bstr& callKey, const Bstr& campaignId)
{
    std::lock_guard guard(lock_);
    const std::uint32_t now = Tick();
    CPacedCampaign& c = Entry(campaignId.View());
    CCampaignFigures& f = Figures(campaignId.View());
    std::uint32_t wait = 0;
    // The call may already have been taken by OnCallContextEnded with an agent present. Take then
    // fails and the connection is not counted twice.
    if (Take(f.awaitingAgent, callKey, now, wait)) Reached(c, f, callKey, now, wait);
    if (agent) activity_.RequestConnected(agent, callKey, campaignId);
    Publish(c);
}

// A call taken from awaiting agent after `wait` ms reaches its agent: in time or late, and
// talking from now.
void CPredictivePacer::Reached(CPacedCampaign& c, CCampaignFigures& f, const Bstr& callKey, std::uint32_t now,
                               std::uint32_t wait)
{
    // The limit itself is already late: with 10000, a wait of 9999 ms is in time and 10000 ms is
    // not.
    if (wait < c.waitLimit) {
        // The other two windows may get no samples for a long while. Pruning them here keeps the
        // abandoned share from resting on calls older than the period.
        f.abandoned.Prune(now, settings_.periodMax);
        f.late.Prune(now, settings_.periodMax);
        f.inTime.Add(now, wait, settings_.periodMax);
    } else {
        f.late.Add(now, wait, settings_.periodMax);
        AbandonedOrLate(c);
    }
    // Runs for a late call too: AbandonedOrLate has just set the count to 0, and this makes it 1.
    ConnectedInTime(c);
    f.talking[std::u16string(callKey.View())] = now;
}

void CPredictivePacer::OnTalkEnded(const CAgentEntryKey* agent, const Bstr& callKey, const Bstr& campaignId)
{
    std::lock_guard guard(lock_);
    const std::uint32_t now = Tick();
    std::int64_t duration = 0;
    if (agent) activity_.RequestDisconnected(agent, callKey, duration);
    CCampaignFigures& f = Figures(campaignId.View());
    // Created at the first talk's end, so a changed width setting applies to campaigns that have
    // no histogram yet.
    if (!f.histogram)
        f.histogram = std::make_unique<CTalkTimeHistogram>(settings_.readHistogramWidth ? ReadHistogramWidth()
                                                                                        : settings_.histogramWidth);
    // The histogram takes the agent's duration from activity_, while the talk window below takes
    // the time since the call reached its agent.
    f.histogram->Add(static_cast<std::uint32_t>(std::clamp<std::int64_t>(duration, 0, 0xFFFFFFFF)));
    std::uint32_t elapsed = 0;
    if (Take(f.talking, callKey, now, elapsed)) f.talk.Add(now, elapsed, settings_.periodMax);
    Publish(Entry(campaignId.View()));
}

void CPredictivePacer::OnCallContextEnded(const Bstr& callKey, const Bstr& campaignId, bool withAgent)
{
    std::lock_guard guard(lock_);
    const std::uint32_t now = Tick();
    CPacedCampaign& c = Entry(campaignId.View());
    CCampaignFigures& f = Figures(campaignId.View());
    std::uint32_t elapsed = 0;
    if (withAgent) {
        // The context went with the hand-over, not with the call: the customer is with an
        // agent, whose connection may be reported only after this, and talks on until the
        // talk ends. Neither abandoned nor the end of the talk.
        if (Take(f.awaitingAgent, callKey, now, elapsed)) Reached(c, f, callKey, now, elapsed);
    } else if (Take(f.awaitingAgent, callKey, now, elapsed)) {
        // Still waiting and no agent present: the customer has gone, which counts against the
        // abandon limit.
        f.abandoned.Add(now, elapsed, settings_.periodMax);
        AbandonedOrLate(c);
    } else if (Take(f.talking, callKey, now, elapsed)) {
        // A call whose talk was already closed by OnTalkEnded is no longer in `talking`, so it
        // adds no second sample.
        f.talk.Add(now, elapsed, settings_.periodMax);
    }
    // These two windows otherwise shrink only when an attempt is answered or fails, so they are
    // brought up to date here.
    f.failed.Prune(now, settings_.periodMax);
    f.answerTime.Prune(now, settings_.periodMax);
    Publish(c);
}

void CPredictivePacer::AttemptReleased(const Bstr& callKey, const Bstr& campaignId, bool withAgent)
{
    // The call's figures are settled first, and only then is the dial record that the distribution
    // pointed to dropped.
    OnCallContextEnded(callKey, campaignId, withAgent);
    std::lock_guard guard(lock_);
    auto found = dials_.find(std::u16string(callKey.View()));
    if (found == dials_.end()) return;
    // One request id can have several records when it is dialled again before an earlier token has
    // gone; each release drops the oldest.
    if (!found->second.empty()) found->second.pop_front();
    if (found->second.empty()) dials_.erase(found);
}

// Tells whether a talk has lasted long enough to be expected to end soon. More than the set
// percentage of talks must have ended by now, and this moment's own bucket must hold less than the
// rest. At a rate of 80, with 41 of 50 talks over and 4 of them in this bucket, the share is 8,
// below 20, so the answer is yes.
bool CPredictivePacer::IsPastShortCalls(const Bstr& campaignId, std::uint32_t elapsed)
{
    std::lock_guard guard(lock_);
    auto found = figures_.find(campaignId.View());
    if (found == figures_.end() || !found->second.histogram) return false;
    const CTalkTimeHistogram& h = *found->second.histogram;
    return h.Cumulative(elapsed, settings_.shortCallsRate) && h.Share(elapsed) < 100 - settings_.shortCallsRate;
}

// --- Abandon guard --------------------------------------------------------------------------

// The limit is in tenths of a percent: one abandoned or late call is allowed per 1000 / L
// connections.
void CPredictivePacer::ConnectedInTime(CPacedCampaign& c)
{
    ++c.inTimeCount;
    c.record.Set(RecordField::kInTimeCount, c.inTimeCount);
    // With a limit of 30, 1000 / 30 gives 33, so the 34th connection in a row lifts the guard. A
    // limit of 0 means no guard, and testing it first avoids the division by zero.
    if (c.abandonLimit != 0 && c.inTimeCount > 1000 / c.abandonLimit) c.overAbandon = false;
}

void CPredictivePacer::AbandonedOrLate(CPacedCampaign& c)
{
    // Two misses too close together raise the guard: with a limit of 30, a miss after 33
    // connections or fewer. Counting then starts over from this miss.
    if (c.abandonLimit != 0 && c.inTimeCount <= 1000 / c.abandonLimit) c.overAbandon = true;
    c.inTimeCount = 0;
    c.record.Set(RecordField::kInTimeCount, 0);
}

// --- The iteration --------------------------------------------------------------------------

std::uint32_t CPredictivePacer::Iterate()
{
    // The wait asked for after this iteration; either step may shorten it when another dial is
    // likely soon.
    std::uint32_t nextWait = settings_.iterationWaitTime;
    // A unique_lock and not a guard, because DialRequest lets it go while the call is started.
    std::unique_lock lock(lock_);
    const std::uint32_t now = Tick();
    const std::uint32_t iterationTime = now - remembered_;
    remembered_ = now;
    if (module_) {
        module_->Set(kIterationTimeCounter, iterationTime);
        module_->Set(kActivityAgentsCounter, static_cast<std::uint32_t>(activity_.Size()));
    }
    const Candidates candidates = CollectCandidates();
    if (candidates.empty()) return nextWait;
    // Free agents come first: a predictive dial is considered only when no progressive one was
    // made.
    if (ProgressiveStep(candidates, nextWait, lock)) return nextWait;
    // The lock has been held since the candidates were collected: collected again they
    // would be the same.
    PredictiveStep(candidates, iterationTime, nextWait, lock);
    return nextWait;
}

CPredictivePacer::Candidates CPredictivePacer::CollectCandidates() const
{
    Candidates out;
    auto visit = [&](const CPacedCampaign& c) {
        // A campaign takes part only while it is enabled, predictive and has a request waiting.
        if (c.requests.empty() || !c.predictive || !c.enabled) return;
        const auto& [key, top] = *c.requests.begin();
        // Each campaign offers just its first request, filed under that request's priority, which
        // the key holds negated.
        out[-std::get<0>(key)].push_back({const_cast<CPacedCampaign*>(&c), top});
    };
    // Campaigns take turns within a priority: the walk begins after the one served last and ends
    // with it. With A, B, C and B served last, the order is C, A, B. If that campaign has gone,
    // the walk starts from the beginning.
    auto given = campaigns_.find(previous_);
    if (given == campaigns_.end()) {
        for (const auto& [id, c] : campaigns_) visit(*c);
        return out;
    }
    for (auto it = std::next(given); it != campaigns_.end(); ++it) visit(*it->second);
    for (auto it = campaigns_.begin(); it != std::next(given); ++it) visit(*it->second);
    return out;
}

bool CPredictivePacer::ProgressiveStep(const Candidates& candidates, std::uint32_t& nextWait,
                                       std::unique_lock<std::recursive_mutex>& lock)
{
    struct Work {
        Candidate candidate;
        std::vector<const CAgentEntryKey*> free;
    };
    std::vector<Work> work;
    for (const auto& [priority, list] : candidates)
        for (const Candidate& candidate : list) {
            Work w{candidate, {}};
            activity_.IdleAgents(candidate.campaign->view, w.free);
            work.push_back(std::move(w));
        }
    // Agents that fewer campaigns share go first, so a shared agent stays for the others.
    auto memberships = [&](const CAgentEntryKey* agent) {
        const std::u16string_view login = agent->loginName.View();
        std::size_t n = 0;
        for (const Work& w : work) n += w.candidate.campaign->view.logins.count(login);
        return n;
    };
    for (Work& w : work) {
        std::vector<std::pair<std::size_t, const CAgentEntryKey*>> ranked;
        for (const CAgentEntryKey* agent : w.free) ranked.emplace_back(memberships(agent), agent);
        // The sort is stable, so agents shared by equally many campaigns stay in the order
        // IdleAgents gave them.
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        w.free.clear();
        for (const auto& [n, agent] : ranked) w.free.push_back(agent);
        const std::int32_t limit = w.candidate.campaign->view.limit;
        // A limit of 0 or less means none. Since the most widely shared agents stand last, they
        // are the ones cut off.
        if (limit > 0 && w.free.size() > static_cast<std::size_t>(limit)) w.free.resize(static_cast<std::size_t>(limit));
    }
    // Every call ringing or waiting for an agent holds one of the free agents.
    for (Work& w : work) {
        const CCampaignFigures& f = Figures(*w.candidate.campaign);
        // With three free agents, one call ringing and one waiting, a single agent is left to dial
        // for.
        const std::size_t reserve = f.dialling.size() + f.awaitingAgent.size();
        for (std::size_t i = 0; i < reserve && !w.free.empty(); ++i) {
            const CAgentEntryKey* agent = w.free.front();
            // The agent is taken from all campaigns at once, so that no other campaign dials for
            // the same one.
            for (Work& other : work) std::erase(other.free, agent);
        }
    }
    for (Work& w : work) {
        if (w.free.empty()) continue;
        CPacedCampaign& c = *w.candidate.campaign;
        // Stored before the dial, because the lock is let go there and the campaign may be gone
        // afterwards.
        previous_.assign(c.view.campaignId.View());
        if (module_) module_->Increment(kProgressiveDialsCounter);
        c.record.Increment(RecordField::kProgressiveDials);
        // More agents may be free, so the next look comes sooner: 50 ms instead of 150.
        nextWait = settings_.iterationWaitTime / 3;
        RecordDial(c, w.candidate.top);
        DialRequest(w.candidate.top, c, lock);
        // One dial per iteration; the free lists are out of date once the lock has been let go.
        return true;
    }
    return false;
}

void CPredictivePacer::PredictiveStep(const Candidates& candidates, std::uint32_t iterationTime, std::uint32_t& nextWait,
                                      std::unique_lock<std::recursive_mutex>& lock)
{
    // The campaign examined last becomes the previous campaign (before a dial lets the lock go).
    const CPacedCampaign* examined = nullptr;
    // Writes the last campaign examined to previous_ on whichever way the loop is left, so the
    // next round starts after it even without a dial.
    struct Examined {
        std::u16string& previous;
        const CPacedCampaign*& last;
        ~Examined()
        {
            if (last) previous.assign(last->view.campaignId.View());
        }
    } remember{previous_, examined};
    for (const auto& [priority, list] : candidates)
        for (const Candidate& candidate : list) {
            CPacedCampaign& c = *candidate.campaign;
            examined = &c;
            const SoonFree dialable = CountDialableAgents(c);
            // With all agents absent the spacing is forgotten, so the first dial after their
            // return is due at once.
            if (dialable.allAbsent) c.lastDial = 0;
            if (dialable.count <= 0) continue;
            const std::uint32_t now = Tick();
            const std::uint32_t n = static_cast<std::uint32_t>(dialable.count);
            // Until enough calls have reached an agent in time there is nothing to pace by, and
            // the progressive step goes on collecting samples.
            if (!Figures(c).inTime.Ready(now, settings_.periodMin, settings_.countMin)) continue;
            const Intervals i = IntervalsFor(c, n);
            // No cautious interval means no usable handling time, so no dial can be timed.
            if (i.o1 == 0) continue;
            // Wakes about three times within the shorter interval: an o2 of 300 is below 3 * 150,
            // so the next wait becomes 100.
            if (i.o2 != 0 && std::uint64_t{i.o2} < 3ull * nextWait) nextWait = i.o2 / 3;
            const double x = activity_.OccupancyOf(c.view).ratio;
            const std::uint32_t P = Truncated(x * 100);
            // The time that must build up before the rate may change. An occupancy of 0.5, a
            // handling time of 60000, an o2 of 12000 and two agents give 90000 + 24000 = 114000
            // ms.
            const std::uint32_t T = Truncated((x + 1) * i.c + static_cast<double>(i.o2) * n);
            // Held to the free agents, the campaign's occupancy says nothing of a faster rate.
            const bool keeps = KeepsAbandonLimit(c, Figures(c), now);
            // Too many abandoned calls lower the rate whatever the occupancy. Otherwise the rate
            // follows occupancy towards the intensity, and an occupancy of 0 changes nothing.
            if (c.overAbandon) Decrease(c, iterationTime, P, T);
            else if (P != 0 && P < c.intensity && keeps) Increase(c, iterationTime, P, T);
            else if (P != 0 && P > c.intensity) Decrease(c, iterationTime, P, T);
            if (!keeps) {
                // No predictive dial is scheduled: the progressive step dials for free agents.
                SetTimeToNextDial(c, 0);
                continue;
            }
            // Read as signed, so that a tick already passed, even across a wrap, comes out as 0 or
            // less.
            const std::int32_t due = static_cast<std::int32_t>(NextDialTick(c, i) - now);
            if (due > 0) {
                SetTimeToNextDial(c, static_cast<std::uint32_t>(due));
                continue;
            }
            // The limit is in tenths of a percent and the share is a fraction: 0.05 becomes 50,
            // which exceeds a limit of 30.
            if (c.abandonLimit != 0 && ExpectedAbandonedShare(c, Figures(c)) * 1000 > c.abandonLimit) {
                // Due, but the calls in progress already hold every agent likely to be free:
                // the dial waits for a call to end or an agent to come free.
                SetTimeToNextDial(c, 0);
                continue;
            }
            SetTimeToNextDial(c, 1);
            previous_.assign(c.view.campaignId.View());
            // Cleared because DialRequest lets the lock go: the campaign could be removed
            // meanwhile, and `remember` must not read it then.
            examined = nullptr;
            if (module_) module_->Increment(kPredictiveDialsCounter);
            c.record.Increment(RecordField::kPredictiveDials);
            RecordDial(c, candidate.top);
            DialRequest(candidate.top, c, lock);
            return;
        }
}

// Includes agents whose current talk is past the point where most talks of that call's campaign
// are over. The callback takes lock_ again, which relies on the mutex being recursive.
SoonFree CPredictivePacer::CountDialableAgents(const CPacedCampaign& c)
{
    return activity_.SoonFreeAgents(c.view, [&](const Bstr& campaignId, std::int64_t elapsed) {
        return IsPastShortCalls(campaignId, static_cast<std::uint32_t>(elapsed));
    });
}

// Works out the time between dials, cautious as o1 and aggressive as o2; n must be above 0. With a
// handling time of 60000, an intensity of 80 and two agents, o1 is about 36000. With half as many
// failures as answers (q = 0.5) and answer time a quarter of talk time (r = 0.25), o2 is 60000 /
// 1.5 / 1.25 / 2 = 16000.
CPredictivePacer::Intervals CPredictivePacer::IntervalsFor(const CPacedCampaign& c, std::uint32_t n)
{
    const CCampaignFigures& f = Figures(c.view.campaignId.View());
    const double answered = double(f.abandoned.Count()) + double(f.inTime.Count()) + double(f.late.Count());
    const double q = answered == 0 ? 0 : double(f.failed.Count()) / answered;
    Intervals i;
    // Without any talk time the ratio is taken as 0, which avoids dividing by zero.
    i.r = f.talk.Sum() == 0 ? 0 : double(f.answerTime.Sum()) / double(f.talk.Sum());
    i.c = static_cast<std::uint32_t>(std::clamp<std::int64_t>(activity_.AverageEngagement(c.view), 0, 0xFFFFFFFF));
    i.o1 = Truncated(i.c * (2 - 0.01 * c.intensity) / n);
    i.o2 = Truncated(i.c / (q + 1) / (i.r + 1) / n);
    return i;
}

// A campaign with an abandoned-call limit dials predictively only on windows that tell how
// its calls go (how many are answered and how long they take to answer, how long agents
// talk), and only while the share of its answered calls that were abandoned or late is within
// the limit: over it the campaign dials for free agents alone until the share is back. A due
// dial is then made only while the calls in progress, it with them, would likely leave no
// larger share without an agent in time (ExpectedAbandonedShare). Without a limit the
// formulas alone pace the campaign.
bool CPredictivePacer::KeepsAbandonLimit(const CPacedCampaign& c, const CCampaignFigures& f, std::uint32_t now) const
{
    if (c.abandonLimit == 0) return true;
    if (!f.answerTime.Ready(now, settings_.periodMin, settings_.countMin) ||
        !f.talk.Ready(now, settings_.periodMin, settings_.countMin))
        return false;
    const std::uint64_t answered = std::uint64_t{f.abandoned.Count()} + f.inTime.Count() + f.late.Count();
    const std::uint64_t missed = std::uint64_t{f.abandoned.Count()} + f.late.Count();
    // Multiplied out to stay in whole numbers: 3 missed of 100 answered with a limit of 30
    // compares 3000 with 3000, which is still within it.
    return missed * 1000 <= answered * c.abandonLimit;
}

// The expected share, among the calls in progress and one more dial, of the answered calls
// that no agent takes within the wait limit: the calls still ringing are answered as often as
// the windows' calls were, and an agent talking on a call of the campaign is free by the time
// one of them has been answered and waited the limit as often as the talks of the histogram
// that were as long as hers ended by then. The agents free now take calls first.
double CPredictivePacer::ExpectedAbandonedShare(const CPacedCampaign& c, const CCampaignFigures& f)
{
    CallTakers takers;
    activity_.TakersOf(c.view, takers);
    const std::uint32_t answers = f.answerTime.Count(), failures = f.failed.Count();
    // Without any samples each ringing call is taken to be answered, the assumption that asks for
    // the most agents.
    const double p = answers + failures == 0 ? 1.0 : double(answers) / (double(answers) + double(failures));
    // The added one is the dial being considered.
    const std::size_t ringing = f.dialling.size() + 1, waiting = f.awaitingAgent.size();
    // Distribution of the agents free in time: the free ones plus a Bernoulli trial per talker.
    std::vector<double> agents{1.0};
    const std::uint64_t horizon = std::uint64_t{f.answerTime.Average()} + c.waitLimit;
    for (const std::int64_t talked : takers.talking) {
        // A talker counts as not coming free when there is no histogram or her talk time is
        // negative.
        double q = 0;
        if (f.histogram && talked >= 0) {
            const std::uint32_t sofar = static_cast<std::uint32_t>(std::min<std::int64_t>(talked, 0xFFFFFFFF));
            // The sum is made in 64 bits and cut afterwards, so a long talk cannot wrap round to a
            // short one.
            const std::uint32_t later = static_cast<std::uint32_t>(std::min<std::uint64_t>(sofar + horizon, 0xFFFFFFFF));
            const std::uint32_t ended = f.histogram->CountUpTo(sofar);
            // A talk longer than any of the histogram's is not counted on to end.
            const std::uint32_t longer = f.histogram->Total() - ended;
            // The chance is taken only among talks that lasted longer than hers: of 40 talks 30
            // ended by now, and 4 of the other 10 end by the horizon, which gives 0.4.
            if (longer != 0) q = double(f.histogram->CountUpTo(later) - ended) / longer;
        }
        AddTrial(agents, q);
    }
    // Distribution of the answers among the calls ringing.
    std::vector<double> calls{1.0};
    for (std::size_t i = 0; i < ringing; ++i) AddTrial(calls, p);
    const double expectedAnswers = double(waiting) + double(ringing) * p;
    // Nothing is expected to be answered, so nobody can be abandoned; this also avoids the
    // division by zero below.
    if (expectedAnswers <= 0) return 0;
    double missed = 0;
    for (std::size_t x = 0; x < calls.size(); ++x)
        for (std::size_t k = 0; k < agents.size(); ++k) {
            // Calls beyond the free agents and the k who come free, weighted by the chance of both
            // counts. One ringing call with p = 0.5, no free agent and one talker with q = 0.4
            // miss 0.5 * 0.6 = 0.3 calls; of 0.5 expected answers that is a share of 0.6.
            const double over = double(waiting + x) - double(takers.free) - double(k);
            if (over > 0) missed += calls[x] * agents[k] * over;
        }
    return missed / expectedAnswers;
}

// The rate moves the interval from o1 at 0 to o2 at 1. With 36000, 16000 and a rate of 0.8 the
// next dial comes 20000 ms after the last one. Without a last dial it is due now.
std::uint32_t CPredictivePacer::NextDialTick(const CPacedCampaign& c, const Intervals& i) const
{
    if (c.lastDial == 0) return Tick();
    const std::uint32_t spread = i.o1 - i.o2;
    return c.lastDial + Truncated(i.o1 - c.rate * spread);
}

void CPredictivePacer::Increase(CPacedCampaign& c, std::uint32_t elapsed, std::uint32_t P, std::uint32_t T)
{
    // Added as unsigned, because overflow of a signed integer is undefined.
    c.rateAccumulator = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.rateAccumulator) + elapsed);
    if (static_cast<std::uint32_t>(c.rateAccumulator) < T) return;
    // An occupancy 20 points below the intensity with a maximum change of 25 raises the rate by 20
    // * 25 * 0.0001 = 0.05. Taking the larger value before subtracting keeps the unsigned
    // difference from wrapping.
    c.rate = std::min(1.0, c.rate + double(std::max(c.intensity, P) - P) * settings_.maximumDialingRateChange * 0.0001);
    c.rateAccumulator = 0;
    c.record.Set(RecordField::kRate, Truncated(c.rate * 100));
}

void CPredictivePacer::Decrease(CPacedCampaign& c, std::uint32_t elapsed, std::uint32_t P, std::uint32_t T)
{
    c.rateAccumulator = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.rateAccumulator) - elapsed);
    // The accumulator runs downwards here and is compared as unsigned. Starting from 0 with T =
    // 1000, it returns after 400 ms and acts once 1000 ms have gone.
    if (static_cast<std::uint32_t>(c.rateAccumulator) > 0u - T) return;
    // Occupancy can be below the intensity when the abandon guard forces the decrease. The step is
    // then the distance from the intensity to 100, so 20 points at 80.
    const double points = P >= c.intensity ? double(P - c.intensity) : 100.0 - double(c.intensity);
    c.rate = std::max(0.0, c.rate - points * settings_.maximumDialingRateChange * 0.0001);
    c.rateAccumulator = 0;
    c.record.Set(RecordField::kRate, Truncated(c.rate * 100));
}

void CPredictivePacer::SetTimeToNextDial(CPacedCampaign& c, std::uint32_t value)
{
    c.record.Set(RecordField::kTimeToNextDial, value);
}

void CPredictivePacer::RecordDial(CPacedCampaign& c, IPacedRequest* request)
{
    const std::uint32_t now = Tick();
    SetTimeToNextDial(c, 0);
    if (c.lastDial != 0) c.record.Set(RecordField::kDialInterval, now - c.lastDial);
    // The request leaves its queue before the dial; left in, it would be offered again by a later
    // iteration.
    Forget(request);
    c.record.Set(RecordField::kRequests, c.RequestCount());
    // When the last request goes the spacing ends with it, so the next request to arrive is due at
    // once.
    c.lastDial = c.requests.empty() ? 0 : now;
}

void CPredictivePacer::DialRequest(IPacedRequest* request, CPacedCampaign& c, std::unique_lock<std::recursive_mutex>& lock)
{
    const std::uint32_t start = Tick();
    // A request whose last reference has gone waits for this lock to withdraw: pass it over.
    if (!request->Hold()) return;
    const CAgentEntryKey* agent = nullptr;
    if (activity_.LongestWaitingAgent(c.view, agent) && agent) {
        auto dial = std::make_unique<CPacedDial>();
        if (Acd::IACDCustomerSession* session = request->CustomerSession())
            dial->session = ComPtr<Acd::IACDCustomerSession>(session);
        dial->requestId = request->RequestId();
        dial->campaignId = c.view.campaignId;
        dial->request = request;
        CPacedDial* raw = dial.get();
        // Stored before the distribution is made, because that keeps the plain pointer and reports
        // with it. The record stays until AttemptReleased.
        dials_[std::u16string(dial->requestId.View())].push_back(std::move(dial));
        ComPtr<Acd::IACDDistribution> distribution =
            CreatePredictiveDistribution(relay_, raw, ComPtr<Acd::IACDAgentSession>(agent->agentSession));
        // Marked before the lock goes, so that a failure reported while the call is being started
        // finds the request and queues it again.
        dialling_.insert(request);
        lock.unlock();
        try {
            // An error raised here is not passed on; the outcome reaches the pacer through the
            // distribution's own end.
            static_cast<void>(request->StartOutboundCall(distribution.Get()));
        } catch (const Platform::ComError&) {
        }
        // Released outside the lock: if this is the last reference, Finish takes the
        // distribution's lock and then the pacer's.
        distribution.Reset();
    } else {
        lock.unlock();
    }
    // Outside the lock: the last reference's release withdraws the request under it.
    request->Unhold();
    // The callers expect the lock held again. The campaign may have been removed in the meantime,
    // so `c` is not touched from here on.
    lock.lock();
    if (module_) module_->Set(kLastDialDurationCounter, Tick() - start);
}

// --- Publishing -----------------------------------------------------------------------------

void CPredictivePacer::Publish(CPacedCampaign& c)
{
    // The fallback entry and campaigns without a counter record have nothing to publish to.
    if (c.view.campaignId.View().empty() || !c.record.Valid()) return;
    const CCampaignFigures& f = Figures(c.view.campaignId.View());
    const CCampaignRecord& r = c.record;
    const SoonFree dialable = CountDialableAgents(c);
    r.Set(RecordField::kReservable, static_cast<std::uint32_t>(activity_.ReadyAgents(c.view)));
    r.Set(RecordField::kDialable, static_cast<std::uint32_t>(dialable.count));
    r.Set(RecordField::kRequests, c.RequestCount());
    r.Set(RecordField::kDialling, static_cast<std::uint32_t>(f.dialling.size()));
    r.Set(RecordField::kAwaitingAgent, static_cast<std::uint32_t>(f.awaitingAgent.size()));
    r.Set(RecordField::kTalking, static_cast<std::uint32_t>(f.talking.size()));
    r.Set(RecordField::kAbandoned, f.abandoned.Count());
    r.Set(RecordField::kLate, f.late.Count());
    r.Set(RecordField::kInTime, f.inTime.Count());
    r.Set(RecordField::kFailed, f.failed.Count());
    const std::uint64_t answered = std::uint64_t{f.abandoned.Count()} + f.inTime.Count() + f.late.Count();
    // With no answered calls in the windows the percentage keeps its last published value.
    if (answered != 0)
        r.Set(RecordField::kAbandonedPercent,
              static_cast<std::uint32_t>((std::uint64_t{f.abandoned.Count()} + f.late.Count()) * 100 / answered));
    const Occupancy occupancy = activity_.OccupancyOf(c.view);
    r.Set(RecordField::kBusyPercent, static_cast<std::uint32_t>(occupancy.percent));
    r.Set(RecordField::kRate, Truncated(c.rate * 100));
    r.Set(RecordField::kInTimeCount, c.inTimeCount);
    r.Set(RecordField::kAbandonLimit, c.abandonLimit);
    r.Set(RecordField::kIntensity, c.intensity);
    r.Set(RecordField::kIdleAgents, static_cast<std::uint32_t>(dialable.withoutRequests));
    // IntervalsFor divides by the number of agents, so with none dialable the intervals shown
    // before stay.
    if (dialable.count > 0) {
        const Intervals i = IntervalsFor(c, static_cast<std::uint32_t>(dialable.count));
        r.Set(RecordField::kAggressiveInterval, i.o2);
        r.Set(RecordField::kCautiousInterval, i.o1);
        r.Set(RecordField::kDialPerTalk, Truncated(i.r * 100));
    }
    r.Set(RecordField::kAverageTalk, f.talk.Average());
    r.Set(RecordField::kAverageAnswer, f.answerTime.Average());
    // Fractions are published in hundredths: an occupancy of 0.75 appears as 75.
    r.Set(RecordField::kOccupancy, Truncated(occupancy.ratio * 100));
    r.Set(RecordField::kHandlingTime,
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(activity_.AverageEngagement(c.view), 0, 0xFFFFFFFF)));
}

// A copy taken under the lock, so its values belong to one moment. The windows are not pruned for
// it, so their counts can include samples past the period.
std::optional<PacedCampaignState> CPredictivePacer::CampaignState(std::u16string_view campaignId)
{
    std::lock_guard guard(lock_);
    auto found = campaigns_.find(campaignId);
    const CPacedCampaign* c = found == campaigns_.end() ? nullptr : found->second.get();
    // Returning here keeps a query for an unknown id from creating an entry in figures_.
    if (!c) return std::nullopt;
    PacedCampaignState s;
    s.requestCount = c->RequestCount();
    s.inTimeCount = c->inTimeCount;
    s.intensity = c->intensity;
    s.abandonLimit = c->abandonLimit;
    s.waitLimit = c->waitLimit;
    s.lastDial = c->lastDial;
    s.distributionLimit = c->view.limit;
    s.availableStatus = c->view.readyState;
    s.enabled = c->enabled;
    s.predictive = c->predictive;
    s.overAbandon = c->overAbandon;
    s.rate = c->rate;
    s.agents = c->view.logins.size();
    const CCampaignFigures& f = Figures(campaignId);
    s.dialling = f.dialling.size();
    s.awaitingAgent = f.awaitingAgent.size();
    s.talking = f.talking.size();
    s.abandoned = f.abandoned.Count();
    s.late = f.late.Count();
    s.inTime = f.inTime.Count();
    s.failed = f.failed.Count();
    s.answerCount = f.answerTime.Count();
    s.talkCount = f.talk.Count();
    s.talkSum = f.talk.Sum();
    s.record = c->record;
    return s;
}

} // namespace KELvo::Outbound
