// The plug-in algorithms inside a started distributor, on both backends: the modules
// registered as the host registers them, a queue per algorithm created by the engine from its
// stored class identifier and settings text, two agents A and B in every queue, and requests
// routed through a real connection. A has been longer in its state than B, so wherever the
// algorithm's own terms are equal A gets the request; each case shows B winning by them.
// The supervisor's list of algorithms names the default one and the three plug-ins.
#include "Components/Acd/Algorithms/AcdAlgorithms.h"
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/AcdRequestHandler.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/StandInCounterFactory.h"
#include "Testing/VirtualClock.h"

#include <algorithm>
#include <map>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

constexpr char kLeastOccupiedId[] = "{A0530F2E-D04D-4F7C-8828-EC6D30496BE1}";
constexpr char kSkillId[] = "{1CA02AFA-B34C-48FA-BBAB-47C1924DE39E}";
constexpr char kPersonalId[] = "{754E6AD8-D74D-4011-9B02-A2876E03CF0D}";
constexpr char kStandInProgId[] = "KELvo.Test.StandInCounters";
constexpr Platform::CLSID kStandInClsid = {0x5b1f0c1e, 0x2d4a, 0x4c61, {0x9e, 0x10, 0x3a, 0x51, 0x7d, 0x20, 0x11, 0x81}};

std::shared_ptr<Testing::StandInCounterDirectory>& Directory()
{
    static std::shared_ptr<Testing::StandInCounterDirectory> directory;
    return directory;
}

HRESULT CreateStandInFactory(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Testing::CStandInCounterFactory::Make(Directory())->QueryInterface(riid, ppv);
}

// The counters configuration: the least-occupied algorithm's agent counters from the stand-in
// factory, and the personal-agent counter over every request's events, writing its history.
std::u16string CountersConfiguration()
{
    std::string counters;
    for (const char* name : {"Answered Count (Inbound)", "Work Time"})
        counters += std::string("<counter name=\"") + name + "\" type=\"number\" aggregation=\"sum\" progid=\"" +
                    kStandInProgId + "\"><scope object=\"agent\"/><data>" + name + "</data></counter>";
    counters += "<counter name=\"Personal\" type=\"duration\" aggregation=\"sum\" "
                "progid=\"KELvo.ACD.Counters.PreferredAgentRouter\"><scope object=\"global\">"
                "<event_source object=\"customer session\" filter=\"\"/></scope>"
                "<data><counter_data write_to_database=\"yes\"/></data></counter>";
    return Platform::Utf8ToUtf16("<counters>" + counters + "</counters>");
}

