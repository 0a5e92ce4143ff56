// The call-center blocks on the distributor's own engine (a throw-away database on either
// backend, the connection made in the process): a caller enters a queue as an inbound
// customer session, finds no agents, and hangs up while waiting: the monitor closes the
// session and the after-abandon block runs once with it; the wait's branch by the queue's
// agent and the caller's position; a free agent takes the caller at once, the distributor
// hands the scenario's leg to her connector and the talk with her phone marks the session
// "Connected with Internal"; an unknown queue is reported each time it is asked.
#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Components/Acd/QueueBlocks/CallMonitor.h"
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"
#include "Components/Acd/QueueBlocks/tests/SwitchboardStandIns.h"
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/QueueBlocksConnection.h"
#include "Testing/BlockHarness.h"

#include <atomic>

namespace KELvo::Acd::Tests {
namespace {

using Blocks::Tests::CSbCall;
using Blocks::Tests::CSbHub;
using Blocks::Tests::CSbLine;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// SetUp serves CreateEngineConnection under this class, so code that creates the class by
// identifier gets a connection made in the process.
constexpr Platform::CLSID kConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");
constexpr CCR_STATE kConnected = static_cast<CCR_STATE>(0x40);
constexpr CCR_STATE kDisconnected = static_cast<CCR_STATE>(0x100);

// The after-abandon block: counts its runs and keeps the identifier of the session it was
// handed (not the session: the distributor's objects end within the case).
class CAbandoned final
    : public Platform::ComObject<CAbandoned, IServiceBlock, Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    // Polled by the case while the block may be running elsewhere, hence atomic.
    std::atomic<int> runs{0};
    std::string item;
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx* session, Platform::IDispatchEx*, IEventObject*) override
    {
        Variant value = ServiceBlocks::GetByName(session, Bstr(u"ACDQueueItem"));
        ComPtr<IACDCustomerSession> customer;
        Bstr id;
        // Each step runs only if the one before succeeded, so a run without a usable session still
        // counts but leaves item as it was.
        if (value.Type() == Platform::VT_DISPATCH &&
            Platform::SUCCEEDED(value.Dispatch()->QueryInterface(IACDCustomerSession::iid, customer.PutVoid())) &&
            Platform::SUCCEEDED(customer->get_SessionID(&id)))
            item = id.Utf8();
        // Raised only after item is written: a case that has seen the new count can read the plain
        // string without a lock.
        ++runs;
        return 0;
    }
    // Both getters hand out this same object with a reference added, not a fresh block, so runs
    // counts across every use of the pool.
    HRESULT Get(Platform::IUnknown** out) override { return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out)); }
    HRESULT Get2(const Platform::IID& iid, void** out) override { return QueryInterface(iid, out); }
};

