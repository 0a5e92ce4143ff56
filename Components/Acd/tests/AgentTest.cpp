// The agent object and queue membership, on both backends: the role table, what the
// statistics read, the duration in a state on the module's clock, the agent type, joining
// and leaving queues with their notifications, and the personal queue.
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/RuntimeStatistics.h"
#include "Components/Acd/QueueEngine/SessionCreationParameters.h"
#include "Components/Acd/QueueEngine/SessionSnapshots.h"
#include "Components/Acd/QueueEngine/StatisticsRecord.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Testing/VirtualClock.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <mutex>
#include <tuple>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// States of an agent. The fixture gives the directory only the log-off and log-on numbers; Ready
// and Break are plain states that the cases set themselves.
constexpr std::int32_t kLogoff = 0x20000001, kLogon = 0x20000002, kReady = 0x20000003, kBreak = 0x20000004;
// States of a session, in a number range apart from the agent's states. The directory is told the
// first three, which the sessions take up by themselves; Talking is set by the cases.
constexpr std::int32_t kUnknown = 0x10000001, kEnded = 0x10000002, kRestored = 0x10000003, kTalking = 0x10000004;
// A fixed identifier, so that the queue's row and the agent's reference to its personal queue can
// be created separately and still meet.
constexpr char kPersonalId[] = "{00000000-0000-0000-0000-0000000000A2}";

// Checks the role as a plain function of the type and three queue counts, without a database or an
// agent object.
TEST(AgentRoleTest, TheRoleFollowsTheTypeAndTheKindsOfQueues)
{
    struct Case {
        ACDAgentType type;
        // How many queues of each kind the agent belongs to. Only zero or not zero matters in the
        // rows: 2 inbound and 3 outbound give the same blended role as 1 and 1.
        std::int32_t inbound, outbound, predictive;
        ACDAgentRole role;
    };
    // Service and KnowledgeWorker decide the role whatever the counts are; Agent and Supervisor go
    // by the queues. A predictive queue gives the predictive role, and inbound together with
    // outbound or predictive makes it blended: 1, 0, 1 is BlendedAgent_Predictive, while 0, 1, 1
    // without inbound stays Agent_Predictive.
    const Case cases[] = {
        {ACDAgentType_Agent, 0, 0, 0, ACDAgentRole_Agent},
        {ACDAgentType_Agent, 0, 2, 0, ACDAgentRole_Agent},
        {ACDAgentType_Agent, 1, 0, 0, ACDAgentRole_Agent},
        {ACDAgentType_Agent, 1, 1, 0, ACDAgentRole_BlendedAgent},
        {ACDAgentType_Supervisor, 2, 3, 0, ACDAgentRole_BlendedAgent},
        {ACDAgentType_Agent, 0, 0, 1, ACDAgentRole_Agent_Predictive},
        {ACDAgentType_Agent, 0, 1, 1, ACDAgentRole_Agent_Predictive},
        {ACDAgentType_Agent, 1, 0, 1, ACDAgentRole_BlendedAgent_Predictive},
        {ACDAgentType_Supervisor, 1, 1, 1, ACDAgentRole_BlendedAgent_Predictive},
        {ACDAgentType_Service, 1, 1, 1, ACDAgentRole_Service},
        {ACDAgentType_KnowledgeWorker, 1, 0, 1, ACDAgentRole_KnowledgeWorker},
        {ACDAgentType_KnowledgeWorker, 0, 0, 0, ACDAgentRole_KnowledgeWorker},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " I=" << k.inbound << " O=" << k.outbound
                                        << " P=" << k.predictive);
        EXPECT_EQ(AgentRoleOf(k.type, k.inbound, k.outbound, k.predictive), k.role);
    }
}

