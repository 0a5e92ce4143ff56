// The statistics kept on disk fed by the distributor's own statistics records: a live
// agent and queue of the distributor's database, its sessions as the records' snapshots,
// the state names from its state registers. One agent's states and one request's life go
// to the agent, request and agent-request counters, land in day files, and come back
// through the storage connection's views.
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/StatisticsConnection.h"
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/SessionSnapshots.h"
#include "Components/Acd/QueueEngine/StateRegister.h"
#include "Components/Acd/QueueEngine/StatisticsRecord.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/ErrorText.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <cmath>
#include <sstream>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
namespace CS = KELvo::CallStats;

// Feeds statistics records to the three vertical-storage counters (agent, request, agent-request)
// and reads the day files back through the storage connection. The first fixture fills the
// distributor's records by hand and gives them straight to the counters, which allows exact times
// and counts. The second lets a running engine create the counters from a stored configuration and
// fill the records itself, so it checks the order of event names rather than times. In both, the
// counters are reset before the files are read. Everything happens on one fixed day, which names
// the directory of the files.
const double kDay = *Platform::DateFromCalendar({2010, 8, 9});
// Seconds may go past 59, since the parts are simply added up; the running engine's clock below
// counts on that.
double At(int h, int m, int s = 0) { return kDay + (h * 3600 + m * 60 + s) / 86400.0; }

// Rounds to whole seconds, because a time kept as a fraction of a day is seldom exact. Parts are
// not padded: 32700 seconds after midnight reads "9:5:0".
std::string Clock(double t)
{
    const long seconds = std::lround((t - kDay) * 86400);
    std::ostringstream text;
    text << seconds / 3600 << ":" << seconds / 60 % 60 << ":" << seconds % 60;
    return text.str();
}

// Adds a live agent and a live queue to the base fixture. Both are made with the agent directory,
// so they are declared after it and would be destroyed before it.
class CallStatsStorageEngineTest : public AcdLiveObjectsTest {
protected:
    // The queue gives up its members and the agent leaves the registry before the base class tears
    // down. The null checks cover a test that stopped before either was made.
    void TearDown() override
    {
        if (queue)
            queue->RemoveAllMembers();
        queue = nullptr;
        if (ann)
            agents.registry.Remove(*ann);
        ann = nullptr;
        AcdLiveObjectsTest::TearDown();
    }

    CWorkstationRegistry workstations;
    CAgentDirectory agents;
    ComPtr<CACDAgent> ann;
    ComPtr<CACDQueue> queue;
};

// The names a report shows, as "event-name session h:m:s" for the agent's states and
// "session event-name agent h:m:s" with the session's values for the requests.
std::vector<std::string> AgentLines(CS::ICallStatsRecordset* rs)
{
    // The session number is given out at run time, so a line shows just whether there is one. The
    // 0 marks the rows the counter adds when it repeats a state.
    std::vector<std::string> out;
    // A failing get_EOF ends the loop as well as the end of the rows, so a broken recordset gives
    // a short list and not an endless loop.
    for (Platform::VARIANT_BOOL eof = 0; rs->get_EOF(&eof) == Platform::S_OK && !eof; rs->MoveNext()) {
        double t = 0;
        std::int32_t session = 0;
        Bstr name;
        rs->get_EventTime(&t);
        rs->get_AgentSessionNumber(&session);
        rs->get_EventName(&name);
        out.push_back(name.Utf8() + " " + (session ? "s" : "0") + " " + Clock(t));
    }
    return out;
}

