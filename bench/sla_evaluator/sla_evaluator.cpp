// sla_evaluator [--quick]
//
// The time of one batch of the service-level evaluator: 4096 history events through a
// counters configuration of ten counters (XML, trigger and service-level counters of the
// statistics module), on a task already built. Beside it, in the same run and on the same
// database, the anchor: the same 4096 rows read with the batch's query and handed straight
// to CountEx of ten counters built from the same definitions. SQLite (a file under the run's
// state root); without --quick also PostgreSQL (a throw-away cluster, started and stopped by
// pid). Nine rounds alternate the sides; the medians are compared. Prints one line
// "sla_evaluator result: ..." with each backend's ratio and then
//   RATIO batch <r>    batch time / anchor time, the larger of the backends measured
//                      (goal: 2 or less)
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/ModuleClasses.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/SlaEvaluator/EventBatch.h"
#include "Components/Acd/SlaEvaluator/Evaluator.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/InstanceFactory.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Db/Db.h"
#include "Platform/Db/Schema.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/PostgresCluster.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/TestPostgresDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELvo::Acd {
// The script that Load installs. The extern is needed because a const array at namespace scope
// otherwise has internal linkage and would have to be defined here.
extern const char kQueueEngineSchemaSql[];
}

namespace {

using namespace KELvo::SlaEvaluator;
namespace CS = KELvo::CallStats;
namespace Db = Platform::Db;
using Platform::Bstr;
using Platform::ComPtr;
using Clock = std::chrono::steady_clock;

// An odd count lets Median pick a true middle, the sorted time at index 4.
constexpr int kRounds = 9; // a median of three moved by a third on a busy machine
// With a batch of 4096 this makes 8192 events: 1 to 4096 for the untimed pass, 4097 to 8192 for
// the timed one. Both sides throw when the second half does not fill a whole batch, so this must
// stay at least two batches.
constexpr int kEvents = 2 * static_cast<int>(kBatchSize); // the first half builds and warms
constexpr int kAgents = 40;

// One counter, described once for both sides: Configuration writes all four fields into the
// evaluator's XML, while Anchor needs only progid and data. The fields sources and data hold
// markup, not plain text.
struct Definition {
    std::u16string name, progid, sources, data;
};

const std::u16string kAgentSource = u"<event_source object=\"agent\" filter=\"\"/>";
const std::u16string kRequestSource = u"<event_source object=\"customer session\" filter=\"\"/>";

std::vector<Definition> Definitions()
{
    std::vector<Definition> d;
    const std::pair<const char16_t*, const char16_t*> functions[] = {
        {u"duration", u"sum"}, {u"duration", u"avg"}, {u"duration", u"min"},
        {u"duration", u"max"}, {u"number", u"sum"},   {u"number", u"count"}};
    // The quotes are split across the pieces. For count the inserted piece gives function='count'
    // range_begin='30' g_agent='', the last quote of 30 coming from the piece that follows; for
    // sum nothing is inserted and the text reads function='sum' g_agent=''. An edit has to keep
    // both forms well formed.
    for (const auto& [type, f] : functions)
        d.push_back({u"Talk_" + std::u16string(type) + u"_" + std::u16string(f), u"KELvo.ACD.XMLCounters.1", kAgentSource,
                     u"<counter name='Talk' type='" + std::u16string(type) + u"' function='" + std::u16string(f) +
                         (std::u16string(f) == u"count" ? u"' range_begin='30" : u"") + u"' g_agent=''><event id='Talk' kind='agent' count='begin' goto='talking'/>"
                         u"<event id='Never' kind='agent'><state id='talking'><event id='Done' kind='agent' count='end'/></state></event>"
                         u"</counter>"});
    // The suffix is the letter a plus i, so the names are Talking_a and Talking_b; the two
    // counters are otherwise identical.
    for (int i = 0; i < 2; ++i)
        d.push_back({u"Talking_" + std::u16string(1, static_cast<char16_t>(u'a' + i)), u"KELvo.ACD.TriggerCounters.1",
                     kAgentSource,
                     u"<trigger type='number' g_agent=''><event id='Talk' kind='agent'>"
                     u"<state id='talking' alertable='true'><event id='Done' kind='agent'/></state></event></trigger>"});
    // Level_a gets the connected threshold 10 and Level_b gets 20; the rest of their data is
    // equal.
    for (int i = 0; i < 2; ++i)
        d.push_back({u"Level_" + std::u16string(1, static_cast<char16_t>(u'a' + i)), u"KELvo.ACD.ServiceLevelCounters.1",
                     kRequestSource,
                     u"<data depth='600' global='no'><thresholds connected='" + std::u16string(i ? u"20" : u"10") +
                         u"' consider_abandoned='no' abandoned_numerator='0' abandoned_denominator='0'/></data>"});
    return d;
}

// Nothing is escaped here: sources and data go in as elements, and a name or progid holding a
// quote or an ampersand would break the document.
std::u16string Configuration(const std::vector<Definition>& definitions)
{
    std::u16string text = u"<counters>";
    // The outer type is number for the duration counters too; their own type stands inside the
    // data element.
    for (const Definition& d : definitions)
        text += u"<counter name=\"" + d.name + u"\" type=\"number\" aggregation=\"sum\" progid=\"" + d.progid +
                u"\"><display_name locale=\"1033\" short_name=\"" + d.name + u"\"/><scope object=\"global\">" +
                d.sources + u"</scope><data>" + d.data + u"</data></counter>";
    return text + u"</counters>";
}

// Batch gives the evaluator no database, so Measure stores the connection string in the settings
// before the first round. A failure throws, because going on could measure the wrong database.
void SetConnectString(const std::string& text)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    // Zero means success for both calls, and the || skips SetString when the key could not be
    // created.
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, key) != 0 ||
        key.SetString("ConnectString", text) != 0)
        throw std::runtime_error("cannot write the ACD settings");
}