class EngineRoutingTest : public AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        for (const char* module :
             {KELVO_IDLEST_AGENT_ROUTER_MODULE, KELVO_SKILL_ROUTER_MODULE, KELVO_PREFERRED_AGENT_ROUTER_MODULE})
            ASSERT_EQ(Platform::RegisterModule(module), Platform::S_OK) << module;
        // The default algorithm as the distributor's module serves and registers it.
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_ACDDefaultAlgorithm,
                      Platform::MakeClassFactory(&CACDDefaultAlgorithm::Create, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookies_[0]),
                  Platform::S_OK);
        const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
        ASSERT_EQ(Platform::RegisterClassImplCategories(CLSID_ACDDefaultAlgorithm, routers), Platform::S_OK);
        Directory() = std::make_shared<Testing::StandInCounterDirectory>();
        Platform::GetRegistrationStore()->SetValue(std::string(kStandInProgId) + "\\CLSID", "",
                                                   "{5B1F0C1E-2D4A-4C61-9E10-3A517D201181}");
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      kStandInClsid, Platform::MakeClassFactory(&CreateStandInFactory, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookies_[1]),
                  Platform::S_OK);

        // The engine's seconds in a state follow the virtual clock, and so do its dates.
        ProcessTimers(); // made on the real clock: it outlives the case's virtual one
        SetModuleClock(&clock_);
        const auto origin = clock_.now();
        const Platform::DATE start = GetLocalDateTime();
        SetLocalDateSource([this, origin, start] {
            return start + std::chrono::duration<double>(clock_.now() - origin).count() / 86400.0;
        });
        Seed();
    }
    void TearDown() override
    {
        // What the engine reported, to read beside a failure.
        for (const auto& e : HasFailure() ? events_->Entries() : std::vector<Platform::EventLog::EventEntry>{}) {
            std::string inserts;
            for (const auto& i : e.inserts) inserts += " [" + i + "]";
            std::printf("event %s 0x%08X%s\n", e.source.c_str(), e.id, inserts.c_str());
        }
        // Only an engine a case started: a SetUp that failed before its database started none.
        if (connection_)
            Stop();
        SetLocalDateSource({});
        SetModuleClock(nullptr);
        for (auto cookie : cookies_) Platform::CoRevokeClassObject(cookie);
        Platform::GetRegistrationStore()->DeleteTree(kStandInProgId);
        const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
        Platform::UnregisterClassImplCategories(CLSID_ACDDefaultAlgorithm, routers);
        for (const char* module :
             {KELVO_IDLEST_AGENT_ROUTER_MODULE, KELVO_SKILL_ROUTER_MODULE, KELVO_PREFERRED_AGENT_ROUTER_MODULE})
            Platform::UnregisterModule(module);
        AcdLiveObjectsTest::TearDown();
    }

    // Three queues, one per plug-in, with A and B as members of each; the stored counters
    // configuration, written through a first engine, for every later one.
    void Seed()
    {
        {
            CACDDatabase db; // installs the schema
            db.GetHostNumber();
        }
        Platform::Db::Connection c = Look();
        const struct {
            const char* id;
            const char* algorithm;
            const char* settings;
        } queues[] = {
            {kLeastQueue, kLeastOccupiedId, ""},
            {kSkillQueue, kSkillId,
             "<SkillsConfiguration Rule=\"ChooseMostSkilledAgent\"><Agent LoginName=\"A\" SkillLevel=\"1\"/><Agent LoginName=\"B\" SkillLevel=\"2.5\"/>"
             "</SkillsConfiguration>"},
            {kPersonalQueue, kPersonalId,
             "<personal_agent_algorithm period=\"30\" use_current_statistics=\"yes\" use_crm_agent=\"no\" "
             "select_kind=\"0\"/>"},
        };
        int number = 0;
        for (const auto& q : queues) {
            c.Execute("INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName, Prioritizer, PrioritizerData, \"Limit\") "
                      "VALUES (?, ?, ?, ?, ?, ?)",
                      {q.id, ++number, std::string("Queue ") + q.id, q.algorithm, q.settings, 1000});
            for (int agent : {1, 2})
                c.Execute("INSERT INTO ACD_QueueAgent (QueueID, AgentNumber) VALUES (?, ?)", {q.id, agent});
        }
        for (int agent : {1, 2})
            c.Execute("INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (?, ?, ?)",
                      {agent, agent == 1 ? "A" : "B", agent == 1 ? "Agent A" : "Agent B"});
        ComPtr<IACDConnection> writer = Connect();
        ASSERT_TRUE(writer);
        const Variant configuration{Bstr(CountersConfiguration())};
        ASSERT_EQ(writer->put_Property(Bstr(u"CountersConfiguration"), const_cast<Variant*>(&configuration)),
                  Platform::S_OK);
        writer = nullptr;
        WaitForTheEngineToGo();
    }

    static ComPtr<IACDConnection> Connect()
    {
        ComPtr<IACDConnection> connection;
        EXPECT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
        return connection;
    }
    static void WaitForTheEngineToGo()
    {
        ASSERT_TRUE(Testing::Eventually([] { return SharedInstance<CEngineCore>::UseCount() == 0; }))
            << "the engine stays after its last connection";
        ASSERT_TRUE(Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 1; }));
    }

    // An engine with A's and B's sessions available in every queue, A 200 s longer in its
    // state than B.
    void Start()
    {
        connection_ = Connect();
        ASSERT_TRUE(connection_);
        ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready_), Platform::S_OK);
        for (const char* id : {kLeastQueue, kSkillQueue, kPersonalQueue}) {
            ComPtr<IACDQueue> queue;
            ASSERT_EQ(connection_->GetQueueByID(Bstr::FromUtf8(id), queue.Put()), Platform::S_OK) << id;
            ASSERT_EQ(queue->put_AgentAvailableStatus(ready_), Platform::S_OK);
            queues_[id] = queue;
        }
        for (const char* login : {"A", "B"}) {
            ComPtr<IACDAgent> agent;
            ASSERT_EQ(connection_->GetAgentByLoginName(Bstr::FromUtf8(login), agent.Put()), Platform::S_OK);
            ComPtr<IACDAgentSession> session;
            ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()),
                      Platform::S_OK);
            ASSERT_EQ(agent->put_State(ready_), Platform::S_OK);
            ComPtr<IACDSessionManager> manager;
            ASSERT_EQ(session->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
            ASSERT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
            agents_[login] = agent;
            sessions_[login] = session;
            clock_.advance(std::chrono::seconds(200));
        }
    }
    void Stop()
    {
        for (auto& [login, session] : sessions_) session->Close();
        sessions_.clear();
        agents_.clear();
        queues_.clear();
        connection_ = nullptr;
        WaitForTheEngineToGo();
    }

    // A request of the queue with the address; the login name of the agent it is offered to
    // ("" when none within the wait). The handler keeps the offer.
    struct Offer {
        ComPtr<Testing::CAcdRequestHandler> handler;
        ComPtr<IACDCustomerSession> request;
        std::string agent;
    };
    Offer Route(const char* queue, const char16_t* address, bool takeConnection)
    {
        Offer offer;
        offer.handler = Testing::CAcdRequestHandler::Make();
        offer.handler->CueOnStart({.takeConnection = takeConnection});
        // Restorable, so that the database holds the request (and its address) when the
        // history of its conversations is written at its end.
        EXPECT_EQ(queues_[queue]->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_TRUE, offer.request.Put()),
                  Platform::S_OK);
        if (!offer.request) return offer;
        EXPECT_EQ(offer.request->put_Address(Bstr(address)), Platform::S_OK);
        EXPECT_TRUE(offer.handler->Subscribe(offer.request.Get()));
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(offer.request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        EXPECT_TRUE(Platform::SUCCEEDED(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE)));
        offer.agent = OfferedTo(*offer.handler);
        return offer;
    }
    // Waits for the offer and names its agent.
    static std::string OfferedTo(Testing::CAcdRequestHandler& handler)
    {
        if (!Testing::Eventually([&] { return handler.CueDone(); })) return "";
        ComPtr<IACDDistribution> distribution = handler.Distribution();
        ComPtr<IACDAgentSession> session;
        ComPtr<IACDAgent> agent;
        Bstr login;
        if (!distribution || Platform::FAILED(distribution->get_AgentSession(session.Put())) ||
            Platform::FAILED(session->get_AgentInfo(agent.Put())) || Platform::FAILED(agent->get_LoginName(&login)))
            return "?";
        return login.Utf8();
    }
    // The request's distribution ends: the connection (when taken) first, then the hand-off.
    void Finish(Offer& offer)
    {
        offer.handler->ReleaseConnection();
        if (offer.request) {
            // Not back to the queue, where the next agent would be offered it at once.
            ComPtr<IACDSessionManager> manager;
            EXPECT_EQ(offer.request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
            EXPECT_TRUE(Platform::SUCCEEDED(manager->SetAvailableForDistribution(Platform::VARIANT_FALSE)));
        }
        if (ComPtr<IACDDistribution> distribution = offer.handler->Distribution()) distribution->Finish();
        offer.handler->ForgetDistribution();
    }
    // The request ends; the agents are available again, as their clients make them after a
    // distribution.
    void Close(Offer& offer)
    {
        Finish(offer);
        if (offer.request) offer.request->Close();
        offer.request = nullptr;
        for (const char* login : {"A", "B"}) SetAvailable(login, true);
    }
    void SetAvailable(const char* login, bool available)
    {
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(sessions_[login]->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_TRUE(Platform::SUCCEEDED(
            manager->SetAvailableForDistribution(available ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE)));
    }
    // Every event posted so far has been counted: the counters run on the database's worker.
    static void WaitUntilCounted()
    {
        SharedInstanceUse<CACDDatabase> db;
        Testing::Gate counted;
        db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { counted.Open(); })), true);
        ASSERT_TRUE(counted.Wait());
    }
    void SetAgentCounter(const char* login, const char16_t* name, std::int32_t value)
    {
        ComPtr<IACDRuntimeStatistics> statistics;
        ASSERT_EQ(agents_[login]->get_Statistics(statistics.Put()), Platform::S_OK);
        ComPtr<CallStats::ICallStatsCounter> counter = FindCounterByName(statistics.Get(), name);
        ASSERT_TRUE(counter) << login;
        ComPtr<CallStats::ICallStatsCounterValue> settable;
        ASSERT_EQ(counter->QueryInterface(CallStats::IID_ICallStatsCounterValue, settable.PutVoid()), Platform::S_OK);
        ASSERT_EQ(settable->SetValue(value), Platform::S_OK);
    }
    // The personal-agent history of the address, as (agent number, rows).
    std::map<std::int32_t, std::int32_t> HistoryRows(const std::string& address)
    {
        std::map<std::int32_t, std::int32_t> rows;
        Platform::Db::Connection c = Look();
        for (const auto& row : c.Query("SELECT AgentNumber FROM ALG_PersonalAgent WHERE Address = ?", {address}))
            ++rows[row["AgentNumber"].AsInt32()];
        return rows;
    }

    static constexpr char kLeastQueue[] = "{00000000-0000-0000-0000-000000000081}";
    static constexpr char kSkillQueue[] = "{00000000-0000-0000-0000-000000000082}";
    static constexpr char kPersonalQueue[] = "{00000000-0000-0000-0000-000000000083}";

    Testing::VirtualClock clock_;
    Testing::CAcdRemoteStandIns standIns_;
    Platform::DWORD cookies_[2] = {};
    ComPtr<IACDConnection> connection_;
    std::int32_t ready_ = 0;
    std::map<std::string, ComPtr<IACDQueue>> queues_;
    std::map<std::string, ComPtr<IACDAgent>> agents_;
    std::map<std::string, ComPtr<IACDAgentSession>> sessions_;
};

