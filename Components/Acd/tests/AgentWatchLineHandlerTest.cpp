// The agent's line as its session hears it, over the virtual PBX scenario: the operations
// mask as calls come, are held and go; the conversation state by the party's line (a
// service line, the prompt player, an internal phone, the headset connector); a held
// connector party taken off hold; "Transfer Finished" once before "Idle"; and the
// distributed party: found among the pending distributions or through the distributor,
// reported added, and on leaving "PartyRemoved" and the agent's wrap-up.
#include "Components/Acd/AgentWatch/AgentCallObject.h"
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/LoginCallWatcher.h"
#include "Components/Acd/AgentWatch/MonitorSettings.h"
#include "Components/Acd/AgentWatch/OfferWatcher.h"
#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/tests/AgentHandlerStart.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Expando.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/StandInDistribution.h"
#include "Platform/Base/StateRoot.h"
#include "Testing/ErrorText.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <sstream>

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
        // Dialled from the agent's line by the call object, in the record assistant's range.
        prompts_ = scenario_->AddLine(u"ACDPromptPlayer", u"7203");
        phone_ = scenario_->AddInternalLine(u"Phone305", u"305");
        login_ = scenario_->AddLine(u"ACDGarnitureLogin", u"904");
        recorder_ = scenario_->AddLine(u"RecordAssistant", u"7201");
        scenario_->Load();
        for (ISwitchboardPrivateLine* line : std::initializer_list<ISwitchboardPrivateLine*>{
                 agentLine_.Get(), dialAssistant_.Get(), callers_[0].Get(), callers_[1].Get(), headset_.Get(), prompts_.Get(),
                 login_.Get()}) {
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
        SetMonitorSettings(CMonitorSettings{});
        callers_[0] = callers_[1] = connector_ = headset_ = prompts_ = dialAssistant_ = login_ = recorder_ = nullptr;
        agentLine_ = phone_ = nullptr;
        scenario_.reset();
    }

    // A started headset handler on the agent's line: her phone is on hook, so the headset
    // call is down from the start.
    void StartHeadset()
    {
        session_->type = Bstr(u"Garniture");
        handler_ = CAgentSessionHandler::Start(HandlerKind::Headset,
                                               Testing::AnnsHandlerStart(session_.Get(), agentLine_.Get(), connection_.Get(),
                                                                         context_, scenario_->Locator().Locator()),
                                               false);
        ASSERT_TRUE(WaitFor("Available 0")) << ::testing::PrintToString(session_->Reports());
        ASSERT_TRUE(Testing::Eventually([&] { return handler_->Connector()->CallBackPending(); }));
        session_->ClearReports();
    }
    bool Ringing(CInternalLine* phone)
    {
        std::int32_t mode = 0;
        return phone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }
    // The headset line brought up as the server does: the call-back after the reminder time
    // rings her phone, she answers, the login service answers and hangs up, and once her side
    // is dropped (here at once) her line is up and idle.
    void HeadsetUp()
    {
        const CMonitorSettings settings = MonitorSettings();
        CMonitorSettings noTone = settings;
        noTone.garnitureDisconnectionToneTime = 0;
        SetMonitorSettings(noTone);
        Advance(settings.reminderCallBackTimeout);
        ASSERT_TRUE(Testing::Eventually([&] { return Ringing(agentLine_.Get()); })) << "the agent is called back";
        Hook(agentLine_.Get(), true);
        ComPtr<ISwitchboardCall> login;
        ASSERT_TRUE(Testing::Eventually([&] {
            auto calls = CallsOf(login_.Get());
            login = calls.empty() ? nullptr : calls[0];
            return login != nullptr;
        }));
        ASSERT_EQ(login->Answer(), Platform::S_OK);
        ComPtr<ISwitchboardCall> agents = AgentCall(0);
        ASSERT_TRUE(agents);
        ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED));
        ASSERT_EQ(login->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
        ASSERT_TRUE(WaitFor("Available 1")) << ::testing::PrintToString(session_->Reports());
        ASSERT_TRUE(Testing::Eventually([&] {
            auto watcher = handler_->Connector()->LoginWatcher();
            return watcher && watcher->Connected() && watcher->CheckArmed();
        }));
        Advance(kLoginCheckMs);
        SetMonitorSettings(settings);
    }
    // The caller's call as the call-center block has it: the service line's side of a call
    // from the caller's line (whose own call is handed out when asked for).
    ComPtr<ISwitchboardCall> CallerAtService(CVirtualLine* from, CVirtualLine* service,
                                             ComPtr<ISwitchboardCall>* callersOwn = nullptr)
    {
        const auto before = CallsOf(service);
        auto isNew = [&](const ComPtr<ISwitchboardCall>& call) {
            return std::none_of(before.begin(), before.end(),
                                [&](const ComPtr<ISwitchboardCall>& old) { return SameCall(old.Get(), call.Get()); });
        };
        Bstr address;
        EXPECT_EQ(service->get_DialableAddress(&address), Platform::S_OK);
        ComPtr<ISwitchboardCall> own = Place(from, address.View().data());
        if (callersOwn)
            *callersOwn = own;
        ComPtr<ISwitchboardCall> found;
        EXPECT_TRUE(Testing::Eventually([&] {
            for (auto& call : CallsOf(service))
                if (isNew(call))
                    found = call;
            return found != nullptr;
        }));
        return found;
    }
    void Advance(std::uint32_t ms)
    {
        for (std::uint32_t done = 0; done < ms; done += 250) {
            scenario_->Clock().advance(std::chrono::milliseconds(250));
            ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        }
    }
    std::size_t Count(const std::string& report) const
    {
        const auto r = session_->Reports();
        return static_cast<std::size_t>(std::count(r.begin(), r.end(), report));
    }
    // A started phone handler on the agent's line, once the line's first state is reported.
    void Start(const char16_t* recordAssistant = u"7201", const char16_t* dialAssistantLine = nullptr)
    {
        auto start = Testing::AnnsHandlerStart(session_.Get(), agentLine_.Get(), connection_.Get(), context_,
                                               scenario_->Locator().Locator(), recordAssistant);
        if (dialAssistantLine)
            start.dialAssistantLine = Bstr(dialAssistantLine);
        // Only this handler's reports count: a case that starts one per row of its table must
        // not find the first state in what the previous row's handler reported.
        session_->ClearReports();
        handler_ = CAgentSessionHandler::Start(HandlerKind::Phone, std::move(start), false);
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
    // Answers the ringing phone (waits for the ringing first), or hangs up; either way until
    // the line has taken the handset's new state. The line takes it on its own queue: a call
    // arriving before an on-hook is taken finds the handset still off and waits on hold.
    void Hook(CInternalLine* phone, bool offHook)
    {
        if (offHook)
            ASSERT_TRUE(Testing::Eventually([&] {
                std::int32_t mode = 0;
                return phone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
            })) << "the phone does not ring";
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone), offHook), Platform::S_OK);
        offHook_[phone] = offHook;
        ASSERT_TRUE(Testing::Eventually([&] { return (phone->Hook() == HookState::OffHook) == offHook; }))
            << "the line does not take the handset's state";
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
    ComPtr<CVirtualLine> dialAssistant_, connector_, headset_, prompts_, login_, recorder_;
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
    auto callerAtService = [&](CVirtualLine* from, CVirtualLine* service) { return CallerAtService(from, service); };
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

namespace {

// The headset agent's line as the connector keeps it: the agent's side of a finished call
// dropped after the tone time (at once with 0), and a ring while the headset line is up not
// alerting her.
TEST_F(AgentWatchLineHandlerTest, TheHeadsetLineDropsAFinishedCallAfterTheToneAndIgnoresARingWhileUp)
{
    StartHeadset();
    {
        // With her headset line down a caller is not joined.
        ComPtr<ISwitchboardCall> customer = CallerAtService(callers_[0].Get(), callers_[1].Get());
        ASSERT_TRUE(customer);
        ConnectionResult result = ConnectionResult_InProgress;
        ASSERT_EQ(handler_->Connector()->Connect(static_cast<Platform::IDispatch*>(customer.Get()), &result),
                  Platform::S_OK);
        EXPECT_EQ(result, ConnectionResult_NotConnectedBusy);
        EXPECT_TRUE(CallsOf(agentLine_.Get()).empty());
        customer->Disconnect(CCR_DISCONNECT_NORMAL);
    }
    HeadsetUp();
    ASSERT_TRUE(WaitFor(State(u"Idle"))) << "the headset line is idle again";
    EXPECT_EQ(Count("Close"), 0u) << "the call-back was answered";

    // A ring on the busy headset line is no alert.
    session_->ClearReports();
    EXPECT_EQ(handler_->Connector()->OnRingModeChanged(1), Platform::S_OK);
    EXPECT_EQ(Count(State(u"Alerting")), 0u);

    for (const std::uint32_t toneMs : {2000u, 0u}) {
        SCOPED_TRACE(toneMs);
        CMonitorSettings settings;
        settings.garnitureDisconnectionToneTime = toneMs;
        SetMonitorSettings(settings);
        ComPtr<ISwitchboardCall> caller = Place(callers_[0].Get(), u"301");
        ComPtr<ISwitchboardCall> agents = AgentCall(0);
        ASSERT_TRUE(agents);
        ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED)) << "her handset is off";

        // Her side told it is finished, as the line tells it when the far end hangs up.
        ASSERT_EQ(handler_->Connector()->OnCallStateChanged(agents.Get(), CCR_STATE_DISCONNECTED_NORMAL, 0),
                  Platform::S_OK);
        if (toneMs) {
            Advance(toneMs - 250);
            EXPECT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED)) << "still heard";
            Advance(250);
        }
        EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
        caller = nullptr;
    }

    // A ring on a headset line that is down alerts her.
    session_->ClearReports();
    Hook(agentLine_.Get(), false);
    ASSERT_TRUE(WaitFor("Available 0"));
    session_->ClearReports();
    EXPECT_EQ(handler_->Connector()->OnRingModeChanged(1), Platform::S_OK);
    EXPECT_EQ(Count(State(u"Alerting")), 1u);
}

