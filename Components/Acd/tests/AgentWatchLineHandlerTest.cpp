// The agent's line as its session hears it, over the virtual PBX scenario: the operations
// mask as calls come, are held and go; the conversation state by the party's line (a
// service line, the prompt player, an internal phone, the headset connector); a held
// connector party taken off hold; "Transfer Finished" once before "Idle"; and the
// distributed party: found among the pending distributions or through the distributor,
// reported added, and on leaving "PartyRemoved" and the agent's wrap-up.
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/tests/AgentHandlerStart.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/Expando.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/StandInDistribution.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace KELvo;
using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Reports = std::vector<std::string>;

constexpr char16_t kCustomer[] = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

class AgentWatchLineHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        agentLine_ = scenario_->AddInternalLine(u"Agent301", u"301");
        dialAssistant_ = scenario_->AddLine(u"DialAssistant", u"800");
        callers_[0] = scenario_->AddLine(u"Caller302", u"302");
        callers_[1] = scenario_->AddLine(u"Caller303", u"303");
        connector_ = scenario_->AddLine(u"ACDConnector", u"901");
        headset_ = scenario_->AddLine(u"ACDGarnitureConnector", u"902");
        prompts_ = scenario_->AddLine(u"ACDPromptPlayer", u"903");
        phone_ = scenario_->AddInternalLine(u"Phone305", u"305");
        scenario_->Load();
        for (ISwitchboardPrivateLine* line : std::initializer_list<ISwitchboardPrivateLine*>{
                 agentLine_.Get(), dialAssistant_.Get(), callers_[0].Get(), callers_[1].Get(), headset_.Get(), prompts_.Get()}) {
            auto service = Testing::CServiceStandIn::Make();
            service->Subscribe(line);
            service->Wait(2);
            services_.push_back(service);
        }
        ModuleStates().Register(connection_.Get());
        session_->type = Bstr(u"Phone");
        session_->agent->loginName = Bstr(u"ann");
        ASSERT_EQ(Platform::MakeExpando()->QueryInterface(Platform::IidOf<Platform::IDispatchEx>(), context_.PutVoid()),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        for (auto* line : {static_cast<ISwitchboardPrivateLine*>(agentLine_.Get()),
                           static_cast<ISwitchboardPrivateLine*>(phone_.Get())})
            for (auto& call : CallsOf(line))
                call->Disconnect(CCR_DISCONNECT_NORMAL);
        EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty(); }));
        for (CInternalLine* phone : {agentLine_.Get(), phone_.Get()})
            if (offHook_.count(phone) && offHook_[phone])
                Hook(phone, false);
        if (handler_)
            handler_->Detach();
        handler_ = nullptr;
        for (auto& service : services_)
            service->Unsubscribe();
        services_.clear();
        callers_[0] = callers_[1] = connector_ = headset_ = prompts_ = dialAssistant_ = nullptr;
        agentLine_ = phone_ = nullptr;
        scenario_.reset();
    }

    // A started phone handler on the agent's line, once the line's first state is reported.
    void Start(const char16_t* recordAssistant = u"7201")
    {
        handler_ = CAgentSessionHandler::Start(HandlerKind::Phone,
                                               Testing::AnnsHandlerStart(session_.Get(), agentLine_.Get(), connection_.Get(),
                                                                         context_, scenario_->Locator().Locator(),
                                                                         recordAssistant),
                                               false);
        // The line's first state: its ring mode and then its busy flag, each reported idle.
        ASSERT_TRUE(WaitFor("Available 1", 2)) << ::testing::PrintToString(session_->Reports());
        session_->ClearReports();
    }
    CAgentLineHandler& Line() { return *handler_->Connector()->LineHandler(); }
    void InternalPartyMasks(const char16_t* assistant, std::int32_t plain, std::int32_t recording);

    static std::vector<ComPtr<ISwitchboardCall>> CallsOf(ISwitchboardPrivateLine* line)
    {
        std::vector<ComPtr<ISwitchboardCall>> out;
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = 0;
        if (line->get_Calls(calls.Put()) != Platform::S_OK || !calls || calls->get_Count(&n) != Platform::S_OK)
            return out;
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<ISwitchboardCall> call;
            if (calls->get_Item(i, call.Put()) == Platform::S_OK && call)
                out.push_back(call);
        }
        return out;
    }
    // The agent's n-th call, once the line has it and the line handler tracks it.
    ComPtr<ISwitchboardCall> AgentCall(std::size_t n)
    {
        EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).size() > n && Line().CallCount() > n; }));
        auto calls = CallsOf(agentLine_.Get());
        return calls.size() > n ? calls[n] : nullptr;
    }
    static bool Reaches(ISwitchboardCall* call, CCR_STATE state)
    {
        CCR_STATE now{};
        const bool reached = Testing::Eventually([&] { return call->get_State(&now) == Platform::S_OK && now == state; });
        if (!reached)
            ADD_FAILURE() << "the call is in state " << std::hex << static_cast<int>(now);
        return reached;
    }
    ComPtr<ISwitchboardCall> Place(ISwitchboardPrivateLine* from, const char16_t* to, const char16_t* data = nullptr)
    {
        SwitchboardPlaceCallParams params{};
        params.MediaType = SwitchboardMediaType_Audio;
        if (data)
            params.strData = Bstr(data);
        ComPtr<ISwitchboardCall> call;
        EXPECT_EQ(from->PlaceCall(Bstr(to), &params, call.Put()), Platform::S_OK);
        return call;
    }
    // Answers the ringing phone (waits for the ringing first), or hangs up.
    void Hook(CInternalLine* phone, bool offHook)
    {
        if (offHook)
            ASSERT_TRUE(Testing::Eventually([&] {
                std::int32_t mode = 0;
                return phone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
            })) << "the phone does not ring";
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone), offHook), Platform::S_OK);
        offHook_[phone] = offHook;
    }

    bool WaitFor(const std::string& report, std::size_t times = 1)
    {
        return Testing::Eventually([&] {
            const auto r = session_->Reports();
            return static_cast<std::size_t>(std::count(r.begin(), r.end(), report)) >= times;
        });
    }
    std::string State(const char16_t* name) const { return "State " + std::to_string(ModuleStates().AgentSession(name)); }
    // The masks reported so far, a repeat of the one before left out.
    std::vector<std::int32_t> Masks() const
    {
        std::vector<std::int32_t> masks;
        for (const auto& r : session_->Reports())
            if (r.rfind("Result EnableActions=", 0) == 0) {
                const std::int32_t m = std::stoi(r.substr(21));
                if (masks.empty() || masks.back() != m)
                    masks.push_back(m);
            }
        return masks;
    }
    bool MaskBecomes(std::int32_t mask)
    {
        return Testing::Eventually([&] {
            const auto m = Masks();
            return !m.empty() && m.back() == mask;
        });
    }
    std::vector<std::string> StatesReported() const
    {
        std::vector<std::string> states;
        for (const auto& r : session_->Reports())
            if (r.rfind("State ", 0) == 0)
                states.push_back(r);
        return states;
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> dialAssistant_, connector_, headset_, prompts_;
    ComPtr<CVirtualLine> callers_[2];
    ComPtr<CInternalLine> agentLine_, phone_;
    std::map<CInternalLine*, bool> offHook_;
    std::vector<ComPtr<Testing::CServiceStandIn>> services_;
    ComPtr<Testing::StandInAcdConnection> connection_ = Testing::StandInAcdConnection::Make();
    ComPtr<Testing::StandInAgentSession> session_ = Testing::StandInAgentSession::Make();
    ComPtr<Platform::IDispatchEx> context_;
    ComPtr<CAgentSessionHandler> handler_;
};