std::vector<std::string> RequestLines(CS::ICallStatsRecordset* rs)
{
    std::vector<std::string> out;
    for (Platform::VARIANT_BOOL eof = 0; rs->get_EOF(&eof) == Platform::S_OK && !eof; rs->MoveNext()) {
        double t = 0;
        std::int32_t agent = 0;
        Bstr name, login;
        rs->get_EventTime(&t);
        rs->get_AgentNumber(&agent);
        rs->get_EventName(&name);
        std::string line = name.Utf8() + " " + (agent ? "ann" : "-") + " " + Clock(t);
        // The session and queue details are read on the first row alone, and the later lines stay
        // short.
        if (out.empty()) {
            ComPtr<CS::ICallStatsCustomerSessionInfo> info;
            EXPECT_EQ(rs->get_CustomerSessionInfo(info.Put()), Platform::S_OK);
            Bstr address, type, customer, lastQueue;
            Variant display;
            double start = 0;
            info->get_SessionAddress(&address);
            info->get_SessionType(&type);
            info->get_RequestCustomerID(&customer);
            info->get_LastQueueID(&lastQueue);
            info->get_SessionStartTime(&start);
            info->GetSessionProperty(Bstr(u"DisplayName"), &display);
            ComPtr<CS::ICallStatsQueueInfo> queueInfo;
            EXPECT_EQ(rs->get_QueueInfo(queueInfo.Put()), Platform::S_OK);
            Bstr queueName;
            queueInfo->get_QueueName(&queueName);
            // A null last queue id would add text that the expected lines do not have, so the
            // comparison also proves that the id came back.
            line += " | " + address.Utf8() + " " + type.Utf8() + " " + customer.Utf8() + " " + display.Str().Utf8() + " " +
                    Clock(start) + " " + queueName.Utf8() + (lastQueue.IsNull() ? " (no queue id)" : "");
        }
        out.push_back(line);
    }
    return out;
}

