// The no-ring agent session block on the agent's standing call: the "Garniture" session it
// opens for the agent (or the one it is given), told which call carries her, and the call
// held until her side leaves the hub or the session stops, then disconnected.
#include "Components/Acd/QueueBlocks/tests/QueueBlocksFixture.h"
#include "Components/Acd/QueueBlocks/tests/SwitchboardStandIns.h"

namespace KELvo::Acd::Blocks::Tests {
namespace {

// A call-hub event: the call left (or joined) the hub.
class CHubEvent final : public Platform::ComObject<CHubEvent, Platform::DispatchImpl<Tel::ITCallHubEvent>> {
public:
    // Holds its own reference to the call, so the event can outlive the pointer it was made from.
    CHubEvent(Tel::CALLHUB_EVENT kind, Tel::ITCallInfo* call) : kind_(kind), call_(call) {}
    HRESULT get_Event(Tel::CALLHUB_EVENT* out) override { return *out = kind_, Platform::S_OK; }
    HRESULT get_CallHub(Tel::ITCallHub**) override { return Platform::E_NOTIMPL; }
    // Hands out a new reference and keeps its own: the temporary ComPtr adds one and Detach passes
    // it to the caller, who must release it.
    HRESULT get_Call(Tel::ITCallInfo** out) override
    {
        *out = ComPtr<Tel::ITCallInfo>(call_).Detach();
        return Platform::S_OK;
    }

private:
    Tel::CALLHUB_EVENT kind_;
    ComPtr<Tel::ITCallInfo> call_;
};

// Ties the pieces together for each case: the connection knows one agent, "ann", whose desk opens
// `session`, while the block's own call `s.call` answers with `standing` as its switchboard call.
class NoRingSessionTest : public QueueBlocksTest {
protected:
    void SetUp() override
    {
        QueueBlocksTest::SetUp();
        s.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(standing.Get()));
        // Both other calls carry the name "Phone301" and differ in state alone, so a block that
        // picked her side by name could wait for the wrong one.
        s.context->SetGroup({s.call, gone, partner});
        agent->toOpen = ComPtr<IACDAgentSession>(session.Get());
        connection->agents[u"ann"] = agent;
    }
    void TearDown() override
    {
        // The call and the group are emptied before the base tears down, so the context no longer
        // refers to this case's calls.
        s.call->SetSwitchboardCall(nullptr);
        s.context->SetGroup({});
        QueueBlocksTest::TearDown();
    }
    // A hub event to the context's hub sinks.
    void HubEvent(Tel::CALLHUB_EVENT kind, Testing::CFakeCall* call)
    {
        // The sinks are looked up as a client would find them, through the context's connection
        // points. An ASSERT that fails here leaves this helper only; the case itself runs on.
        ComPtr<Platform::IConnectionPointContainer> container;
        ASSERT_EQ(s.context->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(ICallHubEventNotification::iid, point.Put()), Platform::S_OK);
        ComPtr<Platform::IEnumConnections> sinks;
        ASSERT_EQ(point->EnumConnections(sinks.Put()), Platform::S_OK);
        auto event = CHubEvent::Make(kind, call->Info());
        Platform::CONNECTDATA data{};
        std::uint32_t fetched = 0;
        // Takes one connection at a time; the loop ends when Next has no further sink to give, so
        // with no subscriber the event goes nowhere and nothing fails.
        while (sinks->Next(1, &data, &fetched) == Platform::S_OK && fetched == 1) {
            ComPtr<ICallHubEventNotification> sink;
            ASSERT_EQ(data.pUnk->QueryInterface(ICallHubEventNotification::iid, sink.PutVoid()), Platform::S_OK);
            // Next hands out pUnk with a reference of its own. It is released once `sink` holds
            // the interface, and before the event is delivered.
            data.pUnk->Release();
            EXPECT_EQ(sink->Event(Tel::TE_CALLHUB, static_cast<Tel::ITCallHubEvent*>(event.Get())), Platform::S_OK);
        }
    }