// A headset agent's call with a service line: her line is busy with the headset call, so a
// call from a service line or the login line says nothing of her state while its party is
// there (a phone agent's is a system call); the connector line's call is an offer sounding in
// her headset.
TEST_F(AgentWatchLineHandlerTest, AHeadsetAgentsServiceCallIsNoSystemCallWhileItsPartyIsThere)
{
    StartHeadset();
    HeadsetUp();
    CMonitorSettings settings;
    settings.garnitureDisconnectionToneTime = 0;
    SetMonitorSettings(settings);
    const struct {
        CVirtualLine* from;
        const char16_t* state; // nullptr: no conversation state
    } cases[] = {
        {login_.Get(), nullptr},
        {callers_[0].Get(), nullptr},
        {headset_.Get(), u"Alerting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state ? Bstr(c.state).Utf8() : std::string("none"));
        session_->ClearReports();
        ComPtr<ISwitchboardCall> call = Place(c.from, u"301");
        ComPtr<ISwitchboardCall> agents = AgentCall(0);
        ASSERT_TRUE(agents);
        ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED)) << "her handset is off";
        if (c.state) {
            EXPECT_TRUE(WaitFor(State(c.state))) << ::testing::PrintToString(session_->Reports());
        } else {
            // Her call's monitor has its party once the call's object lists it; the connected
            // state handled again now, as the line tells it, must still tell nothing.
            ComPtr<CAgentCallObject> object;
            ASSERT_TRUE(Testing::Eventually([&] {
                object = Line().CallObjectOf(agents.Get());
                Bstr numbers, names;
                std::int32_t state = 0, count = 0, operations = 0;
                return object && object->GetInfo(&state, &numbers, &names, &count, &operations) == Platform::S_OK &&
                       count == 1;
            }));
            ASSERT_EQ(handler_->Connector()->OnCallStateChanged(agents.Get(), CCR_STATE_CONNECTED, 0), Platform::S_OK);
            EXPECT_TRUE(StatesReported().empty()) << ::testing::PrintToString(session_->Reports());
        }
        ASSERT_EQ(call->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
        // Her side left without its party is a system call for a moment, then the line is idle.
        ASSERT_TRUE(WaitFor(State(u"Idle"))) << ::testing::PrintToString(session_->Reports());
    }
}

// The headset call lost: the agent out of distribution and called back after the reminder
// time (never with 0); losing it again before the call-back, or a call-back that ends
// unanswered, closes her session.
class AgentWatchHeadsetLossTest : public AgentWatchLineHandlerTest {
protected:
    // Her handset put down (or taken off) and the line's busy flag following, with every
    // call of the line gone once it is down.
    void Handset(bool off)
    {
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(agentLine_.Get()), off), Platform::S_OK);
        offHook_[agentLine_.Get()] = off;
        ASSERT_TRUE(Testing::Eventually([&] {
            Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
            return agentLine_->get_IsBusy(&busy) == Platform::S_OK && (busy != Platform::VARIANT_FALSE) == off;
        }));
        if (!off)
            ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
    }
    bool CallBack() { return Testing::Eventually([&] { return handler_->Connector()->CallBackPending(); }); }
};

TEST_F(AgentWatchHeadsetLossTest, WithoutAReminderTimeTheAgentIsNotCalledBack)
{
    StartHeadset();
    HeadsetUp();
    CMonitorSettings settings;
    settings.reminderCallBackTimeout = 0;
    SetMonitorSettings(settings);
    session_->ClearReports();
    Handset(false);
    ASSERT_TRUE(WaitFor("Available 0"));
    Advance(5000);
    EXPECT_FALSE(Ringing(agentLine_.Get()));
    EXPECT_FALSE(handler_->Connector()->CallBackPending());
    EXPECT_EQ(Count("Close"), 0u);
}

TEST_F(AgentWatchHeadsetLossTest, HangingUpTwiceBeforeTheCallBackClosesTheSession)
{
    StartHeadset();
    HeadsetUp();
    session_->ClearReports();
    Handset(false);
    ASSERT_TRUE(CallBack());
    EXPECT_EQ(Count("Close"), 0u);
    Handset(true);
    Handset(false);
    EXPECT_TRUE(WaitFor("Close")) << ::testing::PrintToString(session_->Reports());
}

TEST_F(AgentWatchHeadsetLossTest, ACallBackThatEndsUnansweredClosesTheSessionTwoSecondsLater)
{
    StartHeadset(); // her handset is down from the start: the call-back is pending
    Advance(1750);
    EXPECT_FALSE(Ringing(agentLine_.Get()));
    Advance(250);
    ASSERT_TRUE(Testing::Eventually([&] { return Ringing(agentLine_.Get()); })) << "the agent is called back";
    ComPtr<ISwitchboardCall> callBack = AgentCall(0);
    ASSERT_TRUE(callBack);
    ASSERT_EQ(callBack->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty(); }));
    ASSERT_TRUE(Testing::Eventually([&] {
        auto watcher = handler_->Connector()->LoginWatcher();
        return watcher && watcher->CheckArmed();
    })) << "the call-back's hub went idle";
    Advance(1750);
    EXPECT_EQ(Count("Close"), 0u);
    Advance(250);
    EXPECT_TRUE(WaitFor("Close"));
}

} // namespace

namespace {

// A distributed call offered to the phone agent by a call from the connector line, carrying
// the caller's number, the customer's display name and the call data: taken over by her
// line when she answers (the customer out of distribution, the distribution pending at her
// line), dropped when the customer hangs up, and dropped by the no-answer timer of the
// queue, the agent then marked "No Answer" where the queue asks for it.
TEST_F(AgentWatchLineHandlerTest, AnOfferIsTakenOverWhenAnsweredAndDroppedWithoutAnAnswerInTime)
{
    Start();
    IACDCallConnector* connector = handler_->Connector();
    constexpr std::uint32_t kNever = ~0u;
    const std::vector<std::int32_t> noAnswer = {ModuleStates().AgentSession(u"No Answer"),
                                                ModuleStates().Agent(u"No Answer")};
    const struct {
        const char* what;
        std::int32_t queueTimeout;
        bool changeStatus;
        std::uint32_t answerAtMs;
        bool customerHangsUp;
        std::vector<std::int32_t> states;
        bool doNotConnect = false; // through ConnectDistribution2 with DoNotConnect
    } cases[] = {
        {"no timer: answered after 12 s", 0, true, 12000, false, {}},
        {"not answered, the status kept", 15, false, kNever, false, {}, true},
        {"not answered, No Answer", 15, true, kNever, false, noAnswer},
        {"answered at 14 s", 15, true, 14000, false, {}},
        {"the customer hangs up while it rings", 15, true, kNever, true, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto distribution = Testing::StandInDistribution::Make();
        const std::u16string id = u"{D-" + std::u16string(1, static_cast<char16_t>(u'0' + n++)) + u"}";
        distribution->customer->sessionId = Bstr(id);
        distribution->customer->properties[u"DisplayName"] = Variant(u"Acme Ltd");
        distribution->customer->queue->properties[u"AgentNoAnswerTimeout"] = Variant(c.queueTimeout);
        distribution->customer->queue->properties[u"ChangeNoAnswerStatus"] = Variant(c.changeStatus);
        ComPtr<ISwitchboardCall> caller;
        ComPtr<ISwitchboardCall> customer = CallerAtService(callers_[0].Get(), callers_[1].Get(), &caller);
        ASSERT_TRUE(customer);

        ConnectionResult result = ConnectionResult_Connected;
        EXPECT_EQ(connector->ConnectDistribution(static_cast<Platform::IDispatch*>(customer.Get()), nullptr, Bstr(u""),
                                                 &result),
                  Platform::E_INVALIDARG);
        const Bstr data(u"CustomerSessionID" + id);
        auto* customerDispatch = static_cast<Platform::IDispatch*>(customer.Get());
        auto* distributionDispatch = static_cast<Platform::IDispatch*>(distribution.Get());
        // DoNotConnect only says what to do with a busy agent; the offer's result is the one seen.
        ASSERT_EQ(c.doNotConnect ? connector->ConnectDistribution2(customerDispatch, distributionDispatch, data,
                                                                   BusyProcessingScenario_DoNotConnect, &result)
                                 : connector->ConnectDistribution(customerDispatch, distributionDispatch, data, &result),
                  Platform::S_OK);
        EXPECT_EQ(result, ConnectionResult_InProgress);
        ComPtr<ISwitchboardCall> offer = AgentCall(0);
        ASSERT_TRUE(offer);
        EXPECT_TRUE(Testing::Eventually([&] { return Ringing(agentLine_.Get()); }));
        Bstr offered, name;
        ASSERT_EQ(CallsOf(connector_.Get()).size(), 1u);
        ASSERT_EQ(CallsOf(connector_.Get())[0]->get_Data(&offered), Platform::S_OK);
        EXPECT_EQ(offered.Utf8(), data.Utf8()) << "the offer carries the call data";
        ASSERT_EQ(offer->get_PartyID(SwitchboardPartyType_Connected, &offered), Platform::S_OK);
        ASSERT_EQ(offer->get_PartyIDName(SwitchboardPartyType_Connected, &name), Platform::S_OK);
        EXPECT_EQ(offered.Utf8() + " " + name.Utf8(), "302 Acme Ltd") << "the caller's number and the customer's name";

        if (c.answerAtMs != kNever) {
            Advance(c.answerAtMs);
            Hook(agentLine_.Get(), true);
            ASSERT_TRUE(Reaches(offer.Get(), CCR_STATE_CONNECTED));
            // Her call now holds the caller.
            EXPECT_TRUE(Testing::Eventually([&] {
                ComPtr<ISwitchboardCall> agents = CallsOf(agentLine_.Get()).empty() ? nullptr : CallsOf(agentLine_.Get())[0];
                if (!agents)
                    return false;
                for (auto& peer : HubCalls(agents.Get()))
                    if (SameCall(peer.Get(), caller.Get()))
                        return true;
                return false;
            })) << "the customer is joined to the agent";
            EXPECT_TRUE(Testing::Eventually([&] { return distribution->customer->Reports() == std::vector<std::string>{"Available 0"}; }));
            // The watcher ties the distribution to the line just after that report, on its own
            // thread: wait for the line to hold it without asking the distributor.
            EXPECT_TRUE(Testing::Eventually([&] {
                return Line().HeldDistribution(Bstr(id)).Get() == static_cast<IACDDistribution*>(distribution.Get());
            })) << "the line holds the taken distribution";
            EXPECT_EQ(Line().FindDistribution(Bstr(id)).Get(), static_cast<IACDDistribution*>(distribution.Get()));
            Advance(5000);
            caller->Disconnect(CCR_DISCONNECT_NORMAL);
            Hook(agentLine_.Get(), false);
        } else if (c.customerHangsUp) {
            Advance(5000);
            ASSERT_EQ(caller->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
            EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty(); })) << "the offer is dropped";
            Advance(15000);
        } else {
            Advance(c.queueTimeout * 1000 - 250);
            EXPECT_EQ(CallsOf(agentLine_.Get()).size(), 1u) << "still ringing";
            Advance(250);
            EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty(); })) << "the offer is dropped";
            caller->Disconnect(CCR_DISCONNECT_NORMAL);
        }
        ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
        if (!c.states.empty())
            EXPECT_TRUE(Testing::Eventually([&] { return distribution->States() == c.states; }));
        EXPECT_EQ(distribution->States(), c.states);
        EXPECT_TRUE(Testing::Eventually([&] { return distribution->SubscriberCount() == 0; })) << "the offer is finished";
    }
}

