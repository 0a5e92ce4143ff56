// outbound_pacing [--quick]
//
// Predictive pacing against simulated calls, on the virtual clock. The distributor runs in
// this process on SQLite (its engine started through a connection with the remote link's
// stand-ins): one campaign queue of type OutboundPredictive whose campaign settings select
// predictive dialling, with 20 member agents, each with one open session, and 5,000
// requests, each a customer session of the queue with an outbound request handler bound to
// it; the distributor's offers file the requests with the pacer. The real pacer with its
// activity registry iterates as its thread would (the wait it answers is the next step of
// the clock); a predictive distribution goes to the request's handler, which starts the
// call through the session handler's connect interface, served here by the simulation: the
// call is simulated from a seed (answered with probability 0.3 after a ring of 1 to 25 s, else no
// answer after its ring; answered calls go to the agent free longest and talk for an
// exponential time with mean 60 s; a call no agent takes within the wait limit, 10 s, is
// abandoned). Agents' availability and their calls reach the pacer as the availability
// watcher reports them. Eight simulated hours (--quick one) with intensity 85 and
// "MaxAbandonedRate" 30, and a progressive run of the same seed (the in-time window never
// counts as ready, so only the progressive step dials). Then the wall time of one
// iteration with 100 campaigns of 10,000 requests against 1 campaign of 10, no dial due
// (requests filed by an adapter of this file, which are never dialled).
//
// Figures: dial lateness (the tick of a predictive dial minus its due tick as the iteration
// before announced it), achieved occupancy (talk time over agent time while requests last)
// and its error against the intensity in points, the abandoned-or-late share of answered
// calls, occupancy predictive over progressive, iteration time growth. The last lines:
//   LATENESS p99_ms <x> limit_ms <y>                    goal: x <= y (the iteration wait)
//   ACCURACY occupancy_error_points <e>
//   RATIO abandoned_vs_limit <r>                        goal: 2 or less
//   RATIO occupancy_predictive_vs_progressive <r>       goal: 1.3 or more
//   GROWTH iteration <g>                                goal: 20 or less
#include "bench/outbound_pacing/Distributor.h"

#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/Outbound/OutDialer/OutboundRequestHandler.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Guid.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace KELvo::Acd;
using namespace KELvo::Outbound;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Wall = std::chrono::steady_clock;

constexpr int kAgents = 20;
constexpr int kRequests = 5000;
constexpr std::uint32_t kIntensity = 85;
constexpr std::uint32_t kAbandonLimit = 30; // tenths of a percent
constexpr std::uint64_t kWaitLimitMs = 10000;
constexpr char kQueueId[] = "{0B0A0C0D-0000-4000-8000-0000000000C1}";

void Check(HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// --- The distributor ------------------------------------------------------------------------

class Engine {
public:
    explicit Engine(const std::filesystem::path& file) : file_(file)
    {
        connection = OutboundPacing::StartDistributor(file, kQueueId, ACDQueueType_OutboundPredictive, kAgents);
        Check(connection->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready), "the Ready state");
        Check(connection->RegisterCustomState(Bstr(u"Wrapup"), ACDObjectsType_Agent, Bstr(), &wrapup), "the Wrapup state");
        Check(connection->RegisterCustomState(Bstr(u"Waiting"), ACDObjectsType_CustomerSession, Bstr(), &waiting),
              "the Waiting state");
        OutboundStates().Register(connection.Get());
        Check(connection->GetQueueByID(Bstr::FromUtf8(kQueueId), queue.Put()), "the queue");
        Check(queue->put_AgentAvailableStatus(ready), "the queue's available status");
        // The campaign's settings as the campaign manager stores them: predictive dialling.
        CCampaignSettings campaign;
        campaign.dialingMode = OCM_DM_PREDICTIVE;
        const Platform::Variant text(FormatCampaignSettings(campaign));
        Check(queue->put_Property(Bstr(u"CampaignProperties"), &text), "the campaign's settings");
        for (int a = 0; a < kAgents; ++a) {
            ComPtr<IACDAgent> agent;
            Check(connection->GetAgentByLoginName(Bstr::FromUtf8("agent" + std::to_string(a)), agent.Put()), "an agent");
            ComPtr<IACDAgentSession> session;
            Check(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), "a session");
            Check(agent->put_State(ready), "the agent's state");
            sessions.push_back(session);
        }
        for (int r = 0; r < kRequests; ++r) {
            ComPtr<IACDCustomerSession> request;
            Check(queue->OpenCustomerSession(Bstr(u"Outbound"), Platform::VARIANT_FALSE, request.Put()), "a request");
            requests.push_back(request);
        }
    }
    ~Engine()
    {
        for (auto& r : requests) r->Close();
        requests.clear();
        for (auto& s : sessions) s->Close();
        sessions.clear();
        queue = nullptr;
        connection = nullptr;
        if (!OutboundPacing::DistributorStopped()) std::fprintf(stderr, "outbound_pacing: the distributor stays\n");
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    ComPtr<IACDConnection> connection;
    ComPtr<IACDQueue> queue;
    std::vector<ComPtr<IACDAgentSession>> sessions;
    std::vector<ComPtr<IACDCustomerSession>> requests;
    std::int32_t ready = 0, wrapup = 0, waiting = 0;

private:
    std::filesystem::path file_;
};