    // The state 0x40 is the one QueueScenarioTest.cpp calls kConnected.
    ComPtr<CSbCall> standing =
        CSbCall::Make(CSbLine::Make(u"IVR1", SwitchboardLineKind_Virtual), u"{STANDING}", static_cast<CCR_STATE>(0x40));
    ComPtr<Testing::CFakeCall> gone = Testing::CFakeCall::Make(u"Phone301", Tel::CS_DISCONNECTED);
    ComPtr<Testing::CFakeCall> partner = Testing::CFakeCall::Make(u"Phone301", Tel::CS_CONNECTED);
    ComPtr<Testing::StandInAgent> agent = Testing::StandInAgent::Make();
    ComPtr<CAgentSessionStandIn> session = CAgentSessionStandIn::Make();
    Testing::Session s;
};

// Only "ann" is in the connection's agents, so the lookup of "nobody" fails and the block gives up
// before it opens a session or touches the call.
TEST_F(NoRingSessionTest, AnUnknownAgentOpensNothing)
{
    Testing::BlockHarness<CNoRingSessionStart> block;
    s.Param(u"AgentID", Variant(Bstr(u"nobody")));
    EXPECT_EQ(s.Run(block.Runner()), ACD_E_ObjectNotFound);
    EXPECT_TRUE(agent->opened.empty());
    EXPECT_TRUE(s.call->Requests().empty());
}

TEST_F(NoRingSessionTest, TheOpenedSessionGoesOnAfterASecondWithoutInitialisationUntilThePartnerLeaves)
{
    Testing::BlockHarness<CNoRingSessionStart> block;
    s.Param(u"AgentID", Variant(Bstr(u"ann")));
    auto run = s.Start(block.Runner());
    // The clock is virtual and moves only when told. Waiting first makes sure the 1000 ms below
    // count against the block's wait and are not spent before it begins.
    UntilWaiting(); // the initialisation, which the distributor never reports
    EXPECT_EQ(session->Subscribers().Sinks().size(), 1u);
    clock.advance(std::chrono::milliseconds(1000));
    // One hub sink shows that the block has gone on to watch the hub; an event sent earlier would
    // reach nobody.
    ASSERT_TRUE(Testing::Eventually([&] { return s.context->HubSinks() == 1; }));
    EXPECT_EQ(agent->opened, (std::vector<std::string>{"Open Garniture"}));
    EXPECT_EQ(session->Log(), (std::vector<std::string>{"Action SetAgentCall"}));
    // Compares object identity: the session must be told of the switchboard call behind `s.call`,
    // not of `s.call` itself.
    EXPECT_TRUE(ServiceBlocks::SameObject(session->lastActionValue.Dispatch(), standing.Get()));
    Variant written = s.Get(u"AgentSession");
    EXPECT_TRUE(ServiceBlocks::SameObject(written.Dispatch(), static_cast<IACDAgentSession*>(session.Get())));
    // A call that joins, and a call that leaves but is not her side, end nothing.
    HubEvent(Tel::CHE_CALLJOIN, partner.Get());
    HubEvent(Tel::CHE_CALLLEAVE, gone.Get());
    // HubEvent calls the sinks on this thread, so a request they made directly in answer would
    // already be in the list.
    EXPECT_TRUE(s.call->Requests().empty());
    HubEvent(Tel::CHE_CALLLEAVE, partner.Get());
    // get() returns only when the block has ended, so the checks after it need no polling.
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(s.call->Requests(), (std::vector<std::string>{"Disconnect 0"}));
    EXPECT_EQ(s.context->HubSinks(), 0u);
    EXPECT_EQ(session->Subscribers().Sinks().size(), 0u);
}

// With "AgentSession" given and no "AgentID", the block has no agent to look up; `opened` must
// stay empty although "ann" could open a session.
TEST_F(NoRingSessionTest, AGivenSessionIsUsedAndTheStopEventEndsTheCall)
{
    Testing::BlockHarness<CNoRingSessionStart> block;
    s.Param(u"AgentSession", Variant(static_cast<Platform::IDispatch*>(session.Get())));
    s.context->SetGroup({s.call}); // no live partner: only the stop ends the wait
    auto run = s.Start(block.Runner());
    // Stopping only after the hub sink appears proves that the stop ends the wait itself, not a
    // block that has yet to reach it.
    ASSERT_TRUE(Testing::Eventually([&] { return s.context->HubSinks() == 1; }));
    EXPECT_TRUE(agent->opened.empty());
    s.stop->Fire();
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(s.call->Requests(), (std::vector<std::string>{"Disconnect 0"}));
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