// A subscriber of the agent's and the queue's notifications: each call as one line.
class CAgentSink final : public Platform::ComObject<CAgentSink, IACDAgentNotification, IACDQueueConfigurationNotification,
                                                    IACDPropertiesNotification> {
public:
    HRESULT OnSessionCreated(IACDAgentSession*) override { return Add("session created"); }
    // The end of a session arrives with its identifier alone, so a case that compares this line
    // needs the identifier from the session itself.
    HRESULT OnSessionClosed(const Bstr& id) override { return Add("session closed " + id.Utf8()); }
    HRESULT OnStateChanged(std::int32_t s) override { return Add("state " + std::to_string(s)); }
    HRESULT OnQueueAdded(IACDQueue* q) override
    {
        Bstr name;
        q->get_DisplayName(&name);
        return Add("queue added " + name.Utf8());
    }
    HRESULT OnQueueRemoved(const Bstr& id) override { return Add("queue removed " + id.Utf8()); }
    HRESULT OnSessionAvailabilityChanged(IACDAgentSession*, Platform::VARIANT_BOOL) override { return Add("availability"); }
    // The agent's greeting to a new subscriber, one of two InitOnAdvise overloads in this sink;
    // the other belongs to the queue and its line starts with "queue init". The counts start at
    // -1, so a collection that fails to answer shows up in the line.
    HRESULT InitOnAdvise(std::int32_t state, Platform::DATE, IACDAgentSessionCollection* sessions,
                         IACDQueueCollection* queues) override
    {
        std::int32_t s = -1, q = -1;
        sessions->get_Count(&s);
        queues->get_Count(&q);
        return Add("init state=" + std::to_string(state) + " sessions=" + std::to_string(s) + " queues=" + std::to_string(q));
    }
    HRESULT OnAgentSessionAddressChanged(IACDAgentSession*, const Bstr&) override { return Add("address"); }
    HRESULT OnAgentTypeChanged(ACDAgentType t) override { return Add("type " + std::to_string(t)); }
    // Roles, types and queue types are written as their enum numbers, so "role 4" below is
    // Agent_Predictive and "role 2" is Agent.
    HRESULT OnAgentRoleChanged(ACDAgentRole r) override { return Add("role " + std::to_string(r)); }

    HRESULT InitOnAdvise(Platform::VARIANT_BOOL, std::int32_t, std::int32_t, std::int32_t, IACDAgentCollection* agents) override
    {
        std::int32_t count = -1;
        agents->get_Count(&count);
        return Add("queue init agents=" + std::to_string(count));
    }
    HRESULT OnEnabledChanged(Platform::VARIANT_BOOL) override { return Add("enabled"); }
    HRESULT OnDistributionLimitChanged(std::int32_t) override { return Add("limit"); }
    HRESULT OnWaitingLimitChanged(std::int32_t) override { return Add("waiting"); }
    HRESULT OnAgentAvailableStatusChanged(std::int32_t) override { return Add("status"); }
    HRESULT OnAgentAdded(IACDAgent* a) override
    {
        Bstr login;
        a->get_LoginName(&login);
        return Add("agent added " + login.Utf8());
    }
    HRESULT OnAgentRemoved(IACDAgent* a) override
    {
        Bstr login;
        a->get_LoginName(&login);
        return Add("agent removed " + login.Utf8());
    }
    HRESULT OnQueueTypeChanged(ACDQueueType t) override { return Add("queue type " + std::to_string(t)); }

    HRESULT OnPropertiesChanged(std::uint32_t, const Bstr*, const Platform::Variant*) override { return Add("properties"); }
    HRESULT OnDisplayNameChanged(const Bstr& name) override { return Add("name " + name.Utf8()); }

    // Waits until at least n calls have come and then returns all of them. A wait that runs out
    // only records a failure, so the caller's comparison still shows what did arrive. Pass the
    // full expected count: a smaller one lets the comparison run before the last lines are in.
    std::vector<std::string> Calls(std::size_t n)
    {
        EXPECT_TRUE(Testing::Eventually([&] {
            std::lock_guard lock(lock_);
            return calls_.size() >= n;
        })) << "waiting for " << n << " calls";
        std::lock_guard lock(lock_);
        return calls_;
    }

private:
    // Takes the lock because a notification may come on another thread than the one reading
    // Calls().
    HRESULT Add(std::string text)
    {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(text));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// The sink implements several notification interfaces, so Itf picks both the connection point and
// the matching base of the sink. The assertions leave only this helper when they fail; the case
// itself goes on.
template <class Itf, class Owner>
void Subscribe(Owner* owner, CAgentSink* sink)
{
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(owner->FindConnectionPoint(Platform::IidOf<Itf>(), point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<Itf*>(sink), &cookie), Platform::S_OK);
}

class AgentTest : public AcdLiveObjectsTest {
protected:
    // Connects the directory to the workstation registry and tells it which state numbers mean
    // logged off, logged on, unknown, ended and restored. This happens before any agent or queue
    // is made from it.
    AgentTest()
    {
        agents_.workstations = &workstations_;
        agents_.logoffState = kLogoff;
        agents_.logonState = kLogon;
        agents_.sessionUnknown = kUnknown;
        agents_.sessionEnded = kEnded;
        agents_.sessionRestored = kRestored;
    }
    void TearDown() override
    {
        // A member and its queue hold each other until the membership ends.
        for (auto& queue : queues_) queue->RemoveAllMembers();
        queues_.clear();
        // The registry has to forget the agents before the fixture drops its own pointers, and
        // both come before the base class ends its part.
        for (auto& agent : agentsMade_) agents_.registry.Remove(*agent);
        agentsMade_.clear();
        AcdLiveObjectsTest::TearDown();
    }
    // Keeps every loaded queue so that TearDown can end its memberships. Loading the same
    // identifier twice gives two queue objects over one row, which the membership case makes use
    // of.
    ComPtr<CACDQueue> LoadQueue(const std::string& id)
    {
        queues_.push_back(CACDQueue::Load(id, &agents_));
        return queues_.back();
    }
    // Writes the row first and then takes the agent from the directory, so the object is the same
    // one a queue finds by login. The display name is the login followed by " Name", and an empty
    // personalQueue leaves the agent without a personal queue.
    ComPtr<CACDAgent> MakeAgent(CACDDatabase& db, const std::string& login, const std::string& personalQueue = "")
    {
        db.CreateAgent(login, login + " Name", personalQueue);
        agentsMade_.push_back(agents_.FindOrCreate(db.ReadAgent(login)));
        return agentsMade_.back();
    }
    std::int32_t QueueCount(IACDAgent* agent)
    {
        ComPtr<IACDQueueCollection> queues;
        EXPECT_EQ(agent->get_Queues(queues.Put()), Platform::S_OK);
        std::int32_t count = -1;
        queues->get_Count(&count);
        return count;
    }
    // Starts from the Service role, which no case expects from this helper, so a getter that wrote
    // nothing would not pass for a right answer.
    ACDAgentRole RoleOf(IACDAgent* agent)
    {
        ACDAgentRole role = ACDAgentRole_Service;
        EXPECT_EQ(agent->get_AgentRole(&role), Platform::S_OK);
        return role;
    }

    // Declared before the directory that points to it, so it is destroyed after the directory.
    CWorkstationRegistry workstations_;
    CAgentDirectory agents_;
    std::vector<ComPtr<CACDQueue>> queues_;
    std::vector<ComPtr<CACDAgent>> agentsMade_;
};
KELVO_ACD_ON_BOTH_BACKENDS(AgentTest);

TEST_P(AgentTest, GettersWhatTheStatisticsReadAndTheDurationInAState)
{
    // The process's timers stay on the steady clock; only the durations read the test's.
    ProcessTimers();
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    {
        // The inner block ends this use of the database and the local agent pointer before the
        // virtual clock is taken from the module.
        SharedInstanceUse<CACDDatabase> db;
        ComPtr<CACDAgent> agent = MakeAgent(*db, "ann");
        IACDAgent* a = agent.Get();
        Bstr id, login, guid, loginName, name;
        EXPECT_EQ(a->get_AgentID(&id), Platform::S_OK);
        EXPECT_EQ(a->get_LoginName(&login), Platform::S_OK);
        EXPECT_EQ(id.Utf8(), "ann");
        EXPECT_EQ(login.View(), id.View());
        // Identifier, GUID and login name are one and the same text for an agent: the login "ann".
        // Only get_AgentName gives the display name.
        EXPECT_EQ(agent->get_AgentGUID(&guid), Platform::S_OK);
        EXPECT_EQ(agent->get_AgentLoginName(&loginName), Platform::S_OK);
        EXPECT_EQ(guid.View(), id.View());
        EXPECT_EQ(loginName.View(), id.View());
        EXPECT_EQ(agent->get_AgentName(&name), Platform::S_OK);
        EXPECT_EQ(name.Utf8(), "ann Name");
        std::int32_t number = 0;
        EXPECT_EQ(agent->get_AgentNumber(&number), Platform::S_OK);
        EXPECT_EQ(number, RecordInt(db->ReadAgent("ann"), "AgentNumber"));
        std::int32_t state = 0;
        EXPECT_EQ(a->get_State(&state), Platform::S_OK);
        EXPECT_EQ(state, kLogoff);
        // An agent without a session can only be logged off, so any other state is refused with an
        // error of its own.
        EXPECT_EQ(a->put_State(kLogoff + 1), static_cast<HRESULT>(ACD_E_CannotChangeStateOfLoggedOfAgent))
            << "without sessions";
        EXPECT_EQ(a->get_AgentID(nullptr), Platform::E_INVALIDARG);
        EXPECT_EQ(a->get_LoginName(nullptr), Platform::E_INVALIDARG);
        EXPECT_EQ(a->get_DisplayName(nullptr), Platform::E_INVALIDARG);

        // The duration is counted in whole seconds and cut, not rounded: 1900 milliseconds give 1.
        clock.advance(std::chrono::milliseconds(1900));
        std::int32_t seconds = -1;
        EXPECT_EQ(a->get_LastStateDuration(&seconds), Platform::S_OK);
        EXPECT_EQ(seconds, 1);

        // AgentKind per type, each type stored in the row.
        const std::pair<ACDAgentType, CallStats::CallStatsAgentKind> kinds[] = {{ACDAgentType_Supervisor, CallStats::CallStatsAgentKind_Supervisor},
            {ACDAgentType_Service, CallStats::CallStatsAgentKind_Service},
            {ACDAgentType_KnowledgeWorker, CallStats::CallStatsAgentKind_Agent},
            {ACDAgentType_Agent, CallStats::CallStatsAgentKind_Agent}};
        // Each entry differs from the one before it, so the first put_AgentType is a real change
        // (S_OK) and the second, with the same type, is not (S_FALSE). The statistics know fewer
        // kinds than there are types: a knowledge worker counts as a plain agent.
        for (auto [type, kind] : kinds) {
            SCOPED_TRACE(type);
            EXPECT_EQ(a->put_AgentType(type), Platform::S_OK);
            EXPECT_EQ(a->put_AgentType(type), Platform::S_FALSE);
            CallStats::CallStatsAgentKind got = CallStats::CallStatsAgentKind_Service;
            EXPECT_EQ(agent->get_AgentKind(&got), Platform::S_OK);
            EXPECT_EQ(got, kind);
            EXPECT_EQ(RecordInt(db->ReadAgent("ann"), "AgentType"), type);
        }
        agents_.registry.Remove(*agent);
    }
    // The clock is a local object of this case, so the module must let go of it before the
    // function returns.
    SetModuleClock(nullptr);
}

TEST_P(AgentTest, MembershipIsStoredNotifiedAndUndoneWhenItsWriteFails)
{
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann"), bob = MakeAgent(*db, "bob");
    ComPtr<CACDQueue> queue = LoadQueue(id);
    auto queueSink = CAgentSink::Make(), annSink = CAgentSink::Make();
    Subscribe<IACDQueueConfigurationNotification>(queue.Get(), queueSink.Get());
    Subscribe<IACDAgentNotification>(ann.Get(), annSink.Get());

    ComPtr<Platform::IUnknown> added;
    // The login is looked up without regard to case: "ANN" joins the agent stored as "ann".
    EXPECT_EQ(queue->AddAgentByLoginName(Bstr(u"ANN"), added.Put()), Platform::S_OK);
    // An object with several interfaces has several base addresses, so the expected pointer is
    // formed through IACDAgent, the path by which the queue hands the agent out.
    EXPECT_EQ(added.Get(), static_cast<Platform::IUnknown*>(static_cast<IACDAgent*>(ann.Get())));
    EXPECT_EQ(queue->AddAgentByLoginName(Bstr(u"ann"), added.Put()), Platform::S_FALSE) << "a member already";
    EXPECT_EQ(added.Get(), static_cast<Platform::IUnknown*>(static_cast<IACDAgent*>(ann.Get())));
    // CheckComResult turns the failed result into a raised error, and Raised gives back its code
    // and text. The text is pinned as well, since callers get to see it.
    const auto [hr, text] = Raised([&] { CheckComResult(queue->AddAgentByLoginName(Bstr(u"nobody"), added.Put())); });
    EXPECT_EQ(hr, static_cast<HRESULT>(ACD_E_ObjectNotFound));
    EXPECT_EQ(text, "Assertion failed - m_AgentsAccess.Object().Find(bstrAgent,&pAgent,&pAgentObj)");
    EXPECT_EQ(QueueCount(ann.Get()), 1);
    EXPECT_EQ(Look().Query("SELECT AgentNumber FROM ACD_QueueAgent WHERE QueueID = ?", {id}).Size(), 1u);

    // A membership write that fails leaves the agent out of the queue again.
    Look().Execute("ALTER TABLE ACD_QueueAgent RENAME TO ACD_QueueAgent_Off");
    // With the membership table renamed the write must fail. The table gets its name back before
    // the counts are read, and both sides are looked at: bob has no queue and the queue still has
    // one member.
    EXPECT_TRUE(Platform::FAILED(queue->AddAgentByLoginName(Bstr(u"bob"), added.Put())));
    Look().Execute("ALTER TABLE ACD_QueueAgent_Off RENAME TO ACD_QueueAgent");
    EXPECT_EQ(QueueCount(bob.Get()), 0);
    ComPtr<IACDAgentCollection> members;
    ASSERT_EQ(queue->get_Agents(members.Put()), Platform::S_OK);
    std::int32_t count = 0;
    members->get_Count(&count);
    EXPECT_EQ(count, 1);

    // The type change moves the members' counts: an inbound member of a predictive queue.
    EXPECT_EQ(RoleOf(ann.Get()), ACDAgentRole_Agent);
    // The queue was inbound, so ann goes from one inbound queue to one predictive queue, and her
    // role follows without her joining or leaving anything.
    EXPECT_EQ(queue->put_QueueType(ACDQueueType_OutboundPredictive), Platform::S_OK);
    EXPECT_EQ(RoleOf(ann.Get()), ACDAgentRole_Agent_Predictive);
    // An agent who belongs to a queue cannot become a knowledge worker; the type change is refused
    // instead of ending the membership.
    EXPECT_EQ(ann->put_AgentType(ACDAgentType_KnowledgeWorker), static_cast<HRESULT>(ACD_E_CannotAddKnwoledgeWorkerToQueue));

    // A queue loaded afterwards finds its members in the database.
    ComPtr<CACDQueue> reloaded = LoadQueue(id);
    ASSERT_EQ(reloaded->get_Agents(members.Put()), Platform::S_OK);
    members->get_Count(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(QueueCount(ann.Get()), 2) << "the second object of the same row is a second queue";
    // Ends the memberships of the second object, which takes ann's count from 2 to 1. Without it
    // the count after RemoveAgent below would be 1 and not 0.
    reloaded->RemoveAllMembers();

    // Removing an agent who is not a member changes nothing and answers S_FALSE. It adds no line
    // to the queue's subscriber either.
    EXPECT_EQ(queue->RemoveAgent(bob.Get()), Platform::S_FALSE);
    EXPECT_EQ(queue->RemoveAgent(ann.Get()), Platform::S_OK);
    EXPECT_EQ(QueueCount(ann.Get()), 0);
    EXPECT_EQ(RoleOf(ann.Get()), ACDAgentRole_Agent);
    EXPECT_TRUE(Look().Query("SELECT AgentNumber FROM ACD_QueueAgent WHERE QueueID = ?", {id}).Empty());

    // Neither the second add of ann nor bob's failed one appears here: the queue announces a
    // member only once the membership is stored.
    EXPECT_EQ(queueSink->Calls(4), (std::vector<std::string>{"queue init agents=0", "agent added ann", "queue type 2",
                                                             "agent removed ann"}));
    // The loaded queue's membership is counted and its end told; only a join is announced.
    EXPECT_EQ(annSink->Calls(6), (std::vector<std::string>{"init state=" + std::to_string(kLogoff) + " sessions=0 queues=0",
                                                           "queue added Sales", "role 4", "queue removed " + id,
                                                           "role 2", "queue removed " + id}));
}

TEST_P(AgentTest, AConfigurationWriteThatFailsChangesNothingAndUndoesTheMembersToldBefore)
{
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    // Written to the row before the queue is loaded, so that the loaded object starts with a limit
    // of 2, a value the failed change to 7 can be told apart from.
    db->SetQueueSetting(CACDDatabase::QueueSetting::Limit, 2, id);
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann"), bob = MakeAgent(*db, "bob");
    ComPtr<CACDQueue> queue = LoadQueue(id);
    ComPtr<Platform::IUnknown> added;
    // Two members, because a change of the queue type is passed on to each member. If the write
    // then fails, the roles of both have to be turned back, not just the last one told.
    ASSERT_EQ(queue->AddAgentByLoginName(Bstr(u"ann"), added.Put()), Platform::S_OK);
    ASSERT_EQ(queue->AddAgentByLoginName(Bstr(u"bob"), added.Put()), Platform::S_OK);
    auto sink = CAgentSink::Make();
    Subscribe<IACDQueueConfigurationNotification>(queue.Get(), sink.Get());

    // Renaming the queue table makes each of the three configuration writes below fail at the
    // database, after the object has accepted the call.
    Look().Execute("ALTER TABLE ACD_Queue RENAME TO ACD_Queue_Off");
    EXPECT_TRUE(Platform::FAILED(queue->put_QueueType(ACDQueueType_OutboundPredictive)));
    EXPECT_TRUE(Platform::FAILED(queue->put_DistributionLimit(7)));
    EXPECT_TRUE(Platform::FAILED(queue->put_AgentAvailableStatus(7)));
    Look().Execute("ALTER TABLE ACD_Queue_Off RENAME TO ACD_Queue");
    EXPECT_EQ(RoleOf(ann.Get()), ACDAgentRole_Agent) << "both members were told, both were told back";
    EXPECT_EQ(RoleOf(bob.Get()), ACDAgentRole_Agent);
    // Starts at a type the queue does not have, so the getter must really write Inbound.
    ACDQueueType type = ACDQueueType_Personal;
    queue->get_QueueType(&type);
    EXPECT_EQ(type, ACDQueueType_Inbound);
    std::int32_t limit = 0;
    queue->get_DistributionLimit(&limit);
    EXPECT_EQ(limit, 2);
    // The limit is held in two places, the property and the limiter that applies it. Both must
    // still say 2 after the failed change.
    EXPECT_EQ(queue->Limiter().Limit(), 2u);

    // The same change succeeds once the table is back, so the failed attempt left nothing behind
    // that stops a later one.
    EXPECT_EQ(queue->put_QueueType(ACDQueueType_OutboundPredictive), Platform::S_OK);
    EXPECT_EQ(RoleOf(ann.Get()), ACDAgentRole_Agent_Predictive);
    EXPECT_EQ(RoleOf(bob.Get()), ACDAgentRole_Agent_Predictive);
    EXPECT_EQ(sink->Calls(2), (std::vector<std::string>{"queue init agents=2", "queue type 2"}))
        << "nothing told of the failed changes";
}

// A record's information: the live agent and queue, and the sessions as they were when
// the event was recorded.
TEST_P(AgentTest, ARecordShowsTheLiveAgentAndQueueAndTheSessionsAsTheyWere)
{
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    ComPtr<CACDQueue> queue = LoadQueue(id);

    // The date 45000.5 has an exact binary form, so the start time can later be compared with
    // plain equality.
    CAgentSessionRecord agentSession = CAgentSessionRecord::New(*db, "Voice", true, "ws1", "ann", 45000.5);
    agentSession.address = "SIP/100";
    agentSession.PutProperty(u"Skill", Platform::Variant(std::int32_t{3}));
    CCustomerSessionRecord request = CCustomerSessionRecord::New(*db, "Inbound", true, id, 45000.25);
    request.customerId = "C-7";
    ComPtr<CallStats::ICallStatsAgentSessionInfo> agentView =
        CAgentSessionSnapshot::Take(agentSession, static_cast<CallStats::ICallStatsAgentInfo*>(ann.Get()));
    ComPtr<CallStats::ICallStatsCustomerSessionInfo> requestView =
        CCustomerSessionSnapshot::Take(request, static_cast<CallStats::ICallStatsQueueInfo*>(queue.Get()));
    // Changed after the snapshots were taken. The views must go on answering "SIP/100" and "C-7";
    // a view that only pointed at the record would give the new values.
    agentSession.address = "SIP/200";
    request.customerId = "C-8";

    auto record = CStatisticsRecord::Make();
    // The record gets four separate parts: the agent, the queue and the two session views. Each
    // can be null, and its getter then answers E_NOTIMPL, as the empty record at the end shows.
    record->SetInformation(static_cast<IACDAgent*>(ann.Get()), static_cast<IACDQueue*>(queue.Get()), agentView.Get(),
                           requestView.Get());
    ComPtr<CallStats::ICallStatsAgentInfo> agentInfo;
    ASSERT_EQ(record->get_AgentInfo(agentInfo.Put()), Platform::S_OK);
    Bstr text;
    EXPECT_EQ(agentInfo->get_AgentLoginName(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "ann");
    ComPtr<CallStats::ICallStatsQueueInfo> queueInfo;
    ASSERT_EQ(record->get_QueueInfo(queueInfo.Put()), Platform::S_OK);
    EXPECT_EQ(queueInfo->get_QueueGUID(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), id);

    ComPtr<CallStats::ICallStatsAgentSessionInfo> session;
    ASSERT_EQ(record->get_AgentSessionInfo(session.Put()), Platform::S_OK);
    std::int32_t number = 0;
    EXPECT_EQ(session->get_SessionNumber(&number), Platform::S_OK);
    EXPECT_EQ(number, agentSession.sessionNumber);
    EXPECT_EQ(session->get_SessionAddress(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "SIP/100") << "as it was";
    EXPECT_EQ(session->get_SessionGUID(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), agentSession.sessionId);
    Platform::DATE start = 0;
    EXPECT_EQ(session->get_SessionStartTime(&start), Platform::S_OK);
    EXPECT_EQ(start, 45000.5);
    Platform::Variant skill;
    // Properties are part of the snapshot too, and an empty property name is an error rather than
    // an empty value.
    EXPECT_EQ(session->GetSessionProperty(Bstr(u"Skill"), &skill), Platform::S_OK);
    EXPECT_EQ(skill, Platform::Variant(std::int32_t{3}));
    EXPECT_EQ(session->GetSessionProperty(Bstr(u""), &skill), Platform::E_FAIL);
    // This number is not taken from the session record but from the agent information passed to
    // Take, which is why a snapshot taken with a null agent answers E_NOTIMPL here.
    EXPECT_EQ(session->get_AgentNumber(&number), Platform::S_OK);
    EXPECT_EQ(number, ann->AgentNumber());
    EXPECT_EQ(session->get_SessionNumber(nullptr), Platform::E_INVALIDARG);
    ComPtr<Platform::IUnknown> other;
    // A snapshot answers for the agent session interface and IDispatch but not for
    // ICallStatsSessionInfo when it is asked by that identifier. A live session does answer it.
    EXPECT_EQ(session->QueryInterface(CallStats::IID_ICallStatsSessionInfo, other.PutVoid()), Platform::E_NOINTERFACE);
    EXPECT_EQ(session->QueryInterface(Platform::IID_IDispatch, other.PutVoid()), Platform::S_OK);

    ComPtr<CallStats::ICallStatsCustomerSessionInfo> customer;
    ASSERT_EQ(record->get_CustomerSessionInfo(customer.Put()), Platform::S_OK);
    EXPECT_EQ(customer->get_RequestCustomerID(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "C-7");
    EXPECT_EQ(customer->get_LastQueueID(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), id);
    EXPECT_EQ(customer->get_SessionType(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "Inbound");

    // Without an agent or a queue: those members answer E_NOTIMPL, as the record's do.
    ComPtr<CallStats::ICallStatsAgentSessionInfo> alone = CAgentSessionSnapshot::Take(agentSession, nullptr);
    EXPECT_EQ(alone->get_AgentNumber(&number), Platform::E_NOTIMPL);
    auto empty = CStatisticsRecord::Make();
    empty->SetInformation(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty->get_AgentInfo(agentInfo.Put()), Platform::E_NOTIMPL);
}

// The copies a counted record carries: a session's snapshot stays as the session was at the
// event, its end time 0 after the session ended, while the live session shows its end; the
// agent's and queue's copies keep their values through a rename and outlive the objects.
TEST_P(AgentTest, ARecordsCopiesKeepTheMomentOfTheEventAndHoldNothingLive)
{
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    ComPtr<CACDQueue> queue = LoadQueue(id);
    ComPtr<IACDAgentSession> live;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, live.Put()), Platform::S_OK);
    // RecordCopy belongs to the class and not to the interface, so the case needs the object
    // behind the pointer it was given.
    auto* own = dynamic_cast<CACDAgentSession*>(live.Get());
    ASSERT_TRUE(own);
    // All three copies are taken before the session is closed and the agent renamed, which is what
    // makes the old values the right ones below.
    ComPtr<CallStats::ICallStatsAgentInfo> agentCopy = ann->InfoSnapshot();
    ComPtr<CallStats::ICallStatsQueueInfo> queueCopy = queue->InfoSnapshot();
    ComPtr<CallStats::ICallStatsAgentSessionInfo> snapshot = CAgentSessionSnapshot::Take(own->RecordCopy(), agentCopy.Get());
    ASSERT_EQ(static_cast<IACDSession*>(live.Get())->Close(), Platform::S_OK);
    ASSERT_EQ(static_cast<IACDAgent*>(ann.Get())->put_DisplayName(Bstr(u"Ann Renamed")), Platform::S_OK);

    // Starts at -1, because the expected end time is 0 and an untouched variable must not look
    // like it.
    Platform::DATE end = -1;
    EXPECT_EQ(snapshot->get_SessionEndTime(&end), Platform::S_OK);
    EXPECT_EQ(end, 0.0) << "the snapshot is the session at the event";
    ComPtr<CallStats::ICallStatsAgentSessionInfo> liveView;
    ASSERT_EQ(live.As(&liveView), Platform::S_OK);
    EXPECT_EQ(liveView->get_SessionEndTime(&end), Platform::S_OK);
    EXPECT_NE(end, 0.0) << "the live session shows its end";
    Bstr name;
    EXPECT_EQ(agentCopy->get_AgentName(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "ann Name");
    ASSERT_EQ(ann->InfoSnapshot()->get_AgentName(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "Ann Renamed") << "a later record copies the new name";

    // Without the objects the copies still answer, and hold no use of the database.
    liveView = nullptr;
    // Every owner has to let go before the count can drop: the local pointers, the directory's
    // registry and the fixture's own lists. One left out would keep an agent or queue, and with it
    // a use of the database, alive.
    live = nullptr;
    agents_.registry.Remove(*ann);
    agentsMade_.clear();
    queues_.clear();
    ann = nullptr;
    queue = nullptr;
    // Polls, since the last release may happen on another thread a moment later.
    EXPECT_TRUE(Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 2; }))
        << "the case's own uses only: the copies hold neither the agent nor the queue";
    std::int32_t number = 0;
    // The agent number still comes through the agent's copy that was given to the session
    // snapshot, although the agent object itself has been released.
    EXPECT_EQ(snapshot->get_AgentNumber(&number), Platform::S_OK);
    EXPECT_NE(number, 0);
    EXPECT_EQ(queueCopy->get_QueueGUID(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), id);
    // -1 is VARIANT_TRUE, so the answer VARIANT_FALSE must have been written by the call.
    Platform::VARIANT_BOOL personal = -1;
    EXPECT_EQ(queueCopy->IsPersonalQueue(&personal), Platform::S_OK);
    EXPECT_EQ(personal, Platform::VARIANT_FALSE);
    EXPECT_EQ(queueCopy->get_QueueName(nullptr), Platform::E_INVALIDARG);
}

// A subscriber of a session's state.
class CSessionSink final : public Platform::ComObject<CSessionSink, IACDSessionNotification> {
public:
    HRESULT OnActionResult(std::int32_t, const Bstr&, const Platform::Variant&) override { return Add("action"); }
    HRESULT OnStateChanged(std::int32_t s) override { return Add("state " + std::to_string(s)); }
    HRESULT OnInitializationFinished() override { return Add("initialized"); }
    // Works as the agent sink's method of the same name: wait for n calls, then return a copy of
    // all that came.
    std::vector<std::string> Calls(std::size_t n)
    {
        EXPECT_TRUE(Testing::Eventually([&] {
            std::lock_guard lock(lock_);
            return calls_.size() >= n;
        }));
        std::lock_guard lock(lock_);
        return calls_;
    }

private:
    HRESULT Add(std::string text)
    {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(text));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

std::string SessionIdOf(IACDAgentSession* session)
{
    Bstr id;
    session->get_SessionID(&id);
    return id.Utf8();
}

// Starts at -1 so that a failed call is not read as an empty collection.
std::int32_t CountOf(IACDAgentSessionCollection* sessions)
{
    std::int32_t count = -1;
    sessions->get_Count(&count);
    return count;
}

TEST_P(AgentTest, TheFirstSessionLogsOnTheLastLogsOffAndAnEndedSessionRefusesEveryState)
{
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    IACDAgent* a = ann.Get();
    auto agentSink = CAgentSink::Make();
    Subscribe<IACDAgentNotification>(ann.Get(), agentSink.Get());
    // Ready is refused while there is no session, and accepted as soon as the first one is open.
    EXPECT_EQ(a->put_State(kReady), static_cast<HRESULT>(ACD_E_CannotChangeStateOfLoggedOfAgent)) << "no session";

    ComPtr<IACDAgentSession> first, second;
    // Opening the first session is what logs the agent on; no put_State is needed for it. While a
    // session is open the agent's type is fixed, as the refused change to Supervisor shows.
    ASSERT_EQ(a->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, first.Put()), Platform::S_OK);
    std::int32_t state = 0;
    a->get_State(&state);
    EXPECT_EQ(state, kLogon);
    EXPECT_EQ(a->put_AgentType(ACDAgentType_Supervisor), static_cast<HRESULT>(ACD_E_CannotChangeTypeOfLoggedInAgent));
    EXPECT_EQ(a->put_State(kReady), Platform::S_OK);

    auto sessionSink = CSessionSink::Make();
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(first->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IACDSessionNotification, point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IACDSessionNotification*>(sessionSink.Get()), &cookie), Platform::S_OK);
    first->get_State(&state);
    EXPECT_EQ(state, kUnknown);
    // Setting the state a session already has answers S_FALSE and tells nobody. The list compared
    // below holds the unknown state once only, from the subscription.
    EXPECT_EQ(first->put_State(kUnknown), Platform::S_FALSE) << "the same state";
    EXPECT_EQ(first->put_State(kTalking), Platform::S_OK);
    std::int32_t seconds = -1;
    EXPECT_EQ(first->get_LastStateDuration(&seconds), Platform::S_OK);
    EXPECT_EQ(seconds, 0);

    // A session ended by its state: not listed, refuses every state, still closes.
    ASSERT_EQ(a->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, second.Put()), Platform::S_OK);
    // Setting the ended state through put_State is a full end of the session: it gets an end time
    // and leaves the agent's list, and Close afterwards still answers S_OK.
    EXPECT_EQ(second->put_State(kEnded), Platform::S_OK);
    ComPtr<IACDAgentSessionCollection> sessions;
    ASSERT_EQ(a->get_Sessions(sessions.Put()), Platform::S_OK);
    EXPECT_EQ(CountOf(sessions.Get()), 1);
    // Both ways of setting a state are tried with each state number, among them the ended state it
    // already has. The closed session's error takes precedence over the S_FALSE for an unchanged
    // state.
    for (std::int32_t s : {kUnknown, kEnded, kRestored, kTalking}) {
        EXPECT_EQ(second->put_State(s), static_cast<HRESULT>(ACD_E_CannotChangeStateOfClosedSession)) << s;
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(second->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->SetSessionState(s), static_cast<HRESULT>(ACD_E_CannotChangeStateOfClosedSession)) << s;
    }
    Platform::DATE end = 0;
    EXPECT_EQ(second->get_EndTime(&end), Platform::S_OK);
    EXPECT_NE(end, 0.0);
    EXPECT_EQ(second->Close(), Platform::S_OK);
    a->get_State(&state);
    // The agent stays in Ready although a session ended, because another one is still open. Only
    // the end of the last one logs the agent off.
    EXPECT_EQ(state, kReady) << "one session left";

    EXPECT_EQ(first->CloseWithReason(7, Bstr(u"shift over")), Platform::S_OK);
    a->get_State(&state);
    EXPECT_EQ(state, kLogoff) << "the last session closed";
    EXPECT_EQ(first->put_State(kTalking), static_cast<HRESULT>(ACD_E_CannotChangeStateOfClosedSession));
    EXPECT_EQ(sessionSink->Calls(3), (std::vector<std::string>{"state " + std::to_string(kUnknown),
                                                               "state " + std::to_string(kTalking),
                                                               "state " + std::to_string(kEnded)}))
        << "the state at the subscription, then nothing for the same state again";

    // A stored session brought back: "Restored", and the agent logged on by it.
    CAgentSessionRecord stored = CAgentSessionRecord::New(*db, "Voice", true, "", "ann", 46000.5);
    ComPtr<CACDAgentSession> restored = ann->RestoreSession(stored);
    restored->get_State(&state);
    // A restored session starts in a state of its own, not in the unknown state of a newly opened
    // one, but it logs the agent on in the same way.
    EXPECT_EQ(state, kRestored);
    a->get_State(&state);
    EXPECT_EQ(state, kLogon);
    EXPECT_EQ(static_cast<IACDSession*>(static_cast<IACDAgentSession*>(restored.Get()))->Close(), Platform::S_OK);

    // Logging off closes every session.
    ComPtr<IACDAgentSession> third;
    ASSERT_EQ(a->OpenAgentSession(Bstr(u"Chat"), Bstr(), Platform::VARIANT_FALSE, third.Put()), Platform::S_OK);
    // The link works in both directions: the last session's end logs the agent off, and logging
    // the agent off ends the sessions that are still open.
    EXPECT_EQ(a->put_State(kLogoff), Platform::S_OK);
    third->get_State(&state);
    EXPECT_EQ(state, kEnded);
    ASSERT_EQ(a->get_Sessions(sessions.Put()), Platform::S_OK);
    EXPECT_EQ(CountOf(sessions.Get()), 0);

    const std::string on = "state " + std::to_string(kLogon), off = "state " + std::to_string(kLogoff);
    // Three rounds of log-on and log-off. The first has two sessions, the second the restored one
    // and the third the session ended by the log-off. In each the new state comes before "session
    // created", and "session closed" comes before the log-off state, so a subscriber hears of no
    // session while the agent is logged off.
    EXPECT_EQ(agentSink->Calls(16),
              (std::vector<std::string>{"init state=" + std::to_string(kLogoff) + " sessions=0 queues=0", on,
                                        "session created", "state " + std::to_string(kReady), "session created",
                                        "session closed " + SessionIdOf(second.Get()),
                                        "session closed " + SessionIdOf(first.Get()), off, on, "session created",
                                        "session closed " + SessionIdOf(restored.Get()), off, on, "session created",
                                        "session closed " + SessionIdOf(third.Get()), off}))
        << "OnSessionCreated after the log-on";
}

TEST_P(AgentTest, StateChangesWriteHistoryRowsButNotTheSameStateOrAServiceAgent)
{
    // Switched on for this case and switched off again at its end, since the setting is not part
    // of the fixture.
    SetSqlEventLogging(true);
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann"), bob = MakeAgent(*db, "bob");
    // The type has to be set before the session is opened, because a logged-on agent's type cannot
    // be changed.
    ASSERT_EQ(bob->put_AgentType(ACDAgentType_Service), Platform::S_OK);
    ComPtr<IACDAgentSession> session, service;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    EXPECT_EQ(session->put_State(kUnknown), Platform::S_FALSE);
    EXPECT_EQ(session->put_State(kTalking), Platform::S_OK);
    EXPECT_EQ(session->Close(), Platform::S_OK);
    ASSERT_EQ(bob->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, service.Put()), Platform::S_OK);
    EXPECT_EQ(service->put_State(kTalking), Platform::S_OK);
    EXPECT_EQ(service->Close(), Platform::S_OK);
    // History rows are written by the database's operation queue, not by the call that changes the
    // state. A barrier posted behind them opens the gate once it is reached; reading the table
    // earlier could miss rows.
    Testing::Gate done;
    db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
    ASSERT_TRUE(done.Wait());

    const std::int32_t number = ann->AgentNumber();
    const std::int32_t sessionNumber =
        static_cast<CACDAgentSession*>(static_cast<IACDAgentSession*>(session.Get()))->SessionNumber();
    // Each row as state, agent number and session number, so that a row written for the wrong
    // agent or session does not match.
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> rows;
    for (const auto& r : Look().Query("SELECT State, AgentNumber, AgentSessionNumber FROM ACD_Events"))
        rows.emplace_back(RecordInt(r, "State"), RecordInt(r, "AgentNumber"), RecordInt(r, "AgentSessionNumber"));
    // Both lists are sorted, because the query asks for no order and the case is about which rows
    // exist.
    std::sort(rows.begin(), rows.end());
    // Five rows from one session: the agent's log-on, the session's unknown, talking and ended
    // states, and the agent's log-off. The agent's two rows carry the session number as well. The
    // repeated unknown state, which answered S_FALSE, has no second row.
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> expected = {
        {kUnknown, number, sessionNumber}, {kEnded, number, sessionNumber}, {kTalking, number, sessionNumber},
        {kLogoff, number, sessionNumber},  {kLogon, number, sessionNumber},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected) << "nothing of the Service agent, nothing of the same state again";
    SetSqlEventLogging(false);
}

TEST_P(AgentTest, ATemporaryStateReturnsUnlessAStateWasSetMeanwhile)
{
    Testing::VirtualClock clock;
    // A timer manager of its own on the virtual clock, handed to the directory before the agent is
    // made. The temporary state then runs out when the case advances the clock and not by waiting.
    CTimerManager timers(clock);
    agents_.timers = &timers;
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    IACDAgent* a = ann.Get();
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(a->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    ASSERT_EQ(a->put_State(kReady), Platform::S_OK);
    // Returns a bool instead of asserting, so that the same check can serve a direct expectation
    // and a polling wait.
    auto stateIs = [&](std::int32_t expected) {
        std::int32_t state = 0;
        a->get_State(&state);
        return state == expected;
    };

    // Break for five seconds. The 0 as second argument means going back to the state the agent had
    // before, which is Ready.
    EXPECT_EQ(a->SetTemporaryState(kBreak, 0, 5), Platform::S_OK);
    EXPECT_TRUE(stateIs(kBreak));
    // After 4 of the 5 seconds the state must still hold. The next 2 make it 6, past the end, and
    // the return is then waited for because the timer may act on another thread.
    clock.advance(std::chrono::seconds(4));
    EXPECT_TRUE(stateIs(kBreak));
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(Testing::Eventually([&] { return stateIs(kReady); })) << "back to the state before";

    EXPECT_EQ(a->SetTemporaryState(kBreak, 0, 5), Platform::S_OK);
    // A state set by hand replaces the temporary one. When the five seconds are over the return to
    // Ready must not happen, or it would undo what was set in between.
    EXPECT_EQ(a->put_State(kLogon), Platform::S_OK);
    clock.advance(std::chrono::seconds(6));
    // Waits until no timer is pending before it looks at the state. Without this the check could
    // run before the timer had its turn and would prove nothing.
    EXPECT_TRUE(Testing::Eventually([&] { return timers.Pending() == 0; }));
    EXPECT_TRUE(stateIs(kLogon)) << "the state set meanwhile wins";

    auto sink = CAgentSink::Make();
    Subscribe<IACDAgentNotification>(ann.Get(), sink.Get());
    // With a duration of 0 the agent goes to Break and on to Ready, the follow-up state given
    // here, before the call returns. Subscribers still hear both changes.
    EXPECT_EQ(a->SetTemporaryState(kBreak, kReady, 0), Platform::S_OK);
    EXPECT_TRUE(stateIs(kReady));
    EXPECT_EQ(sink->Calls(3), (std::vector<std::string>{"init state=" + std::to_string(kLogon) + " sessions=1 queues=0",
                                                        "state " + std::to_string(kBreak),
                                                        "state " + std::to_string(kReady)}))
        << "two changes";
    // The session is closed while the directory still has its timers. The pointer is then cleared
    // because the timer manager is local to the case and the directory outlives it.
    EXPECT_EQ(session->Close(), Platform::S_OK);
    agents_.timers = nullptr;
}

// A subscriber of a session's points 1, 2 and 4: each call as one line.
class CDesktopSink final : public Platform::ComObject<CDesktopSink, IACDAgentSessionNotification2,
                                                      IACDSessionHandlerNotification, IACDSessionNotification> {
public:
    HRESULT OnRequestAdded(IACDCustomerSession*) override { return Add("request added"); }
    HRESULT OnRequestRemoved(IACDCustomerSession*) override { return Add("request removed"); }
    HRESULT OnDistributionControlAdded(IACDCustomerSession*, Platform::IUnknown*) override { return Add("control"); }
    HRESULT OnDistributionControlRemoved(IACDCustomerSession*, Platform::IUnknown*) override { return Add("control"); }
    // Two interfaces here have a method of this name. The desktop's version carries the
    // availability and writes "state", while the plain session version below writes "session
    // state", so one sink on both points keeps them apart.
    HRESULT OnStateChanged(std::int32_t state, Platform::VARIANT_BOOL available) override
    {
        return Add("state " + std::to_string(state) + (available ? " available" : ""));
    }
    // The desktop hears the reason and its text. The handler's version without arguments writes
    // "handler ended".
    HRESULT OnSessionEnded(std::int32_t reason, const Bstr& text) override
    {
        return Add("ended " + std::to_string(reason) + " " + text.Utf8());
    }
    HRESULT OnAgentSessionAddressChanged(const Bstr& address) override { return Add("address " + address.Utf8()); }
    HRESULT OnAction(std::int32_t, const Bstr&, const Platform::Variant&) override { return Add("action"); }
    HRESULT OnStartConnection(IACDDistribution*) override { return Add("start"); }
    HRESULT OnSessionEnded() override { return Add("handler ended"); }
    HRESULT OnActionResult(std::int32_t, const Bstr&, const Platform::Variant&) override { return Add("result"); }
    HRESULT OnStateChanged(std::int32_t state) override { return Add("session state " + std::to_string(state)); }
    HRESULT OnInitializationFinished() override { return Add("initialized"); }

    // At least n calls, then a copy of everything so far. An n of 2 right after two subscriptions
    // is how a case makes sure that both initial states have been heard.
    std::vector<std::string> Calls(std::size_t n)
    {
        EXPECT_TRUE(Testing::Eventually([&] {
            std::lock_guard lock(lock_);
            return calls_.size() >= n;
        })) << "waiting for " << n;
        std::lock_guard lock(lock_);
        return calls_;
    }

    // From now on every call is answered as by a client whose process went away.
    void Vanish() { vanished_ = true; }

private:
    // After Vanish the call is still recorded, marked with "gone: ", but answered with
    // RPC_E_DISCONNECTED. The case can therefore see both that the point tried to call and what it
    // does with the failure.
    HRESULT Add(std::string text)
    {
        std::lock_guard lock(lock_);
        if (vanished_) {
            calls_.push_back("gone: " + text);
            return Platform::RPC_E_DISCONNECTED;
        }
        calls_.push_back(std::move(text));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
    // Atomic because Vanish sets it from the case's thread without taking the lock that Add holds.
    std::atomic<bool> vanished_{false};
};

// Like Subscribe, but for a session known only by its interface, so the connection point container
// has to be queried first. Itf again chooses the point and the base of the sink.
template <class Itf>
void SubscribeSession(IACDAgentSession* session, CDesktopSink* sink)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(session->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(Platform::IidOf<Itf>(), point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<Itf*>(sink), &cookie), Platform::S_OK);
}

TEST_P(AgentTest, SessionEventsByConnectionPointAndWhatANewSubscriberGets)
{
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(session->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IEnumConnectionPoints> points;
    // Walks the container's enumerator one point at a time until it stops answering S_OK. The
    // order is pinned because clients may address the points by their position.
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), Platform::S_OK);
    std::vector<Platform::IID> order;
    for (;;) {
        ComPtr<Platform::IConnectionPoint> point;
        Platform::ULONG fetched = 0;
        if (points->Next(1, point.Put(), &fetched) != Platform::S_OK) break;
        Platform::IID iid{};
        point->GetConnectionInterface(&iid);
        order.push_back(iid);
    }
    EXPECT_EQ(order, (std::vector<Platform::IID>{IID_IACDSessionNotification, IID_IACDSessionHandlerNotification,
                                                 IID_IACDAgentSessionNotification, IID_IACDAgentSessionNotification2,
                                                 IID_IACDPropertiesNotification}));

    const std::string unknown = std::to_string(kUnknown), talking = std::to_string(kTalking), ended = std::to_string(kEnded);
    // One sink for each subscription, so each list shows exactly what that one point told that one
    // client.
    auto user = CDesktopSink::Make(), first = CDesktopSink::Make(), second = CDesktopSink::Make(),
         handler = CDesktopSink::Make();
    SubscribeSession<IACDSessionNotification>(session.Get(), user.Get());
    SubscribeSession<IACDAgentSessionNotification2>(session.Get(), first.Get());
    SubscribeSession<IACDSessionHandlerNotification>(session.Get(), handler.Get());
    auto agentSink = CAgentSink::Make();
    Subscribe<IACDAgentNotification>(ann.Get(), agentSink.Get());
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(session->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    EXPECT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    // This comparison also settles the order: the first desktop has heard the availability before
    // the second one subscribes, so the repeated line in its final list can only come from that
    // subscription.
    EXPECT_EQ(first->Calls(2), (std::vector<std::string>{"state " + unknown, "state " + unknown + " available"}));
    SubscribeSession<IACDAgentSessionNotification2>(session.Get(), second.Get());
    EXPECT_EQ(session->put_State(kTalking), Platform::S_OK);
    EXPECT_EQ(session->put_Address(Bstr(u"SIP/7")), Platform::S_OK);
    EXPECT_EQ(session->CloseWithReason(7, Bstr(u"bye")), Platform::S_OK);

    // The plain session point knows states only: the availability and the address leave no line
    // here.
    EXPECT_EQ(user->Calls(3), (std::vector<std::string>{"session state " + unknown, "session state " + talking,
                                                        "session state " + ended}));
    EXPECT_EQ(first->Calls(7), (std::vector<std::string>{"state " + unknown, "state " + unknown + " available",
                                                         "state " + unknown + " available",
                                                         "state " + talking + " available", "address SIP/7",
                                                         "ended 7 bye", "state " + ended + " available"}))
        << "the second subscriber made the first hear the state again";
    // The late desktop starts with the current picture, the state together with the availability,
    // and not with the history the first one went through. At the close the desktops hear the
    // reason before the ended state.
    EXPECT_EQ(second->Calls(5), (std::vector<std::string>{"state " + unknown + " available",
                                                          "state " + talking + " available", "address SIP/7",
                                                          "ended 7 bye", "state " + ended + " available"}));
    EXPECT_EQ(handler->Calls(1), (std::vector<std::string>{"handler ended"}));
    const std::vector<std::string> agentCalls = agentSink->Calls(5);
    // The agent's subscriber hears of the availability once, when it changed. The repetition
    // caused by the second desktop subscriber stays on the session's own point.
    EXPECT_EQ(std::count(agentCalls.begin(), agentCalls.end(), "availability"), 1);

    // After the end: a handler hears the end at once, a desktop the end alone.
    auto lateHandler = CDesktopSink::Make(), lateDesktop = CDesktopSink::Make();
    SubscribeSession<IACDSessionHandlerNotification>(session.Get(), lateHandler.Get());
    SubscribeSession<IACDAgentSessionNotification2>(session.Get(), lateDesktop.Get());
    // A handler that comes too late must still learn that there is nothing left to handle, so the
    // subscription itself delivers the end. The late desktop gets the stored reason and text,
    // without a state line.
    EXPECT_EQ(lateHandler->Calls(1), (std::vector<std::string>{"handler ended"}));
    EXPECT_EQ(lateDesktop->Calls(1), (std::vector<std::string>{"ended 7 bye"}));
}

// A client that drops an open session without closing it ends it: its handler hears the end,
// the agent forgets it and logs off, the row gets its end. A restored session has no client
// yet, so the agent keeps it until it is closed.
TEST_P(AgentTest, TheLastReleaseOfAnOpenSessionEndsItAndTheAgentKeepsARestoredOne)
{
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    IACDAgent* a = ann.Get();
    auto agentSink = CAgentSink::Make();
    Subscribe<IACDAgentNotification>(ann.Get(), agentSink.Get());
    ComPtr<IACDAgentSession> session;
    // Opened as restorable, because only such a session has a row whose end can be checked
    // afterwards.
    ASSERT_EQ(a->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_TRUE, session.Put()), Platform::S_OK);
    auto handler = CDesktopSink::Make();
    SubscribeSession<IACDSessionHandlerNotification>(session.Get(), handler.Get());
    // Taken before the release; afterwards there is no session left to ask.
    const std::string id = SessionIdOf(session.Get());
    // Drops the client's only reference without Close. The handler's subscription does not keep
    // the session alive, because the session holds the sink and not the other way round.
    session.Reset();

    EXPECT_EQ(handler->Calls(1), (std::vector<std::string>{"handler ended"}));
    const std::string on = "state " + std::to_string(kLogon), off = "state " + std::to_string(kLogoff);
    // The same lines in the same order as for a session that was closed properly, so a subscriber
    // needs no special treatment for a client that dropped out.
    EXPECT_EQ(agentSink->Calls(5), (std::vector<std::string>{"init state=" + std::to_string(kLogoff) +
                                                                  " sessions=0 queues=0",
                                                              on, "session created", "session closed " + id, off}));
    std::int32_t state = 0;
    a->get_State(&state);
    EXPECT_EQ(state, kLogoff);
    // The end of the session is written through the operation queue; the barrier makes sure that
    // the write is through before the row is read.
    Testing::Gate done;
    db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
    ASSERT_TRUE(done.Wait());
    const auto row = Look().Query("SELECT SessionEnd, Restorable FROM ACD_AgentSession WHERE SessionID = ?", {id});
    ASSERT_EQ(row.Size(), 1u);
    EXPECT_FALSE(row[0].IsNull("SessionEnd")) << "the end is stored";
    EXPECT_NE(RecordInt(row[0], "Restorable"), 0) << "the flag stays as it was";

    // Restored and left by the restore: still the agent's, until closed.
    ann->RestoreSession(CAgentSessionRecord::New(*db, "Voice", true, "", "ann", 46000.5));
    ComPtr<IACDAgentSessionCollection> sessions;
    ASSERT_EQ(a->get_Sessions(sessions.Put()), Platform::S_OK);
    // The pointer RestoreSession returned was dropped at once, and yet the session is still
    // listed: here the agent itself holds it.
    ASSERT_EQ(CountOf(sessions.Get()), 1);
    ComPtr<IACDAgentSession> restored;
    // The agent's own collection is counted from 0, unlike the supervisors' collections, whose
    // first item is 1.
    ASSERT_EQ(sessions->get_Item(0, restored.Put()), Platform::S_OK);
    // The collection is released so that it does not hold the session while the case closes it and
    // lets it go.
    sessions.Reset();
    restored->get_State(&state);
    EXPECT_EQ(state, kRestored);
    EXPECT_EQ(restored->Close(), Platform::S_OK);
    restored.Reset();
    a->get_State(&state);
    EXPECT_EQ(state, kLogoff);
}

// One recorder per connection point of a session; it answers every point's interface.
class CPointRecorder final
    : public Platform::ComObject<CPointRecorder, IACDSessionNotification, IACDSessionHandlerNotification,
                                 IACDAgentSessionNotification, IACDAgentSessionNotification2, IACDPropertiesNotification> {
public:
    HRESULT OnStateChanged(std::int32_t state) override { return Add("state " + std::to_string(state)); }
    HRESULT OnActionResult(std::int32_t, const Bstr& name, const Platform::Variant&) override { return Add("result " + name.Utf8()); }
    HRESULT OnInitializationFinished() override { return Add("initialized"); }
    HRESULT OnAction(std::int32_t, const Bstr& name, const Platform::Variant&) override { return Add("action " + name.Utf8()); }
    HRESULT OnSessionEnded() override { return Add("ended"); }
    HRESULT OnStartConnection(IACDDistribution*) override { return Add("start"); }
    HRESULT OnRequestAdded(IACDCustomerSession*) override { return Add("request added"); }
    // Two of the interfaces have an OnRequestRemoved, one with the identifier and one with the
    // session. Both write the same line, which is unambiguous because each recorder sits on one
    // point only.
    HRESULT OnRequestRemoved(const Bstr&) override { return Add("request removed"); }
    HRESULT OnInitOnAdvise(IACDCustomerSessionCollection*) override { return Add("init"); }
    HRESULT OnRequestConnected(const Bstr&) override { return Add("connected"); }
    HRESULT OnRequestDisconnected(const Bstr&) override { return Add("disconnected"); }
    HRESULT OnRequestRemoved(IACDCustomerSession*) override { return Add("request removed"); }
    HRESULT OnDistributionControlAdded(IACDCustomerSession*, Platform::IUnknown*) override { return Add("control added"); }
    HRESULT OnDistributionControlRemoved(IACDCustomerSession*, Platform::IUnknown*) override { return Add("control removed"); }
    HRESULT OnStateChanged(std::int32_t state, Platform::VARIANT_BOOL available) override
    {
        return Add("state " + std::to_string(state) + (available ? " available" : ""));
    }
    HRESULT OnSessionEnded(std::int32_t reason, const Bstr& text) override
    {
        return Add("ended " + std::to_string(reason) + " " + text.Utf8());
    }
    HRESULT OnAgentSessionAddressChanged(const Bstr& address) override { return Add("address " + address.Utf8()); }
    // Lists the names and leaves the values out. With a count of 0 the line is the bare
    // "properties", which is what a new subscriber of a session without properties hears.
    HRESULT OnPropertiesChanged(std::uint32_t count, const Bstr* names, const Platform::Variant*) override
    {
        std::string line = "properties";
        for (std::uint32_t i = 0; i < count; ++i) line += " " + names[i].Utf8();
        return Add(line);
    }
    HRESULT OnDisplayNameChanged(const Bstr&) override { return Add("name"); }

    // Separate from Calls, because many points expect no line at all: waiting for 0 returns at
    // once.
    bool WaitFor(std::size_t n)
    {
        return Testing::Eventually([&] {
            std::lock_guard lock(lock_);
            return calls_.size() >= n;
        });
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(lock_);
        return calls_;
    }

private:
    HRESULT Add(std::string text)
    {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(text));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Each cause of the session's events as one row: what each of the five points hears, in
// order, after its subscriber's initial state. A row ends by closing the session with a
// property change before it, so every point has heard all it will of the cause.
TEST_P(AgentTest, EachCauseReachesItsPointsInItsOrder)
{
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    const std::string U = std::to_string(kUnknown), T = std::to_string(kTalking), E = std::to_string(kEnded);
    using Lines = std::vector<std::string>;
    // The cause, the call that brings it about, and one list for each point. The position in the
    // list is the position in the array of interface identifiers below, so the two have to be kept
    // in the same order.
    struct Row {
        const char* cause;
        std::function<void(IACDAgentSession*, IACDSessionManager*)> act;
        Lines points[5];
    };
    const Platform::Variant four(std::int32_t{4});
    // Most causes reach a single point. A state goes to points 1 and 4, and only the ended state
    // also reaches the handler on point 2. Ending by state gives no reason, so the desktop's line
    // is "ended 0 " with an empty text after the space. Point 3 hears nothing in any row.
    const Row rows[] = {
        {"state", [](IACDAgentSession* s, IACDSessionManager*) { EXPECT_EQ(s->put_State(kTalking), Platform::S_OK); },
         {{"state " + T}, {}, {}, {"state " + T}, {}}},
        {"state Ended",
         [](IACDAgentSession* s, IACDSessionManager*) { EXPECT_EQ(s->put_State(kEnded), Platform::S_OK); },
         {{"state " + E}, {"ended"}, {}, {"ended 0 ", "state " + E}, {}}},
        {"address",
         [](IACDAgentSession* s, IACDSessionManager*) { EXPECT_EQ(s->put_Address(Bstr(u"SIP/7")), Platform::S_OK); },
         {{}, {}, {}, {"address SIP/7"}, {}}},
        {"availability",
         [](IACDAgentSession*, IACDSessionManager* m) {
             EXPECT_EQ(m->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
         },
         {{}, {}, {}, {"state " + U + " available"}, {}}},
        {"property",
         [&](IACDAgentSession* s, IACDSessionManager*) { EXPECT_EQ(s->put_Property(Bstr(u"Skill"), &four), Platform::S_OK); },
         {{}, {}, {}, {}, {"properties Skill"}}},
        {"DoAction",
         [](IACDAgentSession* s, IACDSessionManager*) {
             std::int32_t cookie = 0;
             EXPECT_EQ(s->DoAction(Bstr(u"dial"), Platform::Variant(), &cookie), Platform::S_OK);
         },
         {{}, {"action dial"}, {}, {}, {}}},
        {"ReturnActionResult",
         [](IACDAgentSession*, IACDSessionManager* m) {
             EXPECT_EQ(m->ReturnActionResult(Bstr(u"dial"), Platform::Variant(), 7), Platform::S_OK);
         },
         {{"result dial"}, {}, {}, {}, {}}},
        {"FinishInitialization",
         [](IACDAgentSession*, IACDSessionManager* m) { EXPECT_EQ(m->FinishInitialization(), Platform::S_OK); },
         {{"initialized"}, {}, {}, {}, {}}},
    };
    const Platform::IID points[5] = {IID_IACDSessionNotification, IID_IACDSessionHandlerNotification,
                                     IID_IACDAgentSessionNotification, IID_IACDAgentSessionNotification2,
                                     IID_IACDPropertiesNotification};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cause);
        // Each row works on a session of its own, so the state, availability or properties left by
        // one cause do not leak into the next.
        ComPtr<IACDAgentSession> session;
        ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(session->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPointContainer> container;
        ASSERT_EQ(session->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<CPointRecorder> sinks[5];
        for (int i = 0; i < 5; ++i) {
            sinks[i] = CPointRecorder::Make();
            ComPtr<Platform::IConnectionPoint> point;
            ASSERT_EQ(container->FindConnectionPoint(points[i], point.Put()), Platform::S_OK);
            Platform::DWORD cookie = 0;
            // Every recorder is handed over through the same base interface. The point asks it for
            // the interface it needs itself, which works because the recorder implements all five.
            ASSERT_EQ(point->Advise(static_cast<IACDSessionNotification*>(sinks[i].Get()), &cookie), Platform::S_OK);
        }
        // Initial states: the state on 1 and 4, every property on 5, nothing on 2 and 3.
        const Lines initial[5] = {{"state " + U}, {}, {}, {"state " + U}, {"properties"}};
        // The initial lines have to be in before the cause is set off; otherwise the expected
        // order would depend on timing.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(sinks[i]->WaitFor(initial[i].size()));

        row.act(session.Get(), manager.Get());
        // Adds a last line to point 5 in every row. It also shows that a property can still be set
        // after the session has ended, since the row for the ended state passes through here too.
        EXPECT_EQ(session->put_Property(Bstr(u"Marker"), &four), Platform::S_OK);
        // When the cause has already ended the session, the later close still answers S_OK but
        // tells nobody anything, so its reason 3 and text appear nowhere in that row.
        const bool ended = std::string(row.cause) == "state Ended";
        EXPECT_EQ(session->CloseWithReason(3, Bstr(u"done")), Platform::S_OK);
        // The close of a session not ended yet (its availability still shown on point 4).
        const std::string availability = row.cause == std::string("availability") ? " available" : "";
        const Lines closing[5] = {ended ? Lines{} : Lines{"state " + E},
                                  ended ? Lines{} : Lines{"ended"},
                                  {},
                                  ended ? Lines{} : Lines{"ended 3 done", "state " + E + availability},
                                  {"properties Marker"}};
        // The expected list is the initial state, the cause and the close, one after the other.
        // For the availability row point 4 is: the unknown state, the same state with "
        // available", "ended 3 done" and the ended state with " available".
        for (int i = 0; i < 5; ++i) {
            Lines expected = initial[i];
            expected.insert(expected.end(), row.points[i].begin(), row.points[i].end());
            expected.insert(expected.end(), closing[i].begin(), closing[i].end());
            EXPECT_TRUE(sinks[i]->WaitFor(expected.size()));
            EXPECT_EQ(sinks[i]->Calls(), expected) << "point " << i + 1;
        }
    }
}

// Counts a point's subscribers by walking its connections. Each entry comes with a reference of
// its own on the sink, which has to be released here, or the count would keep clients alive.
std::size_t SinksOn(IACDAgentSession* session, const Platform::IID& iid)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    session->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
    ComPtr<Platform::IConnectionPoint> point;
    container->FindConnectionPoint(iid, point.Put());
    ComPtr<Platform::IEnumConnections> connections;
    point->EnumConnections(connections.Put());
    std::size_t count = 0;
    Platform::CONNECTDATA data;
    Platform::ULONG fetched = 0;
    while (connections->Next(1, &data, &fetched) == Platform::S_OK) {
        data.pUnk->Release();
        ++count;
    }
    return count;
}

// A client that went away is dropped by the point whose call found it gone; the other
// points keep it until a call of their own fails.
TEST_P(AgentTest, AVanishedClientLeavesEachPointWhenThatPointsCallFails)
{
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    // One client on two points, which is what lets the case see that each point drops it
    // separately.
    auto client = CDesktopSink::Make();
    SubscribeSession<IACDSessionNotification>(session.Get(), client.Get());
    SubscribeSession<IACDAgentSessionNotification2>(session.Get(), client.Get());
    // Both greetings must have arrived as normal calls before the client vanishes, or one of them
    // would fail and remove the client too early.
    ASSERT_EQ(client->Calls(2).size(), 2u) << "both initial states heard";
    client->Vanish();

    // The address is told on the desktop point only.
    EXPECT_EQ(session->put_Address(Bstr(u"SIP/7")), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return SinksOn(session.Get(), IID_IACDAgentSessionNotification2) == 0; }));
    // The plain session point has had nothing to tell since the client vanished, so it does not
    // know yet and still counts it.
    EXPECT_EQ(SinksOn(session.Get(), IID_IACDSessionNotification), 1u);

    // A state change reaches the user point, whose call now fails too; the desktop point no
    // longer calls the client.
    EXPECT_EQ(session->put_State(kTalking), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return SinksOn(session.Get(), IID_IACDSessionNotification) == 0; }));
    const std::vector<std::string> calls = client->Calls(4);
    // The two greetings are skipped. What remains is exactly one failed call for each point: the
    // state change brought no second "gone" line from the desktop point, which had dropped the
    // client already.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()),
              (std::vector<std::string>{"gone: address SIP/7", "gone: session state " + std::to_string(kTalking)}));
    EXPECT_EQ(session->Close(), Platform::S_OK);
}