TEST(AgentWatchCallHubMonitorTest, TheCustomerSessionInCallDataAndThePartysRank)
{
    const struct {
        std::u16string data;
        std::optional<std::u16string> id;
    } cases[] = {
        {u"<xml>CustomerSessionID=" + std::u16string(kCustomer) + u"</xml>", kCustomer},
        {u"CustomerSessionID {ABC", u"{ABC"},
        {u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} CustomerSessionID", std::nullopt},
        {u"no session", std::nullopt},
    };
    for (const auto& c : cases) {
        auto id = CustomerSessionIdIn(c.data);
        ASSERT_EQ(id.has_value(), c.id.has_value()) << Bstr(c.data).Utf8();
        if (id)
            EXPECT_EQ(std::u16string(id->View()), *c.id);
    }
    // An external distributed party above an outgoing external one, both above an internal one.
    EXPECT_EQ(CCallHubMonitor::Rank(true, SwitchboardLineKind_External, 0), 192);
    EXPECT_EQ(CCallHubMonitor::Rank(false, SwitchboardLineKind_External, SwitchboardCallOrigin_Outgoing), 72);
    EXPECT_EQ(CCallHubMonitor::Rank(false, SwitchboardLineKind_Internal, 0), 32);
    EXPECT_EQ(CCallHubMonitor::Rank(false, kGarnitureConnectorKind, 0), 16);
}

