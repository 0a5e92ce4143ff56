// The call monitor on a caller's call: its start (arguments, a call already gone), the call
// data and session properties it writes, the connected states by the partner's line, a held
// call that does not count, and its stop: once, with the after-abandon block run once on the
// pool for a caller who hung up while waiting.
#include "Components/Acd/QueueBlocks/CallMonitor.h"
#include "Components/Acd/QueueBlocks/tests/QueueBlocksFixture.h"
#include "Components/Acd/QueueBlocks/tests/SwitchboardStandIns.h"
#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/StandInDistribution.h"
#include "Testing/Wait.h"

#include <atomic>

namespace KELvo::Acd::Blocks::Tests {
namespace {

// Drives a call monitor against a prepared caller, hub and customer session, then reads the
// effects from the session's ordered reports, its properties and the subscriber counts. The
// fixture joins the caller on an external line and the scenario's leg on a virtual line through
// one hub, and a case changes the caller's partner by replacing the hub's list of calls. A case
// sets the call's state first and then fires the caller's line, which carries the event to the
// monitor. The after-abandon block runs on another thread, so its result is waited for.
constexpr CCR_STATE kConnected = static_cast<CCR_STATE>(0x40);
constexpr CCR_STATE kHeld = static_cast<CCR_STATE>(0x41);
constexpr CCR_STATE kDisconnected = static_cast<CCR_STATE>(0x100);
constexpr std::int32_t kEndState = 0x40000123;

// The after-abandon block: counts its runs and keeps the "ACDQueueItem" it was given.
class CAbandonBlock final
    : public Platform::ComObject<CAbandonBlock, IServiceBlock, Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    // Atomic because the pool's thread counts while the case polls the value from its own thread.
    std::atomic<int> runs{0};
    ComPtr<Platform::IUnknown> item;
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx* session, Platform::IDispatchEx*, IEventObject*) override
    {
        Variant value = GetByName(session, Bstr(u"ACDQueueItem"));
        // A value that is not an object leaves item null, so the case can tell a missing session
        // from a wrong one.
        if (value.Type() == Platform::VT_DISPATCH) item = ComPtr<Platform::IUnknown>(value.Dispatch());
        // Counted last: once a case has seen the count reach 1, item is already written and can be
        // read without a lock.
        ++runs;
        return 0;
    }
    HRESULT Get(Platform::IUnknown** out) override { return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out)); }
    HRESULT Get2(const Platform::IID& iid, void** out) override { return QueryInterface(iid, out); }
};

// The agent session's call connector: keeps the call and the data it was handed.
class CConnector final : public Platform::ComObject<CConnector, Platform::DispatchImpl<IACDCallConnector>> {
public:
    ComPtr<Platform::IDispatch> call;
    std::u16string data;
    HRESULT Connect(Platform::IDispatch*, ConnectionResult*) override { return Platform::E_NOTIMPL; }
    // The only connect method here that succeeds. A monitor that chose one of the other three
    // would get E_NOTIMPL and leave call null.
    HRESULT ConnectDistribution(Platform::IDispatch* c, Platform::IDispatch*, const Bstr& d, ConnectionResult* r) override
    {
        call = ComPtr<Platform::IDispatch>(c);
        data = std::u16string(d.View());
        *r = ConnectionResult_InProgress;
        return Platform::S_OK;
    }
    HRESULT Connect2(Platform::IDispatch*, BusyProcessingScenario, ConnectionResult*) override { return Platform::E_NOTIMPL; }
    HRESULT ConnectDistribution2(Platform::IDispatch*, Platform::IDispatch*, const Bstr&, BusyProcessingScenario,
                                 ConnectionResult*) override
    {
        return Platform::E_NOTIMPL;
    }
};

class CallMonitorTest : public QueueBlocksTest {
protected:
    void SetUp() override
    {
        QueueBlocksTest::SetUp();
        caller->partyId = u"5551234";
        caller->hub = hub;
        leg->hub = hub;
        hub->calls = {caller.Get(), leg.Get()};
        session->sessionId = Bstr(u"CS-1");
    }
    void TearDown() override
    {
        // The calls and the hub refer to each other, so the calls' side is cut here before the
        // base fixture goes down.
        caller->hub = nullptr;
        leg->hub = nullptr;
        QueueBlocksTest::TearDown();
    }
    // Goes through Initialise and StartMonitoring instead of Start, because Start has no argument
    // for the after-abandon block.
    ComPtr<CACDCallMonitor> Started(IWorkingObjectPool* abandon = nullptr)
    {
        auto monitor = CACDCallMonitor::Make();
        monitor->Initialise(caller.Get(), session.Get(), abandon, kEndState);
        monitor->StartMonitoring();
        return monitor;
    }
    // Sets the state on the call before firing, so a monitor that reads the call during the
    // notification finds the same state as in the argument.
    void CallerState(CCR_STATE state)
    {
        caller->state = state;
        callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
            return sink->OnCallStateChanged(caller.Get(), state, 0);
        });
    }

    // The lines stand before the calls because members are initialised in order of declaration and
    // each call is made from its line.
    ComPtr<CSbLine> callerLine = CSbLine::Make(u"Trunk1", SwitchboardLineKind_External);
    ComPtr<CSbLine> scenarioLine = CSbLine::Make(u"IVR1", SwitchboardLineKind_Virtual);
    ComPtr<CSbCall> caller = CSbCall::Make(callerLine, u"{CALLER}", kConnected);
    ComPtr<CSbCall> leg = CSbCall::Make(scenarioLine, u"{LEG}", kConnected);
    ComPtr<CSbHub> hub = CSbHub::Make();
    ComPtr<Testing::StandInCustomerSession> session = Testing::StandInCustomerSession::Make();
};

