// The agent object over a live distributor: supervisor statuses that block the agent's own
// changes, temporary states on the distributor's timer, the phone session's type names and
// address, each subscriber's OnInit with the status duration from the tracker's start, the
// status on disconnect, and the properties only supervisors may set.
#include "Components/Acd/AgentDesk/ClientDataXml.h"
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/tests/DeskFixture.h"

#include <thread>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

// Narrow spelling of the account, for comparing with the UTF-8 text of event arguments. The
// tracker is looked up by the wide spelling of the same account, so the two have to change
// together.
constexpr char kAnn[] = "KELVO\\ann";

// Holds both ends of one agent: ann_ is the distributor's own object, agent_ the desk object under
// test. The tests change a state through one and read the result through the other, so a check
// does not rest on the desk object's own answer.
class CallCenterAgentTest : public DeskFixture {
protected:
    void SetUp() override
    {
        DeskFixture::SetUp();
        ann_ = MakeAgent(u"KELVO\\ann", u"Ann");
        // Logged on: the distributor changes the states of agents with a session only.
        ASSERT_EQ(ann_->OpenAgentSession(Bstr(u"Data"), Bstr(), VARIANT_FALSE, logon_.Put()), S_OK);
        ASSERT_TRUE(AgentReady(kAnn));
        ASSERT_EQ(AgentFor(kAnn, agent_), S_OK);
    }
    // GoogleTest runs this even when an ASSERT in SetUp stopped it half way, so logon_ may still
    // be null. The desk agent goes first, then the session it relied on, and the base fixture
    // last.
    void TearDown() override
    {
        agent_.Reset();
        if (logon_) logon_->Close();
        logon_.Reset();
        ann_.Reset();
        DeskFixture::TearDown();
    }
    // The tests call this again and again with one name and compare the ids, so they count on a
    // repeated registration returning the id the name already has.
    std::int32_t State(const char16_t* name)
    {
        std::int32_t id = 0;
        EXPECT_EQ(connection_->RegisterCustomState(Bstr(name), ACDObjectsType_Agent, Bstr(), &id), S_OK);
        return id;
    }
    std::int32_t DistributorState()
    {
        std::int32_t s = 0;
        EXPECT_EQ(ann_->get_State(&s), S_OK);
        return s;
    }
    // Waits until the tracker has heard the state.
    bool TrackerIn(std::int32_t state)
    {
        // A missing tracker gives false at once; the polling covers only the state.
        auto tracker = Root().TrackerOf(u"KELVO\\ann");
        return tracker && Testing::Eventually([&] { return tracker->State() == state; });
    }
    // A fresh agent object of Ann's (after the settings it reads at creation changed).
    ComPtr<ICallCenterAgentCS> FreshAgent()
    {
        ComPtr<ICallCenterAgentCS> agent;
        EXPECT_EQ(AgentFor(kAnn, agent), S_OK);
        return agent;
    }

    ComPtr<IACDAgent> ann_;
    // Kept open for the whole test, since state changes need a session.
    ComPtr<IACDAgentSession> logon_;
    ComPtr<ICallCenterAgentCS> agent_;
};

TEST_P(CallCenterAgentTest, SupervisorStatusBlocksTheAgentsOwnChangesEvenToItself)
{
    // Has to come before FreshAgent, because the agent_ made in SetUp was created without this
    // setting.
    SetConnectionProperty(u"supervisor_statuses",
                          Variant(Bstr(WriteStatuses({{u"Coaching", u"", 0}, {u"Locked", u"Locked out", 0}}))));
    auto agent = FreshAgent();
    const std::int32_t locked = State(u"Locked"), ready = State(u"Ready");
    // Set through the distributor's object, which does not pass the desk agent's check.
    ASSERT_EQ(ann_->put_State(locked), S_OK);
    // The desk side hears of the change later than put_State returns. Without this wait, SetStatus
    // could still be judged against the earlier state.
    ASSERT_TRUE(TrackerIn(locked));
    // The second target is the state Ann is already in: even a change from Locked to Locked is
    // refused.
    for (std::int32_t target : {ready, locked}) {
        EXPECT_EQ(agent->SetStatus(target), kErrSupervisorStatus);
        EXPECT_EQ(agent->SetTemporaryState(ready, target, 0), kErrSupervisorStatus);
    }
    EXPECT_EQ(DistributorState(), locked);
    // Once the distributor itself has moved Ann out of Locked, the same agent object may change
    // its status again.
    ASSERT_EQ(ann_->put_State(ready), S_OK);
    ASSERT_TRUE(TrackerIn(ready));
    EXPECT_EQ(agent->SetStatus(State(u"Not Ready")), S_OK);
    EXPECT_EQ(DistributorState(), State(u"Not Ready"));
}

