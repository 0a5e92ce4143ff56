// The connection action over stand-ins of the distribution, the multidial session and the
// call monitor, on the fake telephony context of the placed call: the dialling result as a
// branch, the detection's outcome as reports, a refused attempt, a call already gone, and
// the hand-over to the call monitor or to the agent's call connector.
#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Components/Acd/QueueBlocks/QueueBlocks.h"
#include "Testing/BlockHarness.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/StandInAgentSession.h"

#include <gtest/gtest.h>

#include <future>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
namespace Tel = Platform::Telephony;

constexpr Platform::CLSID kCallMonitorClass = Platform::MakeGuid("{2BAC029C-0B98-4BF4-A572-A19E77DBA4C4}");

std::int32_t State(const char16_t* name) { return OutboundStates().Id(name); }

class CMultidialStandIn final
    : public Platform::ComObject<CMultidialStandIn, Platform::DispatchImpl<IMultidialSession>> {
public:
    explicit CMultidialStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    bool accept = true;
    HRESULT ChangeRequestState(std::int32_t state) override
    {
        return notes->Note("Report " + Bstr(OutboundStateName(state)).Utf8()), Platform::S_OK;
    }
    HRESULT AcceptSuccessfullAttempt(Platform::VARIANT_BOOL* accepted) override
    {
        *accepted = accept ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return notes->Note(accept ? "Accepted" : "Refused"), Platform::S_OK;
    }
    HRESULT SetSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        return notes->Note(callback ? "SetSessionCallBack" : "SetSessionCallBack null"), Platform::S_OK;
    }
    HRESULT RemoveSessionCallBack(IMultidialSessionCallBack*) override
    {
        return notes->Note("RemoveSessionCallBack"), Platform::S_OK;
    }
};

class CMonitorStandIn final : public Platform::ComObject<CMonitorStandIn, Acd::IACDSessionHandlerNotification> {
public:
    explicit CMonitorStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    HRESULT OnAction(std::int32_t cookie, const Bstr& action, const Variant& value) override
    {
        return notes->Note("OnAction " + std::to_string(cookie) + " " + action.Utf8() + (value.IsEmpty() ? "" : " value")),
               Platform::S_OK;
    }
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override { return Platform::S_OK; }
};

class CCallMonitorStandIn final
    : public Platform::ComObject<CCallMonitorStandIn, Platform::DispatchImpl<Acd::IACDCallMonitor>> {
public:
    static std::shared_ptr<CNotes>& Notes()
    {
        static std::shared_ptr<CNotes> notes;
        return notes;
    }
    static ComPtr<Platform::IUnknown>& Party()
    {
        static ComPtr<Platform::IUnknown> party;
        return party;
    }
    HRESULT Start(ISwitchboardCall* call, std::int32_t state, Acd::IACDCustomerSession*) override
    {
        const bool party = SameObject(call, Party().Get());
        return Notes()->Note(std::string("Monitor Start ") + (party ? "party " : "other ") + Bstr(OutboundStateName(state)).Utf8()),
               Platform::S_OK;
    }
    HRESULT Stop() override { return Platform::E_NOTIMPL; }
    HRESULT Connect(Platform::IUnknown*) override { return Notes()->Note("Monitor Connect"), Platform::S_OK; }
};