// --- The simulation -------------------------------------------------------------------------

class Simulation;

// A request as the pacer files it, for the iteration's time alone: it is never dialled.
class CBenchRequest final : public Platform::ComObject<CBenchRequest, IPacedRequest> {
public:
    CBenchRequest(Bstr id, Bstr campaign, std::int32_t number)
        : id_(std::move(id)), campaign_(std::move(campaign)), number_(number)
    {
    }
    bool Hold() noexcept override { return TryAddRef(); }
    void Unhold() noexcept override { Release(); }
    IACDCustomerSession* CustomerSession() override { return nullptr; }
    Bstr RequestId() override { return id_; }
    Bstr CampaignId() override { return campaign_; }
    std::int32_t RelativePriority() override { return 50; }
    std::int32_t SessionNumber() override { return number_; }
    HRESULT StartOutboundCall(IACDDistribution*) override { return Platform::E_NOTIMPL; }

private:
    Bstr id_, campaign_;
    std::int32_t number_;
};

// The session handler's connect interface as the request handlers meet it: the outbound
// call of a request goes to the simulation.
class CSimulatedConnect final : public Platform::ComObject<CSimulatedConnect, IOutboundCallConnect> {
public:
    explicit CSimulatedConnect(Simulation* sim) : sim_(sim) {}
    HRESULT ConnectOutboundCall(IACDDistribution* distribution, IACDSessionHandlerNotification*,
                                ZEZOutboundCampaignRequest* request) override;

private:
    Simulation* sim_;
};

struct RunFigures {
    std::vector<double> lateness;
    double occupancy = 0;
    std::uint64_t answered = 0, abandoned = 0, late = 0, dials = 0, predictive = 0, progressive = 0;
    double hours = 0;
};