TEST_P(AgentTest, ASessionsAddressRestorableFlagWorkstationAndProperties)
{
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    IACDAgent* a = ann.Get();
    auto agentSink = CAgentSink::Make();
    Subscribe<IACDAgentNotification>(ann.Get(), agentSink.Get());
    // Three sessions for the three workstation cases: "ws1", the same name in other case, and
    // none. Only the first is restorable and so has a row to check.
    ComPtr<IACDAgentSession> session, other, bare;
    ASSERT_EQ(a->OpenAgentSession(Bstr(u"Voice"), Bstr(u"ws1"), Platform::VARIANT_TRUE, session.Put()), Platform::S_OK);
    ASSERT_EQ(a->OpenAgentSession(Bstr(u"Voice"), Bstr(u"WS1"), Platform::VARIANT_FALSE, other.Put()), Platform::S_OK);
    ASSERT_EQ(a->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, bare.Put()), Platform::S_OK);
    ComPtr<IACDWorkstation> ws, ws2;
    ASSERT_EQ(session->get_Workstation(ws.Put()), Platform::S_OK);
    ASSERT_EQ(other->get_Workstation(ws2.Put()), Platform::S_OK);
    EXPECT_EQ(ws.Get(), ws2.Get()) << "one workstation object per name";
    // A session opened without a workstation fails the getter instead of returning null, and the
    // text of the raised error is part of what is checked.
    const auto [hr, text] = Raised([&] { CheckComResult(bare->get_Workstation(ws.Put())); });
    EXPECT_EQ(hr, Platform::E_FAIL);
    EXPECT_EQ(text, "Assertion failed - m_pWorkstation");

    // Queries anew at each call, so every check sees the row as it is at that moment.
    const auto row = [&] {
        return Look().Query("SELECT SessionNumber, Address, Restorable FROM ACD_AgentSession WHERE SessionID = ?",
                            {SessionIdOf(session.Get())});
    };
    ASSERT_EQ(row().Size(), 1u) << "a restorable session is stored";

    // Exactly the longest address allowed: 100 characters are stored, 101 are refused with
    // ACD_E_FieldIsTooLong.
    const std::u16string hundred(100, u'7');
    EXPECT_EQ(session->put_Address(Bstr(hundred)), Platform::S_OK);
    const auto [tooLong, message] = Raised([&] { CheckComResult(session->put_Address(Bstr(hundred + u"7"))); });
    EXPECT_EQ(tooLong, static_cast<HRESULT>(ACD_E_FieldIsTooLong));
    // Only the beginning of the message is compared; rfind with position 0 matches nowhere but at
    // the start.
    EXPECT_EQ(message.rfind("Field 'Address' values is too long.", 0), 0u) << message;
    EXPECT_EQ(session->put_Address(Bstr(hundred)), Platform::S_OK) << "the same address";
    EXPECT_EQ(RecordText(row()[0], "Address"), std::string(100, '7'));
    EXPECT_EQ(session->put_Address(Bstr()), Platform::S_OK) << "a null address";
    // Both a database null and an empty text are accepted, so the check holds for either way of
    // storing a null address.
    EXPECT_TRUE(row()[0].IsNull("Address") || RecordText(row()[0], "Address").empty()) << "stored";
    EXPECT_EQ(session->put_Address(Bstr()), Platform::S_OK) << "again";
    Bstr address;
    session->get_Address(&address);
    EXPECT_TRUE(address.View().empty());

    // The current flag again writes nothing: with the table gone it still succeeds.
    Look().Execute("ALTER TABLE ACD_AgentSession RENAME TO ACD_AgentSession_Off");
    EXPECT_EQ(session->put_IsRestorable(Platform::VARIANT_TRUE), Platform::S_OK);
    Look().Execute("ALTER TABLE ACD_AgentSession_Off RENAME TO ACD_AgentSession");
    // A real change of the flag does write. The row stays and only its Restorable value goes to 0.
    EXPECT_EQ(session->put_IsRestorable(Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(RecordInt(row()[0], "Restorable"), 0);

    const Platform::Variant skill(std::int32_t{4});
    // A name made of blanks alone counts as no name and is refused, while "Skill" is taken and can
    // be read back unchanged.
    EXPECT_EQ(session->put_Property(Bstr(u"   "), &skill), Platform::E_INVALIDARG);
    EXPECT_EQ(session->put_Property(Bstr(u"Skill"), &skill), Platform::S_OK);
    Platform::Variant got;
    EXPECT_EQ(session->get_Property(Bstr(u"Skill"), &got), Platform::S_OK);
    EXPECT_EQ(got, skill);

    Platform::VARIANT_BOOL available = Platform::VARIANT_TRUE;
    EXPECT_EQ(session->get_IsAvailableForDistribution(&available), Platform::S_OK);
    // A new session is not available for distribution. SetAvailableForDistribution on the session
    // manager is what changes that, not opening the session or setting a state.
    EXPECT_EQ(available, Platform::VARIANT_FALSE) << "until its handler makes it available";
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(session->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    EXPECT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_EQ(session->get_IsAvailableForDistribution(&available), Platform::S_OK);
    EXPECT_EQ(available, Platform::VARIANT_TRUE);

    for (auto* s : {session.Get(), other.Get(), bare.Get()}) EXPECT_EQ(s->Close(), Platform::S_OK);
    // The agent heard of the 100 characters and of each null address, not of the same again.
    const std::vector<std::string> calls = agentSink->Calls(12);
    // Three notices come from six calls: the 100 characters, then each of the two null addresses.
    // The refused 101 characters and the repeated 100 bring none.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "address"), 3);
    ComPtr<CACDWorkstation> registered;
    // The registry still holds the workstation after its sessions are closed, so the case takes it
    // out itself; the fixture's TearDown looks only after agents and queues.
    ASSERT_TRUE(workstations_.Find(u"ws1", &registered));
    workstations_.Remove(*registered);
}

// Parameters whose names answer is not what a parameters object gives.
class CBadNamesParameters final
    : public Platform::ComObject<CBadNamesParameters, Platform::DispatchImpl<IACDSessionCreationParameters>> {
public:
    // What get_PropertyNames hands out. Everything else is passed on to a real parameters object,
    // so a failure in the case can come only from the names.
    Variant names;
    ComPtr<IACDSessionCreationParameters> real =
        CSessionCreationParameters::Create(Bstr(), Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE);
    HRESULT get_SessionID(Bstr* v) override { return real->get_SessionID(v); }
    HRESULT put_SessionID(const Bstr& v) override { return real->put_SessionID(v); }
    HRESULT get_Type(Bstr* v) override { return real->get_Type(v); }
    HRESULT put_Type(const Bstr& v) override { return real->put_Type(v); }
    HRESULT get_Address(Bstr* v) override { return real->get_Address(v); }
    HRESULT put_Address(const Bstr& v) override { return real->put_Address(v); }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL* v) override { return real->get_IsRestorable(v); }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL v) override { return real->put_IsRestorable(v); }
    HRESULT get_Property(const Bstr& n, Variant* v) override { return real->get_Property(n, v); }
    HRESULT put_Property(const Bstr& n, const Variant* v) override { return real->put_Property(n, v); }
    HRESULT SaveProperty(const Bstr& n, const Variant& v) override { return real->SaveProperty(n, v); }
    HRESULT get_PropertyNames(ACDPropType, Variant* out) override
    {
        *out = names;
        return Platform::S_OK;
    }
};

