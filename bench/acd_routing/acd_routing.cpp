// acd_routing [--quick] [--divide N]
//
// The call distributor's routing in one process on SQLite, the engine started through a
// connection with the remote link's stand-ins: Q queues, A agents each a member of 5 queues
// (M members a queue, Q = 5A/M), one available agent session per agent, the default
// algorithm, SQLEventLogging 0. Client threads open requests round-robin over the queues;
// each request's handler (Testing's) takes the connection, finishes it and closes the request
// at once. Figures:
//   - distributions per second with four client threads (A 10,000, M 50);
//   - p50/p99 of the time from a request made available to OnStartConnection at its handler,
//     one request at a time (one client thread), as the floor's hand-off latency is taken;
//     beside them the same under the rate run's load (p50_us_loaded, p99_us_loaded);
//   - per-decision time (the call that makes a request available, in which the queue picks
//     the agent session) with one client thread, at A 10,000 and 100,000 (M 50) and at M 10
//     and 500 (A 10,000);
//   - memory per agent with its session at A 10,000 and 100,000 (heap in use; the resident
//     set's growth beside it).
// The floor, in the same run: the bare decision loop of the same shape (per candidate a clock
// read and the default priority, a sorted insertion, a compare-exchange on the chosen agent's
// gate; no objects, notifications or database) on one thread for the rate and its decision
// p99, and one decision at a time handed through two chained tasks of the process's pool for
// the latency (decision to the second task). The floor's rate is the loop on one thread
// because that is the floor the goal was set against: the hand-written loop measured at
// 324,000-366,000 decisions/s (p99 13 us) at 10,000 agents, whose 1/15 is the goal of about
// 23,000/s; the same loop here on one thread gives that figure, on four threads about four
// times it. The four-thread rate and its p99 are printed beside it (floor_per_s_4t,
// floor_decision_p99_us_4t) for information; routing itself is still measured with four
// client threads. Beside the rate of the default algorithm without counters, the same
// four-thread rate (A 10,000, M 50) with a counters configuration of 20 stand-in counters per
// object kind, and once per plug-in algorithm: least-occupied with 20 agent counters,
// skill-based with each queue's members' levels, personal-agent with its counter writing the
// history and requests from 1,000 customers' addresses. Windows are 5 s (--quick 2 s). The
// last lines:
//   RATIO routing_vs_floor <r>                 goal: 1/15 or more
//   LATENCY p99_us <x> limit_us <y>            goal: x <= y = max(1000, 5 x floor p99)
//   GROWTH agents <g>                          goal: 1.5 or less (10,000 -> 100,000 agents)
//   GROWTH members <g>                         goal: 50 or less (10 -> 500 members)
//   GROWTH memory <g>                          goal: 1.2 or less (per agent, 10,000 -> 100,000)
//   RATIO counters_vs_none <r>                 goal: 0.8 or more
//   RATIO least_occupied_vs_default <r>        goal: 0.5 or more
//   RATIO skill_vs_default <r>                 goal: 0.5 or more
//   RATIO personal_vs_default <r>              goal: 0.25 or more
#include "Components/Acd/Algorithms/AcdAlgorithms.h"
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouter/LeastOccupied.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentAlgorithm.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentCounters.h"
#include "Components/Acd/Algorithms/SkillBased/SkillRouter/SkillBased.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Db/Db.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/AcdRequestHandler.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/StandInCounterFactory.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Clock = std::chrono::steady_clock;
namespace Db = Platform::Db;
namespace Reg = Platform::Registry;

constexpr int kQueuesPerAgent = 5;
constexpr int kClientThreads = 4;
// Requests a client thread keeps open at once in the rate run; it retires those served
// between requests and waits only when this many are open.
constexpr std::size_t kInFlight = 256;