class Simulation {
public:
    Simulation(Engine& engine, bool predictive, std::uint64_t seed, std::uint64_t durationMs)
        : engine_(engine), rng_(seed), durationMs_(durationMs)
    {
        PacerSettings settings;
        settings.waitingState = engine.waiting;
        settings.wrapupState = engine.wrapup;
        // The progressive run: the in-time window never has enough samples.
        if (!predictive) settings.countMin = 0xFFFFFFFFu;
        counters_ = std::make_unique<CCampaignCounters>("Global\\OutboundPacingBench" +
                                                        Platform::GuidToString(Platform::NewGuid()));
        pacer_ = std::make_unique<CPredictivePacer>(settings, clock_, &module_, counters_.get());
        module_.Open();
        module_.Zero();
        reports_ = pacer_->AgentReports();
        pacer_->RegisterCampaign(engine.queue.Get(), {true, kIntensity, kAbandonLimit, 0});
        // The queue's configuration comes on the distributor's threads.
        if (!::Testing::Eventually([&] {
                auto s = pacer_->CampaignState(Platform::Utf8ToUtf16(kQueueId));
                return s && s->agents == kAgents && s->enabled;
            }, std::chrono::seconds(30)))
            throw std::runtime_error("the queue's configuration did not reach the pacer");
        record_ = pacer_->CampaignState(Platform::Utf8ToUtf16(kQueueId))->record;
        for (int a = 0; a < kAgents; ++a) {
            auto agent = std::make_unique<Agent>();
            agent->key.loginName = Bstr::FromUtf8("agent" + std::to_string(a));
            agent->key.agentSession = engine.sessions[static_cast<std::size_t>(a)].Get();
            reports_->SessionState(&agent->key, engine.ready, true);
            agents_.push_back(std::move(agent));
        }
        // A request handler bound to every request, as the session handler binds one; the
        // request then enters its queue, and the distributor's offer files it with the pacer.
        connect_ = CSimulatedConnect::Make(this);
        for (auto& session : engine.requests) {
            auto handler = COutboundRequestHandler::Make();
            handler->Initialize(session.Get(), static_cast<IOutboundCallConnect*>(connect_.Get()), pacer_.get(),
                                engine.connection.Get());
            handlers_.push_back(handler);
            ComPtr<IACDSessionManager> manager;
            Check(session->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), "a request's manager");
            Check(manager->FinishInitialization(), "a request's entry into its queue");
        }
        if (!::Testing::Eventually([&] { return pacer_->CampaignState(Platform::Utf8ToUtf16(kQueueId))->requestCount == kRequests; },
                                   std::chrono::minutes(2)))
            throw std::runtime_error("the requests did not all reach the pacer");
    }
    ~Simulation()
    {
        calls_.clear();
        // The requests end first: their handlers hear it and withdraw from the pacer.
        for (auto& session : engine_.requests) session->Close();
        for (auto& h : handlers_)
            if (!::Testing::Eventually([&] { return !h->Subscribed(); }, std::chrono::seconds(30)))
                std::fprintf(stderr, "outbound_pacing: a request handler did not hear its request end\n");
        handlers_.clear();
        pacer_.reset();
    }

    RunFigures Run()
    {
        const std::uint64_t start = Now();
        std::uint64_t nextIteration = start + pacer_->Settings().iterationWaitTime;
        std::optional<std::uint64_t> due;
        std::uint64_t busyMs = 0, lastRequests = start;
        while (Now() - start < durationMs_) {
            const std::uint64_t next = events_.empty() ? nextIteration : std::min(nextIteration, events_.begin()->first);
            if (next > Now()) clock_.advance(std::chrono::milliseconds(next - Now()));
            while (!events_.empty() && events_.begin()->first <= Now()) {
                auto handler = std::move(events_.begin()->second);
                events_.erase(events_.begin());
                handler();
            }
            if (Now() < nextIteration) continue;
            const std::uint32_t predictiveBefore = record_.Get(RecordField::kPredictiveDials);
            const std::uint32_t wait = pacer_->Iterate();
            nextIteration = Now() + wait;
            if (record_.Get(RecordField::kPredictiveDials) != predictiveBefore) {
                if (due) figures_.lateness.push_back(static_cast<double>(Now() >= *due ? Now() - *due : 0));
                due.reset();
            } else {
                const std::uint32_t toNext = record_.Get(RecordField::kTimeToNextDial);
                if (toNext > 1) due = Now() + toNext;
                else due.reset();
            }
            if (record_.Get(RecordField::kRequests) > 0) lastRequests = Now();
        }
        for (auto& a : agents_) busyMs += a->busyMs + (a->busy ? Now() - a->busySince : 0);
        const std::uint64_t span = std::max<std::uint64_t>(1, lastRequests - start);
        figures_.occupancy = static_cast<double>(busyMs) / (static_cast<double>(span) * kAgents);
        figures_.hours = static_cast<double>(span) / 3600000.0;
        figures_.predictive = record_.Get(RecordField::kPredictiveDials);
        figures_.progressive = record_.Get(RecordField::kProgressiveDials);
        return figures_;
    }

    void Dialled(ComPtr<IACDDistribution> distribution, Bstr key)
    {
        ++figures_.dials;
        auto call = std::make_shared<Call>();
        call->distribution = std::move(distribution);
        call->key = std::move(key);
        calls_[call.get()] = call;
        std::uniform_real_distribution<double> unit(0, 1);
        std::uniform_int_distribution<std::uint64_t> ring(1000, 25000);
        const bool answers = unit(rng_) < 0.3;
        const std::uint64_t ringMs = ring(rng_);
        Call* c = call.get();
        At(Now() + ringMs, [this, c, answers] { answers ? Answer(c) : NoAnswer(c); });
    }