// The agent may answer while the offer is still being placed (her phone off-hook as it
// rings): the watcher starts on an offer that is connected already. It takes the customer
// over as for any answer, and its no-answer timer does not hang the answered call up.
TEST_F(AgentWatchLineHandlerTest, AnOfferAnsweredBeforeItsWatcherStartsIsNotCutByTheNoAnswerTimer)
{
    Start();
    auto distribution = Testing::StandInDistribution::Make();
    distribution->customer->sessionId = Bstr(kCustomer);
    distribution->customer->queue->properties[u"AgentNoAnswerTimeout"] = Variant(8);
    distribution->customer->queue->properties[u"ChangeNoAnswerStatus"] = Variant(true);
    ComPtr<ISwitchboardCall> caller;
    ComPtr<ISwitchboardCall> customer = CallerAtService(callers_[0].Get(), callers_[1].Get(), &caller);
    ASSERT_TRUE(customer);
    // The connector's offer, answered before anything watches it.
    ComPtr<ISwitchboardCall> offer = Place(connector_.Get(), u"301");
    ASSERT_TRUE(offer);
    ComPtr<ISwitchboardCall> agents = AgentCall(0);
    ASSERT_TRUE(agents);
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(Reaches(offer.Get(), CCR_STATE_CONNECTED));
    COfferWatcher::Make(false)->Start({ComPtr<CCallConnector>(handler_->Connector()), offer,
                                       ComPtr<IACDDistribution>(distribution.Get()), customer, 8, true});
    EXPECT_TRUE(Testing::Eventually([&] {
        return distribution->customer->Reports() == std::vector<std::string>{"Available 0"};
    })) << "the customer is taken over";
    // The take-over ends the watch just after that report, on the virtual PBX's thread: its
    // timer is killed before the watch lets go of the distribution.
    EXPECT_TRUE(Testing::Eventually([&] { return distribution->SubscriberCount() == 0; })) << "the watch has ended";
    Advance(9000);
    CCR_STATE state{};
    ASSERT_EQ(agents->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, CCR_STATE_CONNECTED) << "the agent's answered call is still up";
    EXPECT_TRUE(distribution->States().empty()) << "no No Answer";
    caller->Disconnect(CCR_DISCONNECT_NORMAL);
    Hook(agentLine_.Get(), false);
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
    EXPECT_TRUE(Testing::Eventually([&] { return distribution->SubscriberCount() == 0; })) << "the offer is finished";
}

// A caller whose line has no number: neither the customer's call nor its peer has one, and the
// offer carries an empty calling identity (not the connector line's own number).
TEST_F(AgentWatchLineHandlerTest, AnOfferForACallerWithoutANumberCarriesAnEmptyCallingIdentity)
{
    LmLineInfo numberless{};
    numberless.Kind = LMLK_UNKNOWN;
    numberless.strLineId = Bstr(u"Caller302");
    numberless.strDialableNumber = Bstr(u"");
    numberless.strDescription = Bstr(u"Nobody");
    scenario_->Locator().AddLine(numberless);
    Start();
    auto distribution = Testing::StandInDistribution::Make();
    distribution->customer->sessionId = Bstr(kCustomer);
    ComPtr<ISwitchboardCall> caller;
    ComPtr<ISwitchboardCall> customer = CallerAtService(callers_[0].Get(), callers_[1].Get(), &caller);
    ASSERT_TRUE(customer);
    Bstr number;
    ASSERT_EQ(customer->get_PartyID(SwitchboardPartyType_Connected, &number), Platform::S_OK);
    ASSERT_EQ(number.Utf8(), "") << "the customer's call has no connected number";
    ASSERT_EQ(caller->get_PartyID(SwitchboardPartyType_This, &number), Platform::S_OK);
    ASSERT_EQ(number.Utf8(), "") << "nor has its peer";

    ConnectionResult result = ConnectionResult_Connected;
    ASSERT_EQ(handler_->Connector()->ConnectDistribution(static_cast<Platform::IDispatch*>(customer.Get()),
                                                         static_cast<Platform::IDispatch*>(distribution.Get()),
                                                         Bstr(u""), &result),
              Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(result, ConnectionResult_InProgress);
    ComPtr<ISwitchboardCall> offer = AgentCall(0);
    ASSERT_TRUE(offer);
    ASSERT_EQ(CallsOf(connector_.Get()).size(), 1u);
    for (ISwitchboardCall* side : {CallsOf(connector_.Get())[0].Get(), offer.Get()}) {
        SwitchboardCallInfo info;
        ASSERT_EQ(side->get_Info(&info), Platform::S_OK);
        // Without a calling number of the offer's the line's own, 901, would be shown.
        EXPECT_EQ(info.strCallerID.Utf8(), "");
    }
    ASSERT_EQ(caller->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty(); })) << "the offer is dropped";
}

// The agent answers but the customer cannot be taken out of distribution: the takeover is
// given up with warning 0x80040554 of the agent handler (the failing code its insert), the
// offer finishes and the distribution is not kept for her line.
TEST_F(AgentWatchLineHandlerTest, ATakeoverThatFailsIsWarnedOfAndEndsTheOffer)
{
    auto log = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(log);
    struct Remove {
        std::shared_ptr<Platform::EventLog::MemorySink> log;
        ~Remove() { Platform::EventLog::RemoveSink(log); }
    } remove{log};
    auto warnings = [&] {
        std::vector<Platform::EventLog::EventEntry> found;
        for (const auto& e : log->Entries())
            if (e.source == "ACD Agent Handler")
                found.push_back(e);
        return found;
    };
    Start();
    auto distribution = Testing::StandInDistribution::Make();
    distribution->customer->sessionId = Bstr(kCustomer);
    distribution->customer->availableResult = static_cast<HRESULT>(0x8007000E);
    ComPtr<ISwitchboardCall> caller;
    ComPtr<ISwitchboardCall> customer = CallerAtService(callers_[0].Get(), callers_[1].Get(), &caller);
    ASSERT_TRUE(customer);
    ConnectionResult result = ConnectionResult_Connected;
    ASSERT_EQ(handler_->Connector()->ConnectDistribution(static_cast<Platform::IDispatch*>(customer.Get()),
                                                         static_cast<Platform::IDispatch*>(distribution.Get()),
                                                         Bstr(u"CustomerSessionID" + std::u16string(kCustomer)), &result),
              Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(result, ConnectionResult_InProgress);
    ComPtr<ISwitchboardCall> offer = AgentCall(0);
    ASSERT_TRUE(offer);
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(Testing::Eventually([&] { return !warnings().empty(); }));
    const auto warned = warnings();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].id, 0x80040554u);
    EXPECT_EQ(warned[0].type, Platform::EventLog::EventType::Warning);
    EXPECT_EQ(warned[0].category, 0);
    EXPECT_EQ(warned[0].inserts, std::vector<std::string>{"8007000e"});
    EXPECT_TRUE(Testing::Eventually([&] { return distribution->SubscriberCount() == 0; })) << "the offer is finished";
    EXPECT_FALSE(Line().FindDistribution(Bstr(kCustomer))) << "not kept for her line";
    EXPECT_TRUE(distribution->States().empty()) << "no No Answer";
    caller->Disconnect(CCR_DISCONNECT_NORMAL);
}

// A headset agent's offer sounds in her headset line, which is up, so the call is connected at
// once; not taken before the queue's time runs out, it is dropped there, the customer is not
// joined and the agent is marked "No Answer".
TEST_F(AgentWatchLineHandlerTest, AHeadsetOfferNotTakenInTimeIsDroppedWithoutTheCustomer)
{
    StartHeadset();
    HeadsetUp();
    CMonitorSettings noTone;
    noTone.garnitureDisconnectionToneTime = 0; // her side of an ended call goes at once
    SetMonitorSettings(noTone);
    auto distribution = Testing::StandInDistribution::Make();
    distribution->customer->sessionId = Bstr(kCustomer);
    distribution->customer->queue->properties[u"AgentNoAnswerTimeout"] = Variant(15);
    distribution->customer->queue->properties[u"ChangeNoAnswerStatus"] = Variant(true);
    ComPtr<ISwitchboardCall> caller;
    ComPtr<ISwitchboardCall> customer = CallerAtService(callers_[0].Get(), callers_[1].Get(), &caller);
    ASSERT_TRUE(customer);
    ConnectionResult result = ConnectionResult_Connected;
    ASSERT_EQ(handler_->Connector()->ConnectDistribution(static_cast<Platform::IDispatch*>(customer.Get()),
                                                         static_cast<Platform::IDispatch*>(distribution.Get()),
                                                         Bstr(u"CustomerSessionID" + std::u16string(kCustomer)), &result),
              Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(result, ConnectionResult_InProgress);
    ComPtr<ISwitchboardCall> offer = AgentCall(0);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(Reaches(offer.Get(), CCR_STATE_CONNECTED)) << "her handset is off";
    EXPECT_TRUE(WaitFor("Result PartyOffered=" + Bstr(kCustomer).Utf8())) << "the offer sounds in her headset";
    Advance(15000 - 250);
    EXPECT_EQ(CallsOf(agentLine_.Get()).size(), 1u) << "still offered";
    Advance(250);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }))
        << "the offer is dropped and the customer not joined";
    const std::vector<std::int32_t> noAnswer = {ModuleStates().AgentSession(u"No Answer"),
                                                ModuleStates().Agent(u"No Answer")};
    EXPECT_TRUE(Testing::Eventually([&] { return distribution->States() == noAnswer; }));
    EXPECT_TRUE(Testing::Eventually([&] { return distribution->SubscriberCount() == 0; })) << "the offer is finished";
    caller->Disconnect(CCR_DISCONNECT_NORMAL);
}

// An offer whose customer call has no hub left (it ended) cannot be watched: the start fails
// with its text and subscribes to nothing.
TEST_F(AgentWatchLineHandlerTest, AnOfferWithoutTheCustomersHubIsRefused)
{
    Start();
    auto distribution = Testing::StandInDistribution::Make();
    distribution->customer->sessionId = Bstr(kCustomer);
    ComPtr<ISwitchboardCall> ended = Place(callers_[0].Get(), u"305");
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        ComPtr<ISwitchboardCallHub> hub;
        return ended->get_CallHub(hub.Put()) == Platform::S_OK && !hub;
    })) << "an ended call leaves its hub";
    ComPtr<ISwitchboardCall> offer = Place(connector_.Get(), u"301");
    ASSERT_TRUE(offer);
    auto watcher = COfferWatcher::Make(false);
    const HRESULT hr = Guarded([&] {
        watcher->Start({ComPtr<CCallConnector>(handler_->Connector()), offer, ComPtr<IACDDistribution>(distribution.Get()),
                        ended, 15, true});
    });
    EXPECT_EQ(hr, Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - callHub");
    EXPECT_EQ(distribution->SubscriberCount(), 0u) << "nothing advised";
    offer->Disconnect(CCR_DISCONNECT_NORMAL);
}

