// The agent-session handler's reports to the distributor, each as the session manager
// receives it (states by their registered numbers, availability before or after as the
// report needs, action results with cookie 0), the repeated added party that is not
// reported again, the offers a headset session does not report here, and the handler's
// settings from the agent: the wrap-up adjustment factor and the no-answer timeouts.
#include "Components/Acd/AgentWatch/SessionReports.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInAgentSession.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Reports = std::vector<std::string>;

// Each test gets its own fixture, and so its own connection. The expected state numbers are looked
// up through the registry the connection was registered with, so a test depends on the state names
// and not on fixed numbers.
class AgentWatchSessionReportsTest : public ::testing::Test {
protected:
    // Has to run before any State() call, because the expected lists are built from the numbers
    // this registration provides.
    void SetUp() override { ModuleStates().Register(connection_.Get()); }

    std::string State(const char16_t* name) const { return "State " + std::to_string(ModuleStates().AgentSession(name)); }

    // The reports one call makes on a fresh handler of the kind.
    template <class F>
    Reports Of(HandlerKind kind, F call)
    {
        // The session is declared before the handler and so destroyed after it. The handler can
        // report to it for its whole life, and the list is read while both still exist.
        auto session = Testing::StandInAgentSession::Make();
        CSessionReports reports(ComPtr<IACDSessionManager>(static_cast<IACDSessionManager*>(session.Get())), kind);
        call(reports);
        return session->Reports();
    }

    // Also serves as the source of the connection-wide no-answer timeout in the settings test.
    ComPtr<Testing::StandInAcdConnection> connection_ = Testing::StandInAcdConnection::Make();
};

TEST_F(AgentWatchSessionReportsTest, EveryReportAsTheDistributorReceivesIt)
{
    const auto P = HandlerKind::Phone;
    const auto G = HandlerKind::Headset;
    // An empty expected list means that the call must report nothing at all. The rows also fix the
    // order within a pair: "Available 1" follows the Idle state, while "Available 0" precedes a
    // busy state, so the session is not offered as available while it still shows another state.
    const struct {
        const char* what;
        HandlerKind kind;
        std::function<void(CSessionReports&)> call;
        Reports expected;
    } cases[] = {
        {"line free", P, [](auto& r) { r.LineFree(false); }, {State(u"Idle"), "Available 1"}},
        {"line still busy", P, [](auto& r) { r.LineFree(true); }, {}},
        {"ringing", P, [](auto& r) { r.Ringing(true, true); }, {"Available 0", State(u"Alerting")}},
        {"ringing stopped on a free line", G, [](auto& r) { r.Ringing(false, false); }, {State(u"Idle"), "Available 1"}},
        {"ringing stopped on a busy line", G, [](auto& r) { r.Ringing(false, true); }, {}},
        {"do not disturb", P, [](auto& r) { r.DoNotDisturb(); }, {"Available 0", State(u"Do not Disturb")}},
        {"out of service", G, [](auto& r) { r.OutOfService(); }, {"Available 0", State(u"Line is out of Service")}},
        {"connected outbound", P, [](auto& r) { r.Connected(ConnectedKind::Outbound); },
         {"Available 0", State(u"Connected Outbound")}},
        {"connected inbound", P, [](auto& r) { r.Connected(ConnectedKind::Inbound); },
         {"Available 0", State(u"Connected Inbound")}},
        {"connected internal", G, [](auto& r) { r.Connected(ConnectedKind::Internal); },
         {"Available 0", State(u"Connected Internal")}},
        {"connected system", P, [](auto& r) { r.Connected(ConnectedKind::System); },
         {"Available 0", State(u"Connected System")}},
        {"connected voice mail", P, [](auto& r) { r.Connected(ConnectedKind::VoiceMail); },
         {"Available 0", State(u"Connected VoiceMail")}},
        {"disconnected, phone, line busy", P, [](auto& r) { r.LineDisconnected(true); },
         {"Available 0", State(u"Disconnected")}},
        {"disconnected, phone, line free", P, [](auto& r) { r.LineDisconnected(false); }, {}},
        {"disconnected, headset", G, [](auto& r) { r.LineDisconnected(true); }, {}},
        {"transfer finished", P, [](auto& r) { r.TransferFinished(); }, {State(u"Transfer Finished")}},
        {"party offered", P, [](auto& r) { r.PartyOffered(Bstr(u"{C1}")); }, {"Result PartyOffered={C1}"}},
        {"party offered, headset", G, [](auto& r) { r.PartyOffered(Bstr(u"{C1}")); }, {}},
        {"party offered directly, headset", G, [](auto& r) { r.PartyOfferedDirectly(Bstr(u"{C1}")); },
         {"Result PartyOffered={C1}"}},
        {"party removed", G, [](auto& r) { r.PartyRemoved(Bstr(u"{C1}")); }, {"Result PartyRemoved={C1}"}},
        {"connection info", P, [](auto& r) { r.ConnectionInfo(Bstr(u"Sales 2001, Ann")); },
         {"Result ConnectionInfo=Sales 2001, Ann"}},
        {"no connection info", P, [](auto& r) { r.ConnectionInfo(std::nullopt); }, {"Result ConnectionInfo="}},
        {"operations", G, [](auto& r) { r.EnableActions(27); }, {"Result EnableActions=27"}},
        {"take a distribution", P, [](auto& r) { EXPECT_FALSE(r.TakeDistribution(Bstr(u"{C1}"))); },
         {"Distribute {C1}"}},
    };
    // Whole lists are compared, so a missing, extra or swapped report fails the row. The
    // expectation is not fatal: later rows still run, and the row's text tells which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(Of(c.kind, c.call), c.expected) << c.what;
}

