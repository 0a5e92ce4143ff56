// The IVR session's call connector over the live distributor: a request of a campaign queue
// distributed to a free IVR session, handed to the connector as the call monitor hands it,
// holds the session until its own call ends in the hub, then the session is free again;
// a call the connector cannot follow leaves the session free at once.
#include "Components/Acd/Outbound/Announcer/tests/AnnouncerFixture.h"
#include "Testing/AcdRequestHandler.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeTapiContext.h"

namespace KELvo::Announcer::Tests {
namespace {

using Testing::CFakeSwitchboardCall;
using Testing::CFakeSwitchboardHub;

// Starts each case with one loaded IVR object, one queue with the service agent as member, and one
// ready session whose connector the case calls directly. A case then runs Distribute, Connect,
// some hub or state event, and FinishDistribution, in that order, because Connect needs the
// distribution that Distribute leaves behind.
class AnnouncerConnectorTest : public AnnouncerTest {
protected:
    void SetUp() override
    {
        AnnouncerTest::SetUp();
        if (HasFatalFailure()) return;
        AddUsers({kServiceAgent});
        agent = MakeServiceAgent();
        ASSERT_TRUE(agent);
        // The locator user and the agent must exist by now, since Load is where the service
        // agent's logon name is found.
        ASSERT_NO_FATAL_FAILURE(Load());
        ASSERT_EQ(admin->CreateQueue(Bstr(u"Auto"), Bstr(u"Auto"), queue.Put()), S_OK);
        ComPtr<Acd::IACDAgent> member;
        ASSERT_EQ(admin->AddAgent(queue.Get(), Bstr(kServiceAgent), member.Put()), S_OK);
        ASSERT_EQ(queue->put_AgentAvailableStatus(Acd::StateDisplayNames().Agent(u"Ready")), S_OK);
        ASSERT_EQ(queue->put_DistributionLimit(10), S_OK);
        // The pool as the first poll leaves it: one channel, the agent ready.
        WriteChannels(1);
        // With the channel count at 1 this poll opens exactly one session, so each later
        // distribution has a single possible target.
        ASSERT_NO_FATAL_FAILURE(PollOnce());
        const auto sessions = IvrSessions();
        ASSERT_EQ(sessions.size(), 1u);
        session = sessions[0];
        ASSERT_TRUE(Testing::Eventually([&] { return Ready(session.Get()); }));
        // ConnectorOf gives a bare pointer, so the connector is kept in a variant and then asked
        // for the interface the cases call.
        ASSERT_EQ(Platform::ChangeType(connectorValue, Variant(ConnectorOf(session.Get())), Platform::VT_UNKNOWN), S_OK);
        ASSERT_EQ(connectorValue.Unknown()->QueryInterface(Acd::IACDCallConnector::iid, connector.PutVoid()), S_OK);
    }
    // The case's own references go first, the handler's hold on the distribution included, so that
    // the base teardown closes sessions nothing here still uses. The handler is null when a case
    // ends before Distribute.
    void TearDown() override
    {
        connector.Reset();
        connectorValue = Variant();
        if (handler) handler->ForgetDistribution();
        distribution.Reset();
        session.Reset();
        queue.Reset();
        AnnouncerTest::TearDown();
    }
    // A request of the queue, distributed by the distributor to the free IVR session.
    void Distribute()
    {
        ComPtr<Acd::IACDCustomerSession> request;
        ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Outbound"), Platform::VARIANT_FALSE, request.Put()), S_OK);
        // Stored before the remaining checks, so the teardown closes the request even if one of
        // them fails.
        requests.push_back(request);
        handler = Testing::CAcdRequestHandler::Make();
        // Subscribed before the request becomes available; otherwise the "start" notice awaited
        // below could pass unseen.
        ASSERT_TRUE(handler->Subscribe(request.Get()));
        ComPtr<Acd::IACDSessionManager> manager;
        ASSERT_EQ(request->QueryInterface(Acd::IID_IACDSessionManager, manager.PutVoid()), S_OK);
        ASSERT_EQ(manager->FinishInitialization(), S_OK);
        ASSERT_TRUE(Platform::SUCCEEDED(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE)));
        ASSERT_TRUE(handler->WaitFor("start"));
        distribution = handler->Distribution();
        ASSERT_TRUE(distribution);
        ComPtr<Acd::IACDAgentSession> to;
        ASSERT_EQ(distribution->get_AgentSession(to.Put()), S_OK);
        // Compared by COM identity, because the two pointers may come from different interfaces or
        // proxies of one session.
        ASSERT_TRUE(Platform::IsSameObject(to.Get(), session.Get()));
    }
    Acd::IACDCustomerSession* Request() { return requests.back().Get(); }
    HRESULT Connect(CFakeSwitchboardCall* call)
    {
        // Set to a value other than the expected one, so that finding Connected proves the
        // connector wrote the result.
        Acd::ConnectionResult result = Acd::ConnectionResult_InProgress;
        const HRESULT hr = connector->ConnectDistribution(static_cast<Platform::IDispatch*>(call),
                                                          static_cast<Platform::IDispatch*>(distribution.Get()),
                                                          Bstr(u"data"), &result);
        if (hr == S_OK) EXPECT_EQ(result, Acd::ConnectionResult_Connected);
        return hr;
    }
    // Ends the distribution and drops both references to it, then waits until the session has no
    // parties left. After that, only the connector's own hold can keep the session busy, which is
    // what the cases check next.
    void FinishDistribution()
    {
        ASSERT_EQ(distribution->Finish(), S_OK);
        handler->ForgetDistribution();
        distribution.Reset();
        ASSERT_TRUE(Testing::Eventually([&] {
            ComPtr<Acd::IACDCustomerSessionCollection> parties;
            // Starts at -1 so that an unwritten count is not taken for an empty collection.
            std::int32_t count = -1;
            return Platform::SUCCEEDED(session->get_Parties(parties.Put())) && parties &&
                   Platform::SUCCEEDED(parties->get_Count(&count)) && count == 0;
        }));
    }
    // The subscribers of the request's state: the case's handler, and the connector while it
    // holds the request.
    std::size_t StateSubscribers()
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        ComPtr<Platform::IConnectionPoint> point;
        ComPtr<Platform::IEnumConnections> connections;
        // A failed lookup counts as no subscribers, a number the cases never expect while the
        // handler is subscribed.
        if (Platform::FAILED(Request()->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
            Platform::FAILED(container->FindConnectionPoint(Acd::IID_IACDSessionNotification, point.Put())) ||
            Platform::FAILED(point->EnumConnections(connections.Put())))
            return 0;
        std::size_t count = 0;
        Platform::CONNECTDATA item{};
        Platform::ULONG fetched = 0;
        while (connections->Next(1, &item, &fetched) == S_OK && fetched == 1) {
            // Each enumerated item carries a reference that the caller owns and must release.
            if (item.pUnk) item.pUnk->Release();
            ++count;
        }
        return count;
    }
    // Both halves matter: the state is the label shown, the availability flag is what keeps new
    // requests away.
    bool Busy() { return StateOf(session.Get()) == SessionState(u"Busy") && !Available(session.Get()); }