class CConnectorStandIn final
    : public Platform::ComObject<CConnectorStandIn, Platform::DispatchImpl<Acd::IACDCallConnector>> {
public:
    explicit CConnectorStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    HRESULT Connect(Platform::IDispatch*, Acd::ConnectionResult*) override { return Platform::E_NOTIMPL; }
    HRESULT ConnectDistribution(Platform::IDispatch*, Platform::IDispatch*, const Bstr&, Acd::ConnectionResult*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Connect2(Platform::IDispatch*, Acd::BusyProcessingScenario scenario, Acd::ConnectionResult*) override
    {
        return notes->Note("Connect2 " + std::to_string(static_cast<int>(scenario))), Platform::S_OK;
    }
    HRESULT ConnectDistribution2(Platform::IDispatch*, Platform::IDispatch*, const Bstr&, Acd::BusyProcessingScenario,
                                 Acd::ConnectionResult*) override
    {
        return Platform::E_NOTIMPL;
    }
};

class OutboundConnectionActionTest : public ::Testing::CallControlTest {
protected:
    void SetUp() override
    {
        ::Testing::CallControlTest::SetUp();
        auto connection = CConnectionStandIn::Make();
        OutboundStates().Register(connection.Get());
        CCallMonitorStandIn::Notes() = notes;
        CCallMonitorStandIn::Party() = ComPtr<Platform::IUnknown>(static_cast<ISwitchboardCall*>(party.Get()));
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
                return CCallMonitorStandIn::Make()->QueryInterface(riid, ppv);
            },
            Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(kCallMonitorClass, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        const Variant none(static_cast<Platform::IUnknown*>(nullptr));
        block = std::make_unique<::Testing::BlockHarness<COutboundConnectionAction>>(
            std::map<std::u16string, Variant>{{u"BeforeConnectionServiceBlock", none}, {u"InitVoxcoreBlock", none}});
        ASSERT_EQ(block->loaded, Platform::S_OK);

        placed->SetHub(hub);
        hub->SetCalls({ComPtr<ISwitchboardCall>(placed.Get()), ComPtr<ISwitchboardCall>(party.Get())});
        run.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(placed.Get()));
        customer->queue = ComPtr<IACDQueue>(queue.Get());
        customer->sessionId = Bstr(u"{11111111-2222-3333-4444-555555555555}");
        distribution->agentSession = ComPtr<Acd::IACDAgentSession>(agentSession.Get());
        Prepare();
    }
    // The members of a run; the run clears some of them.
    void Prepare()
    {
        Member(u"Distribution", Variant(static_cast<Platform::IUnknown*>(static_cast<Platform::IDispatch*>(distribution.Get()))));
        Member(u"OutboundCallMonitor", Variant(static_cast<Platform::IUnknown*>(monitor.Get())));
        Member(u"OutboundCallResultState", Variant(State(u"Online")));
        Member(u"OutboundRequest", Variant(static_cast<Platform::IUnknown*>(static_cast<Platform::IDispatch*>(request.Get()))));
        Member(u"AgentConnectionType", Variant(std::int32_t(0)));
        Member(u"MultidialSession", Variant(static_cast<Platform::IUnknown*>(static_cast<Platform::IDispatch*>(multidial.Get()))));
    }
    void TearDown() override
    {
        hub->SetCalls({});
        block.reset();
        Platform::CoRevokeClassObject(cookie_);
        CCallMonitorStandIn::Notes() = nullptr;
        CCallMonitorStandIn::Party() = nullptr;
        ::Testing::CallControlTest::TearDown();
    }
    void Member(const char16_t* name, const Variant& value) { PutByName(run.session.Get(), Bstr(name), value); }
    void DetectionOff()
    {
        run.Param(u"DetectFax", Variant(false));
        run.Param(u"DetectAnsweringMachine", Variant(false));
        for (const char16_t* name : {u"FaxDetectionTimeout", u"AnsweringMachineDetectionTimeout", u"MaxSpeechDuration",
                                     u"MinSpeechDuration", u"MaxSpeechPause"})
            run.Param(name, Variant(std::int32_t(1000)));
    }
    HRESULT Run() { return run.Run(block->Runner()); }
    std::vector<std::string> Lines() { return notes->Lines(); }

    ::Testing::FakeLocator locator;
    std::unique_ptr<::Testing::BlockHarness<COutboundConnectionAction>> block;
    ::Testing::Session run;
    ComPtr<::Testing::CFakeSwitchboardCall> placed = ::Testing::CFakeSwitchboardCall::Make(nullptr);
    ComPtr<::Testing::CFakeSwitchboardCall> party = ::Testing::CFakeSwitchboardCall::Make(nullptr);
    ComPtr<::Testing::CFakeSwitchboardHub> hub = ::Testing::CFakeSwitchboardHub::Make();
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CQueueStandIn> queue = CQueueStandIn::Make(notes);
    ComPtr<CCustomerSessionStandIn> customer = CCustomerSessionStandIn::Make(notes);
    ComPtr<CDistributionStandIn> distribution = CDistributionStandIn::Make(customer, notes);
    ComPtr<::Testing::StandInAgentSession> agentSession = ::Testing::StandInAgentSession::Make();
    ComPtr<CRequestStandIn> request = CRequestStandIn::Make(notes);
    ComPtr<CMonitorStandIn> monitor = CMonitorStandIn::Make(notes);
    ComPtr<CMultidialStandIn> multidial = CMultidialStandIn::Make(notes);

private:
    Platform::DWORD cookie_ = 0;
};

TEST_F(OutboundConnectionActionTest, DiallingResultsThatWereNotAnswered)
{
    struct Case {
        const char16_t* state;
        HRESULT branch;
    } cases[] = {{u"No Answer", 1}, {u"Busy", 2}, {u"Address Error", 3}, {u"Outbound Dialing Failure", 3},
                 {u"Cancelled", -1}, {u"Dialing", -1}};
    for (const Case& c : cases) {
        Prepare();
        notes->Clear();
        Member(u"OutboundCallResultState", Variant(State(c.state)));
        EXPECT_EQ(Run(), c.branch) << Bstr(c.state).Utf8();
        EXPECT_EQ(Lines(), (std::vector<std::string>{"SetSessionCallBack", "RemoveSessionCallBack"}));
        EXPECT_TRUE(GetByName(run.session.Get(), Bstr(u"Distribution")).IsEmpty());
        EXPECT_TRUE(GetByName(run.session.Get(), Bstr(u"MultidialSession")).IsEmpty());
    }
}