// Neither refused Start gives the monitor a session, so Stop answers S_OK with nothing to close:
// no report and no subscription on the line.
TEST_F(CallMonitorTest, StartChecksItsArgumentsAndStopBeforeASessionDoesNothing)
{
    auto monitor = CACDCallMonitor::Make();
    EXPECT_EQ(monitor->Start(nullptr, kEndState, session.Get()), Platform::E_INVALIDARG);
    EXPECT_EQ(Description(), "Assertion failed - pCall && pSession");
    EXPECT_EQ(monitor->Start(caller.Get(), kEndState, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(monitor->Stop(), Platform::S_OK);
    EXPECT_TRUE(session->Reports().empty());
    EXPECT_EQ(callerLine->Subscribers(), 0u);
}

TEST_F(CallMonitorTest, StartingWritesTheCallDataAndTheSessionsCallProperties)
{
    // The data already holds a Lang element, which shows that the monitor adds its own elements
    // behind the existing ones and does not replace them.
    caller->SetData(u"<xml><DomFactory><Lang _s=\"ru\"/></DomFactory></xml>");
    auto monitor = CACDCallMonitor::Make();
    ASSERT_EQ(monitor->Start(caller.Get(), kEndState, session.Get()), Platform::S_OK);
    EXPECT_EQ(caller->Data(), u"<xml><DomFactory><Lang _s=\"ru\"/><CustomerSessionID _s=\"CS-1\"/>"
                              u"<ACDCallType _s=\"Inbound\"/></DomFactory></xml>");
    EXPECT_EQ(session->properties[u"ThisID"].Str().View(), u"5551234");
    EXPECT_EQ(session->properties[u"CallGUID"].Str().View(), u"{CALLER}");
    EXPECT_EQ(session->properties[u"CallParentLine"].Str().View(), u"Trunk1");
    // Starting makes two subscriptions, one on the caller's line and one at the session's
    // handlers. Stop has to remove both.
    EXPECT_EQ(callerLine->Subscribers(), 1u);
    EXPECT_EQ(session->handlers->Sinks().size(), 1u);
    ASSERT_EQ(monitor->Stop(), Platform::S_OK);
    EXPECT_EQ(callerLine->Subscribers(), 0u);
    EXPECT_EQ(session->handlers->Sinks().size(), 0u);
}

// Start fails but still finishes the session, since no later event would come to do it. The state
// is set without a notification, so Start itself has to read it.
TEST_F(CallMonitorTest, ACallAlreadyGoneLeavesTheSessionClosedInTheEndState)
{
    caller->state = kDisconnected;
    auto monitor = CACDCallMonitor::Make();
    EXPECT_EQ(monitor->Start(caller.Get(), kEndState, session.Get()), Platform::E_FAIL);
    EXPECT_EQ(Description(),
              "Assertion failed - ((cs&CCR_STATE_DISCONNECTED_)==0) && ((cs&CCR_STATE_IDLE_)==0)");
    // The order matters: out of distribution first, then the end state, then the close. The state
    // is printed in decimal, so 0x40000123 appears as "State 1073742115".
    EXPECT_EQ(session->Reports(),
              (std::vector<std::string>{"Available 0", "State " + std::to_string(kEndState), "Close"}));
    EXPECT_EQ(callerLine->Subscribers(), 0u);
}

TEST_F(CallMonitorTest, ACallerWhoHangsUpWhileWaitingIsPassedToTheAfterAbandonBlockOnce)
{
    auto abandon = CAbandonBlock::Make();
    auto monitor = Started(abandon.Get());
    monitor = nullptr; // the subscriptions keep it
    // The disconnection and then the deletion of the call, as the line reports them.
    caller->state = kDisconnected;
    callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
        return sink->OnCallStateChanged(caller.Get(), kDisconnected, 0);
    });
    // A second event for the same hang-up, after the first has already ended the session: the
    // block must not run again and the reports must not grow.
    callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
        return sink->OnCallDeleted(caller.Get(), kDisconnected);
    });
    ASSERT_TRUE(Testing::Eventually([&] { return abandon->runs.load() == 1; }));
    // The two pointers are of different interfaces, so the objects are compared by identity and
    // not by address.
    EXPECT_TRUE(ServiceBlocks::SameObject(abandon->item.Get(), static_cast<IACDCustomerSession*>(session.Get())));
    EXPECT_EQ(session->Reports(),
              (std::vector<std::string>{"Available 0", "State " + std::to_string(kEndState), "Close"}));
    EXPECT_EQ(abandon->runs.load(), 1);
}

