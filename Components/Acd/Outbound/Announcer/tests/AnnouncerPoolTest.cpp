// The IVR's pool of sessions: found by the service agent's logon name, kept at the channel
// count by the poll every minute on the module's clock once the server runs, and a call
// connector on every session of the IVR's type and no other.
#include "Components/Acd/Outbound/Announcer/tests/AnnouncerFixture.h"

#include <algorithm>

namespace KELvo::Announcer::Tests {
namespace {

// Runs the announcer object against a distributor connection and checks the pool of sessions it
// keeps. Each test prepares users, the service agent, the channel count or open sessions first,
// then loads the object and moves the clock by hand, so a poll happens just when the test asks for
// it. Results are read back through the connection, as session lists and agent state, and through
// the object's count of finished polls. Connectors become ready in their own time, so those checks
// wait with Eventually. A second fixture starts with the server down, to show that polls open
// nothing until it is raised.
class AnnouncerPoolTest : public AnnouncerTest {};
KELVO_ACD_ON_BOTH_BACKENDS(AnnouncerPoolTest);

TEST_P(AnnouncerPoolTest, WithoutAnAutoinformerUserTheObjectLoadsAndNeverOpensASession)
{
    // The match is exact in case.
    AddUsers({u"KELVO\\ann", u"KELVO\\autoinformer", u"AUTOINFORMER"});
    // Neither near miss may be taken: one name differs from the service agent's in case only, the
    // other lacks the domain part.
    ASSERT_NO_FATAL_FAILURE(Load());
    EXPECT_TRUE(Object().ServiceAgentLogonName().View().empty());
    // Three whole periods pass, so a registered poll would have shown in the counter; zero means
    // there is none, not that it was early.
    for (int i = 0; i < 3; ++i) clock.advance(std::chrono::milliseconds(kPollingInterval));
    EXPECT_EQ(Object().PollsFinished(), 0u) << "no poll is registered";
    EXPECT_TRUE(IvrSessions().empty());
    ComPtr<Acd::IACDAgent> none;
    EXPECT_TRUE(Platform::FAILED(connection->GetAgentByLoginName(Bstr(u"KELVO\\autoinformer"), none.Put())));
}

TEST_P(AnnouncerPoolTest, ThePollOpensTheMissingSessionsClosesTheSurplusAndLeavesAFullPool)
{
    // One row is one start state and the pool expected after a single poll: openBefore sessions
    // exist before Load, and openAfter is the exact count afterwards.
    struct Case {
        const char* name;
        bool agentExists;
        int openBefore;
        std::optional<std::uint32_t> channels; // none: the value is made with 4
        int openAfter;
    };
    // The agent is made by the first case's poll; the later cases find it.
    const Case cases[] = {
        {"no agent yet", false, 0, 2u, 2},
        {"one of four open", true, 1, std::nullopt, 4},
        {"six open, four channels", true, 6, 4u, 4},
        {"four of four open", true, 4, 4u, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a fresh object and pool.
        if (ivr) ivr->Unload();
        // The old object is unloaded and released before its sessions are closed, so it takes no
        // part in the next case. The wait that follows matters because leftover sessions would be
        // counted in `before`.
        ivr.Reset();
        for (const auto& session : IvrSessions()) session->Close();
        opened.clear();
        ASSERT_TRUE(Testing::Eventually([&] { return IvrSessions().empty(); }));
        AddUsers({u"KELVO\\ann", kServiceAgent});
        agent.Reset();
        // The result is not checked here because the first case expects the lookup to fail; the
        // assertion on `agent` below decides whether that was right.
        connection->GetAgentByLoginName(Bstr(kServiceAgent), agent.Put());
        ASSERT_EQ(static_cast<bool>(agent), c.agentExists);
        namespace Reg = Platform::Registry;
        if (c.channels) {
            WriteChannels(*c.channels);
        } else {
            Reg::Key key;
            // Deleting the value makes the poll meet a registry without a channel count, even if
            // an earlier case wrote one. The check on StoredChannels then proves that the default
            // was written back.
            if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Outbound"), key) == 0)
                key.DeleteValue(kChannelsValueName);
        }
        for (int i = 0; i < c.openBefore; ++i) OpenIvrSession();
        const std::int32_t notReady = Acd::StateDisplayNames().Agent(u"Not Ready");
        // Not Ready is set on purpose as a marker: if the poll touches the agent the state
        // changes, and if it leaves the agent alone the marker is still there.
        if (agent) agent->put_State(notReady);
        const std::vector<std::string> before = IvrSessionIds();
        ASSERT_EQ(before.size(), static_cast<std::size_t>(c.openBefore));

        ASSERT_NO_FATAL_FAILURE(Load());
        EXPECT_EQ(Object().ServiceAgentLogonName().Utf8(), "KELVO\\Autoinformer");
        // Nothing happens before the first period has passed.
        clock.advance(std::chrono::milliseconds(kPollingInterval - 1));
        EXPECT_EQ(Object().PollsFinished(), 0u);
        ASSERT_NO_FATAL_FAILURE(PollOnce());
        EXPECT_EQ(StoredChannels(), c.channels.value_or(kDefaultChannels));

        const std::vector<std::string> after = IvrSessionIds();
        ASSERT_EQ(after.size(), static_cast<std::size_t>(c.openAfter));
        // With six open and four channels the first two must go, so `after` has to equal `before`
        // from index 2 on, in the same order.
        if (c.openBefore > c.openAfter) {
            // The first ones of the supervisor's list went.
            EXPECT_EQ(after, std::vector<std::string>(before.begin() + (c.openBefore - c.openAfter), before.end()));
        } else {
            for (const std::string& id : before)
                EXPECT_NE(std::find(after.begin(), after.end(), id), after.end()) << id << " stayed";
        }
        ComPtr<Acd::IACDAgent> served;
        ASSERT_EQ(connection->GetAgentByLoginName(Bstr(kServiceAgent), served.Put()), S_OK);
        std::int32_t state = 0;
        Acd::ACDAgentType type = Acd::ACDAgentType_Agent;
        ASSERT_EQ(served->get_State(&state), S_OK);
        ASSERT_EQ(served->get_AgentType(&type), S_OK);
        // Only a poll that had sessions to open makes the agent a Ready service agent. The surplus
        // case and the full case both have to leave the Not Ready marker in place.
        if (c.openBefore < c.openAfter) {
            EXPECT_EQ(state, Acd::StateDisplayNames().Agent(u"Ready"));
            EXPECT_EQ(type, Acd::ACDAgentType_Service);
        } else {
            EXPECT_EQ(state, notReady) << "a full pool is left alone";
        }
        if (!c.agentExists) {
            Bstr display;
            ASSERT_EQ(served->get_DisplayName(&display), S_OK);
            EXPECT_EQ(display.Utf8(), "Announcer");
        }
        // Every session of the pool is served by a connector of its own.
        EXPECT_TRUE(Testing::Eventually([&] {
            const auto sessions = IvrSessions();
            return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return Ready(s.Get()); });
        }));
        agent = served;
    }
}

TEST_P(AnnouncerPoolTest, ASessionOfAnotherTypeGetsNoConnector)
{
    AddUsers({kServiceAgent});
    agent = MakeServiceAgent();
    ASSERT_NO_FATAL_FAILURE(Load());
    auto other = OpenIvrSession(u"Phone");
    auto own = OpenIvrSession();
    // The state is noted before the notification is called directly, so the later comparison shows
    // that the refused session was not changed.
    const std::int32_t otherState = StateOf(other.Get());
    auto* notification = static_cast<Acd::IACDAgentSessionConnectionNotification*>(&Object());
    EXPECT_EQ(notification->OnAgentSessionCreated(other.Get()), S_FALSE);
    // Waiting for the IVR's own session first shows that connectors are being made at all; without
    // it the checks on the other session could pass merely by being early.
    ASSERT_TRUE(Testing::Eventually([&] { return Ready(own.Get()); }));
    EXPECT_EQ(ConnectorOf(other.Get()), nullptr);
    EXPECT_EQ(StateOf(other.Get()), otherState);
    EXPECT_FALSE(Available(other.Get()));
    other->Close();
}

class AnnouncerServerUpTest : public AnnouncerTest {
protected:
    // The fixture asks this at start; false leaves the server down until the test calls
    // RaiseServerUp.
    bool ServerUpAtStart() const override { return false; }
};
KELVO_ACD_ON_BOTH_BACKENDS(AnnouncerServerUpTest);

TEST_P(AnnouncerServerUpTest, NothingOpensBeforeTheServerIsUp)
{
    AddUsers({kServiceAgent});
    ASSERT_NO_FATAL_FAILURE(Load());
    ASSERT_NO_FATAL_FAILURE(PollOnce());
    ASSERT_NO_FATAL_FAILURE(PollOnce());
    EXPECT_TRUE(IvrSessions().empty());
    ComPtr<Acd::IACDAgent> none;
    EXPECT_TRUE(Platform::FAILED(connection->GetAgentByLoginName(Bstr(kServiceAgent), none.Put())))
        << "the agent is not made either";
    ASSERT_NO_FATAL_FAILURE(RaiseServerUp());
    ASSERT_NO_FATAL_FAILURE(PollOnce());
    // This test writes no channel count, so the pool has to reach the default.
    EXPECT_EQ(IvrSessions().size(), kDefaultChannels);
    EXPECT_TRUE(Testing::Eventually([&] {
        const auto sessions = IvrSessions();
        return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return Ready(s.Get()); });
    }));
    // Unloaded, it polls no more.
    ASSERT_EQ(ivr->Unload(), S_OK);
    const std::uint32_t polls = Object().PollsFinished();
    // Closing the sessions leaves the pool short, so a poll that still ran in the next two periods
    // would open new ones as well as raise the counter.
    for (const auto& session : IvrSessions()) session->Close();
    clock.advance(std::chrono::milliseconds(2 * kPollingInterval));
    EXPECT_EQ(Object().PollsFinished(), polls);
    EXPECT_TRUE(IvrSessions().empty());
}

} // namespace
} // namespace KELvo::Announcer::Tests