// The numbers the connection gave the five event names. RegisterEventNames fills this by position,
// so the fields must keep the order of its calls.
struct EventIds {
    std::int32_t talk, done, waiting, connected, disconnected;
};

// Agents alternate talking and done; every third event is a request's waiting, connection
// or disconnection, one request at a time.
void Load(const std::string& connectString, const EventIds& ids)
{
    Db::Connection c(connectString);
    Db::InstallSchema(c, "QueueEngine", 3, KELvo::Acd::kQueueEngineSchemaSql);
    // One transaction covers the 40 agents and all events, which spares a commit for each row.
    Db::Transaction t(c);
    for (int a = 1; a <= kAgents; ++a)
        c.Execute("INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (?, ?, ?)",
                  {a, "agent" + std::to_string(a), "Agent " + std::to_string(a)});
    auto insert = c.Prepare("INSERT INTO ACD_Events (EventID, EventTime, State, AgentNumber, AgentSessionNumber, "
                            "CustomerSessionNumber, QueueNumber) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // Tells whether an agent is talking, indexed by agent number from 1; slot 0 stays unused.
    std::vector<int> talking(kAgents + 1, 0);
    // The ids run from 1 without a gap. Anchor relies on it when it asks for the rows after id
    // 4096 and expects exactly the second half.
    for (int i = 1; i <= kEvents; ++i) {
        // Times count in days, so consecutive events lie one second apart: event 60 falls one
        // minute after 46000.0.
        const double time = 46000.0 + i / 86400.0;
        if (i % 3 == 0) {
            // Nine consecutive ids share a request number: ids 9, 12 and 15 give request 2 with
            // steps 0, 1 and 2, so waiting, connected and disconnected, and id 18 opens request 3.
            const int request = i / 9 + 1;
            const int step = (i / 3) % 3;
            const std::int32_t state = step == 0 ? ids.waiting : step == 1 ? ids.connected : ids.disconnected;
            insert.Execute({i, time, state, Db::Value(), Db::Value(), request, 1});
        } else {
            // The agent follows from the id, but the state cannot. Agent 2 would come up at 1, 41,
            // 81 and 121, yet 81 is a multiple of three and goes to a request; the flag makes 1 a
            // talk, 41 a done and 121 a talk again.
            const int agent = 1 + i % kAgents;
            const std::int32_t state = talking[agent] ? ids.done : ids.talk;
            talking[agent] ^= 1;
            insert.Execute({i, time, state, agent, Db::Value(), Db::Value(), Db::Value()});
        }
    }
    t.Commit();
}

// Works on a copy, so the caller's list keeps the order of its rounds. The list must not be empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The one-minute load average, the first number in the file; it stays 0 if the file cannot be
// read. It shares only its name with the function that fills the database.
double Load()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The description of the thread's error information.
std::string ErrorText()
{
    ComPtr<Platform::IErrorInfo> info;
    Bstr text;
    // Only S_OK together with an object counts, so without error information the text stays empty
    // and the caller's message ends after its colon.
    if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) info->GetDescription(&text);
    return text.Utf8();
}

