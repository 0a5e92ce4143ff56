// The call-center root over a live distributor: one root for every user, each subscriber's
// own OnInit with the picture of its moment, agents that enter the picture only once loaded
// (a caller and a deletion wait for them), the outbound IVR's agent left out, a renamed
// queue raising nothing, the campaign queues, and the settings the root guards.
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/tests/DeskFixture.h"

#include <algorithm>
#include <future>
#include <thread>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

// Adds nothing to DeskFixture. The class only gives these cases a suite of their own, which the
// instantiation at the end of the file runs.
class CallCenterRootTest : public DeskFixture {};

// A snapshot in order of arrival: events that come later are not in it, so a case first waits for
// the number of events it expects, or polls.
std::vector<DISPID> Ids(CDeskEventSink& sink)
{
    std::vector<DISPID> ids;
    for (const ReceivedEvent& e : sink.Received()) ids.push_back(e.id);
    return ids;
}

// The factory answers a login that belongs to no agent with the same object as an agent's login;
// only asking for the agent tells the two apart.
TEST_P(CallCenterRootTest, EveryUserGetsTheOneRootAgentOrNot)
{
    MakeAgent(u"KELVO\\ann", u"Ann");
    Root();
    ComPtr<IDispatch> first, second;
    EXPECT_EQ(factory_->CreateFacade(Bstr(u"KELVO\\ann"), first.Put()), S_OK);
    EXPECT_EQ(factory_->CreateFacade(Bstr(u"KELVO\\nobody"), second.Put()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    // A null out-pointer is E_INVALIDARG from the factory but E_POINTER from FindConnectionPoint
    // below, so the two codes must not be unified by accident.
    EXPECT_EQ(factory_->CreateFacade(Bstr(u"x"), nullptr), E_INVALIDARG);
    ComPtr<ICallCenterCS> root;
    EXPECT_EQ(first->QueryInterface(IID_ICallCenterCS, root.PutVoid()), S_OK);
    // The cast from the interface back to the class corrects the pointer for the position of that
    // base, so the comparison is of whole objects.
    EXPECT_EQ(static_cast<CCallCenterCS*>(root.Get()), &Root());
    // One connection point, for the root's events.
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(Root().FindConnectionPoint(DIID_DCallCenterAgentCSEvents, point.Put()), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Root().FindConnectionPoint(DIID_DCallCenterCSEvents, nullptr), E_POINTER);
    ASSERT_EQ(Root().FindConnectionPoint(DIID_DCallCenterCSEvents, point.Put()), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID_DCallCenterCSEvents);
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(point->GetConnectionPointContainer(container.Put()), S_OK);
    // The root has several COM bases, each possibly at its own address; the cast picks the one
    // that the connection point hands out, so equal pointers mean the same object.
    EXPECT_EQ(static_cast<IConnectionPointContainer*>(&Root()), container.Get());
    // The one who is no agent gets the root and is refused his agent.
    ComPtr<ICallCenterAgentCS> agent;
    EXPECT_EQ(AgentFor("KELVO\\nobody", agent), kErrNotAnAgent);
    EXPECT_TRUE(AgentReady("KELVO\\ann"));
}

// Two subscribers join at different moments. What existed before a subscriber joined is in its
// OnInit text, and what came after reaches it as an event, with nothing delivered both ways.
TEST_P(CallCenterRootTest, EachSubscriberGetsThePictureOfItsOwnMoment)
{
    MakeQueue(u"Sales", u"q-sales");
    MakeAgent(u"KELVO\\ann", u"Ann");
    ASSERT_TRUE(AgentReady("KELVO\\ann"));
    auto early = Subscribe(&Root(), DIID_DCallCenterCSEvents);
    // The picture travels as the first event, so its text can be read only after one event has
    // arrived.
    ASSERT_TRUE(early->received.WaitFor(1));
    const std::string before = OnInitText(*early);
    EXPECT_NE(before.find("id=\"q-sales\" dn=\"Sales\""), std::string::npos) << before;
    EXPECT_NE(before.find("<agent version=\"2\" id=\"KELVO\\ann\" dn=\"Ann\""), std::string::npos) << before;
    EXPECT_EQ(before.find("q-support"), std::string::npos);

    MakeQueue(u"Support", u"q-support");
    ASSERT_TRUE(early->received.WaitFor(2));
    EXPECT_EQ(early->Received()[1].id, 2); // OnQueueCreated
    EXPECT_EQ(early->Received()[1].args[0].Str().Utf8(), "q-support");

    auto late = Subscribe(&Root(), DIID_DCallCenterCSEvents);
    ASSERT_TRUE(late->received.WaitFor(1));
    // Support is already in this picture. That no event repeats it is proved by the ids at the
    // end, where the late sink's single 2 is Bob's personal queue.
    EXPECT_NE(OnInitText(*late).find("q-support"), std::string::npos);
    // A new agent comes with his personal queue: both reach both, the earlier news only the
    // earlier subscriber.
    MakeAgent(u"KELVO\\bob", u"Bob");
    auto hasAgent = [](CDeskEventSink& sink) {
        const auto ids = Ids(sink);
        return std::find(ids.begin(), ids.end(), 4) != ids.end();
    };
    // The agent's event comes only once he is loaded, at a moment the case cannot know, so it is
    // polled for. The counts that follow then make sure the queue's event has arrived as well.
    ASSERT_TRUE(Testing::Eventually([&] { return hasAgent(*late) && hasAgent(*early); }));
    ASSERT_TRUE(late->received.WaitFor(3));
    ASSERT_TRUE(early->received.WaitFor(4));
    auto sorted = [](std::vector<DISPID> ids) {
        // The first element stays out of the sort, so OnInit (1) must really be first, while the
        // queue's event (2) and the agent's (4) may come in either order. The range needs at least
        // one element, which the waits above guarantee.
        std::sort(ids.begin() + 1, ids.end());
        return ids;
    };
    EXPECT_EQ(sorted(Ids(*late)), (std::vector<DISPID>{1, 2, 4}));
    // The early sink has one 2 more than the late one: Support, then Bob's personal queue.
    EXPECT_EQ(sorted(Ids(*early)), (std::vector<DISPID>{1, 2, 2, 4}));
}

// The loading is played by hand: AgentAnnounced puts the agent back into the loading state, a
// second thread asks for him and blocks, and AgentReady with a tracker releases it.
TEST_P(CallCenterRootTest, CallerOfALoadingAgentWaitsAndThenGetsIt)
{
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    ASSERT_TRUE(AgentReady("KELVO\\ann"));
    CCallCenterCS& root = Root();
    // The agent announced again and loading: his caller waits for the tracker.
    root.AgentAnnounced(u"KELVO\\ann");
    // Read before the thread starts. Read afterwards, it could already include the caller's sleep,
    // and the wait for one more would not be met.
    const auto sleepers = clock_.sleepsBegun();
    auto got = std::async(std::launch::async, [&] {
        ComPtr<ICallCenterAgentCS> agent;
        return AgentFor("KELVO\\ann", agent);
    });
    ASSERT_TRUE(clock_.waitForSleepsBegun(sleepers + 1)); // the waiting caller
    // The root reaches IUnknown through more than one base, so the conversion has to name the
    // interface it goes through.
    ComPtr<IUnknown> rootObject(static_cast<ICallCenterCS*>(&root));
    auto tracker = CCallCenterAgentTracker::Make(ann, &root, rootObject, u"KELVO\\ann", u"Ann", u"", u"");
    root.AgentReady(u"KELVO\\ann", tracker.Get());
    EXPECT_EQ(got.get(), S_OK);
    // This tracker was made by the test, so the test also shuts it down.
    tracker->Shutdown();
}

// The agent is announced and never becomes ready, so the deletion can end only through the bound
// on its wait, which runs on the test's clock.
TEST_P(CallCenterRootTest, DeletingALoadingAgentWaitsThenTellsTheDesktops)
{
    CCallCenterCS& root = Root();
    auto sink = Subscribe(&root, DIID_DCallCenterCSEvents);
    ASSERT_TRUE(sink->received.WaitFor(1));
    root.AgentAnnounced(u"KELVO\\ghost");
    const auto sleepers = clock_.sleepsBegun();
    // AgentDeleted blocks until the clock moves, and this thread is the one that moves it; called
    // here directly it would not return.
    std::thread deletion([&] { root.AgentDeleted(u"KELVO\\ghost"); });
    ASSERT_TRUE(clock_.waitForSleepsBegun(sleepers + 1)); // the waiting caller
    // Still only OnInit: the desktops hear nothing of the deletion while it waits.
    EXPECT_EQ(sink->received.Value(), 1);
    // Never loaded: the entry goes after the bound all the same, and is never handed out.
    clock_.advance(std::chrono::milliseconds(kAgentLoadWaitMs));
    deletion.join();
    ASSERT_TRUE(sink->received.WaitFor(2));
    EXPECT_EQ(sink->Received()[1].id, 5);
    EXPECT_EQ(sink->Received()[1].args[0].Str().Utf8(), "KELVO\\ghost");
    ComPtr<ICallCenterAgentCS> agent;
    EXPECT_EQ(AgentFor("KELVO\\ghost", agent), kErrNotAnAgent);
}

// Both logins begin with the same word, one with a capital letter and the other without; the first
// is kept out of the picture and refused to callers, the second is an ordinary agent.
TEST_P(CallCenterRootTest, TheOutboundIvrAgentIsNeverInThePicture)
{
    MakeAgent(u"KELVO\\Autoinformer2", u"Informer");
    MakeAgent(u"KELVO\\autoinformer", u"Lower case");
    ASSERT_TRUE(AgentReady("KELVO\\autoinformer"));
    ComPtr<ICallCenterAgentCS> agent;
    EXPECT_EQ(AgentFor("KELVO\\Autoinformer2", agent), kErrNotAnAgent);
    auto sink = Subscribe(&Root(), DIID_DCallCenterCSEvents);
    ASSERT_TRUE(sink->received.WaitFor(1));
    const std::string config = OnInitText(*sink);
    // The search begins at the agent element, so the login standing in some other element of the
    // text would not count as a find.
    EXPECT_EQ(config.find("<agent version=\"2\" id=\"KELVO\\Autoinformer2\""), std::string::npos) << config;
    EXPECT_NE(config.find("<agent version=\"2\" id=\"KELVO\\autoinformer\""), std::string::npos) << config;
}

// A rename raises no event, so the case looks for it in new pictures and then uses another queue's
// creation to show that nothing was sent in between.
TEST_P(CallCenterRootTest, RenamingAQueueRaisesNothingAndShowsInTheNextPicture)
{
    auto queue = MakeQueue(u"Sales", u"q-sales");
    auto sink = Subscribe(&Root(), DIID_DCallCenterCSEvents);
    ASSERT_TRUE(sink->received.WaitFor(1));
    ASSERT_EQ(queue->put_DisplayName(Bstr(u"Big Sales")), S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        // Every try needs a new subscriber, because a sink gets its picture once, for the moment
        // it joined; the first sink could not show the new name.
        auto probe = Subscribe(&Root(), DIID_DCallCenterCSEvents);
        return probe->received.WaitFor(1) && OnInitText(*probe).find("dn=\"Big Sales\"") != std::string::npos;
    }));
    // The absence of an event cannot be waited for. This queue's event serves as a marker:
    // arriving second, right after OnInit, it shows that the rename sent nothing before it.
    MakeQueue(u"Other", u"q-other");
    ASSERT_TRUE(sink->received.WaitFor(2));
    EXPECT_EQ(Ids(*sink), (std::vector<DISPID>{1, 2}));
}