// Sets up a caller on an outside line and the scenario's own leg on a virtual one, joined in one
// hub, with a "Sales" queue in the database. The scenario session runs on the leg, while hang-ups
// and other changes are fired on the caller's line.
class QueueBlocksEngineTest : public AcdLiveObjectsTest {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK); }
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ProcessTimers();
        RegisterClassObject(kConnectionClass, &CreateEngineConnection, &cookie_);
        {
            // The inner scope gives the database instance back as soon as the queue is stored,
            // before the case goes on to the engine.
            SharedInstanceUse<CACDDatabase> db;
            queueId_ = RecordText(db->AddQueue("Sales", ""), "QueueID");
        }
        caller->partyId = u"5551234";
        caller->partyName = u"Ann Customer";
        caller->hub = hub;
        leg->hub = hub;
        // The hub starts with exactly these two parties; a case replaces the list to show that
        // somebody else has joined the caller.
        hub->calls = {caller.Get(), leg.Get()};
        s.emplace();
        // The scenario's call is the leg, not the caller, so the blocks have to find the caller
        // through the hub.
        s->call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(leg.Get()));
    }
    // Hangs up while the hub is still linked, even if the case did so already, so that a case that
    // stopped early also ends its call. Then the session goes, the calls let go of the hub that
    // lists them, and the class object is revoked before the base ends the engine.
    void TearDown() override
    {
        Hangup();
        s.reset();
        caller->hub = nullptr;
        leg->hub = nullptr;
        Platform::CoRevokeClassObject(cookie_);
        AcdLiveObjectsTest::TearDown();
    }
    void Hangup()
    {
        // The state is changed before the notification, so a sink that reads it from the call
        // during the callback already finds it disconnected.
        caller->state = kDisconnected;
        callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
            return sink->OnCallStateChanged(caller.Get(), kDisconnected, 0);
        });
    }
    // The cast picks the pool's interface, as CAbandoned has more than one COM base; the block
    // under test then obtains the after-abandon block from the pool.
    std::map<std::u16string, Variant> Config()
    {
        return {{u"ServiceBlock_AfterAbandoned", Variant(static_cast<IWorkingObjectPool*>(abandoned.Get()))}};
    }

    std::string queueId_;
    Platform::DWORD cookie_ = 0;
    std::shared_ptr<void> standIns_ = ServeRemoteLinkStandIns();
    ComPtr<CAbandoned> abandoned = CAbandoned::Make();
    // Must stay declared above caller, which is built on this line: members are initialised in the
    // order of declaration.
    ComPtr<CSbLine> callerLine = CSbLine::Make(u"Trunk1", SwitchboardLineKind_External);
    ComPtr<CSbCall> caller = CSbCall::Make(callerLine, u"{CALLER}", kConnected);
    ComPtr<CSbCall> leg = CSbCall::Make(CSbLine::Make(u"IVR1", SwitchboardLineKind_Virtual), u"{LEG}", kConnected);
    ComPtr<CSbHub> hub = CSbHub::Make();
    // Optional, so that it can be made after the engine is up and destroyed in TearDown before the
    // engine goes.
    std::optional<Testing::Session> s;
};

// Follows one session from entering the queue to the hang-up. The session is taken from the
// scenario's "ACDQueueItem", and its identifier is then looked for in the caller's data and in
// what the after-abandon block received.
TEST_P(QueueBlocksEngineTest, ACallerWhoHangsUpWhileWaitingEndsTheSessionAndIsPassedOnOnce)
{
    Testing::BlockHarness<Blocks::CEnterQueue> enter(Config());
    ASSERT_EQ(enter.loaded, Platform::S_OK);
    Testing::BlockHarness<Blocks::CStartWaitInQueue> wait;
    ASSERT_EQ(wait.loaded, Platform::S_OK);
    s->Param(u"ACDQueueID", Variant(Bstr::FromUtf8(queueId_)));
    ASSERT_EQ(s->Run(enter.Runner()), 0);

    Variant item = ServiceBlocks::GetByName(s->session.Get(), Bstr(u"ACDQueueItem"));
    ComPtr<IACDCustomerSession> session;
    ASSERT_EQ(item.Dispatch()->QueryInterface(IACDCustomerSession::iid, session.PutVoid()), Platform::S_OK);
    Bstr id, type, address;
    ASSERT_EQ(session->get_SessionID(&id), Platform::S_OK);
    ASSERT_EQ(session->get_Type(&type), Platform::S_OK);
    ASSERT_EQ(session->get_Address(&address), Platform::S_OK);
    EXPECT_EQ(type.Utf8(), "Inbound");
    EXPECT_EQ(address.Utf8(), "5551234");
    Variant name;
    ASSERT_EQ(session->get_Property(Bstr(u"DisplayName"), &name), Platform::S_OK);
    EXPECT_EQ(name.Str().Utf8(), "Ann Customer");
    // The entering block writes to the caller's call, not to the scenario's leg; the data must
    // name the same session identifier that the engine reports.
    EXPECT_NE(caller->Data().find(u"<CustomerSessionID _s=\"" + std::u16string(id.View()) + u"\"/>"), std::u16string::npos);
    EXPECT_NE(caller->Data().find(u"<ACDCallType _s=\"Inbound\"/>"), std::u16string::npos);

    // No agents in the queue: the third branch, the session left waiting all the same.
    EXPECT_EQ(s->Run(wait.Runner()), 2);
    // Starts as the opposite of what is expected, so a call that left it untouched would fail the
    // check.
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    ASSERT_EQ(session->get_IsAvailableForDistribution(&available), Platform::S_OK);
    EXPECT_TRUE(available);

    Hangup();
    // The block may run later than the notification, so the case waits for the count. It waits for
    // exactly 1: a quick second run would not satisfy it.
    ASSERT_TRUE(Testing::Eventually([&] { return abandoned->runs.load() == 1; }));
    EXPECT_EQ(abandoned->item, id.Utf8());
    // The same notification's deletion after the disconnection stops nothing twice.
    callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
        return sink->OnCallDeleted(caller.Get(), kDisconnected);
    });
    ComPtr<IACDConnection> look;
    ASSERT_EQ(CreateEngineConnection(nullptr, IID_IACDConnection, look.PutVoid()), Platform::S_OK);
    std::int32_t disconnected = 0, state = 0;
    // Registering serves here as a lookup: it yields the number of the state with this name, which
    // the session's own state is compared with. This relies on both connections sharing one
    // numbering.
    ASSERT_EQ(look->RegisterCustomState(Bstr(u"Disconnected"), ACDObjectsType_CustomerSession, Bstr(), &disconnected),
              Platform::S_OK);
    ASSERT_EQ(session->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, disconnected);
    EXPECT_EQ(abandoned->runs.load(), 1);
}