void Check(Platform::HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Bytes of the heap in use (what the allocator has handed out and not been given back): the
// growth of the resident set of one engine after another depends on what the earlier gave
// back, this does not.
double HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Resident set of the process, in bytes.
double ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Shape {
    int agents;
    int members;
    int Queues() const { return std::max(1, agents * kQueuesPerAgent / members); }
    // Agent a's k-th queue: the members of a queue are consecutive agents, so every queue has
    // exactly `members` of them.
    int QueueOf(int agent, int k) const { return (agent / members + k * (agents / members)) % Queues(); }
};

std::string QueueId(int q)
{
    char text[40];
    std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-%012d}", q);
    return text;
}

// What a run's engine routes with: the queues' algorithm and settings texts, the counters
// configuration (none when empty), and whether requests carry a customer's address.
struct Setup {
    std::u16string algorithm = kDefaultAlgorithmId;
    std::function<std::string(const std::vector<int>& members)> settings;
    std::u16string counters;
    bool addresses = false;
};

// The rows the engine loads at its start, written straight into a fresh database.
void Seed(const std::string& connectString, const Shape& shape, const Setup& setup)
{
    {
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, key) != 0 ||
            key.SetString("ConnectString", connectString) != 0 || key.SetDword("SQLEventLogging", 0) != 0)
            throw std::runtime_error("cannot write the ACD settings");
        CACDDatabase db; // installs the schema
        db.GetHostNumber();
    }
    std::vector<std::vector<int>> members(static_cast<std::size_t>(shape.Queues()));
    for (int a = 0; a < shape.agents; ++a)
        for (int k = 0; k < kQueuesPerAgent; ++k) members[static_cast<std::size_t>(shape.QueueOf(a, k))].push_back(a);
    Db::Connection c(connectString);
    Db::Transaction t(c);
    for (int q = 0; q < shape.Queues(); ++q)
        c.Cached("INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName, Prioritizer, PrioritizerData, \"Limit\") "
                 "VALUES (?, ?, ?, ?, ?, ?)")
            .Execute({QueueId(q), q + 1, "Queue " + std::to_string(q), Platform::Utf16ToUtf8(setup.algorithm),
                      setup.settings ? setup.settings(members[static_cast<std::size_t>(q)]) : std::string(), 1000000});
    for (int a = 0; a < shape.agents; ++a) {
        c.Cached("INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (?, ?, ?)")
            .Execute({a + 1, "agent" + std::to_string(a), "Agent " + std::to_string(a)});
        for (int k = 0; k < kQueuesPerAgent; ++k)
            c.Cached("INSERT INTO ACD_QueueAgent (QueueID, AgentNumber) VALUES (?, ?)")
                .Execute({QueueId(shape.QueueOf(a, k)), a + 1});
    }
    t.Commit();
}