// The no-answer timeout: the agent's own, the queue's when larger, else the connection's.
TEST(AgentWatchOfferTest, TheNoAnswerTimeoutOfTheAgentTheQueueOrTheConnection)
{
    const struct {
        std::optional<std::int32_t> agent;
        Platform::Variant queue;
        std::optional<std::int32_t> connection;
        std::int32_t timeout;
    } cases[] = {
        {30, Variant(20), 25, 30}, {30, Variant(40), 25, 40}, {0, Variant(0), 25, 25},
        {std::nullopt, Variant(), std::nullopt, 0}, {10, Variant(Bstr(u"soon")), 25, 10},
    };
    for (const auto& c : cases) {
        auto distribution = Testing::StandInDistribution::Make();
        distribution->customer->queue->properties[u"AgentNoAnswerTimeout"] = c.queue;
        CHandlerSettings settings;
        settings.agentNoAnswerTimeout = c.agent;
        settings.connectionNoAnswerTimeout = c.connection;
        const CNoAnswerSettings rules = NoAnswerRules(distribution.Get(), settings);
        EXPECT_EQ(rules.timeout, c.timeout);
        EXPECT_FALSE(rules.changeStatus);
        EXPECT_FALSE(rules.displayName.has_value());
    }
}

// The call operations the desktop asks for through the session's actions.
class AgentWatchCallOperationsTest : public AgentWatchLineHandlerTest {
protected:
    HRESULT Act(const char16_t* name, Variant value = Variant()) { return handler_->OnAction(0, Bstr(name), value); }
    // A caller on the first caller line talking to the agent, her call returned.
    ComPtr<ISwitchboardCall> Talking(ComPtr<ISwitchboardCall>* callersOwn = nullptr, const char16_t* data = nullptr,
                                     CVirtualLine* from = nullptr)
    {
        const std::size_t before = CallsOf(agentLine_.Get()).size();
        ComPtr<ISwitchboardCall> caller = Place(from ? from : callers_[0].Get(), u"301", data);
        if (callersOwn)
            *callersOwn = caller;
        ComPtr<ISwitchboardCall> agents = AgentCall(before);
        if (!agents)
            return nullptr;
        if (before == 0)
            Hook(agentLine_.Get(), true);
        return agents;
    }
    // The same, once her call is connected; null when it is not.
    ComPtr<ISwitchboardCall> Connected(ComPtr<ISwitchboardCall>* callersOwn = nullptr, const char16_t* data = nullptr)
    {
        ComPtr<ISwitchboardCall> agents = Talking(callersOwn, data);
        return agents && Reaches(agents.Get(), CCR_STATE_CONNECTED) ? agents : nullptr;
    }
    static bool InHub(ISwitchboardCall* call, ISwitchboardPrivateLine* line)
    {
        for (auto& peer : HubCalls(call))
            if (Platform::IsSameObject(ParentOf(peer.Get()).Get(), line))
                return true;
        return false;
    }
};

TEST_F(AgentWatchCallOperationsTest, WithoutACallTheOperationsAreRefusedWithTheirTexts)
{
    Start();
    const struct {
        const char16_t* action;
        Variant value;
        HRESULT hr;
        const char* text;
    } cases[] = {
        {u"Transfer", Variant(u"305"), Platform::E_FAIL, "Assertion failed - pCall"},
        {u"ConsultativeTransfer", Variant(u"305"), Platform::E_FAIL, "Assertion failed - pCall"},
        {u"FinishConsultativeTransfer", Variant(), Platform::E_FAIL, "Assertion failed - pCall"},
        {u"FinishAsConference", Variant(), Platform::E_FAIL, "Assertion failed - pCall"},
        {u"DropCall", Variant(), Platform::E_FAIL, "Assertion failed - pCall"},
        {u"StartRecord", Variant(), Platform::E_FAIL, "Assertion failed - pCall"},
        {u"StopRecord", Variant(), Platform::S_OK, ""},
        {u"NextCall", Variant(), Platform::S_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Bstr(c.action).Utf8());
        EXPECT_EQ(Act(c.action, c.value), c.hr);
        if (c.hr != Platform::S_OK)
            EXPECT_EQ(Testing::ErrorDescription(), c.text);
    }
    EXPECT_TRUE(CallsOf(agentLine_.Get()).empty()) << "nothing was placed";
}

TEST_F(AgentWatchCallOperationsTest, WithoutARecordAssistantNoRecordingStarts)
{
    Start(u"");
    ComPtr<ISwitchboardCall> agents = Connected();
    ASSERT_TRUE(agents);
    EXPECT_EQ(Act(u"StartRecord"), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_bstrRAAddress.Length()");
}

// A consultation from the agent's line, related to the customer's call and marked as the
// module's with the customer's data; finished, the customer talks to the consulted phone.
TEST_F(AgentWatchCallOperationsTest, AConsultativeTransferIsMarkedRelatedAndCompletedToTheConsultedPhone)
{
    Start();
    ComPtr<ISwitchboardCall> caller;
    ComPtr<ISwitchboardCall> agents = Connected(&caller, u"order 4711");
    ASSERT_TRUE(agents);
    ASSERT_TRUE(WaitFor(State(u"Connected System")));

    ASSERT_EQ(Act(u"ConsultativeTransfer", Variant(u"305")), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> consultation = AgentCall(1);
    ASSERT_TRUE(consultation);
    Bstr creator, data;
    ASSERT_EQ(consultation->get_CreatorGuid(&creator), Platform::S_OK);
    EXPECT_EQ(std::u16string(creator.View()), kAgentCallCreator);
    ASSERT_EQ(consultation->get_Data(&data), Platform::S_OK);
    EXPECT_EQ(data.Utf8(), "order 4711") << "the customer's call data";
    ComPtr<ISwitchboardCall> related;
    ASSERT_EQ(consultation->get_RelatedCall(related.Put()), Platform::S_OK);
    EXPECT_TRUE(SameCall(related.Get(), agents.Get())) << "related to the customer's call";

    Hook(phone_.Get(), true);
    ASSERT_TRUE(Reaches(consultation.Get(), CCR_STATE_CONNECTED));
    ASSERT_TRUE(Testing::Eventually([&] { return SameCall(Line().PrimaryCall().Get(), consultation.Get()); }));
    ASSERT_EQ(Act(u"FinishConsultativeTransfer"), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(Testing::Eventually([&] { return Line().CallCount() == 0; })) << "both of her calls end";
    EXPECT_TRUE(Testing::Eventually([&] { return InHub(caller.Get(), phone_.Get()); })) << "the customer talks to 305";
    Hook(phone_.Get(), false);
}

// A second call placed by hand has no related call: the line's other call is completed with it.
TEST_F(AgentWatchCallOperationsTest, WithoutARelatedCallTheConferenceJoinsTheLinesOtherCall)
{
    Start();
    ComPtr<ISwitchboardCall> caller;
    ComPtr<ISwitchboardCall> agents = Connected(&caller);
    ASSERT_TRUE(agents);
    ASSERT_EQ(agents->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_ONHOLD));
    ComPtr<ISwitchboardCall> second;
    ASSERT_EQ(agentLine_->PlaceCall(Bstr(u"305"), nullptr, second.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return Line().CallCount() == 2; }));
    Hook(phone_.Get(), true);
    ASSERT_TRUE(Reaches(second.Get(), CCR_STATE_CONNECTED));
    ASSERT_TRUE(Testing::Eventually([&] { return SameCall(Line().PrimaryCall().Get(), second.Get()); }));
    ASSERT_EQ(Act(u"FinishAsConference"), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(Testing::Eventually([&] { return InHub(caller.Get(), phone_.Get()); }))
        << "the customer and 305 are in one conversation";
    Hook(phone_.Get(), false);
}

TEST_F(AgentWatchCallOperationsTest, DropEndsTheConversationAndATransferGoesToTheDestination)
{
    Start();
    ComPtr<ISwitchboardCall> caller;
    ComPtr<ISwitchboardCall> agents = Connected(&caller);
    ASSERT_TRUE(agents);
    ASSERT_EQ(Act(u"DropCall"), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(Testing::Eventually([&] { return Line().CallCount() == 0 && CallsOf(agentLine_.Get()).empty(); }));
    // The line's report of the dropped call's connection may come only now, after its monitor
    // has seen it end: the operations act on no call that has left the line.
    ASSERT_EQ(Line().OnCallStateChanged(agents.Get(), CCR_STATE_CONNECTED, 0), Platform::S_OK);
    EXPECT_FALSE(Line().PrimaryCall()) << "the dropped call is the primary call again";
    Hook(agentLine_.Get(), false);

    agents = Talking(&caller);
    ASSERT_TRUE(agents);
    ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED));
    ASSERT_EQ(Act(u"Transfer", Variant(u"305")), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(Testing::Eventually([&] { return !CallsOf(phone_.Get()).empty(); })) << "305 rings";
    EXPECT_TRUE(Testing::Eventually([&] {
        CCR_STATE state{};
        return agents->get_State(&state) == Platform::S_OK && (state & CCR_STATE_DISCONNECTED_);
    })) << "her call ends";
    Hook(agentLine_.Get(), false);
    EXPECT_TRUE(Testing::Eventually([&] { return Line().CallCount() == 0; }));
}

// A call whose hub holds nobody but a listener besides her: "DropCall" ends nothing.
TEST_F(AgentWatchCallOperationsTest, DropCallBesideOnlyASpyCallLeavesTheCall)
{
    Start();
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    params.lFlags = SwitchboardPlaceCallFlag_Spy;
    ComPtr<ISwitchboardCall> spy;
    ASSERT_EQ(callers_[0]->PlaceCall(Bstr(u"301"), &params, spy.Put()), Platform::S_OK);
    std::int32_t origin = 0;
    ASSERT_EQ(spy->get_Origin(&origin), Platform::S_OK);
    ASSERT_TRUE(origin & SwitchboardCallOrigin_Spy);
    ComPtr<ISwitchboardCall> agents = AgentCall(0);
    ASSERT_TRUE(agents);
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED));
    ASSERT_EQ(HubCalls(agents.Get()).size(), 2u);

    ASSERT_EQ(Act(u"DropCall"), Platform::S_OK) << Testing::ErrorDescription();
    // A hold asked now comes after any disconnection asked before it: the call is still there.
    ASSERT_EQ(agents->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Reaches(agents.Get(), CCR_STATE_ONHOLD)) << "her call was not dropped";
    EXPECT_EQ(Line().CallCount(), 1u);
    ASSERT_EQ(agents->Unhold(), Platform::S_OK);
    EXPECT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED));
    spy->Disconnect(CCR_DISCONNECT_NORMAL);
}