TEST_F(AgentWatchLineHandlerTest, TheMaskFollowsTheCallsAndATransferIsReportedOnceBeforeIdle)
{
    Start();
    ComPtr<ISwitchboardCall> caller = Place(callers_[0].Get(), u"301");
    ComPtr<ISwitchboardCall> customer = AgentCall(0);
    ASSERT_TRUE(customer);
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(Reaches(customer.Get(), CCR_STATE_CONNECTED));
    ASSERT_TRUE(WaitFor(State(u"Connected System"))) << "a service line's caller";
    EXPECT_TRUE(MaskBecomes(8)) << "no transfer to a service line";

    // A consultation while the customer is held: ringing, then connected.
    ASSERT_EQ(customer->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Reaches(customer.Get(), CCR_STATE_ONHOLD));
    ComPtr<ISwitchboardCall> consultation;
    ASSERT_EQ(agentLine_->PlaceCall(Bstr(u"305"), nullptr, consultation.Put()), Platform::S_OK);
    ASSERT_TRUE(consultation);
    EXPECT_TRUE(MaskBecomes(72)) << ::testing::PrintToString(session_->Reports());
    ASSERT_TRUE(Testing::Eventually([&] { return !CallsOf(phone_.Get()).empty(); }));
    Hook(phone_.Get(), true);
    ASSERT_TRUE(Reaches(consultation.Get(), CCR_STATE_CONNECTED));
    EXPECT_TRUE(MaskBecomes(196));

    // The transfer completed: both of the agent's calls end, the line is free once she hangs up.
    session_->ClearReports();
    ASSERT_EQ(customer->CompleteTransfer(consultation.Get()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return Line().CallCount() == 0; }));
    Hook(agentLine_.Get(), false);
    ASSERT_TRUE(WaitFor(State(u"Idle")));
    const auto states = StatesReported();
    EXPECT_EQ(std::count(states.begin(), states.end(), State(u"Transfer Finished")), 1)
        << ::testing::PrintToString(session_->Reports());
    EXPECT_EQ(states.back(), State(u"Idle"));
    EXPECT_TRUE(MaskBecomes(0));
    EXPECT_EQ(Line().OperationsMask(), 0);
    Hook(phone_.Get(), false);
}

// With her handset already off and no call left on her line, the phone holds an arriving call
// as a waiting call; being the first call of the idle line, the handler takes it off hold at
// once and she talks to the caller. A second caller while she talks is left waiting.
TEST_F(AgentWatchLineHandlerTest, TheFirstCallOfAnIdleLineIsTakenOffHoldAtOnce)
{
    Start();
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(agentLine_.Get()), true), Platform::S_OK);
    offHook_[agentLine_.Get()] = true;
    ComPtr<ISwitchboardCall> dialTone = AgentCall(0);
    ASSERT_TRUE(dialTone) << "the handset off gives the dial assistant's call";
    ASSERT_EQ(dialTone->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));

    ComPtr<ISwitchboardCall> caller = Place(callers_[0].Get(), u"301");
    ComPtr<ISwitchboardCall> first = AgentCall(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(Reaches(first.Get(), CCR_STATE_CONNECTED)) << ::testing::PrintToString(session_->Reports());
    EXPECT_TRUE(WaitFor(State(u"Connected System")));

    ComPtr<ISwitchboardCall> second = Place(callers_[1].Get(), u"301");
    ComPtr<ISwitchboardCall> waiting = AgentCall(1);
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(Reaches(waiting.Get(), CCR_STATE_ONHOLD)) << "only the first call is taken back";
    EXPECT_TRUE(Reaches(first.Get(), CCR_STATE_CONNECTED));
}