TEST_F(OutboundConnectionActionTest, AnsweredCallGoesToTheCallMonitorAndTheAgent)
{
    // Without detection parameters nothing is detected: the answer is reported and accepted.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"SetSessionCallBack", "Report Online", "Accepted",
                                                 "Monitor Start party Disconnected", "OnAction 0 FinishOutbound",
                                                 "Monitor Connect", "RemoveSessionCallBack"}));
}

TEST_F(OutboundConnectionActionTest, OutcomesOfTheDetection)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        HRESULT branch;
        std::vector<std::string> reports;
    } cases[] = {
        {"fax tone", [&] { run.context->TypeAhead("X"); }, 5, {"Report Fax Tone Detected"}},
        {"call gone", [&] { placed->SetState(static_cast<CCR_STATE>(0x100)); }, 4, {"Report Detection Abandoned"}},
        {"call idle", [&] { placed->SetState(static_cast<CCR_STATE>(0x200)); }, 4, {"Report Detection Abandoned"}},
        {"attempt refused", [&] { multidial->accept = false; }, 4, {"Report Online", "Refused"}},
    };
    for (const Case& c : cases) {
        Prepare();
        notes->Clear();
        multidial->accept = true;
        placed->SetState(static_cast<CCR_STATE>(0x40));
        DetectionOff();
        run.Param(u"DetectFax", Variant(true));
        run.Param(u"FaxDetectionTimeout", Variant(std::int32_t(0)));
        c.arrange();
        EXPECT_EQ(Run(), c.branch) << c.what;
        std::vector<std::string> reports;
        for (const auto& l : Lines())
            if (l.rfind("Report", 0) == 0 || l == "Accepted" || l == "Refused") reports.push_back(l);
        EXPECT_EQ(reports, c.reports) << c.what;
        const auto requests = run.call->Requests();
        const bool disconnected = std::find(requests.begin(), requests.end(), "Disconnect 0") != requests.end();
        EXPECT_EQ(disconnected, c.branch == 4 && !multidial->accept) << c.what;
    }
}

TEST_F(OutboundConnectionActionTest, AgentConnectionTypeOneReturnsTheRequestToDistribution)
{
    DetectionOff();
    Member(u"AgentConnectionType", Variant(std::int32_t(1)));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(notes->Has("Available true"));
    EXPECT_FALSE(notes->Has("Monitor Connect"));
}

TEST_F(OutboundConnectionActionTest, APersonalQueueConnectsThroughTheAgentsConnector)
{
    DetectionOff();
    queue->personal = true;
    agentSession->SetProperty(u"CallConnector", Variant(static_cast<Platform::IDispatch*>(CConnectorStandIn::Make(notes).Get())));
    auto done = std::async(std::launch::async, [&] { return Run(); });
    ASSERT_TRUE(::Testing::Eventually([&] { return notes->Has("Connect2 1"); }));
    // The connector's hand-over is given a second.
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const auto seen = clock.readings();
        clock.advance(std::chrono::milliseconds(1000));
        clock.waitForReadings(seen + 2, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(done.get(), 0);
    EXPECT_TRUE(notes->Has("Available false"));
    EXPECT_FALSE(notes->Has("Monitor Connect"));
}

TEST_F(OutboundConnectionActionTest, APersonalQueueWithAMonitoringCallTransfersOntoIt)
{
    DetectionOff();
    queue->personal = true;
    agentSession->SetProperty(u"CallConnector", Variant(static_cast<Platform::IDispatch*>(CConnectorStandIn::Make(notes).Get())));
    auto monitoring = ::Testing::CFakeSwitchboardCall::Make(nullptr);
    Member(u"MonitoringCall", Variant(static_cast<Platform::IDispatch*>(static_cast<ISwitchboardCall*>(monitoring.Get()))));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(placed->Requests(), (std::vector<std::string>{"CompleteTransfer"}));
    EXPECT_FALSE(notes->Has("Connect2 1"));
    EXPECT_FALSE(notes->Has("Monitor Connect"));
}

TEST_F(OutboundConnectionActionTest, AFailedHandOverClosesTheRequest)
{
    DetectionOff();
    hub->SetCalls({ComPtr<ISwitchboardCall>(placed.Get())});
    EXPECT_EQ(Run(), Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - GetPartyCall( thisCall, &partyCall)");
    EXPECT_TRUE(notes->Has("Close"));
    EXPECT_FALSE(notes->Has("OnAction 0 FinishOutbound"));
    EXPECT_EQ(Lines().back(), "RemoveSessionCallBack");
}

} // namespace

} // namespace KELvo::Outbound::Tests