// One object serves both databases, so the event ids and the registered classes are the same for
// each of them.
class CBench {
public:
    CBench()
    {
        connection_ = Testing::StandInAcdConnection::Make();
        // Needs connection_, and must run before Ids is used to fill a database.
        RegisterEventNames();
        // This class object is built around the one existing connection, unlike the three below,
        // which get a creator function.
        Platform::CoRegisterClassObject(kClassACDConnection,
                                        Platform::CInstanceFactory::Make(ComPtr<Platform::IUnknown>(
                                            static_cast<Platform::IDispatch*>(connection_.Get()))).Get(),
                                        Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookies_[0]);
        RegisterFactory(CS::kClassXMLCounters, &CS::CXmlCountersFactory::Create, 1);
        RegisterFactory(CS::kClassTriggerCounters, &CS::CTriggerCountersFactory::Create, 2);
        RegisterFactory(CS::kClassServiceLevelCounters, &CS::CServiceLevelCountersFactory::Create, 3);
    }
    ~CBench()
    {
        // A zero cookie marks a slot without a registration. The destructor body runs before the
        // members are destroyed, so the classes are revoked while connection_ still holds its
        // object.
        for (Platform::DWORD c : cookies_)
            if (c) Platform::CoRevokeClassObject(c);
    }

    EventIds Ids() const { return ids_; }

    // Seconds of the second Evaluate of a fresh evaluator: 4096 events on a built task.
    double Batch(const std::u16string& configuration)
    {
        // A new evaluator each time makes all rounds go through the same two steps, an untimed one
        // that builds the task and a timed one on the built task.
        auto evaluator = CCSSEvaluator::Make();
        ComPtr<ICCSSEvaluatorResult> first, second;
        if (Platform::FAILED(evaluator->Evaluate(Bstr(configuration), Bstr(), first.Put())))
            throw std::runtime_error("the first batch failed: " + ErrorText());
        // The state is fetched before the clock starts, so its cost stays out of the figure.
        Bstr state;
        first->get_CountersStateXML(&state);
        const auto start = Clock::now();
        if (Platform::FAILED(evaluator->Evaluate(Bstr(configuration), state, second.Put())))
            throw std::runtime_error("the second batch failed: " + ErrorText());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A full batch: exactly 4096 events read.
        EvaluationStatus status = CCSS_ES_COMPLETE;
        // The variable starts as CCSS_ES_COMPLETE, so a call that writes nothing ends in the throw
        // below instead of passing as a full batch.
        second->get_Status(&status);
        if (status != CCSS_ES_CONTINUE) throw std::runtime_error("the second batch did not read a whole batch");
        return seconds;
    }

    // Seconds of the same 4096 rows read with the batch's query and fed to the counters.
    double Anchor(const std::string& connectString, const std::vector<Definition>& definitions)
    {
        std::vector<ComPtr<CS::ICallStatsCounter2>> counters;
        for (const Definition& d : definitions) {
            Platform::CLSID clsid{};
            ComPtr<CS::IACDCountersFactory> factory;
            ComPtr<CS::ICallStatsCounter> counter;
            ComPtr<CS::ICallStatsCounter2> counter2;
            // Each step uses what the one before it wrote, and the || stops at the first failure.
            // The ProgID is found through the entry that RegisterFactory stored; the last step
            // asks for the interface that has CountEx.
            if (Platform::FAILED(Platform::CLSIDFromProgID(d.progid, &clsid)) ||
                Platform::FAILED(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL,
                                                            Platform::IidOf<CS::IACDCountersFactory>(), factory.PutVoid())) ||
                Platform::FAILED(factory->CreateCounter(static_cast<Platform::IDispatch*>(connection_.Get()), Bstr(d.data),
                                                        counter.Put())) ||
                Platform::FAILED(counter->QueryInterface(Platform::IidOf<CS::ICallStatsCounter2>(), counter2.PutVoid())))
                throw std::runtime_error("a counter of the anchor could not be made");
            counters.push_back(counter2);
        }
        Db::Connection db(connectString);
        auto record = CEventRecord::Make();
        auto feed = [&](std::int32_t after) {
            const std::vector<EventRow> rows = ReadEventBatch(db, after);
            for (const EventRow& row : rows) {
                record->SetRow(&row);
                for (const auto& c : counters) c->CountEx(static_cast<CS::ICallStatsRecord*>(record.Get()));
            }
            // The record was given the address of an element of rows, which is destroyed on
            // return; clearing it leaves no dangling pointer for the next call.
            record->SetRow(nullptr);
            return rows.size();
        };
        // Events 1 to 4096, untimed, are the counterpart of the first Evaluate in Batch: the
        // connection and the counters have already worked when the clock starts.
        feed(0);
        const auto start = Clock::now();
        // The time covers the query as well as the counting. A short read throws, since its time
        // would stand for less work than the batch did.
        if (feed(static_cast<std::int32_t>(kBatchSize)) != kBatchSize) throw std::runtime_error("the anchor read too few rows");
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    // The event names of the history, as the counters will resolve them.
    void RegisterEventNames()
    {
        auto id = [&](const char16_t* name, KELvo::Acd::ACDObjectsType type) {
            std::int32_t v = 0;
            connection_->RegisterCustomState(Bstr(name), type, Bstr(), &v);
            return v;
        };
        // A braced list is evaluated from left to right, so the names are registered in the order
        // written. Talk and Done must match the event ids used in Definitions.
        ids_ = {id(u"Talk", KELvo::Acd::ACDObjectsType_Agent), id(u"Done", KELvo::Acd::ACDObjectsType_Agent),
                id(u"Waiting", KELvo::Acd::ACDObjectsType_CustomerSession),
                id(u"Connected with Agent", KELvo::Acd::ACDObjectsType_CustomerSession),
                id(u"Disconnected", KELvo::Acd::ACDObjectsType_CustomerSession)};
    }
    // Makes a class reachable by CLSID, through the class object, and by ProgID, through the store
    // entry. Slot 0 of the cookies belongs to the connection, so slot starts at 1.
    void RegisterFactory(const Platform::CoClassInfo& info, Platform::CreatorFn create, int slot)
    {
        Platform::CoRegisterClassObject(info.clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                        Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookies_[slot]);
        Platform::GetRegistrationStore()->SetValue(Platform::Utf16ToUtf8(info.progId) + "\\CLSID", "",
                                                   Platform::GuidToString(info.clsid));
    }