TEST_P(CallCenterAgentTest, WithoutSupervisorStatusesEveryStatusReachesTheDistributor)
{
    for (const char16_t* name : {u"Locked", u"Ready", u"Coaching", u"Ready"}) {
        const std::int32_t id = State(name);
        // Each round starts from Not Ready, so the read below sees the wanted id only if SetStatus
        // really reached the distributor.
        ASSERT_EQ(ann_->put_State(State(u"Not Ready")), S_OK);
        EXPECT_EQ(agent_->SetStatus(id), S_OK);
        EXPECT_EQ(DistributorState(), id);
    }
}

TEST_P(CallCenterAgentTest, TemporaryStatesEndOnTheDistributorsTimer)
{
    const std::int32_t lunch = State(u"Lunch"), ready = State(u"Ready");
    // With a duration of 0 the temporary state is over at once: Lunch followed by Ready already
    // reads Ready on return. With 1, below, Lunch is seen first and Not Ready follows when the
    // timer fires.
    ASSERT_EQ(agent_->SetTemporaryState(lunch, ready, 0), S_OK);
    EXPECT_EQ(DistributorState(), ready);
    ASSERT_EQ(agent_->SetTemporaryState(lunch, State(u"Not Ready"), 1), S_OK);
    EXPECT_EQ(DistributorState(), lunch);
    EXPECT_TRUE(Testing::Eventually([&] { return DistributorState() == State(u"Not Ready"); }));
}