private:
    struct Agent {
        CAgentEntryKey key;
        bool busy = false;
        std::uint64_t freeSince = 0, busySince = 0, busyMs = 0;
    };
    struct Call {
        ComPtr<IACDDistribution> distribution;
        Bstr key;
        std::uint64_t answeredAt = 0;
        bool waiting = false;
    };

    std::uint64_t Now() const
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count());
    }
    void At(std::uint64_t when, std::function<void()> f) { events_.emplace(when, std::move(f)); }
    Bstr Campaign() const { return Bstr::FromUtf8(kQueueId); }
    void End(Call* c) { calls_.erase(c); } // the attempt's last holder lets go

    void NoAnswer(Call* c)
    {
        c->distribution->ChangeState(OutboundStates().Id(u"No Answer"));
        c->distribution->Finish();
        End(c);
    }
    void Answer(Call* c)
    {
        ++figures_.answered;
        c->distribution->ChangeState(OutboundStates().Id(u"Human Detected"));
        c->answeredAt = Now();
        c->waiting = true;
        waiting_.push_back(c);
        At(Now() + kWaitLimitMs, [this, c] {
            if (!calls_.count(c) || !c->waiting) return;
            ++figures_.abandoned;
            std::erase(waiting_, c);
            End(c);
        });
        Assign();
    }
    // Waiting calls go to the agents free longest.
    void Assign()
    {
        while (!waiting_.empty()) {
            Agent* free = nullptr;
            for (auto& a : agents_)
                if (!a->busy && (!free || a->freeSince < free->freeSince)) free = a.get();
            if (!free) return;
            Call* c = waiting_.front();
            waiting_.pop_front();
            c->waiting = false;
            free->busy = true;
            free->busySince = Now();
            reports_->SessionState(&free->key, engine_.ready, false);
            reports_->RequestConnected(&free->key, c->key, Campaign());
            std::exponential_distribution<double> talk(1.0 / 60000.0);
            const std::uint64_t talkMs = std::max<std::uint64_t>(1000, static_cast<std::uint64_t>(talk(rng_)));
            At(Now() + talkMs, [this, c, free] {
                reports_->RequestDisconnected(&free->key, c->key, Campaign());
                free->busy = false;
                free->busyMs += Now() - free->busySince;
                free->freeSince = Now();
                reports_->SessionState(&free->key, engine_.ready, true);
                End(c);
                Assign();
            });
        }
    }

    Engine& engine_;
    ::Testing::VirtualClock clock_;
    std::mt19937_64 rng_;
    std::uint64_t durationMs_;
    COutboundCounters module_;
    std::unique_ptr<CCampaignCounters> counters_;
    std::unique_ptr<CPredictivePacer> pacer_;
    std::shared_ptr<IAgentActivityReports> reports_;
    CCampaignRecord record_;
    std::vector<std::unique_ptr<Agent>> agents_;
    ComPtr<CSimulatedConnect> connect_;
    std::vector<ComPtr<COutboundRequestHandler>> handlers_;
    std::multimap<std::uint64_t, std::function<void()>> events_;
    std::map<Call*, std::shared_ptr<Call>> calls_;
    std::deque<Call*> waiting_;
    RunFigures figures_;
};

HRESULT CSimulatedConnect::ConnectOutboundCall(IACDDistribution* distribution, IACDSessionHandlerNotification*,
                                               ZEZOutboundCampaignRequest* request)
{
    if (!distribution || !request) return Platform::E_POINTER;
    Bstr id;
    const HRESULT hr = request->get_RequestID(&id);
    if (Platform::FAILED(hr)) return hr;
    sim_->Dialled(ComPtr<IACDDistribution>(distribution), std::move(id));
    return Platform::S_OK;
}


// --- One iteration's wall time --------------------------------------------------------------