// An internal caller connected to the agent: transfer and drop are offered, and recording
// when a record-assistant number is set (its stop while a recording runs).
void AgentWatchLineHandlerTest::InternalPartyMasks(const char16_t* assistant, std::int32_t plain,
                                                   std::int32_t recording)
{
    Start(assistant);
    ComPtr<ISwitchboardCall> caller;
    ASSERT_EQ(phone_->PlaceCall(Bstr(u"301"), nullptr, caller.Put()), Platform::S_OK);
    Hook(phone_.Get(), true);
    ComPtr<ISwitchboardCall> agents = AgentCall(0);
    ASSERT_TRUE(agents);
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED));
    ASSERT_TRUE(WaitFor(State(u"Connected Internal")));
    EXPECT_TRUE(MaskBecomes(plain));

    // A recording call kept on the agent's call: the stop is offered instead of the start.
    ComPtr<ISwitchboardCall> recorder = Place(callers_[0].Get(), u"303");
    ASSERT_EQ(agents->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingCallKey), recorder.Get()), Platform::S_OK);
    ASSERT_EQ(agents->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_ONHOLD));
    ASSERT_EQ(agents->Unhold(), Platform::S_OK);
    EXPECT_TRUE(MaskBecomes(recording));
    const std::string report = "Result EnableActions=" + std::to_string(recording);
    const auto before = session_->Reports();
    EXPECT_EQ(handler_->OnAction(0, Bstr(u"GetAvailableCallOperations"), Variant()), Platform::S_OK);
    EXPECT_TRUE(WaitFor(report, std::count(before.begin(), before.end(), report) + 1)) << "the desktop asks again";
    recorder->Disconnect(CCR_DISCONNECT_NORMAL);
}

TEST_F(AgentWatchLineHandlerTest, AnInternalPartyOffersTransferAndRecording) { InternalPartyMasks(u"7201", 27, 43); }

TEST_F(AgentWatchLineHandlerTest, WithoutARecordAssistantNoRecordingIsOffered) { InternalPartyMasks(u"", 11, 11); }