// Three callers A, B, C on her line, A talking: the next call is the one after the primary,
// at the end the one before it.
TEST_F(AgentWatchCallOperationsTest, NextCallTakesTheFollowingCallOffHoldOrTheOneBefore)
{
    Start();
    ComPtr<ISwitchboardCall> a = Talking(nullptr, nullptr, callers_[0].Get());
    ASSERT_TRUE(a);
    ASSERT_TRUE(Reaches(a.Get(), CCR_STATE_CONNECTED));
    ComPtr<ISwitchboardCall> b = Talking(nullptr, nullptr, callers_[1].Get());
    ASSERT_TRUE(b);
    ASSERT_TRUE(Reaches(b.Get(), CCR_STATE_ONHOLD));
    ComPtr<ISwitchboardCall> c = Talking(nullptr, nullptr, prompts_.Get());
    ASSERT_TRUE(c);
    ASSERT_TRUE(Reaches(c.Get(), CCR_STATE_ONHOLD));
    ASSERT_TRUE(SameCall(Line().PrimaryCall().Get(), a.Get()));

    ASSERT_EQ(Act(u"NextCall"), Platform::S_OK);
    ASSERT_TRUE(Reaches(b.Get(), CCR_STATE_CONNECTED)) << "after A comes B";
    ASSERT_TRUE(Testing::Eventually([&] { return SameCall(Line().PrimaryCall().Get(), b.Get()); }));
    ASSERT_EQ(Act(u"NextCall"), Platform::S_OK);
    ASSERT_TRUE(Reaches(c.Get(), CCR_STATE_CONNECTED)) << "after B comes C";
    ASSERT_TRUE(Testing::Eventually([&] { return SameCall(Line().PrimaryCall().Get(), c.Get()); }));
    // Taking C put B on hold; only a held call can be taken back.
    ASSERT_TRUE(Reaches(b.Get(), CCR_STATE_ONHOLD));
    ASSERT_EQ(Act(u"NextCall"), Platform::S_OK);
    EXPECT_TRUE(Reaches(b.Get(), CCR_STATE_CONNECTED)) << "with C last, the one before it: B";
    EXPECT_EQ(Line().CallCount(), 3u) << "no talking call is dropped";
}

// Her own call still ringing out makes way: it is dropped and the held customer taken back.
TEST_F(AgentWatchCallOperationsTest, NextCallDropsAPrimaryCallStillRingingOut)
{
    Start();
    ComPtr<ISwitchboardCall> customer = Connected();
    ASSERT_TRUE(customer);
    ASSERT_EQ(customer->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Reaches(customer.Get(), CCR_STATE_ONHOLD));
    ComPtr<ISwitchboardCall> out;
    ASSERT_EQ(agentLine_->PlaceCall(Bstr(u"305"), nullptr, out.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return SameCall(Line().PrimaryCall().Get(), out.Get()); }));
    CCR_STATE state{};
    ASSERT_EQ(out->get_State(&state), Platform::S_OK);
    ASSERT_TRUE(state & CCR_STATE_INPROGRESS_) << std::hex << static_cast<int>(state);
    ASSERT_EQ(Act(u"NextCall"), Platform::S_OK);
    EXPECT_TRUE(Reaches(customer.Get(), CCR_STATE_CONNECTED));
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).size() == 1 && CallsOf(phone_.Get()).empty(); }))
        << "her call to 305 is dropped";
    ASSERT_EQ(out->get_State(&state), Platform::S_OK);
    EXPECT_GE(state & CCR_STATE_STATE_GROUP_MASK, CCR_STATE_DISCONNECTED_) << std::hex << static_cast<int>(state);
}

TEST_F(AgentWatchCallOperationsTest, DialPlacesACallFromAnIdleLineOnlyAndTheLinesRightsApply)
{
    Start();
    scenario_->Translator().Refuse(u"399", static_cast<HRESULT>(SWITCHBOARD_E_ADDRESS_BLOCKED));
    EXPECT_EQ(Act(u"Dial", Variant(u"399")), static_cast<HRESULT>(SWITCHBOARD_E_ADDRESS_BLOCKED))
        << "a forbidden destination reaches the desktop";
    bool asked = false;
    for (const auto& r : scenario_->Translator().Requests())
        asked = asked || r.address == u"399";
    EXPECT_TRUE(asked) << "the agent's line asked its translator";
    EXPECT_TRUE(CallsOf(agentLine_.Get()).empty());

    ASSERT_EQ(Act(u"Dial", Variant(u"305")), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> dialled = AgentCall(0);
    ASSERT_TRUE(dialled);
    // Her phone rings first; once she lifts the handset the call goes on to 305.
    Hook(agentLine_.Get(), true);
    EXPECT_TRUE(Testing::Eventually([&] { return !CallsOf(phone_.Get()).empty(); })) << "the call goes to 305";
    ASSERT_EQ(Act(u"Dial", Variant(u"302")), Platform::S_OK) << "a busy line dials nothing";
    EXPECT_EQ(CallsOf(agentLine_.Get()).size(), 1u);
    EXPECT_TRUE(CallsOf(callers_[0].Get()).empty());

    // A call of hers is transferred on only where her line may dial.
    Hook(phone_.Get(), true);
    ASSERT_TRUE(Reaches(dialled.Get(), CCR_STATE_CONNECTED));
    EXPECT_EQ(Act(u"Transfer", Variant(u"399")), static_cast<HRESULT>(SWITCHBOARD_E_ADDRESS_BLOCKED));
    Hook(phone_.Get(), false);
}

TEST_F(AgentWatchCallOperationsTest, StartRecordTwiceGivesOneRecorderCallThatStopRecordEnds)
{
    Start();
    ComPtr<ISwitchboardCall> agents = Connected();
    ASSERT_TRUE(agents);
    ASSERT_EQ(Act(u"StartRecord"), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(recorder_.Get()).size() == 1; }));
    ASSERT_EQ(Act(u"StartRecord"), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> kept;
    ASSERT_EQ(agents->_GetCallToDisconnectOnIdle(Bstr(kRecordingCallKey), kept.Put()), Platform::S_OK);
    EXPECT_TRUE(kept) << "the recording is kept on her call";
    EXPECT_EQ(CallsOf(recorder_.Get()).size(), 1u) << "the second start adds nothing";

    ASSERT_EQ(Act(u"StopRecord"), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(recorder_.Get()).empty(); })) << "the recorder's call ends";
    kept = nullptr;
    ASSERT_EQ(agents->_GetCallToDisconnectOnIdle(Bstr(kRecordingCallKey), kept.Put()), Platform::S_OK);
    EXPECT_FALSE(kept);
    CCR_STATE state{};
    ASSERT_EQ(agents->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, CCR_STATE_CONNECTED) << "the conversation goes on";
}

// Off hook, her line calls the dial assistant: "DialTone" false drops that call, true keeps it.
TEST_F(AgentWatchCallOperationsTest, DialToneFalseDropsTheCallToTheDialAssistant)
{
    Start(u"7201", u"DialAssist");
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(agentLine_.Get()), true), Platform::S_OK);
    offHook_[agentLine_.Get()] = true;
    ComPtr<ISwitchboardCall> dialTone = AgentCall(0);
    ASSERT_TRUE(dialTone);
    ASSERT_TRUE(Testing::Eventually([&] { return !PeersOf(dialTone.Get()).empty(); })) << "the dial assistant answers";
    ASSERT_EQ(Act(u"DialTone", Variant(true)), Platform::S_OK);
    EXPECT_EQ(CallsOf(agentLine_.Get()).size(), 1u);
    ASSERT_EQ(Act(u"DialTone", Variant(false)), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty(); }));
}


// What a desktop client hears of one call: the reports in order, each "Parties <count>
// <names>|<numbers> <type> <operations>" or "State <state> <operations>" (operations in hex);
// a busy client answers every event with RETRYLATER and counts the tries.
class CallEventsSink final : public Platform::ComObject<CallEventsSink, IAgentCallEvents> {
public:
    HRESULT OnCallStateChanged(std::int32_t state, std::int32_t, std::int32_t operations) override
    {
        return Record("State " + std::to_string(state) + " " + Hex(operations));
    }
    HRESULT OnCallPartiesChanged(std::int32_t count, const Bstr& names, const Bstr& numbers, std::int32_t type,
                                 std::int32_t operations) override
    {
        return Record("Parties " + std::to_string(count) + " " + names.Utf8() + "|" + numbers.Utf8() + " " +
                      std::to_string(type) + " " + Hex(operations));
    }
    Reports Events() const
    {
        std::lock_guard g(lock_);
        return events_;
    }
    bool Heard(const std::string& event) const
    {
        return Testing::Eventually([&] {
            const auto e = Events();
            return std::find(e.begin(), e.end(), event) != e.end();
        });
    }
    std::atomic<bool> busy{false};
    std::atomic<int> tries{0};

private:
    static std::string Hex(std::int32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
        return text;
    }
    HRESULT Record(std::string event)
    {
        ++tries;
        if (busy)
            return Platform::RPC_E_SERVERCALL_RETRYLATER;
        std::lock_guard g(lock_);
        events_.push_back(std::move(event));
        return Platform::S_OK;
    }
    mutable std::mutex lock_;
    Reports events_;
};