TEST_P(AgentTest, ASessionFromParametersTakesTheirValuesAndProperties)
{
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    IACDAgent* a = ann.Get();
    const char id[] = "{00000000-0000-0000-0000-00000000C0DE}";
    ComPtr<IACDSessionCreationParameters> p =
        CSessionCreationParameters::Create(Bstr::FromUtf8(id), Bstr(u"Chat"), Bstr(u"555"), Platform::VARIANT_TRUE);
    const Variant skill(std::int32_t{4}), team(Bstr(u"blue"));
    // Set as a run-time property, while the next one is saved. Both must reach the session, but
    // only the saved one may reach the database.
    ASSERT_EQ(p->put_Property(Bstr(u"Skill"), &skill), Platform::S_OK);
    ASSERT_EQ(p->SaveProperty(Bstr(u"Team"), team), Platform::S_OK);
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(a->OpenAgentSessionEx(p.Get(), Bstr(u"ws1"), session.Put()), Platform::S_OK);
    // A given identifier is taken over as it is, so the session can be found again under the
    // identifier its creator chose.
    EXPECT_EQ(SessionIdOf(session.Get()), id);
    Bstr text;
    session->get_Type(&text);
    EXPECT_EQ(text.Utf8(), "Chat");
    session->get_Address(&text);
    EXPECT_EQ(text.Utf8(), "555");
    Platform::VARIANT_BOOL restorable = Platform::VARIANT_FALSE;
    session->get_IsRestorable(&restorable);
    EXPECT_EQ(restorable, Platform::VARIANT_TRUE);
    Variant got;
    EXPECT_EQ(session->get_Property(Bstr(u"Skill"), &got), Platform::S_OK);
    EXPECT_EQ(got, skill) << "the run-time property was copied";
    EXPECT_EQ(session->get_Property(Bstr(u"Team"), &got), Platform::S_OK);
    EXPECT_EQ(got, team);
    std::int32_t state = 0;
    a->get_State(&state);
    EXPECT_EQ(state, kLogon) << "registered like an opened session";

    // What the statistics read of it.
    ComPtr<CallStats::ICallStatsAgentSessionInfo> info;
    // The session itself answers the statistics interface. The values are the ones from the
    // parameters, read through a second set of getters.
    ASSERT_EQ(session->QueryInterface(CallStats::IID_ICallStatsAgentSessionInfo, info.PutVoid()), Platform::S_OK);
    ComPtr<CallStats::ICallStatsSessionInfo> base;
    ASSERT_EQ(session->QueryInterface(CallStats::IID_ICallStatsSessionInfo, base.PutVoid()), Platform::S_OK);
    EXPECT_EQ(static_cast<CallStats::ICallStatsSessionInfo*>(info.Get()), base.Get()) << "one dual interface";
    info->get_SessionGUID(&text);
    EXPECT_EQ(text.Utf8(), id);
    info->get_SessionAddress(&text);
    EXPECT_EQ(text.Utf8(), "555");
    info->get_SessionType(&text);
    EXPECT_EQ(text.Utf8(), "Chat");
    EXPECT_EQ(info->GetSessionProperty(Bstr(u"Skill"), &got), Platform::S_OK);
    EXPECT_EQ(got, skill);
    ComPtr<CallStats::ICallStatsAgentInfo> agentInfo;
    ASSERT_EQ(info->get_StatisticsAgentInfo(agentInfo.Put()), Platform::S_OK);
    agentInfo->get_AgentLoginName(&text);
    EXPECT_EQ(text.Utf8(), "ann");
    std::int32_t number = 0, agentNumber = -1;
    EXPECT_EQ(info->get_AgentNumber(&number), Platform::S_OK);
    agentInfo->get_AgentNumber(&agentNumber);
    EXPECT_EQ(number, agentNumber);
    // From here number holds the session number, no longer the agent number, and is compared with
    // the stored row further down.
    EXPECT_EQ(info->get_SessionNumber(&number), Platform::S_OK);
    for (HRESULT hr : {info->get_SessionNumber(nullptr), info->get_AgentNumber(nullptr),
                       info->get_StatisticsAgentInfo(nullptr)})
        EXPECT_EQ(hr, Platform::E_INVALIDARG);

    const auto rows =
        Look().Query("SELECT SessionNumber, Address, SessionType, Properties FROM ACD_AgentSession WHERE SessionID = ?", {id});
    ASSERT_EQ(rows.Size(), 1u) << "a restorable session is stored";
    EXPECT_EQ(RecordInt(rows[0], "SessionNumber"), number);
    EXPECT_EQ(RecordText(rows[0], "Address"), "555");
    EXPECT_EQ(RecordText(rows[0], "SessionType"), "Chat");
    const std::string saved = RecordText(rows[0], "Properties");
    // The properties are stored together in one text column, so the check is whether a name occurs
    // in it: Team does, Skill does not.
    EXPECT_NE(saved.find("Team"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Skill"), std::string::npos) << "run-time values are not stored: " << saved;

    // An empty identifier gives a new one; a session that is not restorable writes no row.
    ComPtr<IACDSessionCreationParameters> plain =
        CSessionCreationParameters::Create(Bstr(), Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE);
    ComPtr<IACDAgentSession> second;
    ASSERT_EQ(a->OpenAgentSessionEx(plain.Get(), Bstr(), second.Put()), Platform::S_OK);
    const std::string newId = SessionIdOf(second.Get());
    // A new identifier is a GUID in registry form: 36 characters and two braces make 38.
    EXPECT_EQ(newId.size(), 38u);
    EXPECT_EQ(newId.front(), '{');
    EXPECT_EQ(Look().Query("SELECT SessionID FROM ACD_AgentSession WHERE SessionID = ?", {newId}).Size(), 0u);

    // Names that are not an array of VARIANT strings: the session is not created.
    auto bad = CBadNamesParameters::Make();
    // A plain string where an array of names is expected. The table below covers this and an array
    // whose single element is a number.
    bad->names = Variant(Bstr(u"Skill"));
    const std::pair<Variant, std::string> cases[] = {
        {Variant(Bstr(u"Skill")), "Assertion failed - vtPropNames.vt==(VT_ARRAY|VT_VARIANT)"},
        {[] {
             Platform::SafeArray array(Platform::VT_VARIANT, 1);
             array.Put({0}, Variant(std::int32_t{1}));
             return Variant::FromArray(std::move(array));
         }(),
         "Assertion failed - names[l].vt == VT_BSTR"},
    };
    for (const auto& [names, expected] : cases) {
        bad->names = names;
        ComPtr<IACDAgentSession> none;
        const auto [hr, message] = Raised([&] { CheckComResult(a->OpenAgentSessionEx(bad.Get(), Bstr(), none.Put())); });
        EXPECT_EQ(hr, Platform::E_FAIL);
        EXPECT_EQ(message, expected);
        // The out pointer stays null after a failure, so the caller is not left with a half-made
        // session.
        EXPECT_EQ(none.Get(), nullptr);
    }
    ComPtr<IACDAgentSessionCollection> sessions;
    ASSERT_EQ(a->get_Sessions(sessions.Put()), Platform::S_OK);
    // Only the two sessions that were made are listed: a failure while copying the properties
    // happens before the session is registered with the agent.
    EXPECT_EQ(CountOf(sessions.Get()), 2);
    ComPtr<IACDAgentSession> unmade;
    EXPECT_EQ(a->OpenAgentSessionEx(nullptr, Bstr(), unmade.Put()), Platform::E_INVALIDARG);

    for (auto* s : {session.Get(), second.Get()}) EXPECT_EQ(s->Close(), Platform::S_OK);
    // The workstation made for "ws1" is still in the registry at this point and would otherwise
    // stay there after the case.
    ComPtr<CACDWorkstation> registered;
    if (workstations_.Find(u"ws1", &registered)) workstations_.Remove(*registered);
}

// Until the statistics monitor gives them counters, every object's list is empty: names,
// values and counters as empty arrays, names with values as 0 rows of 2; a reset returns
// once the worker passed it.
TEST_P(AgentTest, EveryObjectsRunTimeStatisticsAreItsOwnAndStartEmpty)
{
    SharedInstanceUse<CACDDatabase> db;
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann");
    ComPtr<CACDQueue> queue = LoadQueue(RecordText(db->AddQueue("Sales", ""), "QueueID"));
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(static_cast<IACDAgent*>(ann.Get())->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE,
                                                                    session.Put()),
              Platform::S_OK);
    // Asking the session twice must give the same object, while agent, queue and session each have
    // their own; a reset of one then leaves the others alone.
    ComPtr<IACDRuntimeStatistics> ofAgent, ofQueue, ofSession, again;
    ASSERT_EQ(static_cast<IACDAgent*>(ann.Get())->get_Statistics(ofAgent.Put()), Platform::S_OK);
    ASSERT_EQ(static_cast<IACDQueue*>(queue.Get())->get_Statistics(ofQueue.Put()), Platform::S_OK);
    ASSERT_EQ(session->get_Statistics(ofSession.Put()), Platform::S_OK);
    ASSERT_EQ(session->get_Statistics(again.Put()), Platform::S_OK);
    EXPECT_EQ(again.Get(), ofSession.Get()) << "one list per object";
    EXPECT_NE(ofAgent.Get(), ofSession.Get());
    EXPECT_NE(ofAgent.Get(), ofQueue.Get());
    EXPECT_EQ(session->get_Statistics(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(session->get_RunTimeStatistics(nullptr), Platform::E_INVALIDARG);

    for (IACDRuntimeStatistics* statistics : {ofAgent.Get(), ofQueue.Get(), ofSession.Get()}) {
        Variant list;
        // The three getters have the same signature, so the loop calls them through member
        // pointers. Each must give a real array with one dimension and no elements, not an empty
        // variant.
        for (auto member : {&IACDRuntimeStatistics::get_Names, &IACDRuntimeStatistics::get_Values,
                            &IACDRuntimeStatistics::get_Counters}) {
            ASSERT_EQ((statistics->*member)(&list), Platform::S_OK);
            ASSERT_EQ(list.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
            EXPECT_EQ(list.Array()->Dims(), 1u);
            EXPECT_EQ(list.Array()->Count(), 0u);
        }
        ASSERT_EQ(statistics->get_ValuesWithNames(&list), Platform::S_OK);
        ASSERT_EQ(list.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
        ASSERT_EQ(list.Array()->Dims(), 2u);
        // The first bound counts the counters and the second the two columns, name and value. The
        // second stays 2 even with no rows, so a client can rely on the shape.
        EXPECT_EQ(list.Array()->Bounds()[0].cElements, 0u);
        EXPECT_EQ(list.Array()->Bounds()[1].cElements, 2u);
        EXPECT_EQ(statistics->Reset(), Platform::S_OK);
    }
    Variant values;
    // The session's shortcut gives the same two-dimensional form as get_ValuesWithNames, without
    // going through the statistics object.
    ASSERT_EQ(session->get_RunTimeStatistics(&values), Platform::S_OK);
    ASSERT_EQ(values.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    EXPECT_EQ(values.Array()->Dims(), 2u) << "the session's names with values";
    EXPECT_EQ(session->Close(), Platform::S_OK);
}

TEST_P(AgentTest, RenamingAnAgentRenamesItsPersonalQueue)
{
    SharedInstanceUse<CACDDatabase> db;
    // The queue's row is made first under the fixed identifier, and ann's row then names it as her
    // personal queue. Bob gets none.
    db->AddQueue("ann's queue", kPersonalId);
    ComPtr<CACDAgent> ann = MakeAgent(*db, "ann", kPersonalId), bob = MakeAgent(*db, "bob");
    ComPtr<CACDQueue> personal = LoadQueue(kPersonalId);
    ComPtr<Platform::IUnknown> added;
    // The agent joins on the queue object itself. The administrator session refuses to change the
    // members of a personal queue.
    ASSERT_EQ(personal->AddAgentByLoginName(Bstr(u"ann"), added.Put()), Platform::S_OK);
    EXPECT_EQ(RoleOf(ann.Get()), ACDAgentRole_Agent) << "a personal queue is not counted";

    auto queueSink = CAgentSink::Make();
    Subscribe<IACDPropertiesNotification>(personal.Get(), queueSink.Get());
    // An empty name is refused before anything is renamed, which is why the sink hears only one
    // name below.
    EXPECT_EQ(ann->put_DisplayName(Bstr()), Platform::E_INVALIDARG);
    EXPECT_EQ(ann->put_DisplayName(Bstr(u"Ann Lee")), Platform::S_OK);
    Bstr name;
    static_cast<IACDQueue*>(personal.Get())->get_DisplayName(&name);
    EXPECT_EQ(name.Utf8(), "Ann Lee");
    // The new name must be in both rows, the queue's and the agent's, and not only in the loaded
    // objects.
    EXPECT_EQ(RecordText(db->ReadQueue(kPersonalId), "DisplayName"), "Ann Lee");
    EXPECT_EQ(RecordText(db->ReadAgent("ann"), "DisplayName"), "Ann Lee");
    // A personal queue cannot be renamed directly; its name changes only along with its agent's.
    EXPECT_EQ(static_cast<IACDQueue*>(personal.Get())->put_DisplayName(Bstr(u"Mine")),
              static_cast<HRESULT>(ACD_E_CannotChangePersonalQueue));
    EXPECT_EQ(queueSink->Calls(2), (std::vector<std::string>{"properties", "name Ann Lee"}));

    ComPtr<IACDQueue> found;
    EXPECT_EQ(ann->get_PersonalQueue(found.Put()), Platform::S_OK);
    // The agent gives out the queue object that is already loaded and does not make a second one
    // for the same row.
    EXPECT_EQ(found.Get(), static_cast<IACDQueue*>(personal.Get()));
    // An agent without a personal queue answers with E_FAIL, not with success and a null pointer.
    EXPECT_EQ(bob->get_PersonalQueue(found.Put()), Platform::E_FAIL);
}

} // namespace
} // namespace KELvo::Acd::Tests