    ComPtr<Acd::IACDQueue> queue;
    ComPtr<Acd::IACDAgentSession> session;
    Variant connectorValue;
    ComPtr<Acd::IACDCallConnector> connector;
    ComPtr<Testing::CAcdRequestHandler> handler;
    ComPtr<Acd::IACDDistribution> distribution;
    ComPtr<CFakeSwitchboardHub> hub = CFakeSwitchboardHub::Make();
    ComPtr<CFakeSwitchboardCall> call = CFakeSwitchboardCall::Make(nullptr);
    // A second call for events that must not concern the connector.
    ComPtr<CFakeSwitchboardCall> other = CFakeSwitchboardCall::Make(nullptr);
};
KELVO_ACD_ON_BOTH_BACKENDS(AnnouncerConnectorTest);

// Every case connects the same call and then fires one hub event. For "another call removed" the
// event names the other call, so the session stays busy with one sink, stays busy even after the
// distribution ends, and is freed only by the later event for its own call. For "its call removed"
// the session is ready once the distribution ends, and the sink is gone.
TEST_P(AnnouncerConnectorTest, TheSessionIsHeldUntilItsOwnCallEndsInTheHub)
{
    enum class Event { Disconnected, Removed, Idle };
    struct Case {
        const char* name;
        Event event;
        bool ownCall;
        bool frees;
    };
    const Case cases[] = {
        {"another call disconnected busy", Event::Disconnected, false, false},
        {"another call removed", Event::Removed, false, false},
        {"its call disconnected busy", Event::Disconnected, true, true},
        {"its call removed", Event::Removed, true, true},
        {"the hub idle", Event::Idle, false, true},
    };
    // Both calls share one hub, so the connector hears events for either and has to tell them
    // apart by the call.
    call->SetHub(hub);
    other->SetHub(hub);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Distribute());
        ASSERT_EQ(Connect(call.Get()), S_OK);
        EXPECT_TRUE(Busy());
        EXPECT_EQ(StateOf(Request()), RequestState(u"Processed by Outbound IVR"));
        EXPECT_FALSE(Available(Request()));
        // One sink means the connector subscribed once; a leftover from the previous case would
        // make it two.
        EXPECT_EQ(hub->Sinks(), 1u);