// The agent call object of the agent's calls, as a desktop client uses it.
class AgentWatchCallObjectTest : public AgentWatchCallOperationsTest {
protected:
    void TearDown() override
    {
        for (auto& [point, cookie] : cookies_)
            point->Unadvise(cookie);
        cookies_.clear();
        AgentWatchCallOperationsTest::TearDown();
    }
    ComPtr<CAgentCallObject> ObjectOf(ISwitchboardCall* call)
    {
        ComPtr<CAgentCallObject> object;
        EXPECT_TRUE(Testing::Eventually([&] { return (object = Line().CallObjectOf(call)) != nullptr; }));
        return object;
    }
    ComPtr<CallEventsSink> Subscribe(CAgentCallObject* object)
    {
        auto sink = CallEventsSink::Make();
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(object->FindConnectionPoint(Platform::IidOf<IAgentCallEvents>(), point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<IAgentCallEvents*>(sink.Get()), &cookie), Platform::S_OK);
        cookies_.emplace_back(point, cookie);
        return sink;
    }
    // A distribution of the customer at the internal phone, for Ann's session.
    ComPtr<Testing::StandInDistribution> Distribution()
    {
        auto distribution = Testing::StandInDistribution::Make();
        distribution->agentSession = ComPtr<IACDAgentSession>(session_.Get());
        distribution->connection = ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(connection_.Get()));
        distribution->customer->sessionId = Bstr(kCustomer);
        distribution->customer->queue->displayName = Bstr(u"Sales");
        distribution->customer->queue->queueId = Bstr(u"Q-SALES");
        session_->SetDistribution(kCustomer, ComPtr<IACDDistribution>(distribution.Get()));
        return distribution;
    }
    // The customer at the internal phone calls, with the session in the call's data, and Ann answers.
    ComPtr<ISwitchboardCall> FromThePhone()
    {
        const std::u16string data = u"<xml>CustomerSessionID=" + std::u16string(kCustomer) + u"</xml>";
        EXPECT_TRUE(Place(phone_.Get(), u"301", data.c_str()));
        Hook(phone_.Get(), true);
        ComPtr<ISwitchboardCall> agents = AgentCall(0);
        if (!agents)
            return nullptr;
        Hook(agentLine_.Get(), true);
        return Reaches(agents.Get(), CCR_STATE_CONNECTED) ? agents : nullptr;
    }
    static std::string Hex(std::int32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
        return text;
    }
    std::vector<std::pair<ComPtr<Platform::IConnectionPoint>, Platform::DWORD>> cookies_;
};

// The call object of a distributed call: a client subscribing hears the parties first, then
// the state, which every client hears again, while the parties go to the newcomer alone; the
// object is the distribution's control while the call lasts; holding sets the customer's
// "Hold" and taking back "Unhold" on the distribution; muting swaps the bits.
TEST_F(AgentWatchCallObjectTest, ADistributedCallIsReportedHeldAndTakenBackAndEndsAsTheDistributionsControl)
{
    auto distribution = Distribution();
    Start();
    ComPtr<ISwitchboardCall> agents = FromThePhone();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    constexpr std::int32_t kTalk = kOpDisconnect | kOpGenerateDigits | kOpHold | kOpConsult | kOpBlindTransfer |
                                   kOpSetMute | kOpPlayInConference | kOpStartRecord;
    // Connected with the phone's party known: what a client subscribing now is told is settled.
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected && object->Operations() == kTalk; }))
        << object->State() << " " << Hex(object->Operations());
    // The party's distribution learns of its control right after the party is listed.
    EXPECT_TRUE(Testing::Eventually([&] { return distribution->ControlCount() >= 1; }))
        << "registered as the distribution's control";

    auto parties = [](const Reports& events) {
        return std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("Parties ", 0) == 0; });
    };
    auto early = Subscribe(object.Get());
    ASSERT_TRUE(early->Heard("State 2 " + Hex(kTalk)));
    auto sink = Subscribe(object.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return sink->Events().size() >= 2; }));
    // What the subscription itself tells comes first; later changes may follow it.
    const Reports first = sink->Events();
    EXPECT_EQ(first[0].rfind("Parties 1 ", 0), 0u) << ::testing::PrintToString(first);
    EXPECT_NE(first[0].find("305 0 " + Hex(kTalk)), std::string::npos) << "the phone's number: " << first[0];
    EXPECT_EQ(first[1], "State 2 " + Hex(kTalk)) << ::testing::PrintToString(first);
    // A change told to both after the subscription: by then each has what came before it.
    ASSERT_EQ(object->SetMute(), Platform::S_OK);
    const std::string muted = "State 2 " + Hex((kTalk & ~kOpSetMute) | kOpSetLoud);
    ASSERT_TRUE(early->Heard(muted));
    ASSERT_TRUE(sink->Heard(muted));
    const Reports earlier = early->Events();
    EXPECT_EQ(parties(earlier), 1) << "the newcomer's parties are its own: " << ::testing::PrintToString(earlier);
    EXPECT_GE(std::count(earlier.begin(), earlier.end(), "State 2 " + Hex(kTalk)), 2)
        << "the state is told to every client: " << ::testing::PrintToString(earlier);
    ASSERT_EQ(object->SetLoud(), Platform::S_OK);

    const std::int32_t hold = ModuleStates().CustomerSession(u"Hold");
    const std::int32_t unhold = ModuleStates().CustomerSession(u"Unhold");
    ASSERT_EQ(object->Hold(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_TRUE(sink->Heard("State 4 400406"));
    ASSERT_EQ(object->Unhold(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_TRUE(Testing::Eventually([&] {
        const auto states = distribution->States();
        return std::count(states.begin(), states.end(), unhold) >= 1;
    }));
    const auto states = distribution->States();
    const auto at = std::find(states.begin(), states.end(), hold);
    ASSERT_NE(at, states.end()) << "held";
    EXPECT_NE(std::find(at, states.end(), unhold), states.end()) << "taken back after the hold";

    Hook(phone_.Get(), false);
    Hook(agentLine_.Get(), false);
    ASSERT_TRUE(Testing::Eventually([&] { return object->Detached(); }));
    EXPECT_EQ(distribution->ControlCount(), 0u) << "the control goes with the call";
    EXPECT_EQ(object->Answer(), kOperationNotAvailable) << "no headset connector";
    session_->SetDistribution(kCustomer, nullptr);
}

// A client that answers RETRYLATER for ever is called again every 200 ms on its own queue:
// another client hears everything at once, and detach gives the busy one its ten seconds on
// the module clock and then lets it go.
TEST_F(AgentWatchCallObjectTest, ABusySubscriberDelaysNoOtherAndDetachEndsAtItsBound)
{
    Start();
    ComPtr<ISwitchboardCall> agents = Connected();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected; }));
    auto busy = CallEventsSink::Make();
    busy->busy = true;
    {
        ComPtr<Platform::IConnectionPoint> point;
        ASSERT_EQ(object->FindConnectionPoint(Platform::IidOf<IAgentCallEvents>(), point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IAgentCallEvents*>(busy.Get()), &cookie), Platform::S_OK);
        EXPECT_EQ(point->Advise(nullptr, &cookie), Platform::CONNECT_E_CANNOTCONNECT);
        EXPECT_EQ(point->Advise(static_cast<IAgentCallEvents*>(busy.Get()), nullptr), Platform::E_INVALIDARG);
        EXPECT_EQ(point->Unadvise(cookie + 100), Platform::CONNECT_E_NOCONNECTION);
    }
    auto quick = Subscribe(object.Get());
    ASSERT_EQ(object->SetMute(), Platform::S_OK);
    ASSERT_EQ(object->SetLoud(), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return quick->Events().size() == 4; })) << "parties, state, muted, loud";
    ASSERT_TRUE(Testing::Eventually([&] { return busy->tries >= 1; }));
    // Each retry waits for the clock (the retry is armed right after the busy answer).
    for (int round = 0; round < 3; ++round) {
        const int before = busy->tries;
        bool again = false;
        for (int step = 0; step < 4 && !again; ++step) {
            Advance(250);
            again = Testing::Eventually([&] { return busy->tries > before; }, std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(again) << "tried again on the clock";
    }
    EXPECT_TRUE(busy->Events().empty());

    // The call ends: detach waits for the busy client until its bound, ten seconds on the
    // module clock from when it starts waiting. The clock moves only once it waits: detach
    // runs on the hub's delivery, which may come after the state has changed.
    const auto bound = scenario_->Clock().now() + std::chrono::milliseconds(kDetachDrainMs);
    std::thread hangUp([&] { agents->Disconnect(CCR_DISCONNECT_NORMAL); });
    hangUp.join();
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneDisconnected; }));
    ASSERT_TRUE(scenario_->Clock().waitForSleeperUntil(bound)) << "detach waits on the module clock";
    EXPECT_FALSE(object->Detached()) << "the busy client still has its events";
    for (int i = 0; i < 44 && !object->Detached(); ++i)
        Advance(250);
    EXPECT_TRUE(Testing::Eventually([&] { return object->Detached(); })) << "detach ends at ten seconds";
    const int after = busy->tries;
    Advance(1000);
    EXPECT_EQ(busy->tries, after) << "a dropped client is not called again";
}

// Recording through the object: one recorder call for two starts, "StopRecord" offered while it
// runs; a prompt played into the conversation by the prompt player with its command; a file
// outside the store refused.
TEST_F(AgentWatchCallObjectTest, RecordingAndAPromptInTheConversationThroughTheObject)
{
    Start();
    ComPtr<ISwitchboardCall> agents = FromThePhone();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    ASSERT_TRUE(Testing::Eventually([&] { return (object->Operations() & kOpStartRecord) != 0; }));
    ASSERT_EQ(object->StartRecord(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(object->StartRecord(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(recorder_.Get()).size() == 1; }));
    EXPECT_TRUE(Testing::Eventually([&] { return (object->Operations() & (kOpStopRecord | kOpStartRecord)) == kOpStopRecord; }))
        << std::hex << object->Operations();
    ASSERT_EQ(object->StopRecord(), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(recorder_.Get()).empty(); }));

    const auto folder = Platform::StateDir() / "KelvoPromptVault";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "note.wav").string();
    std::ofstream(file) << "RIFF";
    struct Remove {
        std::string file;
        ~Remove() { std::filesystem::remove(file); }
    } remove{file};
    EXPECT_EQ(object->PlayInConference(Bstr(u"/etc/passwd")), Platform::E_ACCESSDENIED);
    EXPECT_EQ(object->PlayInConference(Bstr(Platform::Bstr::FromUtf8(file + ";x"))), Platform::E_INVALIDARG);
    ASSERT_EQ(object->PlayInConference(Platform::Bstr::FromUtf8(file)), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> prompt;
    ASSERT_TRUE(Testing::Eventually([&] {
        auto calls = CallsOf(prompts_.Get());
        prompt = calls.empty() ? nullptr : calls[0];
        return prompt != nullptr;
    }));
    SwitchboardCallInfo info;
    ASSERT_EQ(prompt->get_Info(&info), Platform::S_OK);
    EXPECT_EQ(info.strCalledIDName.Utf8(), file + ";" + Bstr(kCustomer).Utf8() + ";1;0;0");
    ComPtr<ISwitchboardCall> kept;
    ASSERT_EQ(agents->_GetCallToDisconnectOnIdle(Bstr(kConferencePromptKey), kept.Put()), Platform::S_OK);
    EXPECT_TRUE(kept) << "the prompt ends with her call";
    EXPECT_TRUE(Testing::Eventually([&] { return (object->Operations() & kOpPlayInConference) == 0; }))
        << "no second prompt offered while one plays";
}