TEST_P(CallStatsStorageEngineTest, TheDistributorsRecordsLandInDayFilesAndReadBackThroughTheViews)
{
    SharedInstanceUse<CACDDatabase> db;
    CStateRegister agentStates(*db, 0), agentSessionStates(*db, 1), requestStates(*db, 2);
    // This holds plain pointers to the three registers above, while the records share it by
    // shared_ptr. No record may look up a name after the registers have gone out of scope.
    auto registers = std::make_shared<CStateRegisters>();
    registers->agent = &agentStates;
    registers->agentSession = &agentSessionStates;
    registers->customerSession = &requestStates;
    // Registers a name and returns its id, which the events below use and which the records turn
    // back into the name.
    auto state = [](CStateRegister& r, const char16_t* name) { return r.Register(Bstr(name), Bstr(name)); };
    const std::int32_t logon = state(agentStates, u"Logon"), ready = state(agentStates, u"Ready"),
                       busy = state(agentStates, u"Busy"), logoff = state(agentStates, u"Logoff");
    const std::int32_t talking = state(agentSessionStates, u"Talking");
    const std::int32_t queued = state(requestStates, u"Queued"), distributed = state(requestStates, u"Distributed"),
                       connected = state(requestStates, u"Connected"), ended = state(requestStates, u"Ended");

    agents.workstations = &workstations;
    // The directory learns its workstations and its logon and logoff states before the agent is
    // created from it.
    agents.logoffState = logoff;
    agents.logonState = logon;
    const std::string queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
    db->CreateAgent("corp\\ann", "Ann", "");
    ann = agents.FindOrCreate(db->ReadAgent("corp\\ann"));
    queue = CACDQueue::Load(queueId, &agents);
    ASSERT_TRUE(ann && queue);

    // The sessions are created in the database, which gives them the session numbers that the
    // records carry.
    CAgentSessionRecord agentSession = CAgentSessionRecord::New(*db, "Voice", true, "ws1", "corp\\ann", At(9, 0));
    CCustomerSessionRecord request = CCustomerSessionRecord::New(*db, "Inbound", true, queueId, At(9, 2));
    request.address = "sip:caller@example.net";
    request.customerId = "C-7";
    // DisplayName is a property added to the session and is asked for as a request_xml_property,
    // unlike the address or the customer id, which are fields and asked for as request_property.
    request.PutProperty(u"DisplayName", Variant(Bstr(u"Caller One")));

    // The three counters as the distributor's configuration would name them.
    Testing::TempDirectory dir{"kelvo-callstats-engine"};
    const std::u16string root = Platform::Utf8ToUtf16(dir.Path().string());
    const std::u16string properties = u"<request_property id='Address'/><request_property id='SessionID'/>"
                                      u"<request_property id='SessionType'/><request_property id='StartTime'/>"
                                      u"<request_xml_property id='DisplayName'/><request_xml_property id='PhoneNumber'/>"
                                      u"<request_property id='CustomerID'/>";
    // The request definition writes 'queued' and 'ENDED' while the states are registered as
    // "Queued" and "Ended". The request is stored all the same, so the names match without regard
    // to case. The agent definition repeats the current state every 5 minutes.
    const std::u16string definitions[] = {
        u"<data projection='agent' storage_path='" + root + u"' agent_state_repeat_duration='5'/>",
        u"<data projection='request' storage_path='" + root + u"' max_duration='60'><initial_event id='queued'/>"
                                                               u"<final_event id='ENDED'/>" +
            properties + u"</data>",
        u"<data projection='agent_request' storage_path='" + root + u"' max_duration='60'>"
                                                                     u"<initial_event id='Distributed'/><final_event id='Ended'/>" +
            properties + u"</data>",
    };
    auto acd = Testing::StandInAcdConnection::Make();
    std::vector<ComPtr<CS::ICallStatsCounter2>> counters;
    for (const auto& definition : definitions) {
        ComPtr<CS::ICallStatsCounter> counter;
        ASSERT_EQ(CS::CVerticalStorageCountersFactory::Make()->CreateCounter(acd.Get(), Bstr(definition), counter.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        counters.emplace_back();
        ASSERT_EQ(counter.As(&counters.back()), Platform::S_OK);
    }

    // One agent's states and one request's life, each a record of the distributor filled as
    // it fills them: the numbers, the live agent and queue, the sessions as they were.
    struct Event {
        std::int32_t id;
        double at;
        bool agent, request;
    };
    const Event events[] = {
        {logon, At(9, 0), true, false},         {ready, At(9, 1), true, false},
        {queued, At(9, 2), false, true},        {distributed, At(9, 3), true, true},
        {busy, At(9, 3, 30), true, false},      {talking, At(9, 4), true, false},
        {connected, At(9, 4), true, true},      {ended, At(9, 6), true, true},
        {ready, At(9, 6), true, false},         {logoff, At(9, 10), true, false},
    };
    for (const Event& e : events) {
        auto record = CStatisticsRecord::Make();
        // The side that an event does not concern is given as 0, here and in SetNumbers. So the
        // Queued record has no agent, and the agent's own states have no request.
        record->FillShort(e.request ? request.sessionNumber : 0, e.at, e.agent ? agentSession.sessionNumber : 0, e.id);
        record->SetNumbers(e.agent ? ann->AgentNumber() : 0, e.request ? queue->QueueNumber() : 0);
        ComPtr<CS::ICallStatsAgentSessionInfo> agentView;
        if (e.agent)
            agentView = CAgentSessionSnapshot::Take(agentSession, static_cast<CS::ICallStatsAgentInfo*>(ann.Get()));
        ComPtr<CS::ICallStatsCustomerSessionInfo> requestView;
        if (e.request)
            requestView = CCustomerSessionSnapshot::Take(request, static_cast<CS::ICallStatsQueueInfo*>(queue.Get()));
        record->SetInformation(e.agent ? static_cast<IACDAgent*>(ann.Get()) : nullptr,
                               e.request ? static_cast<IACDQueue*>(queue.Get()) : nullptr, agentView.Get(), requestView.Get());
        // The record carries state ids. The registers let a counter find the names, which both the
        // initial and final events and the reports depend on.
        record->SetRegisters(registers);
        // Each counter gets the same record and takes what belongs to its projection, so events
        // are not sorted here.
        for (auto& counter : counters)
            ASSERT_EQ(counter->CountEx(static_cast<CS::ICallStatsRecord*>(record.Get())), Platform::S_OK)
                << Testing::ErrorDescription();
    }
    std::vector<std::int32_t> written;
    for (auto& counter : counters) {
        Variant value;
        // The value is read before the reset, which comes before the files are looked for.
        ASSERT_EQ(counter->get_Value(&value), Platform::S_OK);
        written.push_back(value.I4());
        ASSERT_EQ(counter->ResetRowCounter(), Platform::S_OK);
    }
    // Nine of the ten events concern the agent, all but Queued, and two repeated states make 11.
    // The other two counters count the finished request once, however many events it had.
    EXPECT_EQ(written, (std::vector<std::int32_t>{11, 1, 1}));
    // The directory is the event's date as year, month and day. In the file names the backslash of
    // the login becomes an underscore, so corp\ann gives corp_ann.
    const std::filesystem::path day = dir.Path() / "20100809";
    EXPECT_TRUE(std::filesystem::exists(day / "corp_ann.ves"));
    EXPECT_TRUE(std::filesystem::exists(day / (queueId + ".ves")));
    EXPECT_TRUE(std::filesystem::exists(day / ("corp_ann_" + queueId + ".ves")));

    ComPtr<CS::IACDVSStatisticsConnection> vs;
    // Opens the stored files for the one day, from its midnight to the next.
    ASSERT_EQ(CS::CCallStatsConnection::Make()->GetVSStatisticsConnection(Bstr(root), kDay, kDay + 1, vs.Put()), Platform::S_OK);
    ComPtr<CS::ICallStatsRecordset> rs;
    ASSERT_EQ(vs->GetAgentStatisticsByAgent(Bstr(u"corp\\ann"), rs.Put()), Platform::S_OK);
    ComPtr<CS::ICallStatsAgentInfo> agentInfo;
    ASSERT_EQ(rs->get_AgentInfo(agentInfo.Put()), Platform::S_OK);
    Bstr text;
    std::int32_t number = 0;
    EXPECT_EQ(agentInfo->get_AgentName(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "Ann");
    EXPECT_EQ(agentInfo->get_AgentNumber(&number), Platform::S_OK);
    // The name and number come from the stored files and have to agree with the live agent.
    EXPECT_EQ(number, ann->AgentNumber());
    // The repeat at 9:05 is Busy, although Talking and Connected came later at 9:04: those belong
    // to the agent session and the request, and the agent's own state was last set at 9:03:30. At
    // 9:10 the repeated Ready stands before the Logoff of the same minute. Repeated rows have no
    // session.
    EXPECT_EQ(AgentLines(rs.Get()),
              (std::vector<std::string>{"Logon s 9:0:0", "Ready s 9:1:0", "Distributed s 9:3:0", "Busy s 9:3:30",
                                        "Talking s 9:4:0", "Connected s 9:4:0", "Busy 0 9:5:0", "Ended s 9:6:0",
                                        "Ready s 9:6:0", "Ready 0 9:10:0", "Logoff s 9:10:0"}))
        << "the agent's events from its first state to its Logoff, its state repeated at 9:05 and 9:10";

    ASSERT_EQ(vs->GetRequestStatisticsByQueue(Bstr(Platform::Utf8ToUtf16(queueId)), rs.Put()), Platform::S_OK);
    // The agent's own Busy and Talking are not part of the request's life and do not appear,
    // though they fell between its events.
    EXPECT_EQ(RequestLines(rs.Get()),
              (std::vector<std::string>{
                  "Queued - 9:2:0 | sip:caller@example.net Inbound C-7 Caller One 9:2:0 Sales", "Distributed ann 9:3:0",
                  "Connected ann 9:4:0", "Ended ann 9:6:0"}));
    ASSERT_EQ(vs->GetAgentQueueStatistics(Bstr(Platform::Utf8ToUtf16(queueId)), Bstr(u"corp\\ann"), rs.Put()), Platform::S_OK);
    // This counter starts at Distributed, so the Queued row is missing. The session's details
    // still give 9:2:0 as its start, since that comes from the session and not from the first
    // stored event.
    EXPECT_EQ(RequestLines(rs.Get()),
              (std::vector<std::string>{"Distributed ann 9:3:0 | sip:caller@example.net Inbound C-7 Caller One 9:2:0 Sales",
                                        "Connected ann 9:4:0", "Ended ann 9:6:0"}));
}

// This test runs on the one backend; the running engine's test below is given both.
INSTANTIATE_TEST_SUITE_P(Backends, CallStatsStorageEngineTest, ::testing::Values(Backend::Sqlite), BackendName);

// The same three counters in a running distributor: the engine with its state registers and
// its monitor, started by a connection from the stored counters configuration that names the
// vertical-storage factory by ProgID; an agent and a request driven through their own
// interfaces. The records the distributor fills itself must carry the agent's login, the
// request's values and the state names, or the files are not named and the views show no
// names.
class CallStatsRunningEngineStorageTest : public AcdLiveObjectsTest {
protected:
    // Prepares what the engine needs to create the counters by name: a registration store in
    // memory that maps the ProgID to a class id, and a class object in this process for that id.
    // The real store is kept aside first.
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        savedStore_ = Platform::GetRegistrationStore();
        Platform::SetRegistrationStore(Platform::MakeMemoryRegistrationStore());
        Platform::GetRegistrationStore()->SetValue("KELvo.ACD.VerticalStorageCounters.1\\CLSID", "",
                                                   "{A767166D-100B-43FC-9E3C-F5AF4A8D4855}");
        RegisterClassObject(Platform::MakeGuid("{A767166D-100B-43FC-9E3C-F5AF4A8D4855}"),
                            &CS::CVerticalStorageCountersFactory::Create, &cookie_);
        // One second per reading of the clock from 9:00 on the day.
        SetLocalDateSource([this] { return At(9, 0, ticks_++); });
    }
    // The clock function captures this fixture, so it is taken away first. The class object and
    // the store follow, and the base class comes last.
    void TearDown() override
    {
        SetLocalDateSource({});
        Platform::CoRevokeClassObject(cookie_);
        Platform::SetRegistrationStore(savedStore_);
        AcdLiveObjectsTest::TearDown();
    }

    std::shared_ptr<Platform::RegistrationStore> savedStore_;
    Platform::DWORD cookie_ = 0;
    // Atomic, so that readings of the clock on different threads still get different seconds.
    std::atomic<int> ticks_{0};
};

// Collects the event names alone. Exact times would depend on how often the engine read the clock.
std::vector<std::string> Names(CS::ICallStatsRecordset* rs)
{
    std::vector<std::string> out;
    for (Platform::VARIANT_BOOL eof = 0; rs->get_EOF(&eof) == Platform::S_OK && !eof; rs->MoveNext()) {
        Bstr name;
        rs->get_EventName(&name);
        out.push_back(name.Utf8());
    }
    return out;
}

TEST_P(CallStatsRunningEngineStorageTest, TheDistributorsOwnRecordsLandInNamedDayFiles)
{
    Testing::TempDirectory dir{"kelvo-callstats-running"};
    const std::string root = dir.Path().string();
    const std::string properties = "<request_property id='Address'/><request_property id='SessionID'/>"
                                   "<request_property id='SessionType'/><request_property id='StartTime'/>"
                                   "<request_xml_property id='DisplayName'/><request_property id='CustomerID'/>";
    // Wraps one storage definition as a counter of the stored configuration. The global scope with
    // its three event sources lets agent, agent-session and customer-session events reach each
    // counter, which then keeps what its projection needs.
    auto counter = [](const std::string& name, const std::string& data) {
        return "<counter name=\"" + name + "\" type=\"number\" aggregation=\"sum\" progid=\"KELvo.ACD.VerticalStorageCounters.1\">"
               "<scope object=\"global\"><event_source object=\"agent\" filter=\"\"/>"
               "<event_source object=\"agent session\" filter=\"\"/><event_source object=\"customer session\" filter=\"\"/>"
               "</scope><data>" + data + "</data></counter>";
    };
    // The same three projections as in the first test, but with the engine's own state names: a
    // request starts at 'Entered in Queue'. The repeat duration of 60 is longer than the agent's
    // short session here, so no repeated states are expected.
    const std::string configuration =
        "<counters>" +
        counter("Agents", "<data projection='agent' storage_path='" + root + "' agent_state_repeat_duration='60'/>") +
        counter("Requests", "<data projection='request' storage_path='" + root +
                                "' max_duration='60'><initial_event id='Entered in Queue'/><final_event id='Ended'/>" +
                                properties + "</data>") +
        counter("AgentRequests", "<data projection='agent_request' storage_path='" + root +
                                     "' max_duration='60'><initial_event id='Distributed'/><final_event id='Ended'/>" +
                                     properties + "</data>") +
        "</counters>";

    SharedInstanceUse<CACDDatabase> db;
    const std::string queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
    db->CreateAgent("corp\\ann", "Ann", "");
    ProcessTimers();
    std::optional<Testing::CAcdRemoteStandIns> standIns(std::in_place);
    auto connect = [] {
        ComPtr<IACDConnection> connection;
        EXPECT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
        return connection;
    };
    {
        // This connection is there to store the configuration and is released at the end of the
        // block, which lets its engine go.
        ComPtr<IACDConnection> writer = connect();
        ASSERT_TRUE(writer);
        const Variant stored(Bstr(Platform::Utf8ToUtf16(configuration)));
        ASSERT_EQ(writer->put_Property(Bstr(u"CountersConfiguration"), &stored), Platform::S_OK);
    }
    // Waits until the first engine has let go of the database. Connecting earlier could reach that
    // engine, which was started before the configuration was stored.
    ASSERT_TRUE(Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 2; }));
    // The next engine starts its monitor from the stored configuration, through its connection.
    ComPtr<IACDConnection> connection = connect();
    ASSERT_TRUE(connection);
    // An event with this id would mean that a counter could not be created, and the checks on the
    // files would then fail with a less clear message.
    ASSERT_TRUE(EventsWithId(0xC0040264).empty()) << "every counter made";
    // Holds the engine that the connection runs, to reach its directories. This use keeps the
    // engine alive and has to be given up before the last check.
    std::optional<SharedInstanceUse<CEngineCore>> engine(std::in_place);
    CEngineCore& core = **engine;
    ComPtr<CACDAgent> ann;
    ComPtr<CACDQueue> queue;
    // The agent and the queue are taken from the engine's own directories, so the calls below act
    // on the objects its monitor watches.
    core.Agents().registry.Find(u"corp\\ann", &ann);
    core.Queues().Find(Platform::Utf8ToUtf16(queueId).c_str(), &queue);
    ASSERT_TRUE(ann && queue);

    ComPtr<IACDAgentSession> session;
    // Opening the session is what logs the agent on. The test never sets Logon, yet the agent's
    // list starts with it.
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    // Registering "Ready" in the agent register returns the id to set.
    const std::int32_t ready = core.Register(0).Register(Bstr(u"Ready"), Bstr());
    ASSERT_EQ(static_cast<IACDAgent*>(ann.Get())->put_State(ready), Platform::S_OK);
    ComPtr<IACDCustomerSession> request;
    ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request.As(&manager), Platform::S_OK);
    // The address is set while the request is still being initialised, and the stored first event
    // shows it. "Entered in Queue" comes from the engine too, as no ChangeState here asks for it.
    ASSERT_EQ(manager->SetAddress(Bstr(u"sip:caller@example.net")), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    const CRequestDirectory& states = core.Requests();
    // Passing the agent's session ties the state to the agent. That is why Distributed, Connected
    // with Agent and Ended stand in the agent's file and the agent-request file as well as in the
    // request's.
    ASSERT_EQ(request->ChangeState(states.distributed, session.Get()), Platform::S_OK);
    ASSERT_EQ(request->ChangeState(states.connected, session.Get()), Platform::S_OK);
    ASSERT_EQ(request->ChangeState(states.ended, session.Get()), Platform::S_OK);
    ASSERT_EQ(request->Close(), Platform::S_OK);
    request = nullptr;
    manager = nullptr;
    // Closing the agent's session leads to the Logoff that ends the agent's list. The cast selects
    // the session interface that has Close.
    ASSERT_EQ(static_cast<IACDSession*>(session.Get())->Close(), Platform::S_OK);
    session = nullptr;
    // The reset barrier: every event posted is counted, and the counters have saved their
    // dictionaries beside the day files.
    ComPtr<IACDRuntimeStatistics> global;
    // The statistics object is taken from the connection without naming an agent or a queue, and
    // its reset reaches the three global counters.
    ASSERT_EQ(connection->get_Statistics(global.Put()), Platform::S_OK);
    ASSERT_EQ(global->Reset(), Platform::S_OK);
    global = nullptr;

    const std::filesystem::path day = dir.Path() / "20100809";
    EXPECT_TRUE(std::filesystem::exists(day / "corp_ann.ves")) << "the agent's file is named by its login";
    EXPECT_TRUE(std::filesystem::exists(day / (queueId + ".ves")));
    EXPECT_TRUE(std::filesystem::exists(day / ("corp_ann_" + queueId + ".ves")));

    ComPtr<CS::IACDVSStatisticsConnection> vs;
    ASSERT_EQ(CS::CCallStatsConnection::Make()->GetVSStatisticsConnection(Bstr(Platform::Utf8ToUtf16(root)), kDay, kDay + 1,
                                                                          vs.Put()),
              Platform::S_OK);
    ComPtr<CS::ICallStatsRecordset> rs;
    ASSERT_EQ(vs->GetAgentStatisticsByAgent(Bstr(u"corp\\ann"), rs.Put()), Platform::S_OK);
    // Logon and Logoff frame the list. Ended stands twice here but once in the request's list
    // below.
    EXPECT_EQ(Names(rs.Get()), (std::vector<std::string>{"Logon", "Ready", "Distributed", "Connected with Agent", "Ended",
                                                         "Ended", "Logoff"}));
    ASSERT_EQ(vs->GetRequestStatisticsByQueue(Bstr(Platform::Utf8ToUtf16(queueId)), rs.Put()), Platform::S_OK);
    EXPECT_EQ(Names(rs.Get()), (std::vector<std::string>{"Entered in Queue", "Distributed", "Connected with Agent", "Ended"}));
    // Names has walked the recordset to its end, so the rows are fetched again to read the session
    // details at the first one.
    ASSERT_EQ(vs->GetRequestStatisticsByQueue(Bstr(Platform::Utf8ToUtf16(queueId)), rs.Put()), Platform::S_OK);
    ComPtr<CS::ICallStatsCustomerSessionInfo> info;
    ASSERT_EQ(rs->get_CustomerSessionInfo(info.Put()), Platform::S_OK);
    Bstr address, type;
    info->get_SessionAddress(&address);
    info->get_SessionType(&type);
    // The address and type were given through the session's interfaces and have made the whole way
    // through the engine's record and the day file.
    EXPECT_EQ(address.Utf8() + " " + type.Utf8(), "sip:caller@example.net Inbound");
    ASSERT_EQ(vs->GetAgentQueueStatistics(Bstr(Platform::Utf8ToUtf16(queueId)), Bstr(u"corp\\ann"), rs.Put()), Platform::S_OK);
    EXPECT_EQ(Names(rs.Get()), (std::vector<std::string>{"Distributed", "Connected with Agent", "Ended"}));

    // The views and live objects go first, then the hold on the engine, then the connection, so
    // that nothing here keeps the engine running.
    info = nullptr;
    rs = nullptr;
    vs = nullptr;
    ann = nullptr;
    queue = nullptr;
    engine.reset();
    connection = nullptr;
    // The count comes to 2 again, as after the first connection, which shows that the second
    // engine has also released the database.
    ASSERT_TRUE(Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 2; }));
}

KELVO_ACD_ON_BOTH_BACKENDS(CallStatsRunningEngineStorageTest);

} // namespace
} // namespace KELvo::Acd::Tests