        CFakeSwitchboardCall* subject = c.ownCall ? call.Get() : other.Get();
        switch (c.event) {
        case Event::Disconnected: hub->StateChanged(subject, 257); break;
        case Event::Removed: hub->Removed(subject); break;
        // Idle names no call, yet it frees the session, so the ownCall value of that case plays no
        // part.
        case Event::Idle: hub->Idle(); break;
        }
        if (!c.frees) {
            EXPECT_TRUE(Busy());
            EXPECT_EQ(hub->Sinks(), 1u);
        }
        // The request's end, as its call monitor makes it: the session is free only if
        // the connector let it go.
        FinishDistribution();
        if (c.frees) {
            ASSERT_TRUE(Testing::Eventually([&] { return Ready(session.Get()); }));
            EXPECT_EQ(hub->Sinks(), 0u);
        } else {
            EXPECT_TRUE(Busy()) << "out of distribution while its call lasts";
            // Frees the session for the next case too, which needs it to receive its distribution.
            hub->StateChanged(call.Get(), 257);
            ASSERT_TRUE(Testing::Eventually([&] { return Ready(session.Get()); }));
        }
    }
}

// Two holds are told apart here: the connector's subscription to the request, counted by
// StateSubscribers, and its sink in the hub. "Entered in Queue" and "Left Queue" end the first and
// keep the second; "Hold" ends neither.
TEST_P(AnnouncerConnectorTest, ARequestEnteringOrLeavingAQueueIsLetGoWhileItsCallIsFollowed)
{
    struct Case {
        const char16_t* state;
        bool letGo;
    };
    const Case cases[] = {{u"Entered in Queue", true}, {u"Left Queue", true}, {u"Hold", false}};
    call->SetHub(hub);
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.state).Utf8());
        ASSERT_NO_FATAL_FAILURE(Distribute());
        ASSERT_EQ(Connect(call.Get()), S_OK);
        // Two are the case's handler and the connector; the drop to one below means something only
        // once both are there.
        ASSERT_TRUE(Testing::Eventually([&] { return StateSubscribers() == 2; }));
        ASSERT_EQ(distribution->ChangeState(RequestState(c.state)), S_OK);
        // When nothing should be let go there is no drop to wait for, so the case waits for the
        // handler to hear of the state instead.
        if (c.letGo)
            EXPECT_TRUE(Testing::Eventually([&] { return StateSubscribers() == 1; }));
        else
            EXPECT_TRUE(handler->WaitFor("state " + std::to_string(RequestState(c.state))));
        EXPECT_TRUE(Busy()) << "the call is still followed";
        EXPECT_EQ(hub->Sinks(), 1u);
        hub->StateChanged(call.Get(), 257);
        // The end of the call also ends the subscription that "Hold" had left in place; only the
        // handler remains.
        EXPECT_EQ(StateSubscribers(), 1u);
        FinishDistribution();
        ASSERT_TRUE(Testing::Eventually([&] { return Ready(session.Get()); }));
    }
}

// No case here gives the call a hub. A call that answers S_OK with no hub must fail just like one
// that answers an error, and both must leave the session usable, since the second case needs it
// for its own distribution.
TEST_P(AnnouncerConnectorTest, ACallWithoutAHubIsRefusedAndTheSessionIsFreeAgain)
{
    struct Case {
        const char* name;
        HRESULT answer; // what the call answers for its hub
        const char* description;
    };
    const Case cases[] = {
        {"no hub and S_OK", S_OK, "Assertion failed - m_pHub"},
        {"the hub refused", Platform::E_FAIL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call->AnswerMissingHubWith(c.answer);
        ASSERT_NO_FATAL_FAILURE(Distribute());
        EXPECT_EQ(Connect(call.Get()), Platform::E_FAIL);
        // The description is checked only where the connector sets its own; the refused hub has
        // none expected.
        if (c.description) EXPECT_EQ(Testing::ErrorDescription(), c.description);
        FinishDistribution();
        // The distributor lets go of the finished distribution's hold on its own threads.
        EXPECT_TRUE(Testing::Eventually([&] { return Ready(session.Get()); }));
    }
    // Missing arguments are refused before any session is involved, so no distribution is needed
    // for this call.
    EXPECT_EQ(connector->ConnectDistribution(nullptr, nullptr, Bstr(), nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(connector->Connect(static_cast<Platform::IDispatch*>(call.Get()), nullptr), Platform::E_NOTIMPL);
}

// The call never ends here, so after the distribution finishes the connector still follows it in
// the hub. Closing the session is then the one thing that can remove the sink and the property.
TEST_P(AnnouncerConnectorTest, TheEndOfTheSessionTakesTheConnectorOffIt)
{
    call->SetHub(hub);
    ASSERT_NO_FATAL_FAILURE(Distribute());
    ASSERT_EQ(Connect(call.Get()), S_OK);
    FinishDistribution();
    ASSERT_EQ(session->Close(), S_OK);
    // The hub no longer hears from it and the session no longer names it.
    EXPECT_TRUE(Testing::Eventually([&] { return hub->Sinks() == 0 && !ConnectorOf(session.Get()); }));
}

} // namespace
} // namespace KELvo::Announcer::Tests