// The agent's greeting for the queue plays 300 ms after her call is connected, once per call
// across a hold; a call whose parties are all on virtual lines tries none.
TEST_F(AgentWatchCallObjectTest, TheGreetingOfTheQueuePlaysOnceAfterTheCallIsConnected)
{
    auto distribution = Distribution();
    session_->agent->properties[u"PersonalGreetingQ-SALES"] = Variant(Bstr(u"/greetings/sales.wav"));
    Start();
    ComPtr<ISwitchboardCall> agents = FromThePhone();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected; }));
    EXPECT_TRUE(CallsOf(prompts_.Get()).empty()) << "not before its time";
    Advance(500);
    ComPtr<ISwitchboardCall> prompt;
    ASSERT_TRUE(Testing::Eventually([&] {
        auto calls = CallsOf(prompts_.Get());
        prompt = calls.empty() ? nullptr : calls[0];
        return prompt != nullptr;
    }));
    SwitchboardCallInfo info;
    ASSERT_EQ(prompt->get_Info(&info), Platform::S_OK);
    EXPECT_EQ(info.strCalledIDName.Utf8(), "/greetings/sales.wav;" + Bstr(kCustomer).Utf8() + ";1;0;0");
    EXPECT_TRUE(object->GreetingHandled());
    ASSERT_EQ(prompt->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(prompts_.Get()).empty(); }));

    ASSERT_EQ(object->Hold(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneOnHold; }));
    ASSERT_EQ(object->Unhold(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected; }));
    Advance(500);
    EXPECT_TRUE(CallsOf(prompts_.Get()).empty()) << "once per call";
    session_->SetDistribution(kCustomer, nullptr);
}

TEST_F(AgentWatchCallObjectTest, ACallWithOnlyVirtualPartiesTriesNoGreeting)
{
    Start();
    ComPtr<ISwitchboardCall> agents = Connected();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected; }));
    Advance(500);
    EXPECT_FALSE(object->GreetingHandled());
    EXPECT_TRUE(CallsOf(prompts_.Get()).empty());
}


// The before-connect service block: a stop event and a context class served in the process,
// and a block that counts its runs and keeps what the call context held.
class StopEventStandIn final : public Platform::ComObject<StopEventStandIn, Platform::DispatchImpl<IEventObject>> {
public:
    HRESULT get_IsFired(Platform::VARIANT_BOOL* out) override { return *out = Platform::VARIANT_FALSE, Platform::S_OK; }
    HRESULT Wait(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT AddSynchronizeTo(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    HRESULT Fire() override { return Platform::S_OK; }
};

class CountingBlock final : public Platform::ComObject<CountingBlock, IServiceBlock, Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx*,
                IEventObject* stop) override
    {
        Platform::DISPID id = 0;
        Platform::Variant item;
        Platform::DISPPARAMS none{};
        if (service == session && stop &&
            service->GetDispID(Bstr(u"ACDQueueItem"), Platform::fdexNameCaseSensitive, &id) == Platform::S_OK &&
            service->InvokeEx(id, 0x400, Platform::DISPATCH_PROPERTYGET, &none, &item, nullptr, nullptr) == Platform::S_OK)
            queueItem = item.Dispatch();
        ++runs;
        return Platform::S_OK;
    }
    HRESULT Get(Platform::IUnknown** out) override { return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out)); }
    HRESULT Get2(const Platform::IID& iid, void** out) override { return QueryInterface(iid, out); }
    std::atomic<int> runs{0};
    Platform::IDispatch* queueItem = nullptr; // compared only
};

TEST_F(AgentWatchCallObjectTest, TheBeforeConnectBlockRunsOnceWithTheCustomersSession)
{
    auto make = [](auto creator, const Platform::CLSID& clsid) {
        Platform::DWORD cookie = 0;
        EXPECT_EQ(Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(creator, Platform::FactoryKind::Normal).Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        return cookie;
    };
    const Platform::DWORD contexts = make(
        +[](Platform::IUnknown*, Platform::REFIID iid, void** out) { return Platform::MakeExpando()->QueryInterface(iid, out); },
        CLSID_ContextObject);
    const Platform::DWORD events = make(
        +[](Platform::IUnknown*, Platform::REFIID iid, void** out) { return StopEventStandIn::Make()->QueryInterface(iid, out); },
        CLSID_EventObject);
    auto block = CountingBlock::Make();
    auto distribution = Distribution();
    auto start = Testing::AnnsHandlerStart(session_.Get(), agentLine_.Get(), connection_.Get(), context_,
                                           scenario_->Locator().Locator());
    start.beforeConnectBlock = ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(block.Get()));
    handler_ = CAgentSessionHandler::Start(HandlerKind::Phone, std::move(start), false);
    ASSERT_TRUE(WaitFor("Available 1", 2));

    ComPtr<ISwitchboardCall> agents = FromThePhone();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    ASSERT_TRUE(Testing::Eventually([&] { return block->runs == 1; }));
    EXPECT_TRUE(Platform::IsSameObject(block->queueItem, static_cast<IACDCustomerSession*>(distribution->customer.Get())))
        << "the customer's session as the queue item";
    ASSERT_EQ(object->Hold(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneOnHold; }));
    ASSERT_EQ(object->Unhold(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected; }));
    EXPECT_EQ(block->runs, 1) << "once per call";
    Platform::CoRevokeClassObject(contexts);
    Platform::CoRevokeClassObject(events);
    session_->SetDistribution(kCustomer, nullptr);
}

// A second prompt into the conversation ends the first before it starts.
TEST_F(AgentWatchCallObjectTest, ASecondConferencePromptReplacesTheFirst)
{
    Start();
    ComPtr<ISwitchboardCall> agents = FromThePhone();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    const auto folder = Platform::StateDir() / "KelvoPromptVault";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "again.wav").string();
    std::ofstream(file) << "RIFF";
    struct Remove {
        std::string file;
        ~Remove() { std::filesystem::remove(file); }
    } remove{file};
    ASSERT_EQ(object->PlayInConference(Platform::Bstr::FromUtf8(file)), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> first;
    ASSERT_EQ(agents->_GetCallToDisconnectOnIdle(Bstr(kConferencePromptKey), first.Put()), Platform::S_OK);
    ASSERT_TRUE(first);
    ASSERT_EQ(object->PlayInConference(Platform::Bstr::FromUtf8(file)), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> second;
    ASSERT_EQ(agents->_GetCallToDisconnectOnIdle(Bstr(kConferencePromptKey), second.Put()), Platform::S_OK);
    ASSERT_TRUE(second);
    EXPECT_FALSE(SameCall(first.Get(), second.Get()));
    EXPECT_TRUE(Testing::Eventually([&] {
        CCR_STATE state{};
        return first->get_State(&state) == Platform::S_OK && (state & (CCR_STATE_DISCONNECTED_ | CCR_STATE_IDLE_));
    })) << "the first prompt ended";
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(prompts_.Get()).size() == 1; }));
}

} // namespace

namespace {

// A distributed customer whose call's data names no customer session: the greeting is still
// played, its customer-session field empty.
TEST_F(AgentWatchCallObjectTest, AGreetingForACallWithoutACustomerSessionInItsDataLeavesTheFieldEmpty)
{
    auto distribution = Testing::StandInDistribution::Make();
    distribution->agentSession = ComPtr<IACDAgentSession>(session_.Get());
    distribution->customer->queue->queueId = Bstr(u"Q-SALES");
    session_->agent->properties[u"PersonalGreetingQ-SALES"] = Variant(Bstr(u"/greetings/sales.wav"));
    Start();
    ComPtr<ISwitchboardCall> phones = Place(phone_.Get(), u"301", u"order 4711");
    ASSERT_TRUE(phones);
    Hook(phone_.Get(), true);
    ComPtr<ISwitchboardCall> agents = AgentCall(0);
    ASSERT_TRUE(agents);
    Hook(agentLine_.Get(), true);
    ASSERT_TRUE(Reaches(agents.Get(), CCR_STATE_CONNECTED));
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected; }));
    // The phone's party learns its distribution, as the distributor tells it.
    object->CallAdded(phones.Get(), distribution.Get(), 0);
    Advance(500);
    ComPtr<ISwitchboardCall> prompt;
    ASSERT_TRUE(Testing::Eventually([&] {
        auto calls = CallsOf(prompts_.Get());
        prompt = calls.empty() ? nullptr : calls[0];
        return prompt != nullptr;
    }));
    SwitchboardCallInfo info;
    ASSERT_EQ(prompt->get_Info(&info), Platform::S_OK);
    EXPECT_EQ(info.strCalledIDName.Utf8(), "/greetings/sales.wav;;1;0;0");
    ASSERT_EQ(prompt->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
}