TEST_F(CallMonitorTest, TheAfterAbandonBlockWaitsForTheDistributorsYes)
{
    // The distributor did not take the session out of distribution with S_OK (it was
    // handed out meanwhile): nobody abandoned it.
    auto abandon = CAbandonBlock::Make();
    // S_FALSE counts as a success in COM, so a monitor that only tested for failure would take
    // this answer for a yes.
    session->unavailableResult = Platform::S_FALSE;
    auto monitor = Started(abandon.Get());
    CallerState(kDisconnected);
    EXPECT_EQ(session->Reports().back(), "Close");
    EXPECT_EQ(abandon->runs.load(), 0);
}

TEST_F(CallMonitorTest, TheSessionIsConnectedByThePartnersLineAndAHeldCallDoesNotCount)
{
    const std::int32_t internal = StateId(u"Connected with Internal", ACDObjectsType_CustomerSession);
    const std::int32_t external = StateId(u"Connected with External", ACDObjectsType_CustomerSession);
    auto abandon = CAbandonBlock::Make();
    auto monitor = Started(abandon.Get());
    // Still with the scenario's leg: a virtual line connects nobody.
    CallerState(kConnected);
    EXPECT_EQ(session->Reports(), std::vector<std::string>{});
    // The agent's phone takes the leg's place.
    auto phone = CSbCall::Make(CSbLine::Make(u"Phone301", SwitchboardLineKind_Internal), u"{PHONE}", kConnected);
    // Replacing the list notifies nobody. The monitor finds the new partner when the next event on
    // the caller's line makes it look.
    hub->calls = {caller.Get(), phone.Get()};
    CallerState(kHeld);
    EXPECT_EQ(session->Reports(), std::vector<std::string>{});
    CallerState(kConnected);
    // Exactly one report: neither the virtual partner nor the held call before it added a line.
    EXPECT_EQ(session->Reports(), (std::vector<std::string>{"State " + std::to_string(internal)}));
    auto outside = CSbCall::Make(CSbLine::Make(u"Trunk2", SwitchboardLineKind_External), u"{OUT}", kConnected);
    hub->calls = {caller.Get(), outside.Get()};
    // The call stays connected here, so the changed identifier alone has to make the monitor look
    // at the partner again.
    callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
        return sink->OnConnectedIDChanged(caller.Get(), Bstr(u"5550000"), Bstr());
    });
    EXPECT_EQ(session->Reports().back(), "State " + std::to_string(external));
    // The caller talked to somebody: hanging up is no abandon.
    CallerState(kDisconnected);
    EXPECT_EQ(session->Reports().back(), "Close");
    EXPECT_EQ(abandon->runs.load(), 0);
}

TEST_F(CallMonitorTest, TheStartOfTheConnectionHandsTheScenariosLegToTheAgentsConnector)
{
    auto connector = CConnector::Make();
    auto agent = Testing::StandInAgentSession::Make();
    // The monitor gets from the distribution to its agent session, and from there to the connector
    // by this property.
    const Variant connectorValue(static_cast<Platform::IDispatch*>(connector.Get()));
    agent->put_Property(Bstr(u"CallConnector"), &connectorValue);
    auto distribution = Testing::StandInDistribution::Make();
    distribution->agentSession = ComPtr<IACDAgentSession>(agent.Get());
    auto monitor = Started();
    // Read after the start, so it includes what the monitor wrote. The connector must get the
    // caller's data together with the leg's call.
    const std::u16string data = caller->Data();
    EXPECT_EQ(session->handlers->Fire<IACDSessionHandlerNotification>(
                  [&](IACDSessionHandlerNotification* sink) { return sink->OnStartConnection(distribution.Get()); }),
              Platform::S_OK);
    EXPECT_TRUE(ServiceBlocks::SameObject(connector->call.Get(), leg.Get()));
    EXPECT_EQ(connector->data, data);
    // The leg gone and the caller still talking: nothing to hand, the session unchanged.
    hub->calls = {caller.Get()};
    const auto before = session->Reports();
    // Both calls to Connect answer S_FALSE, so only the reports tell a session left alone from one
    // that was closed.
    EXPECT_EQ(monitor->Connect(distribution.Get()), Platform::S_FALSE);
    EXPECT_EQ(session->Reports(), before);
    // The caller gone too: the monitor stops.
    caller->state = kDisconnected;
    EXPECT_EQ(monitor->Connect(distribution.Get()), Platform::S_FALSE);
    EXPECT_EQ(session->Reports().back(), "Close");
    monitor->Stop();
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
