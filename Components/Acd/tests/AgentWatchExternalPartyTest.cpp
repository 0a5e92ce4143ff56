// The main party of an agent's call when its hub holds two: the agent talks to an internal
// phone and adds a customer on an external line (a trunk of the virtual PBX over a software
// provider's channels) to the call. The distributed external party outranks the internal one
// and becomes the party the agent's session hears of; when it leaves, the internal phone is
// her party again.
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/tests/AgentHandlerStart.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Platform/Com/Expando.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/StandInDistribution.h"

#include <algorithm>

namespace KELvo::ExternalTests {
namespace {

using namespace KELvo::Acd;

// One identifier ties the pieces together: it is the session ID of the distribution's customer,
// the key the agent session finds the distribution by, part of the data sent with the outgoing
// call, and the text of the PartyAdded and PartyRemoved reports. All of them must agree.
constexpr char16_t kCustomer[] = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

class AgentWatchExternalPartyTest : public ExternalLineTest {
protected:
    void BeforeLoad() override
    {
        agentLine_ = scenario_->AddInternalLine(u"Agent301", u"301");
        phone_ = scenario_->AddInternalLine(u"Phone305", u"305");
        connector_ = scenario_->AddLine(u"ACDConnector", u"901");
    }
    // Runs from the outside in: calls are ended and handsets put down while the handler is still
    // attached, then the handler is detached, and only then are the lines released and the base
    // class torn down.
    void TearDown() override
    {
        for (auto* line : {static_cast<ISwitchboardPrivateLine*>(agentLine_.Get()),
                           static_cast<ISwitchboardPrivateLine*>(phone_.Get())})
            for (auto& call : Calls(line))
                call->Disconnect(CCR_DISCONNECT_NORMAL);
        for (CInternalLine* line : {agentLine_.Get(), phone_.Get()})
            if (line)
                scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(line), false);
        // Null when the test stopped before Start() created the handler.
        if (handler_)
            handler_->Detach();
        handler_ = nullptr;
        trunkService_->Unsubscribe();
        agentLine_ = phone_ = nullptr;
        connector_ = nullptr;
        ExternalLineTest::TearDown();
    }

    void Start()
    {
        // States, session type and login name are set before the handler starts, because it is
        // given this session and connection and may use them at once.
        ModuleStates().Register(connection_.Get());
        session_->type = Bstr(u"Phone");
        session_->agent->loginName = Bstr(u"ann");
        ComPtr<Platform::IDispatchEx> context;
        ASSERT_EQ(Platform::MakeExpando()->QueryInterface(Platform::IidOf<Platform::IDispatchEx>(), context.PutVoid()),
                  Platform::S_OK);
        handler_ = CAgentSessionHandler::Start(
            HandlerKind::Phone,
            Testing::AnnsHandlerStart(session_.Get(), agentLine_.Get(), connection_.Get(), context,
                                      scenario_->Locator().Locator()),
            false);
        // The start counts as finished at the second "Available 1" report; waiting for just one
        // would let the test go on too early.
        ASSERT_TRUE(WaitFor("Available 1", 2)) << ::testing::PrintToString(session_->Reports());
    }
    // Valid only after Start(): handler_ is null before that, and nothing here checks it.
    CAgentLineHandler& Line() { return *handler_->Connector()->LineHandler(); }

    bool WaitFor(const std::string& report, std::size_t times = 1)
    {
        // Counts the reports since the session was made, not since this call. To wait for a repeat
        // of an earlier report, pass the higher total in times.
        return Testing::Eventually([&] {
            const auto r = session_->Reports();
            return static_cast<std::size_t>(std::count(r.begin(), r.end(), report)) >= times;
        });
    }
    void Hook(CInternalLine* phone, bool offHook)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next
        // statement.
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone), offHook), Platform::S_OK);
    }
    static bool Ringing(CInternalLine* phone)
    {
        // Any ring mode other than 0 counts as ringing. The test waits for this before it lifts
        // the agent's handset, as there is no call to answer earlier.
        return Testing::Eventually([&] {
            std::int32_t mode = 0;
            return phone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
        });
    }
    // The connection texts reported, in order.
    std::vector<std::string> Connections() const
    {
        std::vector<std::string> out;
        // rfind with position 0 tests for a prefix. The prefix has 22 characters, so "Result
        // ConnectionInfo=305" yields "305"; change both together.
        for (const auto& r : session_->Reports())
            if (r.rfind("Result ConnectionInfo=", 0) == 0)
                out.push_back(r.substr(22));
        return out;
    }

    ComPtr<CInternalLine> agentLine_, phone_;
    ComPtr<CVirtualLine> connector_;
    ComPtr<CServiceStandIn> trunkService_ = CServiceStandIn::Make();
    ComPtr<Testing::StandInAcdConnection> connection_ = Testing::StandInAcdConnection::Make();
    ComPtr<Testing::StandInAgentSession> session_ = Testing::StandInAgentSession::Make();
    ComPtr<CAgentSessionHandler> handler_;
};