// A call with two distributed parties: holding sets the customer's "Hold" on each distribution
// once, taking back "Unhold" on each once, and both controls go with the call.
TEST_F(AgentWatchCallObjectTest, HoldAndUnholdReachEveryDistributionOfTheCallOnce)
{
    auto first = Distribution();
    Start();
    ComPtr<ISwitchboardCall> agents = FromThePhone();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> object = ObjectOf(agents.Get());
    ASSERT_TRUE(object);
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected && first->ControlCount() == 1; }));

    // A second customer in the call, as a conference brings one.
    auto second = Testing::StandInDistribution::Make();
    second->customer->sessionId = Bstr(u"{5EC0D000-0000-0000-0000-000000000002}");
    ComPtr<ISwitchboardCall> other = Place(callers_[1].Get(), u"302");
    ASSERT_TRUE(other);
    object->CallAdded(other.Get(), second.Get(), 0);
    EXPECT_EQ(second->ControlCount(), 1u);

    const std::int32_t hold = ModuleStates().CustomerSession(u"Hold");
    const std::int32_t unhold = ModuleStates().CustomerSession(u"Unhold");
    auto count = [](Testing::StandInDistribution& d, std::int32_t state) {
        const auto states = d.States();
        return static_cast<std::size_t>(std::count(states.begin(), states.end(), state));
    };
    ASSERT_EQ(object->Hold(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_TRUE(Testing::Eventually([&] { return count(*first, hold) >= 1 && count(*second, hold) >= 1; }));
    ASSERT_EQ(object->Unhold(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_TRUE(Testing::Eventually([&] { return count(*first, unhold) >= 1 && count(*second, unhold) >= 1; }));
    ASSERT_TRUE(Testing::Eventually([&] { return object->State() == kPhoneConnected; }));
    for (auto* d : {first.Get(), second.Get()}) {
        std::vector<std::int32_t> heldAndBack;
        for (std::int32_t state : d->States())
            if (state == hold || state == unhold)
                heldAndBack.push_back(state);
        EXPECT_EQ(heldAndBack, (std::vector<std::int32_t>{hold, unhold})) << "once each, in order";
    }

    other->Disconnect(CCR_DISCONNECT_NORMAL);
    Hook(phone_.Get(), false);
    Hook(agentLine_.Get(), false);
    ASSERT_TRUE(Testing::Eventually([&] { return object->Detached(); }));
    EXPECT_EQ(first->ControlCount(), 0u);
    EXPECT_EQ(second->ControlCount(), 0u);
    session_->SetDistribution(kCustomer, nullptr);
}

// A live consultation: the consultation's object offers completing it both ways (0x700 of its
// operations); the customer's call beside it does not.
TEST_F(AgentWatchCallObjectTest, ALiveConsultationOffersCompletingItAndTheCustomersCallDoesNot)
{
    Start();
    ComPtr<ISwitchboardCall> agents = Connected();
    ASSERT_TRUE(agents);
    ComPtr<CAgentCallObject> customer = ObjectOf(agents.Get());
    ASSERT_TRUE(customer);
    ASSERT_TRUE(Testing::Eventually([&] { return (customer->Operations() & 0x700) == 0x400; }))
        << Hex(customer->Operations());

    ASSERT_EQ(customer->ConsultativeCall(Bstr(u"305")), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> consultation = AgentCall(1);
    ASSERT_TRUE(consultation);
    Hook(phone_.Get(), true);
    ASSERT_TRUE(Reaches(consultation.Get(), CCR_STATE_CONNECTED));
    ComPtr<CAgentCallObject> consulted = ObjectOf(consultation.Get());
    ASSERT_TRUE(consulted);
    EXPECT_TRUE(Testing::Eventually([&] { return (consulted->Operations() & 0x700) == 0x700; }))
        << Hex(consulted->Operations());
    EXPECT_NE(customer->Operations() & 0x700, 0x700) << Hex(customer->Operations());

    // The consultation's object hands out its call; the customer's has none.
    ComPtr<Platform::IUnknown> asked;
    ASSERT_EQ(consulted->GetConsultationCall(asked.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(asked.Get(), consultation.Get()));
    ASSERT_EQ(customer->GetConsultationCall(asked.Put()), Platform::S_OK);
    EXPECT_FALSE(asked);
}

// The beep a headset agent hears when a caller is joined to her headset call, as the provider's
// generators are asked for it on the caller's side: Connect plays BeepToneDurationConsultative
// unless the caller came through the connector line, an answered offer plays BeepToneDuration;
// 0 plays none.
TEST_F(AgentWatchCallObjectTest, AHeadsetAgentHearsTheBeepOfItsSettingWhenACallerIsJoined)
{
    StartHeadset();
    HeadsetUp();
    IACDCallConnector* connector = handler_->Connector();
    const struct {
        const char* what;
        bool offer; // a distributed call answered through its object, else Connect
        CVirtualLine* from;
        std::uint32_t beep, consultative;
        std::uint32_t heardMs; // 0: no beep
    } cases[] = {
        {"Connect", false, callers_[0].Get(), 300, 500, 500},
        {"Connect without the consultative beep", false, callers_[0].Get(), 300, 0, 0},
        {"Connect of a caller through the connector line", false, headset_.Get(), 300, 500, 0},
        {"an answered offer", true, callers_[0].Get(), 300, 500, 300},
        {"an answered offer, BeepToneDuration 0", true, callers_[0].Get(), 0, 500, 0},
    };
    auto generations = [&](std::size_t from) {
        const auto all = scenario_->ProviderControl().Generations();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    };
    // The generators asked for a beep (tone 16, cookie 0) from the given request on.
    auto beepsSince = [&](std::size_t from) {
        std::vector<std::string> generators;
        for (const auto& g : generations(from)) {
            std::istringstream in(g);
            std::string verb, id, tone, cookie;
            if (in >> verb >> id >> tone >> cookie && verb == "Tone" && tone == "16" && cookie == "0")
                generators.push_back(id);
        }
        return generators;
    };
    auto inHerHeadset = [&](ISwitchboardCall* caller) {
        return Testing::Eventually([&] {
            for (auto& call : CallsOf(agentLine_.Get()))
                for (auto& peer : HubCalls(call.Get()))
                    if (SameCall(peer.Get(), caller))
                        return true;
            return false;
        });
    };
    std::size_t beeps = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMonitorSettings settings;
        settings.garnitureDisconnectionToneTime = 0; // her side of an ended call goes at once
        settings.beepToneDuration = c.beep;
        settings.beepToneDurationConsultative = c.consultative;
        SetMonitorSettings(settings);
        const std::size_t before = scenario_->ProviderControl().Generations().size();
        ComPtr<ISwitchboardCall> caller;
        ComPtr<ISwitchboardCall> customer = CallerAtService(c.from, callers_[1].Get(), &caller);
        ASSERT_TRUE(customer);
        auto* call = static_cast<Platform::IDispatch*>(customer.Get());
        ConnectionResult result = ConnectionResult_NotConnectedBusy;
        if (c.offer) {
            auto distribution = Testing::StandInDistribution::Make();
            distribution->customer->sessionId = Bstr(kCustomer);
            ASSERT_EQ(connector->ConnectDistribution(call, static_cast<Platform::IDispatch*>(distribution.Get()),
                                                     Bstr(u""), &result),
                      Platform::S_OK)
                << Testing::ErrorDescription();
            EXPECT_EQ(result, ConnectionResult_InProgress);
            ComPtr<ISwitchboardCall> offer = AgentCall(0);
            ASSERT_TRUE(offer);
            ComPtr<CAgentCallObject> object = ObjectOf(offer.Get());
            ASSERT_TRUE(object);
            ASSERT_TRUE(Testing::Eventually([&] { return (object->Operations() & kOpAnswer) != 0; }));
            EXPECT_TRUE(beepsSince(before).empty()) << "no beep while it is offered";
            ASSERT_EQ(object->Answer(), Platform::S_OK) << Testing::ErrorDescription();
        } else {
            ASSERT_EQ(connector->Connect(call, &result), Platform::S_OK) << Testing::ErrorDescription();
            EXPECT_EQ(result, ConnectionResult_Connected);
        }
        ASSERT_TRUE(inHerHeadset(caller.Get())) << "the caller is joined";
        if (c.heardMs) {
            std::string generator;
            ASSERT_TRUE(Testing::Eventually([&] {
                const auto found = beepsSince(before);
                generator = found.empty() ? "" : found[0];
                return found.size() == 1;
            })) << ::testing::PrintToString(generations(before));
            ++beeps;
            // The beep's length runs on the engine's clock from the request on.
            auto stopped = [&] {
                const auto g = generations(before);
                return std::find(g.begin(), g.end(), "Stop " + generator + " " + std::to_string(CE_REASON_COMPLETED)) !=
                       g.end();
            };
            scenario_->Clock().advance(std::chrono::milliseconds(c.heardMs - 1));
            ASSERT_TRUE(scenario_->Pbx().TimerQueue().WaitIdle());
            EXPECT_FALSE(stopped()) << "still sounding";
            scenario_->Clock().advance(std::chrono::milliseconds(1));
            EXPECT_TRUE(Testing::Eventually(stopped)) << ::testing::PrintToString(generations(before));
        } else {
            EXPECT_TRUE(beepsSince(before).empty()) << ::testing::PrintToString(generations(before));
        }
        ASSERT_EQ(caller->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
    }
    // Long after the cases without one, still no more beeps than those heard.
    EXPECT_EQ(beepsSince(0).size(), beeps) << ::testing::PrintToString(generations(0));
}

// A headset agent with her headset line up: a caller handed to the connector is taken into
// her headset call at once; a distributed call is offered from the headset connector, its
// object alerting with Answer, and answering through the object joins the customer.
TEST_F(AgentWatchCallObjectTest, AHeadsetAgentTakesACallerAtOnceAndAnswersAnOfferThroughItsObject)
{
    StartHeadset();
    HeadsetUp();
    CMonitorSettings noTone;
    noTone.garnitureDisconnectionToneTime = 0; // her side of an ended call goes at once
    SetMonitorSettings(noTone);
    IACDCallConnector* connector = handler_->Connector();
    {
        ComPtr<ISwitchboardCall> caller;
        ComPtr<ISwitchboardCall> customer = CallerAtService(callers_[0].Get(), callers_[1].Get(), &caller);
        ASSERT_TRUE(customer);
        ConnectionResult result = ConnectionResult_InProgress;
        ASSERT_EQ(connector->Connect(static_cast<Platform::IDispatch*>(customer.Get()), &result), Platform::S_OK)
            << Testing::ErrorDescription();
        EXPECT_EQ(result, ConnectionResult_Connected);
        EXPECT_TRUE(Testing::Eventually([&] {
            for (auto& call : CallsOf(agentLine_.Get()))
                for (auto& peer : HubCalls(call.Get()))
                    if (SameCall(peer.Get(), caller.Get()))
                        return true;
            return false;
        })) << "the caller is in her headset";
        ASSERT_EQ(caller->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(agentLine_.Get()).empty() && Line().CallCount() == 0; }));
    }

    auto distribution = Testing::StandInDistribution::Make();
    distribution->customer->sessionId = Bstr(kCustomer);
    ComPtr<ISwitchboardCall> caller;
    ComPtr<ISwitchboardCall> customer = CallerAtService(callers_[0].Get(), callers_[1].Get(), &caller);
    ASSERT_TRUE(customer);
    ConnectionResult result = ConnectionResult_Connected;
    ASSERT_EQ(connector->ConnectDistribution(static_cast<Platform::IDispatch*>(customer.Get()),
                                             static_cast<Platform::IDispatch*>(distribution.Get()),
                                             Bstr(u"CustomerSessionID" + std::u16string(kCustomer)), &result),
              Platform::S_OK)
        << Testing::ErrorDescription();
    EXPECT_EQ(result, ConnectionResult_InProgress);
    ComPtr<ISwitchboardCall> offer = AgentCall(0);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(Reaches(offer.Get(), CCR_STATE_CONNECTED)) << "her handset is off";
    ASSERT_EQ(CallsOf(headset_.Get()).size(), 1u) << "offered from the headset connector";
    ComPtr<CAgentCallObject> object = ObjectOf(offer.Get());
    ASSERT_TRUE(object);
    ASSERT_TRUE(Testing::Eventually([&] {
        return object->State() == kPhoneAlerting && object->Operations() == (kOpDisconnect | kOpAnswer);
    })) << object->State() << " " << Hex(object->Operations());

    ASSERT_EQ(object->Answer(), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(Testing::Eventually([&] {
        for (auto& call : CallsOf(agentLine_.Get()))
            for (auto& peer : HubCalls(call.Get()))
                if (SameCall(peer.Get(), caller.Get()))
                    return true;
        return false;
    })) << "the customer is joined to her headset";
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(headset_.Get()).empty(); })) << "the offer ended";
    caller->Disconnect(CCR_DISCONNECT_NORMAL);
}

} // namespace