// Runs the same block twice in one session, so a failure remembered from the first run and not
// reported again would show.
TEST_P(QueueBlocksEngineTest, AnUnknownQueueIsReportedEachTimeItIsAsked)
{
    Testing::BlockHarness<Blocks::CEnterQueue> enter(Config());
    s->Param(u"ACDQueueID", Variant(Bstr(u"{00000000-0000-0000-0000-000000000000}")));
    const HRESULT first = s->Run(enter.Runner());
    EXPECT_TRUE(Platform::FAILED(first));
    // The second run must give the very same failure code as the first, not merely some failure.
    EXPECT_EQ(s->Run(enter.Runner()), first);
    // Two runs with one event of each kind per run make two of each; a count of one would mean
    // that the repeat was kept quiet.
    EXPECT_EQ(EventsWithId(0xC0040450).size(), 2u);
    EXPECT_EQ(EventsWithId(0xC0040489).size(), 2u);
    Variant item;
    // The failed runs must leave no queue item in the session, or later blocks would take the
    // caller for queued.
    ServiceBlocks::FetchParam(s->session.Get(), u"ACDQueueItem", item);
    EXPECT_TRUE(item.IsEmpty());
}

// Walks the waiting block through its branches with one caller ahead: 2 while the only agent is
// logged off, then 1 or 3 by comparing the caller's position with "WaitingCallsLimit". The same
// block is run again on the same session each time, so repeated waits have to be allowed.
TEST_P(QueueBlocksEngineTest, TheWaitsBranchFollowsTheQueuesAgentsAndTheCallersPosition)
{
    {
        // Ann and her membership are written before this case makes its first connection.
        SharedInstanceUse<CACDDatabase> db;
        const std::int32_t ann = RecordInt(db->CreateAgent("ann", "Ann", ""), "AgentNumber");
        db->AddQueueMember(ann, queueId_);
    }
    ComPtr<IACDConnection> look;
    ASSERT_EQ(CreateEngineConnection(nullptr, IID_IACDConnection, look.PutVoid()), Platform::S_OK);
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(look->GetQueueByID(Bstr::FromUtf8(queueId_), queue.Put()), Platform::S_OK);
    // A caller ahead, waiting.
    ComPtr<IACDCustomerSession> ahead;
    ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, ahead.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> aheadManager;
    ASSERT_EQ(ahead->QueryInterface(IACDSessionManager::iid, aheadManager.PutVoid()), Platform::S_OK);
    // A session opened directly on the queue has to be finished and then made available by hand;
    // for the caller under test the blocks do this.
    ASSERT_EQ(aheadManager->FinishInitialization(), Platform::S_OK);
    ASSERT_EQ(aheadManager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);

    Testing::BlockHarness<Blocks::CEnterQueue> enter(Config());
    Testing::BlockHarness<Blocks::CStartWaitInQueue> wait;
    Testing::BlockHarness<Blocks::CStopWaitInQueue> stop;
    s->Param(u"ACDQueueID", Variant(Bstr::FromUtf8(queueId_)));
    // Entered after the other session, so this caller stands behind it.
    ASSERT_EQ(s->Run(enter.Runner()), 0);
    Variant item = ServiceBlocks::GetByName(s->session.Get(), Bstr(u"ACDQueueItem"));
    ComPtr<IACDCustomerSession> session;
    ASSERT_EQ(item.Dispatch()->QueryInterface(IACDCustomerSession::iid, session.PutVoid()), Platform::S_OK);

    // Ann is logged off: nobody can take the caller.
    EXPECT_EQ(s->Run(wait.Runner()), 2);

    ComPtr<IACDAgent> ann;
    ASSERT_EQ(look->GetAgentByLoginName(Bstr(u"ann"), ann.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> desk;
    // Only opened, not made available for distribution: Ann now counts as present, yet she can't
    // take the caller, which keeps the wait off branch 0.
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), Platform::S_OK);
    std::int32_t position = 0;
    ASSERT_EQ(session->get_Position(&position), Platform::S_OK);
    // The limit is inclusive, and zero sets none. At position 2 the limits are 2, 1 and 0, giving
    // branches 1, 3 and 1. The caller ahead is needed for this: at position 1, the second limit
    // would be 0 too, and the table would ask for two different branches for one value.
    const struct {
        std::int32_t limit, branch;
    } cases[] = {{position, 1}, {position - 1, 3}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        s->Param(u"WaitingCallsLimit", Variant(c.limit));
        EXPECT_EQ(s->Run(wait.Runner()), c.branch);
    }
    EXPECT_EQ(s->Run(stop.Runner()), 0);
    // Starts true, so that only a real answer from the session can make the check below pass.
    Platform::VARIANT_BOOL available = Platform::VARIANT_TRUE;
    ASSERT_EQ(session->get_IsAvailableForDistribution(&available), Platform::S_OK);
    EXPECT_FALSE(available);
    EXPECT_EQ(ahead->Close(), Platform::S_OK);
    EXPECT_EQ(desk->Close(), Platform::S_OK);
    ComPtr<IACDCustomerSessionCollection> parties;
    // Starts at -1, so a failed call or a missing collection can't pass for an empty one.
    std::int32_t n = -1;
    if (Platform::SUCCEEDED(desk->get_Parties(parties.Put())) && parties) parties->get_Count(&n);
    EXPECT_EQ(n, 0);
}