// One engine over a seeded database, every agent with one available session.
class Engine {
public:
    Engine(const std::filesystem::path& dir, const Shape& shape, int round, const Setup& setup = {})
        : shape_(shape), addresses_(setup.addresses)
    {
        file_ = dir / ("routing-" + std::to_string(round) + ".db");
        Seed("sqlite:" + file_.string(), shape, setup);
        if (!setup.counters.empty()) {
            // The configuration is the host's property: stored through a first engine, read
            // by the next one at its start.
            ComPtr<IACDConnection> writer;
            Check(CACDConnection::Create(nullptr, IID_IACDConnection, writer.PutVoid()), "the first connection");
            Platform::Variant configuration{Bstr(setup.counters)};
            Check(writer->put_Property(Bstr(u"CountersConfiguration"), &configuration), "the counters configuration");
            writer = nullptr;
            WaitForTheEngineToGo();
        }
        residentBefore_ = ResidentBytes();
        heapBefore_ = HeapInUse();
        Check(CACDConnection::Create(nullptr, IID_IACDConnection, connection_.PutVoid()), "the connection");
        std::int32_t ready = 0;
        Check(connection_->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready), "the Ready state");
        for (int q = 0; q < shape.Queues(); ++q) {
            ComPtr<IACDQueue> queue;
            Check(connection_->GetQueueByID(Bstr::FromUtf8(QueueId(q)), queue.Put()), "a queue");
            Check(queue->put_AgentAvailableStatus(ready), "the queue's available status");
            queues_.push_back(queue);
        }
        for (int a = 0; a < shape.agents; ++a) {
            ComPtr<IACDAgent> agent;
            Check(connection_->GetAgentByLoginName(Bstr::FromUtf8("agent" + std::to_string(a)), agent.Put()), "an agent");
            ComPtr<IACDAgentSession> session;
            Check(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), "a session");
            Check(agent->put_State(ready), "the agent's state");
            ComPtr<IACDSessionManager> manager;
            Check(session->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), "the session manager");
            Check(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), "the session's availability");
            sessions_.push_back(session);
        }
        residentAfter_ = ResidentBytes();
        heapAfter_ = HeapInUse();
    }
    ~Engine()
    {
        for (auto& session : sessions_) session->Close();
        sessions_.clear();
        queues_.clear();
        connection_ = nullptr;
        WaitForTheEngineToGo();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix);
    }
    // The engine and its database go with their last uses, some on pool threads; the next
    // engine must not find this one.
    static void WaitForTheEngineToGo()
    {
        if (!Testing::Eventually([] { return SharedInstance<CEngineCore>::UseCount() == 0; }, std::chrono::minutes(1)) ||
            !Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 0; }, std::chrono::minutes(1))) {
            std::fprintf(stderr, "acd_routing: the engine stays after its last connection (%u uses, database %u)\n",
                         SharedInstance<CEngineCore>::UseCount(), SharedInstance<CACDDatabase>::UseCount());
            std::abort();
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    double ResidentPerAgent() const { return (residentAfter_ - residentBefore_) / shape_.agents; }
    double HeapPerAgent() const { return (heapAfter_ - heapBefore_) / shape_.agents; }

    struct Figures {
        double perSecond = 0;
        std::vector<double> latencyUs;  // available -> OnStartConnection
        std::vector<double> decisionUs; // the call that makes the request available
    };

    // Client threads open requests round-robin for `window`, each keeping `inFlight` open.
    Figures Run(int threads, std::size_t inFlight, std::chrono::duration<double> window)
    {
        std::vector<Figures> perThread(threads);
        std::atomic<bool> stop{false};
        std::atomic<long> done{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < threads; ++t)
            clients.emplace_back([&, t] {
                struct Open {
                    ComPtr<Testing::CAcdRequestHandler> handler;
                    ComPtr<IACDCustomerSession> request;
                    Clock::time_point available;
                };
                std::deque<Open> open;
                Figures& mine = perThread[t];
                std::size_t next = static_cast<std::size_t>(t);
                auto finish = [&](Open& o) {
                    const auto deadline = Clock::now() + std::chrono::seconds(20);
                    while (!o.handler->CueDone()) {
                        if (Clock::now() > deadline) {
                            std::string lines;
                            for (const auto& line : o.handler->Lines()) lines += " [" + line + "]";
                            std::fprintf(stderr, "acd_routing: a request was not served:%s\n", lines.c_str());
                            std::abort();
                        }
                        std::this_thread::yield();
                    }
                    mine.latencyUs.push_back(
                        std::chrono::duration<double, std::micro>(o.handler->StartedAt() - o.available).count());
                    // The handler holds the distribution, which holds the request, which holds
                    // the handler: let go, as a client does once it is done.
                    o.handler->ReleaseConnection();
                    o.handler->ForgetDistribution();
                    done.fetch_add(1, std::memory_order_relaxed);
                };
                while (!stop.load(std::memory_order_relaxed)) {
                    while (!open.empty() && (open.size() >= inFlight || open.front().handler->CueDone())) {
                        finish(open.front());
                        open.pop_front();
                    }
                    Open o;
                    o.handler = Testing::CAcdRequestHandler::Make();
                    o.handler->CueOnStart({.takeConnection = true, .finish = true, .close = true});
                    IACDQueue* queue = queues_[next % queues_.size()].Get();
                    next += static_cast<std::size_t>(threads);
                    Check(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, o.request.Put()), "a request");
                    if (addresses_)
                        Check(o.request->put_Address(Bstr::FromUtf8("sip:customer" + std::to_string(next % 1000) +
                                                                    "@example.org")),
                              "the request's address");
                    if (!o.handler->Subscribe(o.request.Get())) throw std::runtime_error("subscribing a handler");
                    ComPtr<IACDSessionManager> manager;
                    Check(o.request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), "the request's manager");
                    Check(manager->FinishInitialization(), "the request's initialisation");
                    o.available = Clock::now();
                    Check(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), "the request's availability");
                    mine.decisionUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - o.available).count());
                    open.push_back(std::move(o));
                }
                for (auto& o : open) finish(o);
            });
        const auto start = Clock::now();
        std::this_thread::sleep_for(window);
        const long counted = done.load();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        for (auto& c : clients) c.join();
        Figures all;
        all.perSecond = static_cast<double>(counted) / seconds;
        for (auto& f : perThread) {
            all.latencyUs.insert(all.latencyUs.end(), f.latencyUs.begin(), f.latencyUs.end());
            all.decisionUs.insert(all.decisionUs.end(), f.decisionUs.begin(), f.decisionUs.end());
        }
        return all;
    }