class CBareQueue final : public Platform::ComObject<CBareQueue, Platform::DispatchImpl<KELvo::Outbound::Testing::IACDQueueDefaults>,
                                                    Platform::ConnectionPointContainerImpl> {
public:
    explicit CBareQueue(std::u16string id) : id_(std::move(id)) { AddConnectionPoint(IACDQueueConfigurationNotification::iid); }
    HRESULT get_QueueID(Bstr* out) override { return *out = Bstr(id_), Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = Bstr(id_), Platform::S_OK; }
    ComPtr<IACDQueueConfigurationNotification> Sink()
    {
        ComPtr<IACDQueueConfigurationNotification> sink;
        for (auto& s : FindPoint(IACDQueueConfigurationNotification::iid)->Sinks())
            s->QueryInterface(IACDQueueConfigurationNotification::iid, sink.PutVoid());
        return sink;
    }

private:
    std::u16string id_;
};

// Campaigns whose agents all talk on calls and whose windows are not ready: every
// iteration examines every campaign and dials nothing.
class IterationBench {
public:
    IterationBench(int campaigns, int requestsEach)
        : counters_("Global\\OutboundPacingIteration" + Platform::GuidToString(Platform::NewGuid())),
          pacer_(PacerSettings{}, clock_, nullptr, &counters_), rounds_(std::max(200, 200000 / campaigns))
    {
        auto agents = KELvo::Outbound::Testing::CAgentsStandIn::Make();
        for (int a = 0; a < kAgents; ++a) {
            auto agent = KELvo::Outbound::Testing::CAgentStandIn::Make();
            agent->loginName = Bstr::FromUtf8("agent" + std::to_string(a));
            agents->agents.emplace_back(agent.Get());
            keys_.push_back(std::make_unique<CAgentEntryKey>(CAgentEntryKey{agent->loginName, nullptr}));
            pacer_.AgentReports()->SessionState(keys_.back().get(), 7, true);
        }
        for (int q = 0; q < campaigns; ++q) {
            const std::u16string id = Platform::Utf8ToUtf16("campaign" + std::to_string(q));
            auto queue = CBareQueue::Make(id);
            pacer_.RegisterCampaign(queue.Get(), {true, kIntensity, kAbandonLimit, 0});
            Check(queue->Sink()->InitOnAdvise(Platform::VARIANT_TRUE, 0, 0, 7, agents.Get()), "a campaign's configuration");
            queues_.push_back(queue);
            for (int r = 0; r < requestsEach; ++r) {
                auto request = CBenchRequest::Make(Bstr::FromUtf8(std::to_string(q) + "-" + std::to_string(r)), Bstr(id), r + 1);
                pacer_.EnqueueRequest(request.Get());
                requests_.push_back(request);
            }
        }
        // Every agent talks on a call of the first campaign: none is free.
        for (int a = 0; a < kAgents; ++a) {
            const Bstr key = Bstr::FromUtf8("talk" + std::to_string(a)), campaign(u"campaign0");
            pacer_.OnCallPlaced(key, campaign);
            pacer_.OnCallAnswered(nullptr, key, campaign);
            pacer_.OnAgentConnected(keys_[static_cast<std::size_t>(a)].get(), key, campaign);
        }
    }
    ~IterationBench()
    {
        for (auto& r : requests_) pacer_.WithdrawRequest(r.Get());
    }
    IterationBench(const IterationBench&) = delete;
    IterationBench& operator=(const IterationBench&) = delete;

    // One round's mean wall time of an iteration, microseconds.
    double Round()
    {
        const auto t0 = Wall::now();
        for (int i = 0; i < rounds_; ++i) {
            clock_.advance(std::chrono::milliseconds(150));
            pacer_.Iterate();
        }
        return std::chrono::duration<double, std::micro>(Wall::now() - t0).count() / rounds_;
    }

private:
    ::Testing::VirtualClock clock_;
    CCampaignCounters counters_;
    CPredictivePacer pacer_;
    int rounds_;
    std::vector<std::unique_ptr<CAgentEntryKey>> keys_;
    std::vector<ComPtr<CBareQueue>> queues_;
    std::vector<ComPtr<CBenchRequest>> requests_;
};