TEST_P(EngineRoutingTest, TheLeastOccupiedAndSkillBasedQueuesRouteByTheirOwnTerms)
{
    Start();
    // B's skill level 2.5 outweighs A's 1.
    Offer skill = Route(kSkillQueue, u"sip:1@example.org", false);
    EXPECT_EQ(skill.agent, "B");
    Close(skill);
    // A has answered eight calls in two hours of work, B one: B is the less occupied.
    SetAgentCounter("A", u"Answered Count (Inbound)", 8);
    SetAgentCounter("A", u"Work Time", 2);
    SetAgentCounter("B", u"Answered Count (Inbound)", 1);
    SetAgentCounter("B", u"Work Time", 2);
    clock_.advance(std::chrono::seconds(300));
    Offer least = Route(kLeastQueue, u"sip:2@example.org", false);
    EXPECT_EQ(least.agent, "B");
    Close(least);
    // Twenty answered calls make B the busier one.
    SetAgentCounter("B", u"Answered Count (Inbound)", 20);
    clock_.advance(std::chrono::seconds(300));
    least = Route(kLeastQueue, u"sip:3@example.org", false);
    EXPECT_EQ(least.agent, "A") << testing::PrintToString(least.handler->Lines());
    Close(least);
}

TEST_P(EngineRoutingTest, APersonalAgentQueueOffersACustomerTheAgentWhoTalkedWithHimFirstLiveThenFromTheHistory)
{
    Start();
    // The customer's first request reaches B while A takes nothing; they talk for 40 s and
    // the call goes back to the queue.
    SetAvailable("A", false);
    Offer call = Route(kPersonalQueue, u"sip:customer@example.org", true);
    ASSERT_EQ(call.agent, "B");
    clock_.advance(std::chrono::seconds(40));
    Finish(call);
    WaitUntilCounted();
    SetAvailable("A", true);
    SetAvailable("B", true);
    clock_.advance(std::chrono::seconds(300));

    // Offered again, the same request goes to B by the live conversation, not to A, whom the
    // tie prefers.
    // The first handler stays subscribed and hears the new offer too: it takes nothing now.
    const ComPtr<Testing::CAcdRequestHandler> first = call.handler;
    first->CueOnStart({});
    call.handler = Testing::CAcdRequestHandler::Make();
    ASSERT_TRUE(call.handler->Subscribe(call.request.Get()));
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(call.request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_TRUE(Platform::SUCCEEDED(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE)));
    EXPECT_EQ(OfferedTo(*call.handler), "B");
    manager = nullptr;
    // The first handler hears the new offer on its own queue, maybe after the second: it
    // keeps the distribution it is handed there, which keeps the request, until it lets go.
    ASSERT_TRUE(Testing::Eventually([&] {
        const auto lines = first->Lines(Testing::CAcdRequestHandler::Point::Handler);
        return std::count(lines.begin(), lines.end(), "start") == 2;
    })) << testing::PrintToString(first->Lines());
    // The customer hangs up: the request's conversation is written to the history.
    Close(call);
    first->ForgetDistribution();
    EXPECT_TRUE(Testing::Eventually([&] { return HistoryRows("sip:customer@example.org") ==
                                                 std::map<std::int32_t, std::int32_t>{{2, 1}}; }));
    clock_.advance(std::chrono::seconds(300));
    Offer other = Route(kPersonalQueue, u"sip:somebody-else@example.org", false);
    EXPECT_EQ(other.agent, "A") << "an unknown customer gets the agent the tie prefers";
    Close(other);

    // After a restart nothing of the live table is left: the customer's next request goes to
    // B by the history alone.
    Stop();
    Start();
    Offer next = Route(kPersonalQueue, u"sip:customer@example.org", false);
    EXPECT_EQ(next.agent, "B");
    Close(next);
    clock_.advance(std::chrono::seconds(300));
    Offer stranger = Route(kPersonalQueue, u"sip:stranger@example.org", false);
    EXPECT_EQ(stranger.agent, "A");
    Close(stranger);
}