private:
    Shape shape_;
    bool addresses_ = false;
    std::filesystem::path file_;
    ComPtr<IACDConnection> connection_;
    std::vector<ComPtr<IACDQueue>> queues_;
    std::vector<ComPtr<IACDAgentSession>> sessions_;
    double residentBefore_ = 0, residentAfter_ = 0, heapBefore_ = 0, heapAfter_ = 0;
};

// The floor: the same shape without objects. An agent's gate is a flag taken by
// compare-exchange and given back when the second hand-off has run.
class Floor {
public:
    explicit Floor(const Shape& shape) : gates_(static_cast<std::size_t>(shape.agents)),
                                          stateSince_(static_cast<std::size_t>(shape.agents)),
                                          members_(static_cast<std::size_t>(shape.Queues()))
    {
        const auto now = Clock::now();
        for (int a = 0; a < shape.agents; ++a) {
            stateSince_[static_cast<std::size_t>(a)] = now - std::chrono::seconds(a % 600);
            for (int k = 0; k < kQueuesPerAgent; ++k) members_[static_cast<std::size_t>(shape.QueueOf(a, k))].push_back(a);
        }
    }

    struct Figures {
        double perSecond = 0;
        std::vector<double> latencyUs;  // decision start -> the second hand-off runs
        std::vector<double> decisionUs;
    };