// The iteration's time in both setups: their rounds alternate, so both meet the machine's
// other load alike, and each takes its fastest round, the one least disturbed by it.
std::pair<double, double> IterationMicroseconds()
{
    IterationBench small(1, 10), large(100, 10000);
    double fastSmall = 0, fastLarge = 0;
    for (int round = 0; round < 15; ++round) {
        const double s = small.Round(), l = large.Round();
        fastSmall = round == 0 ? s : std::min(fastSmall, s);
        fastLarge = round == 0 ? l : std::min(fastLarge, l);
    }
    return {fastSmall, fastLarge};
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: outbound_pacing [--quick]\n");
            return 2;
        }
    }
    const ::Testing::BenchStateRoot stateRoot("kelvo-outbound-pacing");
    // What the engine reports goes nowhere else; a failed run prints it.
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    try {
        std::filesystem::create_directories(Platform::StateDir());
        Check(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), "registering the property set");
        OutboundPacing::CDistributorStandIns standIns;
        const std::uint64_t duration = (quick ? 1 : 8) * 3600000ull;
        const std::uint64_t seed = 20261220;
        RunFigures predictive, progressive;
        std::uint32_t iterationWait = 150;
        {
            Engine engine(std::filesystem::path(Platform::StateDir()) / "pacing-1.db");
            Simulation sim(engine, true, seed, duration);
            predictive = sim.Run();
        }
        {
            Engine engine(std::filesystem::path(Platform::StateDir()) / "pacing-2.db");
            Simulation sim(engine, false, seed, duration);
            progressive = sim.Run();
        }
        const auto [small, large] = IterationMicroseconds();

        const double p99 = Percentile(predictive.lateness, 0.99);
        const double answered = std::max<double>(1, static_cast<double>(predictive.answered));
        const double share = static_cast<double>(predictive.abandoned + predictive.late) / answered;
        const double limitShare = kAbandonLimit / 1000.0;
        const double error = std::fabs(predictive.occupancy * 100 - kIntensity);
        const double ratio = progressive.occupancy > 0 ? predictive.occupancy / progressive.occupancy : 0;
        std::printf("outbound_pacing result: hours=%.2f agents=%d requests=%d dials=%llu predictive_dials=%llu "
                    "progressive_dials=%llu answered=%llu abandoned=%llu lateness_p50_ms=%.0f lateness_p99_ms=%.0f "
                    "occupancy=%.4f abandoned_share=%.4f progressive_hours=%.2f progressive_dials_run=%llu "
                    "progressive_answered=%llu progressive_abandoned=%llu progressive_occupancy=%.4f "
                    "iteration_us_1x10=%.2f iteration_us_100x10000=%.2f\n",
                    predictive.hours, kAgents, kRequests, static_cast<unsigned long long>(predictive.dials),
                    static_cast<unsigned long long>(predictive.predictive),
                    static_cast<unsigned long long>(predictive.progressive),
                    static_cast<unsigned long long>(predictive.answered),
                    static_cast<unsigned long long>(predictive.abandoned), Percentile(predictive.lateness, 0.5), p99,
                    predictive.occupancy, share, progressive.hours, static_cast<unsigned long long>(progressive.dials),
                    static_cast<unsigned long long>(progressive.answered),
                    static_cast<unsigned long long>(progressive.abandoned), progressive.occupancy, small, large);
        std::printf("LATENESS p99_ms %.0f limit_ms %u\n", p99, iterationWait);
        std::printf("ACCURACY occupancy_error_points %.2f\n", error);
        std::printf("RATIO abandoned_vs_limit %.3f\n", share / limitShare);
        std::printf("RATIO occupancy_predictive_vs_progressive %.3f\n", ratio);
        std::printf("GROWTH iteration %.2f\n", small > 0 ? large / small : 0);
        Platform::EventLog::RemoveSink(events);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "outbound_pacing: %s\n", e.what());
        for (const auto& entry : events->Entries()) {
            std::string inserts;
            for (const auto& insert : entry.inserts) inserts += " [" + insert + "]";
            std::fprintf(stderr, "  event 0x%08X%s\n", entry.id, inserts.c_str());
        }
        Platform::EventLog::RemoveSink(events);
        return 1;
    }
    return 0;
}