    ComPtr<Testing::StandInAcdConnection> connection_;
    EventIds ids_{};
    Platform::DWORD cookies_[4] = {};
};

// The medians of the batch and of the anchor on one database.
std::pair<double, double> Measure(CBench& bench, const std::string& connectString, const std::u16string& configuration,
                                  const std::vector<Definition>& definitions)
{
    SetConnectString(connectString);
    Load(connectString, bench.Ids());
    std::vector<double> batch, anchor;
    for (int round = 0; round < kRounds; ++round) {
        // Swapping the order keeps a drift of the machine, or a cache warmed by one side, from
        // always favouring the same side. Of nine rounds, five start with the batch.
        if (round % 2 == 0) {
            batch.push_back(bench.Batch(configuration));
            anchor.push_back(bench.Anchor(connectString, definitions));
        } else {
            anchor.push_back(bench.Anchor(connectString, definitions));
            batch.push_back(bench.Batch(configuration));
        }
    }
    return {Median(batch), Median(anchor)};
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int rc = 0;
    // Declared outside the try block, so it outlives the bench and the cluster, whose folder lies
    // beneath it.
    const Testing::BenchStateRoot stateRoot("kelvo-sla-evaluator");
    const std::filesystem::path cluster = stateRoot.Path() / "postgres";
    bool started = false;
    try {
        const double loadBefore = Load();
        CBench bench;
        // Filtering would add one more query a batch; the anchor has none.
        {
            namespace Reg = Platform::Registry;
            Reg::Key key;
            Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, key);
            key.SetDword("FilterServiceAgentCounters", 0);
        }
        const std::vector<Definition> definitions = Definitions();
        const std::u16string configuration = Configuration(definitions);
        const auto [bs, as] = Measure(bench, "sqlite:" + (Platform::StateDir() / "sla.db").string(), configuration, definitions);
        double bp = 0, ap = 0;
        if (!quick) {
            Testing::StartPostgresCluster(cluster, /*durable=*/true);
            // Set only once the start has returned, so the stop at the end is tried just for a
            // cluster that came up.
            started = true;
            setenv("KELVO_TEST_POSTGRES", cluster.c_str(), 1);
            // Lives in this block and is therefore destroyed before the cluster is stopped, also
            // when Measure throws.
            Testing::TestPostgresDatabase database;
            std::tie(bp, ap) = Measure(bench, database.ConnectionString(), configuration, definitions);
        }
        std::printf("sla_evaluator result: events=%zu counters=%zu batch_sqlite_ms=%.2f anchor_sqlite_ms=%.2f "
                    "batch_postgresql_ms=%.2f anchor_postgresql_ms=%.2f ratio_sqlite=%.2f ratio_postgresql=%.2f "
                    "load_before=%.1f load_after=%.1f\n",
                    kBatchSize, definitions.size(), bs * 1000, as * 1000, bp * 1000, ap * 1000, bs / as,
                    quick ? 0.0 : bp / ap, loadBefore, Load());
        // With 30 ms against 20 ms on SQLite and 50 ms against 40 ms on PostgreSQL the ratios are
        // 1.5 and 1.25, and 1.50 is printed. With --quick the PostgreSQL times are 0, so their
        // quotient is never formed.
        std::printf("RATIO batch %.2f\n", quick ? bs / as : std::max(bs / as, bp / ap));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sla_evaluator: %s\n", e.what());
        rc = 1;
    }
    // Stands after the first try block so that the cluster is stopped after a failed measurement
    // too.
    if (started) {
        try {
            Testing::StopPostgresCluster(cluster);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sla_evaluator: %s\n", e.what());
            rc = 1;
        }
    }
    // Only an exception makes this 1; a ratio above the goal still returns 0.
    return rc;
}