TEST_F(AgentWatchSessionReportsTest, AnAddedPartyIsReportedOnceUntilAnotherComesOrOneIsOffered)
{
    // All calls go to one handler, since what it remembers between calls is under test. Six calls
    // give five reports: only the second {C1} is dropped.
    const Reports reports = Of(HandlerKind::Phone, [](CSessionReports& r) {
        r.PartyAdded(Bstr(u"{C1}"));
        r.PartyAdded(Bstr(u"{C1}"));
        r.PartyAdded(Bstr(u"{C2}"));
        // {C1} was reported before, yet it is reported again because {C2} came in between. The
        // handler compares with the latest added party, not with all it has seen.
        r.PartyAdded(Bstr(u"{C1}"));
        // The offer names a different party, {C3}, and still makes the handler forget the last
        // added one. Without it the next {C1} would repeat the previous addition and be dropped.
        r.PartyOffered(Bstr(u"{C3}"));
        r.PartyAdded(Bstr(u"{C1}"));
    });
    EXPECT_EQ(reports, (Reports{"Result PartyAdded={C1}", "Result PartyAdded={C2}", "Result PartyAdded={C1}",
                                "Result PartyOffered={C3}", "Result PartyAdded={C1}"}));
}

TEST_F(AgentWatchSessionReportsTest, TheWrapupFactorAndTheNoAnswerTimeouts)
{
    auto agent = Testing::StandInAgent::Make();
    // With no properties set the factor is the neutral 1.0 and both timeouts test false.
    CHandlerSettings s = ReadHandlerSettings(agent.Get(), connection_.Get());
    EXPECT_EQ(s.wrapupFactor, 1.0);
    EXPECT_FALSE(s.agentNoAnswerTimeout);
    EXPECT_FALSE(s.connectionNoAnswerTimeout);

    agent->properties[u"ShouldAdjustWrapupTime"] = Variant(true);
    agent->properties[u"WrapupTimeAdjustmentPercent"] = Variant(std::int32_t(150));
    // The agent's timeout is given as text and the connection's as an integer. Both must be read
    // as numbers, and although they share a property name they must land in separate settings.
    agent->properties[u"AgentNoAnswerTimeout"] = Variant(Bstr(u"12"));
    connection_->SetProperty(u"AgentNoAnswerTimeout", Variant(std::int32_t(20)));
    s = ReadHandlerSettings(agent.Get(), connection_.Get());
    // 150 percent becomes 150 / 100 = 1.5.
    EXPECT_DOUBLE_EQ(s.wrapupFactor, 1.5);
    EXPECT_EQ(s.agentNoAnswerTimeout, 12);
    EXPECT_EQ(s.connectionNoAnswerTimeout, 20);

    // A percentage that is no number and a flag that is off leave the factor alone.
    agent->properties[u"WrapupTimeAdjustmentPercent"] = Variant(Bstr(u"much"));
    // The adjustment flag is still on here, so the factor of 1.0 below comes from the unreadable
    // percentage alone. In the same way, text that is no number leaves the timeout unset.
    agent->properties[u"AgentNoAnswerTimeout"] = Variant(Bstr(u"soon"));
    EXPECT_EQ(ReadHandlerSettings(agent.Get(), connection_.Get()).wrapupFactor, 1.0);
    EXPECT_FALSE(ReadHandlerSettings(agent.Get(), connection_.Get()).agentNoAnswerTimeout);
    agent->properties[u"ShouldAdjustWrapupTime"] = Variant(false);
    // 70 is a usable percentage and would give 0.7 with the flag on, so a result of 1.0 shows that
    // the flag decides.
    agent->properties[u"WrapupTimeAdjustmentPercent"] = Variant(std::int32_t(70));
    EXPECT_EQ(ReadHandlerSettings(agent.Get(), connection_.Get()).wrapupFactor, 1.0);
}

} // namespace