    // With `handOff` each decision's result goes through the two chained pool tasks, which
    // give the agent's gate back; without, the gate is given back at once and the decision
    // is its own latency.
    Figures Run(int threads, std::size_t inFlight, std::chrono::duration<double> window, bool handOff)
    {
        std::vector<Figures> perThread(threads);
        std::atomic<bool> stop{false};
        std::atomic<long> done{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < threads; ++t)
            clients.emplace_back([&, t] {
                Figures& mine = perThread[t];
                std::deque<std::shared_ptr<Handoff>> open;
                std::size_t next = static_cast<std::size_t>(t);
                std::vector<std::pair<double, int>> ranked;
                auto finish = [&](Handoff& h) {
                    while (!h.ran.load(std::memory_order_acquire)) std::this_thread::yield();
                    mine.latencyUs.push_back(std::chrono::duration<double, std::micro>(h.ranAt - h.started).count());
                    done.fetch_add(1, std::memory_order_relaxed);
                };
                while (!stop.load(std::memory_order_relaxed)) {
                    while (!open.empty() &&
                           (open.size() >= inFlight || open.front()->ran.load(std::memory_order_acquire))) {
                        finish(*open.front());
                        open.pop_front();
                    }
                    auto h = std::make_shared<Handoff>();
                    h->floor = this;
                    h->started = Clock::now();
                    const auto& members = members_[next % members_.size()];
                    next += static_cast<std::size_t>(threads);
                    const double requestStart = 46000.0;
                    ranked.clear();
                    for (int a : members) {
                        if (gates_[static_cast<std::size_t>(a)].busy.load(std::memory_order_relaxed)) continue;
                        const auto now = Clock::now();
                        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                                 now - stateSince_[static_cast<std::size_t>(a)])
                                                 .count();
                        const double priority =
                            DefaultPriority(static_cast<std::int32_t>(seconds), 0, requestStart, 46730.0);
                        auto at = std::upper_bound(ranked.begin(), ranked.end(), priority,
                                                   [](double p, const auto& r) { return p > r.first; });
                        ranked.insert(at, {priority, a});
                    }
                    h->agent = -1;
                    for (const auto& [priority, a] : ranked) {
                        bool idle = false;
                        if (gates_[static_cast<std::size_t>(a)].busy.compare_exchange_strong(idle, true)) {
                            h->agent = a;
                            break;
                        }
                    }
                    const double decided = std::chrono::duration<double, std::micro>(Clock::now() - h->started).count();
                    mine.decisionUs.push_back(decided);
                    if (!handOff) {
                        if (h->agent >= 0) gates_[static_cast<std::size_t>(h->agent)].busy.store(false);
                        mine.latencyUs.push_back(decided);
                        done.fetch_add(1, std::memory_order_relaxed);
                        continue;
                    }
                    QueueTask(new FirstHop(h));
                    open.push_back(std::move(h));
                }
                for (auto& h : open) finish(*h);
            });
        const auto start = Clock::now();
        std::this_thread::sleep_for(window);
        const long counted = done.load();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        for (auto& c : clients) c.join();
        Figures all;
        all.perSecond = static_cast<double>(counted) / seconds;
        for (auto& f : perThread) {
            all.latencyUs.insert(all.latencyUs.end(), f.latencyUs.begin(), f.latencyUs.end());
            all.decisionUs.insert(all.decisionUs.end(), f.decisionUs.begin(), f.decisionUs.end());
        }
        return all;
    }

private:
    struct alignas(64) Gate {
        std::atomic<bool> busy{false};
    };
    struct Handoff {
        Floor* floor = nullptr;
        int agent = -1;
        Clock::time_point started, ranAt;
        std::atomic<bool> ran{false};
    };
    class SecondHop final : public KELvo::CTask {
    public:
        explicit SecondHop(std::shared_ptr<Handoff> h) : h_(std::move(h)) {}
        void Run() override
        {
            h_->ranAt = Clock::now();
            if (h_->agent >= 0) h_->floor->gates_[static_cast<std::size_t>(h_->agent)].busy.store(false);
            h_->ran.store(true, std::memory_order_release);
        }

    private:
        std::shared_ptr<Handoff> h_;
    };
    class FirstHop final : public KELvo::CTask {
    public:
        explicit FirstHop(std::shared_ptr<Handoff> h) : h_(std::move(h)) {}
        void Run() override { QueueTask(new SecondHop(std::move(h_))); }

    private:
        std::shared_ptr<Handoff> h_;
    };

    std::vector<Gate> gates_;
    std::vector<Clock::time_point> stateSince_;
    std::vector<std::vector<int>> members_;
};

double Median(const std::vector<double>& v)
{
    return Percentile(v, 0.5);
}

constexpr char kStandInProgId[] = "KELvo.Bench.StandInCounters";
constexpr Platform::CLSID kStandInClsid = {0x5b1f0c1e, 0x2d4a, 0x4c61, {0x9e, 0x10, 0x3a, 0x51, 0x7d, 0x20, 0x11, 0xbe}};

Platform::HRESULT CreateStandInFactory(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    static const auto directory = std::make_shared<Testing::StandInCounterDirectory>();
    return Testing::CStandInCounterFactory::Make(directory)->QueryInterface(riid, ppv);
}

// A counter of the configuration that hears the events of requests, agent sessions and agents.
std::string Counter(const std::string& name, const std::string& object, const std::string& progid, const std::string& data)
{
    return "<counter name=\"" + name + "\" type=\"number\" aggregation=\"sum\" progid=\"" + progid +
           "\"><scope object=\"" + object +
           "\"><event_source object=\"customer session\" filter=\"\"/><event_source object=\"agent session\" "
           "filter=\"\"/><event_source object=\"agent\" filter=\"\"/></scope><data>" +
           data + "</data></counter>";
}
std::u16string Configuration(const std::string& counters)
{
    return Platform::Utf8ToUtf16("<counters>" + counters + "</counters>");
}

