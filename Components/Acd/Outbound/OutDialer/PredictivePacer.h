// Predictive pacing: when the next request of a predictive campaign is dialled. One thread
// runs iterations that dial at most one request each: at once when a campaign has a free
// agent no call of it is spoken for by (progressive step), otherwise when the interval
// worked out from the campaign's sliding windows is over (predictive step), the dialling
// rate steered toward the campaign's target occupancy and held back while too many answered
// calls are abandoned or wait too long. Where the campaign sets an abandoned-call limit, a
// predictive dial also waits until the windows of answers and talk are ready, stops while the
// share of abandoned and late calls in the windows is over the limit, and stops when the
// calls in progress would likely find too few agents to take them in time.
//
// Times are 32-bit millisecond ticks of the clock handed in, differences modulo 2^32.
//
// Locks: the registry lock (re-entrant) guards all pacing state; the pacer calls the
// distributor and the request handlers only without it, except that a request's start of
// its outbound call is made with it released and the distribution's first report taken
// again inside it.
#pragma once
#include "Components/Acd/Outbound/OutDialer/AgentActivity.h"
#include "Components/Acd/Outbound/OutDialer/AvailabilityWatcher.h"
#include "Components/Acd/Outbound/OutDialer/CampaignCounters.h"
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"
#include "Components/Acd/Outbound/OutDialer/PredictiveDistribution.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace KELvo::Outbound {

struct PacerSettings {
    std::uint32_t iterationWaitTime = 150;
    std::uint32_t shortCallsRate = 80;
    std::uint32_t maximumDialingRateChange = 25;
    std::uint32_t maximumAllowedWaitTime = 10000;
    std::uint32_t periodMax = 3600000; // StatisticsCalculationPeriodMax
    std::uint32_t periodMin = 90000;   // StatisticsCalculationPeriodMin
    std::uint32_t countMin = 5;        // StatisticsCalculationCountMin
    std::uint32_t histogramWidth = 1000; // TalkTimeProbabilityDensityInterval
    // The width is read again from the settings each time a histogram is made.
    bool readHistogramWidth = false;
    // The registered states the pacer sets and compares: the customer-session state
    // "Waiting" and the agent state "Wrapup" (0: not registered).
    std::int32_t waitingState = 0;
    std::int32_t wrapupState = 0;
};

// The settings of Outbound\Predictive, made with their defaults where missing; the
// window settings are read once per process. `IterationWaitTime` 0 reads as 150, a
// `ShortCallsRate` of 0 or above 100 as 80.
PacerSettings ReadPacerSettings();
// `TalkTimeProbabilityDensityInterval` as it is now (0 reads as 1000).
std::uint32_t ReadHistogramWidth();

// Samples of the last `periodMax` milliseconds in arrival order, with their sum.
class CSampleWindow {
public:
    // Prunes, then appends.
    void Add(std::uint32_t now, std::uint32_t value, std::uint32_t periodMax);
    void Prune(std::uint32_t now, std::uint32_t periodMax);
    std::uint64_t Sum() const { return sum_; }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(samples_.size()); }
    std::uint32_t Average() const { return samples_.empty() ? 0 : static_cast<std::uint32_t>(sum_ / samples_.size()); }
    bool Ready(std::uint32_t now, std::uint32_t periodMin, std::uint32_t countMin) const;

private:
    std::deque<std::pair<std::uint32_t, std::uint32_t>> samples_; // (tick, value)
    std::uint64_t sum_ = 0; // wide: a full hour of talk of many agents passes 32 bits
};

// Talk times in buckets of `width` ms.
class CTalkTimeHistogram {
public:
    explicit CTalkTimeHistogram(std::uint32_t width) : width_(width == 0 ? 1000 : width) {}
    void Add(std::uint32_t talk);
    // True once the talk times up to t's bucket pass `rate` percent of all (never below 20).
    bool Cumulative(std::uint32_t t, std::uint32_t rate) const;
    // Percent of all talk times in t's bucket.
    std::uint32_t Share(std::uint32_t t) const;
    // How many talk times fall in t's bucket or an earlier one.
    std::uint32_t CountUpTo(std::uint32_t t) const;
    std::uint32_t Total() const { return total_; }

private:
    std::uint32_t width_;
    std::map<std::uint32_t, std::uint32_t> buckets_;
    std::uint32_t total_ = 0;
};

// What the pacer needs of an outbound request handler: what it read of its customer
// session when it bound to it, and the start of the outbound call over a distribution,
// which does not wait for the call. The pacer keeps uncounted pointers: the handler
// withdraws itself before it goes, and the pacer takes a reference only while it hands a
// request over, with Hold (false: the request's last reference has gone and it is
// withdrawing) and gives it back with Unhold.
struct IPacedRequest : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6E2B7C14-93A5-4F0D-B8E1-5C47A0D2F936}");
    virtual bool Hold() noexcept = 0;
    virtual void Unhold() noexcept = 0;
    virtual Acd::IACDCustomerSession* CustomerSession() = 0; // the handler's own reference
    virtual Platform::Bstr RequestId() = 0;                  // the session id: the call key
    virtual Platform::Bstr CampaignId() = 0;                 // the queue id
    virtual std::int32_t RelativePriority() = 0;
    virtual std::int32_t SessionNumber() = 0;
    virtual Platform::HRESULT StartOutboundCall(Acd::IACDDistribution* distribution) = 0;