TEST_F(AgentWatchLineHandlerTest, TheConversationStateFollowsThePartysLine)
{
    Start();
    const struct {
        CVirtualLine* from;
        const char16_t* state;
        std::int32_t mask;
    } cases[] = {
        {prompts_.Get(), u"Connected VoiceMail", 8},
        {callers_[0].Get(), u"Connected System", 8},
        {headset_.Get(), u"Alerting", 264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Bstr(c.state).Utf8());
        session_->ClearReports();
        ComPtr<ISwitchboardCall> call = Place(c.from, u"301");
        ComPtr<ISwitchboardCall> agents = AgentCall(0);
        ASSERT_TRUE(agents);
        Hook(agentLine_.Get(), true);
        ASSERT_TRUE(WaitFor(State(c.state))) << ::testing::PrintToString(session_->Reports());
        EXPECT_TRUE(MaskBecomes(c.mask));
        if (c.from == headset_.Get()) {
            // The agent's hold of the headset connector's call is taken back at once.
            ASSERT_EQ(agents->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
            EXPECT_TRUE(Testing::Eventually([&] {
                CCR_STATE s{};
                return agents->get_State(&s) == Platform::S_OK && s == CCR_STATE_CONNECTED &&
                       CallsOf(headset_.Get())[0]->get_State(&s) == Platform::S_OK && s == CCR_STATE_CONNECTED;
            }));
        }
        call->Disconnect(CCR_DISCONNECT_NORMAL);
        Hook(agentLine_.Get(), false);
        ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
        EXPECT_TRUE(WaitFor(State(u"Idle")));
    }
}

TEST_F(AgentWatchLineHandlerTest, PendingDistributionsAreFoundByTheirCustomerSessionForASecond)
{
    Start();
    auto first = Testing::StandInDistribution::Make();
    first->customer->sessionId = Bstr(u"{A}");
    auto second = Testing::StandInDistribution::Make();
    second->customer->sessionId = Bstr(u"{B}");
    auto distributed = Testing::StandInDistribution::Make();
    session_->SetDistribution(u"{C}", ComPtr<IACDDistribution>(distributed.Get()));
    Line().ConnectedDistribution(first.Get());
    Line().ConnectedDistribution(second.Get());

    EXPECT_EQ(Line().FindDistribution(Bstr(u"{B}")).Get(), static_cast<IACDDistribution*>(second.Get()));
    EXPECT_EQ(Line().FindDistribution(Bstr(u"{A}")).Get(), static_cast<IACDDistribution*>(first.Get()));
    EXPECT_EQ(Line().FindDistribution(Bstr(u"{a}")), nullptr) << "identifiers match exactly";
    EXPECT_EQ(Line().FindDistribution(Bstr(u"{C}")).Get(), static_cast<IACDDistribution*>(distributed.Get()));
    EXPECT_EQ(session_->Reports(), (Reports{"Distribute {a}", "Distribute {C}"}));

    session_->ClearReports();
    for (int ms = 0; ms < 1000; ms += 250) {
        scenario_->Clock().advance(std::chrono::milliseconds(250));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    }
    EXPECT_EQ(Line().FindDistribution(Bstr(u"{A}")), nullptr);
    EXPECT_EQ(session_->Reports(), Reports{"Distribute {A}"});
}

TEST_F(AgentWatchLineHandlerTest, ADistributedPartyIsAddedAndOnLeavingRemovedWithTheAgentsWrapup)
{
    session_->agent->properties[u"ShouldAdjustWrapupTime"] = Variant(true);
    const std::int32_t wrapupState = ModuleStates().Agent(u"Wrapup");
    const struct {
        std::int32_t percent, seconds;
        bool enabled;
        std::vector<std::string> temporary;
    } cases[] = {
        {150, 30, true, {std::to_string(wrapupState) + " 0 45"}},
        {70, 10, true, {std::to_string(wrapupState) + " 0 7"}},
        {100, 30, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        session_->agent->properties[u"WrapupTimeAdjustmentPercent"] = Variant(c.percent);
        auto distribution = Testing::StandInDistribution::Make();
        distribution->agentSession = ComPtr<IACDAgentSession>(session_.Get());
        distribution->connection = ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(connection_.Get()));
        distribution->customer->sessionId = Bstr(kCustomer);
        distribution->customer->queue->displayName = Bstr(u"Sales");
        distribution->customer->queue->properties[u"EnableAgentWrapupStatus"] = Variant(c.enabled);
        distribution->customer->queue->properties[u"AgentWrapupTime"] = Variant(c.seconds);
        session_->SetDistribution(kCustomer, ComPtr<IACDDistribution>(distribution.Get()));
        Start();
        const auto temporaryBefore = session_->agent->TemporaryStates().size();

        // The customer's call reaches the agent from the internal phone.
        const std::u16string data = u"<xml>CustomerSessionID=" + std::u16string(kCustomer) + u"</xml>";
        ASSERT_TRUE(Place(phone_.Get(), u"301", data.c_str()));
        Hook(phone_.Get(), true);
        ComPtr<ISwitchboardCall> agents = AgentCall(0);
        ASSERT_TRUE(agents);
        // The party is offered once her call's monitor knows it, while her phone still rings.
        EXPECT_TRUE(WaitFor("Result PartyOffered=" + Bstr(kCustomer).Utf8())) << "offered while it rang";
        Hook(agentLine_.Get(), true);
        ASSERT_TRUE(WaitFor("Result PartyAdded=" + Bstr(kCustomer).Utf8())) << ::testing::PrintToString(session_->Reports());
        // The party's phone has no name: the queue and its number.
        EXPECT_TRUE(WaitFor("Result ConnectionInfo=Sales 305"));
        EXPECT_TRUE(WaitFor(State(u"Connected Internal")));

        // The customer hangs up.
        Hook(phone_.Get(), false);
        ASSERT_TRUE(WaitFor("Result PartyRemoved=" + Bstr(kCustomer).Utf8()));
        EXPECT_TRUE(Testing::Eventually(
            [&] { return session_->agent->TemporaryStates().size() == temporaryBefore + c.temporary.size(); }));
        const auto temporary = session_->agent->TemporaryStates();
        EXPECT_EQ(std::vector<std::string>(temporary.begin() + temporaryBefore, temporary.end()), c.temporary);
        Hook(agentLine_.Get(), false);
        ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
        handler_->Detach();
        handler_ = nullptr;
        session_->SetDistribution(kCustomer, nullptr); // the distribution holds the session
    }
}

TEST_F(AgentWatchLineHandlerTest, ACustomerSessionWithoutDistributionIsNoParty)
{
    Start();
    const std::u16string data = u"CustomerSessionID=" + std::u16string(kCustomer);
    ASSERT_TRUE(Place(phone_.Get(), u"301", data.c_str()));
    Hook(phone_.Get(), true);
    ComPtr<ISwitchboardCall> agents = AgentCall(0);
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(WaitFor(State(u"Connected Internal")));
    Hook(phone_.Get(), false);
    Hook(agentLine_.Get(), false);
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
    ASSERT_TRUE(WaitFor(State(u"Idle")));
    const auto reports = session_->Reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), "Distribute " + Bstr(kCustomer).Utf8()), reports.end());
    for (const auto& r : reports) {
        EXPECT_EQ(r.rfind("Result PartyAdded", 0), std::string::npos) << r;
        EXPECT_EQ(r.rfind("Result PartyRemoved", 0), std::string::npos) << r;
    }
}

} // namespace