TEST_P(CallCenterAgentTest, PhoneSessionsHaveTheirTypeNamesAndAddresses)
{
    locator_.AddUser(u"ann-id", u"KELVO\\ann", u"Ann", u"2001");
    ComPtr<IACDWorkstation> station;
    ASSERT_EQ(admin_->CreateWorkstation(Bstr(u"WS1"), Bstr(u"10.0.0.5"), station.Put()), S_OK);
    {
        std::lock_guard g(DeskConnections::Get().lock);
        // The account is written in a different case from kAnn, so this entry serves Ann only if
        // accounts are matched without regard to case.
        DeskConnections::Get().list.push_back(CDeskConnection::Make(u"kelvo\\ANN", u"WS1", u"10.0.0.5"));
    }
    struct Row {
        const char16_t* phone;
        PHONE_SESSION_TYPE type;
        const char* typeName;
        const char* address;
    };
    // An empty phone falls back to the user's own number, 2001, with the plain type name. A given
    // number becomes the address and adds "Ex" to the name, as in "GarnitureAAEx" for 5550101.
    const Row rows[] = {
        {u"", PhoneSessionType_Handset, "Phone", "2001"},
        {u"5550100", PhoneSessionType_Handset, "PhoneEx", "5550100"},
        {u"", PhoneSessionType_Headset, "Garniture", "2001"},
        {u"5550101", PhoneSessionType_Headset_AutoAnswer, "GarnitureAAEx", "5550101"},
    };
    // The desktops hear of each session the distributor opened (OnAgentSessionCreated).
    auto desktop = Subscribe(&Root(), DIID_DCallCenterCSEvents);
    ASSERT_TRUE(desktop->received.WaitFor(1));
    // Searches all events received so far, not just the latest. That works because each pair of
    // type and address in this test is unique, so an earlier session cannot satisfy a later check.
    auto opened = [&](const char* type, const char* address) {
        return Testing::Eventually([&] {
            for (const ReceivedEvent& e : desktop->Received())
                if (e.id == 9 && e.args[1].Str().Utf8() == type && e.args[3].Str().Utf8() == address &&
                    e.args[2].Str().Utf8() == kAnn)
                    return true;
            return false;
        });
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typeName);
        ASSERT_EQ(FreshAgent()->OpenPhoneSession(Bstr(row.phone), row.type, Bstr()), S_OK);
        EXPECT_TRUE(opened(row.typeName, row.address));
    }
    // The default type takes the workstation's; with no workstation known at all it fails.
    Variant headset(Bstr(u"GarnitureEx"));
    ASSERT_EQ(station->put_Property(Bstr(u"DefaultPhoneSessionType"), &headset), S_OK);
    ASSERT_EQ(FreshAgent()->OpenPhoneSession(Bstr(u"7"), PhoneSessionType_Default, Bstr(u"WS1")), S_OK);
    EXPECT_TRUE(opened("GarnitureEx", "7"));
    {
        std::lock_guard g(DeskConnections::Get().lock);
        DeskConnections::Get().list.clear();
    }
    auto lost = FreshAgent();
    // Counted before the thread starts, so that the wait below is for a sleep begun by this call.
    // OpenPhoneSession blocks on the test clock and therefore needs a thread of its own while this
    // one moves the time.
    const auto sleeps = clock_.sleepsBegun();
    HRESULT hr = S_OK;
    std::thread open([&] { hr = lost->OpenPhoneSession(Bstr(), PhoneSessionType_Default, Bstr()); });
    ASSERT_TRUE(clock_.waitForSleepsBegun(sleeps + 1));
    clock_.advance(std::chrono::milliseconds(kWorkstationWaitMs));
    // The thread writes hr by reference, so it must have ended before hr is read.
    open.join();
    EXPECT_EQ(hr, kErrNoWorkstation);
}

TEST_P(CallCenterAgentTest, EverySubscriberGetsItsOwnOnInitTimedFromTheTrackersStart)
{
    DATE start = 0;
    ASSERT_EQ(ann_->get_LastStateDate(&start), S_OK);
    // A DATE counts days, hence the division by 86400 seconds. The extra half second keeps
    // rounding errors away from a whole second, so 100.5 is reported as 100.
    now_ = start + 100.5 / 86400.0;
    auto first = Subscribe(static_cast<CCallCenterAgentCS*>(agent_.Get()), DIID_DCallCenterAgentCSEvents);
    ASSERT_TRUE(first->received.WaitFor(1));
    const ReceivedEvent init = first->Received()[0];
    ASSERT_EQ(init.id, 1);
    ASSERT_EQ(init.args.size(), 7u);
    EXPECT_EQ(init.args[1].I4(), 100);
    EXPECT_EQ(init.args[2].Str().Utf8(), "Ann");
    EXPECT_EQ(init.args[3].Str().Utf8(), kAnn);
    const StatusTable allowed = ReadStatuses(init.args[5].Str().View());
    EXPECT_EQ(allowed.size(), 2u);
    EXPECT_EQ(init.args[6].Dispatch(), nullptr);

    // A later change moves the state, not its start.
    const std::int32_t ready = State(u"Ready");
    ASSERT_EQ(agent_->SetStatus(ready), S_OK);
    ASSERT_TRUE(first->received.WaitFor(2));
    EXPECT_EQ(first->Received()[1].id, 2);
    EXPECT_EQ(first->Received()[1].args[0].I4(), ready);
    // The duration still runs from the first start: 200 seconds, although Ready was set after the
    // first 100.
    now_ = start + 200.5 / 86400.0;
    auto second = Subscribe(static_cast<CCallCenterAgentCS*>(agent_.Get()), DIID_DCallCenterAgentCSEvents);
    ASSERT_TRUE(second->received.WaitFor(1));
    EXPECT_EQ(second->Received()[0].args[0].I4(), ready);
    EXPECT_EQ(second->Received()[0].args[1].I4(), 200);
    // Two subscribers on one agent object count as a single client of the tracker.
    EXPECT_EQ(Root().TrackerOf(u"KELVO\\ann")->ClientCount(), 1u);
    // Still OnInit and the one status change: the second subscriber's OnInit was not sent to the
    // first.
    EXPECT_EQ(first->received.Value(), 2);
}