TEST_P(EngineRoutingTest, ASupervisorListsTheDefaultAlgorithmAndTheThreePlugIns)
{
    Start();
    ComPtr<IACDSupervisorSession> supervisor;
    ASSERT_EQ(connection_->OpenSupervisorSession(supervisor.Put()), Platform::S_OK);
    ComPtr<IACDAlgorithms> algorithms;
    ASSERT_EQ(supervisor->get_Algorithms(algorithms.Put()), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(algorithms->get_Count(&count), Platform::S_OK);
    // By identifier; each plug-in with its own module's name (the default algorithm's name
    // comes from the distributor's module, which this program links instead of loading).
    std::map<std::string, std::string> listed;
    for (std::int32_t i = 1; i <= count; ++i) {
        ComPtr<IACDAlgorithm> algorithm;
        ASSERT_EQ(algorithms->get_Item(i, algorithm.Put()), Platform::S_OK);
        Bstr id, name;
        ASSERT_EQ(algorithm->get_AlgorithmID(&id), Platform::S_OK);
        ASSERT_EQ(algorithm->get_DisplayName(&name), Platform::S_OK);
        listed[id.Utf8()] = name.Utf8();
    }
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_TRUE(listed.count(Platform::Utf16ToUtf8(kDefaultAlgorithmId)));
    EXPECT_EQ(listed[kLeastOccupiedId], "Least Occupied Agent");
    EXPECT_EQ(listed[kSkillId], "Most skilled agent Algorithm");
    EXPECT_EQ(listed[kPersonalId], "Personal Agent Algorithm");
}

KELVO_ACD_ON_BOTH_BACKENDS(EngineRoutingTest);

} // namespace
} // namespace KELvo::Acd::Tests