// 20 stand-in counters for every kind of object.
std::u16string EveryKindsCounters()
{
    std::string counters;
    for (const char* kind : {"agent", "agent session", "customer session", "queue", "global"})
        for (int i = 1; i <= 20; ++i) {
            const std::string name = std::string(kind) + " " + std::to_string(i);
            counters += Counter(name, kind, kStandInProgId, name);
        }
    return Configuration(counters);
}

// The least-occupied algorithm's counters among 20 of every agent.
std::u16string AgentCounters()
{
    std::vector<std::string> names = {"Answered Count (Inbound)", "Answered Count (Outbound)",
                                      "Answered Count (VoiceMail)", "Work Time"};
    for (int i = static_cast<int>(names.size()) + 1; i <= 20; ++i) names.push_back("Agent Counter " + std::to_string(i));
    std::string counters;
    for (const auto& name : names) counters += Counter(name, "agent", kStandInProgId, name);
    return Configuration(counters);
}

// Registers a class object the way its module registers the class; the cookie to revoke.
Platform::DWORD Serve(const Platform::CLSID& clsid, Platform::HRESULT (*create)(Platform::IUnknown*, Platform::REFIID, void**),
                      bool algorithm, const char* what)
{
    Platform::DWORD cookie = 0;
    Check(Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                          Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
          what);
    if (algorithm) {
        const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
        Check(Platform::RegisterClassImplCategories(clsid, routers), what);
    }
    return cookie;
}

std::u16string IdText(const Platform::CLSID& clsid)
{
    return Platform::GuidToString16(clsid);
}

} // namespace