TEST_P(CallCenterRootTest, CampaignIdsListTheOutboundQueuesOnly)
{
    auto inbound = MakeQueue(u"Sales", u"q-sales");
    Variant ids;
    ASSERT_EQ(Root().get_CampaignIDs(&ids), S_OK);
    // With no campaign the answer is still an array of variants, only with zero elements, so
    // callers can walk it without testing for an empty value.
    ASSERT_EQ(ids.Type(), VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(ids.Array()->Count(), 0u);
    auto outbound = MakeQueue(u"Calls", u"q-calls");
    // The type is changed after the queue was created, and the very next read lists it, without
    // polling.
    ASSERT_EQ(outbound->put_QueueType(ACDQueueType_Outbound), S_OK);
    ASSERT_EQ(Root().get_CampaignIDs(&ids), S_OK);
    ASSERT_EQ(ids.Array()->Count(), 1u);
    EXPECT_EQ(ids.Array()->Elements()[0].Str().Utf8(), "q-calls");
}

// Each row is one caller and the results he must get. Writing divides agents from supervisors,
// while reading the secrets divides supervisors from administrators.
TEST_P(CallCenterRootTest, SettingsAreChangedOnlyBySupervisorsAndSecretsReadOnlyByAdministrators)
{
    CCallCenterCS& root = Root();
    SetConnectionProperty(u"ISPassword", Variant(Bstr(u"secret")));
    struct Row {
        const char* who;
        const Token& token;
        HRESULT put, readSecret;
    };
    const Row rows[] = {
        {"agent", kAgentToken, E_ACCESSDENIED, E_ACCESSDENIED},
        {"supervisor", kSupervisor, S_OK, E_ACCESSDENIED},
        {"administrator", kAdministrator, S_OK, S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        // The login is the same in every row, so only the token can make the results differ.
        RemoteLink::RunAsClient(row.token, "KELVO\\someone", [&] {
            const Variant value(Bstr(u"x"));
            EXPECT_EQ(root.put_Property(Bstr(u"Motto"), &value), row.put);
            // The property form and the method form must give the same answer, or one would be a
            // way around the other's check.
            EXPECT_EQ(root.PutProperty(Bstr(u"Motto"), value), row.put);
            Variant read;
            EXPECT_EQ(root.get_Property(Bstr(u"ISPassword"), &read), row.readSecret);
            EXPECT_EQ(root.GetProperty(Bstr(u"isLogin"), &read), row.readSecret);
            // An ordinary setting is readable by everybody. In the agent's row both writes were
            // refused just before, and the read still succeeds.
            EXPECT_EQ(root.GetProperty(Bstr(u"Motto"), &read), S_OK);
        });
    }
}

// Advise has to build the picture for OnInit. When that fails, the caller gets the reason, and
// neither a cookie nor a subscriber may remain.
TEST_P(CallCenterRootTest, FailingConfigurationMakesAdviseFailAndLeavesNoSubscription)
{
    auto queue = MakeQueue(u"Sales", u"q-sales");
    CCallCenterCS& root = Root();
    // A queue whose exit codes do not parse: the configuration cannot be built.
    Variant codes(Bstr(u"<QueueExitCodes count=\"1\"><QueueExitCode version=\"1\"/></QueueExitCodes>"));
    // The property takes the text without parsing it, so the bad version shows only when the
    // configuration is built.
    ASSERT_EQ(queue->put_Property(Bstr(u"QueueExitCodes"), &codes), S_OK);
    auto sink = CDeskEventSink::Make(DIID_DCallCenterCSEvents);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(root.FindConnectionPoint(DIID_DCallCenterCSEvents, point.Put()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink.Get(), &cookie), kErrXmlVersion);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(root.Events().SubscriberCount(), 0u);
}

// Parameterized cases run only through an instantiation; with this single value each of them runs
// once, on Sqlite.
INSTANTIATE_TEST_SUITE_P(Sqlite, CallCenterRootTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