namespace {

// The agent-session states one session was given, a repeat of the one before left out, by name.
std::vector<std::string> StateStory(const Testing::StandInAgentSession& session)
{
    std::map<std::int32_t, std::string> names;
    for (const auto& name : AgentSessionStateNames())
        names[ModuleStates().AgentSession(name)] = Bstr(name).Utf8();
    std::vector<std::string> story;
    for (const auto& r : session.Reports()) {
        if (r.rfind("State ", 0) != 0)
            continue;
        const std::string name = names[std::stoi(r.substr(6))];
        if (story.empty() || story.back() != name)
            story.push_back(name);
    }
    return story;
}

TEST_F(AgentWatchLineHandlerTest, TwoAgentsAtTheirPhonesCallEachOtherHoldAndHangUp)
{
    // Ann at phone 301, Bob at phone 305, each with a session of the distributor.
    Start();
    auto bob = Testing::StandInAgentSession::Make();
    bob->type = Bstr(u"Phone");
    bob->agent->loginName = Bstr(u"bob");
    CHandlerStart start{ComPtr<IACDAgentSession>(bob.Get()),
                        ComPtr<Platform::IUnknown>(static_cast<ISwitchboardPrivateLine*>(phone_.Get())),
                        ComPtr<IACDConnection>(connection_.Get()),
                        nullptr,
                        scenario_->Locator().Locator(),
                        nullptr,
                        Bstr(u"7205"),
                        Bstr(u"L-DA-BOB"),
                        Bstr(u"205"),
                        Bstr(u"U-BOB"),
                        false};
    auto bobs = CAgentSessionHandler::Start(HandlerKind::Phone, std::move(start), false);
    ASSERT_TRUE(Testing::Eventually([&] {
        const auto r = bob->Reports();
        return std::count(r.begin(), r.end(), "Available 1") >= 2;
    }));
    EXPECT_EQ(StateStory(*bob), std::vector<std::string>{"Idle"});

    // Bob calls Ann from his phone; Ann's phone rings and she answers.
    ComPtr<ISwitchboardCall> bobsCall;
    ASSERT_EQ(phone_->PlaceCall(Bstr(u"301"), nullptr, bobsCall.Put()), Platform::S_OK);
    Hook(phone_.Get(), true);
    ComPtr<ISwitchboardCall> annsCall = AgentCall(0);
    ASSERT_TRUE(annsCall);
    ASSERT_TRUE(WaitFor(State(u"Alerting")));
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(WaitFor(State(u"Connected Internal")));
    EXPECT_TRUE(MaskBecomes(27));
    EXPECT_TRUE(Testing::Eventually([&] { return StateStory(*bob).back() == "Connected Internal"; }));

    // Ann holds Bob; Bob hangs up; then Ann.
    ASSERT_EQ(annsCall->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    EXPECT_TRUE(MaskBecomes(64)) << "only a held call";
    Hook(phone_.Get(), false);
    ASSERT_TRUE(WaitFor(State(u"Disconnected"))) << "her phone is still off hook";
    Hook(agentLine_.Get(), false);
    ASSERT_TRUE(Testing::Eventually([&] { return StateStory(*session_).back() == "Idle"; }));
    EXPECT_EQ(StateStory(*session_),
              (std::vector<std::string>{"Alerting", "Connected Internal", "Disconnected", "Idle"}));
    EXPECT_TRUE(MaskBecomes(0));
    EXPECT_TRUE(Testing::Eventually([&] { return StateStory(*bob).back() == "Idle"; }));
    EXPECT_EQ(StateStory(*bob).front(), "Idle");
    bobs->Detach();
}

} // namespace

namespace {

// A caller's call handed to the phone agent's connector: taken by her free line, refused
// while she has a call, or by the busy scenario waiting at her line, joined to it, or left.
TEST_F(AgentWatchLineHandlerTest, TheConnectorJoinsACallerToAFreeAgentOrFollowsTheBusyScenario)
{
    Start();
    IACDCallConnector* connector = handler_->Connector();
    // The caller's call as the call-center block has it: the service line's side of a call.
    auto callerAtService = [&](CVirtualLine* from, CVirtualLine* service) {
        const auto before = CallsOf(service);
        auto isNew = [&](const ComPtr<ISwitchboardCall>& call) {
            return std::none_of(before.begin(), before.end(),
                                [&](const ComPtr<ISwitchboardCall>& old) { return SameCall(old.Get(), call.Get()); });
        };
        Bstr address;
        EXPECT_EQ(service->get_DialableAddress(&address), Platform::S_OK);
        Place(from, address.View().data());
        ComPtr<ISwitchboardCall> found;
        EXPECT_TRUE(Testing::Eventually([&] {
            for (auto& call : CallsOf(service))
                if (isNew(call))
                    found = call;
            return found != nullptr;
        }));
        return found;
    };
    auto dispatch = [](ISwitchboardCall* call) { return static_cast<Platform::IDispatch*>(call); };

    // The agent is free: the call moves to her line, which rings.
    ComPtr<ISwitchboardCall> first = callerAtService(callers_[0].Get(), callers_[1].Get());
    ASSERT_TRUE(first);
    ConnectionResult result = ConnectionResult_InProgress;
    EXPECT_EQ(connector->Connect(nullptr, &result), Platform::E_INVALIDARG);
    EXPECT_EQ(connector->Connect2(dispatch(first.Get()), BusyProcessingScenario_Intervene, nullptr),
              Platform::E_INVALIDARG);
    ASSERT_EQ(connector->Connect(dispatch(first.Get()), &result), Platform::S_OK);
    EXPECT_EQ(result, ConnectionResult_Connected);
    ComPtr<ISwitchboardCall> agents = AgentCall(0);
    ASSERT_TRUE(agents);
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED));