protected:
    ~IPacedRequest() = default;
};

// What a request handler asks of the pacer: a request offered for dialling and taken back.
// Enqueueing a request already filed files it again under its key as it is now; withdrawing
// one that is not filed does nothing.
class IRequestPacer {
public:
    virtual void EnqueueRequest(IPacedRequest* request) = 0;
    virtual void WithdrawRequest(IPacedRequest* request) = 0;

protected:
    ~IRequestPacer() = default;
};

struct CampaignParameters {
    bool predictive = false;
    std::uint32_t intensity = 0;    // PredictiveIntensity, percent
    std::uint32_t abandonLimit = 0; // MaxAbandonedRate, tenths of a percent; 0: no guard
    std::uint32_t waitSeconds = 0;  // MaxAgentAnswerWaitTime; 0: MaximumAllowedWaitTime
};

// A campaign's pacing state as a test or a tool reads it.
struct PacedCampaignState {
    std::uint32_t requestCount = 0, inTimeCount = 0, intensity = 0, abandonLimit = 0, waitLimit = 0, lastDial = 0;
    std::int32_t distributionLimit = 0, availableStatus = 0;
    bool enabled = false, predictive = false, overAbandon = false;
    double rate = 0;
    std::size_t agents = 0, dialling = 0, awaitingAgent = 0, talking = 0;
    std::uint32_t abandoned = 0, late = 0, inTime = 0, failed = 0, answerCount = 0, talkCount = 0;
    std::uint64_t talkSum = 0;
    CCampaignRecord record;
};

class CPacerRelay;

class CPredictivePacer : public IRequestPacer {
public:
    // The counters are optional (tests); when given they outlive the pacer.
    CPredictivePacer(PacerSettings settings, Platform::Sync::Clock& clock, COutboundCounters* module = nullptr,
                     CCampaignCounters* campaigns = nullptr);
    virtual ~CPredictivePacer();
    CPredictivePacer(const CPredictivePacer&) = delete;
    CPredictivePacer& operator=(const CPredictivePacer&) = delete;

    void Start();
    void Stop();
    // One pass of the pacing thread's loop; the wait before the next.
    std::uint32_t Iterate();
    // Whether the pacing thread owes an iteration by the clock's time: it runs one, or the
    // wait before its next is over. False while no thread runs. On a clock that only moves
    // when told, the thread sees a move between slices of real time; whoever moves it waits
    // for this to turn false, so that the iteration a move made due runs before the next move.
    bool OwesIteration() const;

    void RegisterCampaign(Acd::IACDQueue* queue, const CampaignParameters& parameters);
    void UnregisterCampaign(Acd::IACDQueue* queue);

    void EnqueueRequest(IPacedRequest* request) override;
    void WithdrawRequest(IPacedRequest* request) override;

    // The sinks the agents' availability watchers report to.
    std::shared_ptr<IAgentActivityReports> AgentReports();

    // Call events. A null request is allowed where the event names none.
    void OnCallPlaced(const Platform::Bstr& callKey, const Platform::Bstr& campaignId);
    void OnCallAnswered(IPacedRequest* request, const Platform::Bstr& callKey, const Platform::Bstr& campaignId);
    void OnCallNotAnswered(IPacedRequest* request, const Platform::Bstr& callKey, const Platform::Bstr& campaignId,
                           bool counted);
    void OnAgentConnected(const CAgentEntryKey* agent, const Platform::Bstr& callKey, const Platform::Bstr& campaignId);
    void OnTalkEnded(const CAgentEntryKey* agent, const Platform::Bstr& callKey, const Platform::Bstr& campaignId);
    // `withAgent`: the customer's session had an agent's party when the context went (the
    // context of a call handed to its agent goes with the hand-over): the call counts as
    // connected if its connection is still to be reported, and its talk goes on.
    void OnCallContextEnded(const Platform::Bstr& callKey, const Platform::Bstr& campaignId, bool withAgent = false);

    // Whether a call of the campaign talking for `elapsed` ms is past the short calls.
    virtual bool IsPastShortCalls(const Platform::Bstr& campaignId, std::uint32_t elapsed);

    std::optional<PacedCampaignState> CampaignState(std::u16string_view campaignId);
    const PacerSettings& Settings() const { return settings_; }

private:
    friend class CPacerRelay;
    friend class CQueueSubscriber;
    using Key = std::tuple<std::int32_t, std::int32_t, IPacedRequest*>; // (-priority, session number, request)