// The agent session's call connector: keeps the call and the distribution it was handed, as
// a connector keeps a distribution while it connects (a distribution nobody holds ends).
class CConnector final : public Platform::ComObject<CConnector, Platform::DispatchImpl<IACDCallConnector>> {
public:
    // The case polls this count; calls through the other connecting methods are refused and leave
    // it at 0.
    std::atomic<int> handed{0};
    ComPtr<Platform::IDispatch> call, distribution;
    HRESULT Connect(Platform::IDispatch*, ConnectionResult*) override { return Platform::E_NOTIMPL; }
    HRESULT ConnectDistribution(Platform::IDispatch* c, Platform::IDispatch* d, const Bstr&, ConnectionResult* r) override
    {
        // Both objects are kept with a reference of their own, since the distribution has to
        // outlast this call while the connection is reported as in progress.
        call = ComPtr<Platform::IDispatch>(c);
        distribution = ComPtr<Platform::IDispatch>(d);
        *r = ConnectionResult_InProgress;
        // Raised last, so a case that sees the count may read call and distribution.
        ++handed;
        return Platform::S_OK;
    }
    HRESULT Connect2(Platform::IDispatch*, BusyProcessingScenario, ConnectionResult*) override { return Platform::E_NOTIMPL; }
    HRESULT ConnectDistribution2(Platform::IDispatch*, Platform::IDispatch*, const Bstr&, BusyProcessingScenario,
                                 ConnectionResult*) override
    {
        return Platform::E_NOTIMPL;
    }
};