    // She has a call now.
    const struct {
        bool second; // Connect2 rather than Connect
        BusyProcessingScenario scenario;
        ConnectionResult result;
        std::size_t agentCalls; // on her line afterwards
    } cases[] = {
        {false, BusyProcessingScenario_PutOnHold, ConnectionResult_NotConnectedBusy, 1},
        {true, BusyProcessingScenario_DoNotConnect, ConnectionResult_NotConnectedBusy, 1},
        {true, BusyProcessingScenario_PutOnHold, ConnectionResult_Connected, 2},
        {true, BusyProcessingScenario_Intervene, ConnectionResult_Connected, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.second << " " << static_cast<int>(c.scenario));
        ComPtr<ISwitchboardCall> customer = callerAtService(callers_[1].Get(), callers_[0].Get());
        ASSERT_TRUE(customer);
        result = ConnectionResult_InProgress;
        ASSERT_EQ(c.second ? connector->Connect2(dispatch(customer.Get()), c.scenario, &result)
                           : connector->Connect(dispatch(customer.Get()), &result),
                  Platform::S_OK);
        EXPECT_EQ(result, c.result);
        if (c.agentCalls == 1) {
            ComPtr<ISwitchboardLine> parent;
            ASSERT_EQ(customer->get_Parent(parent.Put()), Platform::S_OK);
            EXPECT_TRUE(Platform::IsSameObject(parent.Get(), static_cast<ISwitchboardPrivateLine*>(callers_[0].Get())))
                << "the caller's call is left where it was";
        }
        EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).size() == c.agentCalls; }))
            << CallsOf(agentLine_.Get()).size();
        if (c.agentCalls == 2) {
            auto calls = CallsOf(agentLine_.Get());
            calls.back()->Disconnect(CCR_DISCONNECT_NORMAL);
            EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).size() == 1 && Line().CallCount() == 1; }));
        }
        customer->Disconnect(CCR_DISCONNECT_NORMAL);
    }
}

} // namespace