    struct CCampaignFigures {
        std::map<std::u16string, std::uint32_t> dialling, awaitingAgent, talking;
        CSampleWindow abandoned, late, inTime, answerTime, failed, talk;
        std::unique_ptr<CTalkTimeHistogram> histogram;
    };
    struct CPacedCampaign {
        std::map<Key, IPacedRequest*> requests;
        std::map<IPacedRequest*, Key> keys;
        // The agents' logins, the available status, the campaign id and the distribution limit.
        CampaignView view;
        bool enabled = false, overAbandon = false, predictive = false;
        std::uint32_t inTimeCount = 0, intensity = 0, abandonLimit = 0, waitLimit = 0, lastDial = 0;
        std::int32_t rateAccumulator = 0;
        double rate = 0.5;
        CCampaignRecord record;
        std::uint64_t serial = 0;
        CCampaignFigures* figures = nullptr; // the entry of figures_ for the campaign id, once looked up
        std::uint32_t RequestCount() const { return static_cast<std::uint32_t>(requests.size()); }
    };
    // A dial handed to a distribution, kept until the attempt is released.
    struct CPacedDial : CPredictiveRequest {
        IPacedRequest* request = nullptr; // cleared when the request withdraws
    };
    struct Intervals {
        std::uint32_t o1 = 0, o2 = 0, c = 0;
        double r = 0;
    };
    struct Candidate {
        CPacedCampaign* campaign;
        IPacedRequest* top;
    };
    using Candidates = std::map<std::int32_t, std::vector<Candidate>, std::greater<>>;

    std::uint32_t Tick() const;
    CPacedCampaign& Entry(std::u16string_view campaignId);
    CCampaignFigures& Figures(std::u16string_view campaignId);
    CCampaignFigures& Figures(CPacedCampaign& campaign);
    Candidates CollectCandidates() const;
    bool ProgressiveStep(const Candidates& candidates, std::uint32_t& nextWait,
                         std::unique_lock<std::recursive_mutex>& lock);
    void PredictiveStep(const Candidates& candidates, std::uint32_t iterationTime, std::uint32_t& nextWait,
                        std::unique_lock<std::recursive_mutex>& lock);
    SoonFree CountDialableAgents(const CPacedCampaign& campaign);
    Intervals IntervalsFor(const CPacedCampaign& campaign, std::uint32_t n);
    std::uint32_t NextDialTick(const CPacedCampaign& campaign, const Intervals& i) const;
    bool KeepsAbandonLimit(const CPacedCampaign& campaign, const CCampaignFigures& figures, std::uint32_t now) const;
    double ExpectedAbandonedShare(const CPacedCampaign& campaign, const CCampaignFigures& figures);
    void Increase(CPacedCampaign& campaign, std::uint32_t elapsed, std::uint32_t P, std::uint32_t T);
    void Decrease(CPacedCampaign& campaign, std::uint32_t elapsed, std::uint32_t P, std::uint32_t T);
    void ConnectedInTime(CPacedCampaign& campaign);
    void AbandonedOrLate(CPacedCampaign& campaign);
    void RecordDial(CPacedCampaign& campaign, IPacedRequest* request);
    void DialRequest(IPacedRequest* request, CPacedCampaign& campaign, std::unique_lock<std::recursive_mutex>& lock);
    Platform::HRESULT Enqueue(IPacedRequest* request);
    void Forget(IPacedRequest* request);
    void Publish(CPacedCampaign& campaign);
    void SetTimeToNextDial(CPacedCampaign& campaign, std::uint32_t value);
    void ApplyParameters(CPacedCampaign& campaign, const CampaignParameters& parameters);
    void SubscriberGone(const std::u16string& campaignId, std::uint64_t serial);
    void AttemptReleased(const Platform::Bstr& callKey, const Platform::Bstr& campaignId, bool withAgent);
    void Reached(CPacedCampaign& campaign, CCampaignFigures& figures, const Platform::Bstr& callKey, std::uint32_t now,
                 std::uint32_t wait);
    void Loop();

    PacerSettings settings_;
    Platform::Sync::Clock& clock_;
    COutboundCounters* module_;
    CCampaignCounters* campaignCounters_;
    std::shared_ptr<CPacerRelay> relay_;

    std::recursive_mutex lock_; // the registry lock
    std::map<std::u16string, std::unique_ptr<CPacedCampaign>, std::less<>> campaigns_;
    CPacedCampaign fallback_;
    CAgentActivityRegistry activity_;
    std::set<IPacedRequest*> dialling_; // the requests being dialled
    std::unordered_map<IPacedRequest*, std::u16string> queuedIn_; // the campaign a request waits in
    std::map<std::u16string, CCampaignFigures, std::less<>> figures_;
    std::map<std::u16string, std::list<std::unique_ptr<CPacedDial>>> dials_;
    std::map<std::u16string, std::unique_ptr<ServiceBlocks::Subscription>> subscriptions_;
    std::uint64_t serials_ = 0;
    std::u16string previous_; // the campaign the last iteration examined last
    std::uint32_t remembered_ = 0;

    Platform::Sync::Event stop_, finished_;
    // The loop's phase in the upper half (LoopPhase), the tick its wait ends at in the lower.
    enum LoopPhase : std::uint64_t { kNoThread = 0, kWaiting = 1, kIterating = 2 };
    std::atomic<std::uint64_t> loop_{0};
    std::thread thread_;
    std::mutex threadLock_; // Start and Stop
};

} // namespace KELvo::Outbound