TEST_F(AgentWatchExternalPartyTest, TheDistributedExternalPartyOutranksTheInternalOneAndLeavesItBehind)
{
    TrunkSettings settings;
    settings.pool = u"Single";
    ComPtr<CExternalLine> trunk = AddTrunk(settings);
    ASSERT_TRUE(trunk);
    trunkService_->Subscribe(trunk.Get());
    trunkService_->Wait(2);
    // The dialled number decides the way: 301 and 305 are routed to the two internal lines below,
    // while 95550100 goes out over the trunk.
    RouteByPrefix(trunk.Get());
    scenario_->Translator().Route(u"301", ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(agentLine_.Get())));
    scenario_->Translator().Route(u"305", ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(phone_.Get())));

    auto distribution = Testing::StandInDistribution::Make();
    // The distribution refers to the session, and SetDistribution below gives the session the
    // distribution. This circle is opened again by the last statement of the test.
    distribution->agentSession = ComPtr<IACDAgentSession>(session_.Get());
    distribution->connection = ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(connection_.Get()));
    distribution->customer->sessionId = Bstr(kCustomer);
    // This queue name is what the customer's connection text is later expected to begin with.
    distribution->customer->queue->displayName = Bstr(u"Sales");
    session_->SetDistribution(kCustomer, ComPtr<IACDDistribution>(distribution.Get()));
    Start();

    // The internal phone calls the agent and she answers: the phone is her party.
    ComPtr<ISwitchboardCall> phoneCall;
    ASSERT_EQ(phone_->PlaceCall(Bstr(u"301"), nullptr, phoneCall.Put()), Platform::S_OK);
    Hook(phone_.Get(), true);
    ASSERT_TRUE(Ringing(agentLine_.Get()));
    Hook(agentLine_.Get(), true);
    std::vector<ComPtr<ISwitchboardCall>> agents;
    // The list is filled anew at every poll, so once this succeeds agents[0] is the connected call
    // that the conference is started from.
    ASSERT_TRUE(Testing::Eventually([&] {
        agents = Calls(agentLine_.Get());
        CCR_STATE s{};
        return agents.size() == 1 && agents[0]->get_State(&s) == Platform::S_OK && s == CCR_STATE_CONNECTED;
    }));
    ASSERT_TRUE(WaitFor("Result ConnectionInfo=305")) << ::testing::PrintToString(session_->Reports());

    // She adds the customer on the trunk to the call; once the far end answers, the
    // customer is her party.
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    // The customer's session ID travels with the call, so that the new party can be matched to the
    // distribution set up above.
    params.strData = Bstr(u"<xml>CustomerSessionID=" + std::u16string(kCustomer) + u"</xml>");
    ComPtr<ISwitchboardCall> customer;
    ASSERT_EQ(agents[0]->NoHoldConference(Bstr(u"95550100"), &params, customer.Put()), Platform::S_OK);
    ASSERT_TRUE(customer);
    // The channel states raised next name channel 3, so the test first waits until the trunk has
    // locked that channel for the call.
    ASSERT_TRUE(TrunkAsked("Lock 3"));
    for (const CCR_STATE state : {CCR_STATE_PROCEEDING, CCR_STATE_RINGBACK, CCR_STATE_CONNECTED})
        ASSERT_EQ(trunkControl_->RaiseChannelState(3, state), Platform::S_OK);
    EXPECT_TRUE(WaitFor("Result PartyAdded=" + Bstr(kCustomer).Utf8())) << ::testing::PrintToString(session_->Reports());
    // Entry 0 is the "305" of the first call, so the customer's text is entry 1. The ASSERT
    // guarantees that it exists before it is indexed.
    ASSERT_TRUE(Testing::Eventually([&] { return Connections().size() >= 2; }));
    EXPECT_EQ(Connections()[1].rfind("Sales ", 0), 0u) << ::testing::PrintToString(Connections());

    // The customer hangs up: removed from the session, and the phone is her party again.
    ASSERT_EQ(trunkControl_->RaiseChannelState(3, CCR_STATE_DISCONNECTED_NORMAL), Platform::S_OK);
    // The channel is reported idle only after the trunk has answered the hang-up with its own
    // disconnect request.
    ASSERT_TRUE(TrunkAsked("Disconnect 3 0"));
    ASSERT_EQ(trunkControl_->RaiseChannelState(3, CCR_STATE_IDLE), Platform::S_OK);
    EXPECT_TRUE(WaitFor("Result PartyRemoved=" + Bstr(kCustomer).Utf8())) << ::testing::PrintToString(session_->Reports());
    // The first entry was "305" as well, so a third entry is required: it proves that the phone
    // was reported again after the customer left.
    EXPECT_TRUE(Testing::Eventually([&] { return Connections().size() >= 3 && Connections().back() == "305"; }))
        << ::testing::PrintToString(Connections());
    EXPECT_EQ(Line().CallCount(), 1u) << "the agent still talks to the phone";
    session_->SetDistribution(kCustomer, nullptr); // the distribution holds the session
}

} // namespace
} // namespace KELvo::ExternalTests