int main(int argc, char** argv)
{
    std::chrono::duration<double> window = std::chrono::seconds(5);
    int divisor = 1; // --divide N: every shape N times smaller, for a trial of the program
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            window = std::chrono::seconds(2);
        } else if (std::strcmp(argv[i], "--divide") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0 &&
                   std::atoi(argv[i + 1]) <= 20) {
            divisor = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: acd_routing [--quick] [--divide N]\n");
            return 2;
        }
    }
    const Testing::BenchStateRoot stateRoot("kelvo-acd-routing");
    // What the engine reports goes nowhere else; a failed run prints it.
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    int rc = 0;
    try {
        std::filesystem::create_directories(Platform::StateDir());
        const std::filesystem::path dir = Platform::StateDir();
        Testing::CAcdRemoteStandIns standIns;
        // The default algorithm's class, as the module registers it.
        Platform::CLSID algorithm{};
        Check(Platform::GuidFromString(std::u16string_view(kDefaultAlgorithmId), &algorithm), "the algorithm's id");
        Platform::DWORD algorithmCookie = 0;
        Check(Platform::CoRegisterClassObject(algorithm,
                                              Platform::MakeClassFactory(&CACDDefaultAlgorithm::Create,
                                                                         Platform::FactoryKind::Normal)
                                                  .Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &algorithmCookie),
              "registering the default algorithm");
        const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
        Check(Platform::RegisterClassImplCategories(algorithm, routers), "the algorithm's category");
        // The plug-ins' classes, served in this process, and the counter factories by ProgID.
        Serve(ClassInfo_LeastOccupiedAlgorithm.clsid, &CLeastOccupied::Create, true, "the least-occupied algorithm");
        Serve(ClassInfo_SkillBasedAlgorithm.clsid, &CSkillBased::Create, true, "the skill-based algorithm");
        Serve(ClassInfo_PersonalAgentAlgorithm.clsid, &CPersonalAgent::Create, true, "the personal-agent algorithm");
        Serve(ClassInfo_PersonalAgentCounters.clsid, &CPersonalAgentCounters::Create, false, "the personal-agent counters");
        Serve(kStandInClsid, &CreateStandInFactory, false, "the stand-in counters");
        auto store = Platform::GetRegistrationStore();
        store->SetValue("KELvo.ACD.Counters.PreferredAgentRouter\\CLSID", "",
                        Platform::Utf16ToUtf8(IdText(ClassInfo_PersonalAgentCounters.clsid)));
        store->SetValue(std::string(kStandInProgId) + "\\CLSID", "", Platform::Utf16ToUtf8(IdText(kStandInClsid)));
        const double loadBefore = Load();
        const Shape base{10000 / divisor, 50}, large{100000 / divisor, 50}, few{10000 / divisor, 10},
            many{10000 / divisor, 500};
        int round = 0;

        // Memory per agent is the heap in use that the engine with its sessions adds, which
        // does not depend on what an earlier engine gave back; the resident set's growth is
        // printed beside it (the second engine's reuses the first's freed pages).
        double rate = 0, p50 = 0, p99 = 0, loadedP50 = 0, loadedP99 = 0, baseDecision = 0, baseMemory = 0,
               baseResident = 0;
        {
            Engine engine(dir, base, round++);
            baseMemory = engine.HeapPerAgent();
            baseResident = engine.ResidentPerAgent();
            // The latency against the floor's limit is taken as the floor's is: one decision
            // at a time, not behind the queue of work the rate run piles up.
            const auto single = engine.Run(1, 1, window);
            baseDecision = Median(single.decisionUs);
            p50 = Percentile(single.latencyUs, 0.5);
            p99 = Percentile(single.latencyUs, 0.99);
            const auto figures = engine.Run(kClientThreads, kInFlight, window);
            rate = figures.perSecond;
            loadedP50 = Percentile(figures.latencyUs, 0.5);
            loadedP99 = Percentile(figures.latencyUs, 0.99);
        }
        // The same rate with counters, and with each plug-in algorithm.
        auto rateWith = [&](const Setup& setup) {
            Engine engine(dir, base, round++, setup);
            return engine.Run(kClientThreads, kInFlight, window).perSecond;
        };
        const double countersRate = rateWith({.counters = EveryKindsCounters()});
        const double leastRate = rateWith({.algorithm = IdText(ClassInfo_LeastOccupiedAlgorithm.clsid), .counters = AgentCounters()});
        const double skillRate = rateWith({.algorithm = IdText(ClassInfo_SkillBasedAlgorithm.clsid),
                                           .settings = [](const std::vector<int>& members) {
                                               std::string text = "<SkillsConfiguration Rule=\"ChooseMostSkilledAgent\">";
                                               for (int a : members)
                                                   text += "<Agent LoginName=\"agent" + std::to_string(a) +
                                                           "\" SkillLevel=\"" + std::to_string(a % 7) + "\"/>";
                                               return text + "</SkillsConfiguration>";
                                           }});
        const double personalRate = rateWith(
            {.algorithm = IdText(ClassInfo_PersonalAgentAlgorithm.clsid),
             .counters = Configuration("<counter name=\"Personal\" type=\"duration\" aggregation=\"sum\" "
                                       "progid=\"KELvo.ACD.Counters.PreferredAgentRouter\"><scope object=\"global\">"
                                       "<event_source object=\"customer session\" filter=\"\"/></scope>"
                                       "<data><counter_data write_to_database=\"yes\"/></data></counter>"),
             .addresses = true});

        double largeDecision = 0, largeMemory = 0, largeResident = 0;
        {
            Engine engine(dir, large, round++);
            largeMemory = engine.HeapPerAgent();
            largeResident = engine.ResidentPerAgent();
            largeDecision = Median(engine.Run(1, 1, window).decisionUs);
        }
        double fewDecision = 0, manyDecision = 0;
        {
            Engine engine(dir, few, round++);
            fewDecision = Median(engine.Run(1, 1, window).decisionUs);
        }
        {
            Engine engine(dir, many, round++);
            manyDecision = Median(engine.Run(1, 1, window).decisionUs);
        }

        // The floor, the same shapes.
        // The floor's rate and decision latency: the bare loop on one thread (see the head of
        // this file); the four-thread loop beside it. Its hand-off latency: one decision at a
        // time through the two chained pool tasks.
        Floor floorBase(base);
        const auto floorSingle = floorBase.Run(1, 1, window, false);
        const double floorRate = floorSingle.perSecond;
        const double floorDecisionP99 = Percentile(floorSingle.latencyUs, 0.99);
        const double floorBaseDecision = Median(floorSingle.decisionUs);
        const auto floorRun4 = floorBase.Run(kClientThreads, kInFlight, window, false);
        const double floorRate4 = floorRun4.perSecond;
        const double floorDecisionP99x4 = Percentile(floorRun4.latencyUs, 0.99);
        const auto floorHandOff = floorBase.Run(1, 1, window, true);
        const double floorP50 = Percentile(floorHandOff.latencyUs, 0.5), floorP99 = Percentile(floorHandOff.latencyUs, 0.99);
        const double floorLargeDecision = Median(Floor(large).Run(1, 1, window, false).decisionUs);
        const double floorFewDecision = Median(Floor(few).Run(1, 1, window, false).decisionUs);
        const double floorManyDecision = Median(Floor(many).Run(1, 1, window, false).decisionUs);

        const double limit = std::max(1000.0, 5 * floorP99);
        std::printf("acd_routing result: per_s=%.0f p50_us=%.1f p99_us=%.1f p50_us_loaded=%.1f p99_us_loaded=%.1f "
                    "decision_us_10k=%.2f decision_us_100k=%.2f "
                    "decision_us_m10=%.2f decision_us_m500=%.2f heap_per_agent_10k=%.0f heap_per_agent_100k=%.0f "
                    "rss_per_agent_10k=%.0f rss_per_agent_100k=%.0f "
                    "floor_per_s=%.0f floor_decision_p99_us=%.1f floor_per_s_4t=%.0f floor_decision_p99_us_4t=%.1f "
                    "floor_handoff_p50_us=%.1f floor_handoff_p99_us=%.1f "
                    "floor_decision_us_10k=%.3f "
                    "floor_decision_us_100k=%.3f floor_decision_us_m10=%.3f floor_decision_us_m500=%.3f "
                    "per_s_counters=%.0f per_s_least_occupied=%.0f per_s_skill=%.0f per_s_personal=%.0f "
                    "load_before=%.1f load_after=%.1f\n",
                    rate, p50, p99, loadedP50, loadedP99, baseDecision, largeDecision, fewDecision, manyDecision,
                    baseMemory, largeMemory, baseResident, largeResident,
                    floorRate, floorDecisionP99, floorRate4, floorDecisionP99x4, floorP50, floorP99, floorBaseDecision, floorLargeDecision, floorFewDecision,
                    floorManyDecision, countersRate, leastRate, skillRate, personalRate, loadBefore, Load());
        std::printf("RATIO routing_vs_floor %.4f\n", rate / floorRate);
        std::printf("LATENCY p99_us %.1f limit_us %.1f\n", p99, limit);
        std::printf("GROWTH agents %.2f\n", largeDecision / baseDecision);
        std::printf("GROWTH members %.2f\n", manyDecision / fewDecision);
        std::printf("GROWTH memory %.2f\n", largeMemory / baseMemory);
        std::printf("RATIO counters_vs_none %.4f\n", countersRate / rate);
        std::printf("RATIO least_occupied_vs_default %.4f\n", leastRate / rate);
        std::printf("RATIO skill_vs_default %.4f\n", skillRate / rate);
        std::printf("RATIO personal_vs_default %.4f\n", personalRate / rate);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "acd_routing: %s\n", e.what());
        for (const auto& entry : events->Entries()) {
            std::string inserts;
            for (const auto& insert : entry.inserts) inserts += " [" + insert + "]";
            std::fprintf(stderr, "  event 0x%08X%s\n", entry.id, inserts.c_str());
        }
        rc = 1;
    }
    Platform::EventLog::RemoveSink(events);
    return rc;
}