TEST_P(CallCenterAgentTest, ReleaseGivesTheLostConnectionStateOnlyWhenAsked)
{
    SetConnectionProperty(u"AgentLostConnection", Variant(std::int32_t(1)));
    auto tracker = Root().TrackerOf(u"KELVO\\ann");
    const std::int32_t ready = State(u"Ready");
    struct Row {
        const char* name;
        bool change;
        const char16_t* status; // the connection's "AgentLostConnectionStatus"; null: none
        const char16_t* expected;
    };
    const Row rows[] = {
        {"not asked", false, u"Away", u"Ready"},
        {"asked, named status", true, u"Away", u"Away"},
        {"asked, no status named", true, nullptr, u"Connection Lost"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetConnectionProperty(u"AgentLostConnectionStatus", row.status ? Variant(Bstr(row.status)) : Variant());
        ASSERT_EQ(ann_->put_State(ready), S_OK);
        // The agent from SetUp would otherwise remain a client of the tracker, and the count could
        // not fall to 0 below.
        agent_.Reset();
        // Created after the property is set, so that each row's agent sees its own settings.
        auto agent = FreshAgent();
        ASSERT_EQ(agent->ChangeStatusOnDisconnect(row.change ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        auto sink = Subscribe(static_cast<CCallCenterAgentCS*>(agent.Get()), DIID_DCallCenterAgentCSEvents);
        ASSERT_TRUE(sink->received.WaitFor(1));
        ASSERT_EQ(tracker->ClientCount(), 1u);
        // Drops the test's reference to the agent; the tracker losing its last client is what
        // brings on the lost connection state.
        agent.Reset();
        ASSERT_TRUE(Testing::Eventually([&] { return tracker->ClientCount() == 0; }));
        EXPECT_TRUE(Testing::Eventually([&] { return DistributorState() == State(row.expected); }));
    }
}

TEST_P(CallCenterAgentTest, OnlySupervisorsSetTheAgentsRights)
{
    // "PIN" and "pin" are both listed because the protection must not depend on the case of the
    // name.
    for (const char16_t* name : {u"IsSupervisor", u"PIN", u"agent_buttons", u"pin"}) {
        SCOPED_TRACE(Utf16ToUtf8(name));
        const Variant value(Bstr(u"1"));
        // Both calls name the same account and differ only in the token, so it is the token that
        // decides between refusal and success.
        RemoteLink::RunAsClient(kAgentToken, kAnn,
                                [&] { EXPECT_EQ(agent_->put_Property(Bstr(name), &value), E_ACCESSDENIED); });
        RemoteLink::RunAsClient(kSupervisor, kAnn, [&] { EXPECT_EQ(agent_->put_Property(Bstr(name), &value), S_OK); });
    }
    // A property outside the protected names can be written with the agent's own token.
    const Variant note(Bstr(u"hello"));
    RemoteLink::RunAsClient(kAgentToken, kAnn, [&] { EXPECT_EQ(agent_->put_Property(Bstr(u"Note"), &note), S_OK); });
    Variant read;
    EXPECT_EQ(agent_->get_Property(Bstr(u"Note"), &read), S_OK);
    EXPECT_EQ(read.Str().Utf8(), "hello");
}

// TEST_P bodies run only for the parameters listed here, which is the Sqlite backend alone.
INSTANTIATE_TEST_SUITE_P(Sqlite, CallCenterAgentTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