// Makes Ann able to take a caller before anyone enters: a finished and available session with a
// connector, and the agent state the queue asks for. Then it swaps the hub's parties to stand for
// the talk, and ends it with a hang-up that must not count as an abandon.
TEST_P(QueueBlocksEngineTest, TheDistributorHandsTheCallerToTheAgentsConnectorAndTheTalkMarksTheSession)
{
    {
        SharedInstanceUse<CACDDatabase> db;
        db->AddQueueMember(RecordInt(db->CreateAgent("ann", "Ann", ""), "AgentNumber"), queueId_);
    }
    ComPtr<IACDConnection> look;
    ASSERT_EQ(CreateEngineConnection(nullptr, IID_IACDConnection, look.PutVoid()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(look->GetAgentByLoginName(Bstr(u"ann"), ann.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> desk;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), Platform::S_OK);
    auto connector = CConnector::Make();
    const Variant connectorValue(static_cast<Platform::IDispatch*>(connector.Get()));
    // The distributor finds the connector through this session property, so it is set before the
    // session is opened to distribution.
    ASSERT_EQ(desk->put_Property(Bstr(u"CallConnector"), &connectorValue), Platform::S_OK);
    ComPtr<IACDSessionManager> deskManager;
    ASSERT_EQ(desk->QueryInterface(IACDSessionManager::iid, deskManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(deskManager->FinishInitialization(), Platform::S_OK);
    ASSERT_EQ(deskManager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    // Ann in the state in which the queue takes its agents.
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(look->GetQueueByID(Bstr::FromUtf8(queueId_), queue.Put()), Platform::S_OK);
    std::int32_t ready = 0;
    // The state is read from the queue and not written as a number, so the case holds whatever
    // number the engine gave it.
    ASSERT_EQ(queue->get_AgentAvailableStatus(&ready), Platform::S_OK);
    ASSERT_EQ(ann->put_State(ready), Platform::S_OK);
    ASSERT_EQ(queue->put_DistributionLimit(10), Platform::S_OK);

    Testing::BlockHarness<Blocks::CEnterQueue> enter(Config());
    Testing::BlockHarness<Blocks::CStartWaitInQueue> wait;
    s->Param(u"ACDQueueID", Variant(Bstr::FromUtf8(queueId_)));
    ASSERT_EQ(s->Run(enter.Runner()), 0);
    const std::int32_t branch = s->Run(wait.Runner());
    EXPECT_EQ(branch, 0); // Ann, free and ready, took the caller at once
    ASSERT_TRUE(Testing::Eventually([&] { return connector->handed.load() == 1; }));
    // What reaches the agent is the scenario's leg, not the caller's own call. The two pointers
    // are of different types, so they are compared as objects.
    EXPECT_TRUE(ServiceBlocks::SameObject(connector->call.Get(), leg.Get()));

    // Ann's phone takes the scenario's place in the caller's hub and they talk.
    auto phone = CSbCall::Make(CSbLine::Make(u"Phone301", SwitchboardLineKind_Internal), u"{PHONE}", kConnected);
    // The hub's list is changed before the notification, so that whoever looks at the hub during
    // the callback finds the phone there in place of the leg.
    hub->calls = {caller.Get(), phone.Get()};
    callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
        // The caller was connected all along; the repeated state only prompts a fresh look at the
        // hub.
        return sink->OnCallStateChanged(caller.Get(), kConnected, 0);
    });
    Variant item = ServiceBlocks::GetByName(s->session.Get(), Bstr(u"ACDQueueItem"));
    ComPtr<IACDCustomerSession> session;
    ASSERT_EQ(item.Dispatch()->QueryInterface(IACDCustomerSession::iid, session.PutVoid()), Platform::S_OK);
    std::int32_t internal = 0, state = 0;
    ASSERT_EQ(look->RegisterCustomState(Bstr(u"Connected with Internal"), ACDObjectsType_CustomerSession, Bstr(), &internal),
              Platform::S_OK);
    // Read straight after the notification without a wait, so the session must be marked before
    // the callback returns.
    ASSERT_EQ(session->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, internal);
    // The talk ends: no abandon.
    Hangup();
    EXPECT_EQ(abandoned->runs.load(), 0);
    // The connector, the session pointer and the variant each hold on to the distributor's
    // objects, which have to end within the case, so all of them let go before the desk is closed
    // and the engine torn down.
    connector->call = nullptr;
    connector->distribution = nullptr;
    session = nullptr;
    item.Clear();
    desk->Close();
}

// Parameterised cases don't run until they are instantiated; this runs each of them once per
// database backend.
KELVO_ACD_ON_BOTH_BACKENDS(QueueBlocksEngineTest);

} // namespace
} // namespace KELvo::Acd::Tests
