// Outbound calls to sipp: the place-call block dials a request's number on the PBX's line
// "Dialer" through the telephony event handler; the PBX takes the number out over a SIP
// trunk of the media service to a sipp of the case's (Testing/OutboundSipFixture.h). The
// placed call's session runs the outbound connection wait (the call's progress as the
// attempt's result), whose scenario is the outbound connection action with its fax and
// answering-machine detection over the audio sipp sends.
// The request is a stand-in of the campaign model's; its attempt history is the module's
// own. Everything runs on a network of the program's own, as root.
#include "Components/Acd/Outbound/OutDialer/Multidial.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/WaitForOutboundConnection.h"
#include "Components/Acd/QueueBlocks/QueueBlocks.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Testing/BlockHarness.h"
#include "Testing/NumberCheckStandIns.h"
#include "Testing/OutboundSipFixture.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>

namespace KELvo::Outbound::Tests {
namespace {

::Testing::TestNetwork network;

using namespace KELvo::Outbound::Testing;
namespace Tel = Platform::Telephony;
namespace Reg = Platform::Registry;

constexpr Platform::CLSID kCallMonitorClass = Platform::MakeGuid("{2BAC029C-0B98-4BF4-A572-A19E77DBA4C4}");
constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");


std::string LineOf(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardLine> line;
    Bstr name;
    if (!call || call->get_Parent(line.Put()) != Platform::S_OK || !line || line->get_Name(&name) != Platform::S_OK)
        return "?";
    return name.Utf8();
}

// The call-center call monitor the connection action hands the customer's call to: notes
// whose call it was given.
class CCallMonitorStandIn final
    : public Platform::ComObject<CCallMonitorStandIn, Platform::DispatchImpl<Acd::IACDCallMonitor>> {
public:
    static std::shared_ptr<CNotes>& Notes()
    {
        static std::shared_ptr<CNotes> notes;
        return notes;
    }
    HRESULT Start(ISwitchboardCall* call, std::int32_t state, Acd::IACDCustomerSession*) override
    {
        return Notes()->Note("Monitor Start " + LineOf(call) + " " + Bstr(OutboundStateName(state)).Utf8()),
               Platform::S_OK;
    }
    HRESULT Stop() override { return Platform::E_NOTIMPL; }
    HRESULT Connect(Platform::IUnknown*) override { return Notes()->Note("Monitor Connect"), Platform::S_OK; }
};

class COutboundMonitorStandIn final
    : public Platform::ComObject<COutboundMonitorStandIn, Acd::IACDSessionHandlerNotification> {
public:
    explicit COutboundMonitorStandIn(std::shared_ptr<CNotes> notes) : notes_(std::move(notes)) {}
    HRESULT OnAction(std::int32_t, const Bstr& action, const Variant&) override
    {
        return notes_->Note("OnAction " + action.Utf8()), Platform::S_OK;
    }
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override { return Platform::S_OK; }

private:
    std::shared_ptr<CNotes> notes_;
};

// The scenario the outbound connection wait runs once it knows the outcome: the connection
// action with the case's detection settings as its parameters, on the stop event the wait
// hands it. Each run makes its own connection action, as the manager hands out one working
// object per session; the outcome and the action's branch are kept per dialled number.
class CAttemptScenario final : public Platform::ComObject<CAttemptScenario, IServiceBlock> {
public:
    explicit CAttemptScenario(ComPtr<IDispatchEx> detection) : detection_(std::move(detection)) {}
    struct Result {
        std::string number, outcome;
        std::int32_t branch = 0;
    };
    std::vector<Result> Results() const
    {
        std::lock_guard guard(lock_);
        return results_;
    }

    HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx*, IEventObject* stop) override
    {
        Result result;
        const HRESULT hr = Platform::ComBoundary([&] {
            result.number = Bstr(GetByName(session, Bstr(u"DialingPhoneNumber")).Str()).Utf8();
            Variant state;
            Check(Platform::ChangeType(state, GetByName(session, Bstr(u"OutboundCallResultState")), Platform::VT_I4));
            result.outcome = Bstr(OutboundStateName(state.I4())).Utf8();
            const Variant none(static_cast<Platform::IUnknown*>(nullptr));
            ::Testing::BlockHarness<COutboundConnectionAction> action(
                std::map<std::u16string, Variant>{{u"BeforeConnectionServiceBlock", none}, {u"InitVoxcoreBlock", none}});
            Check(action.loaded);
            result.branch = action.Runner()->Run(service, session, detection_.Get(), stop);
        });
        if (Platform::FAILED(hr)) result.branch = hr;
        std::lock_guard guard(lock_);
        results_.push_back(result);
        return Platform::S_OK;
    }

private:
    ComPtr<IDispatchEx> detection_;
    mutable std::mutex lock_;
    std::vector<Result> results_;
};

// The outbound connection wait as the place-call block's scenario: a block of its own for
// every placed call, whose scenario is the case's; the runs that have ended are counted.
class CWaitPool final : public Platform::ComObject<CWaitPool, Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    explicit CWaitPool(Variant scenario) : scenario_(std::move(scenario)) {}
    HRESULT Get(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT Get2(Platform::REFIID riid, void** out) override
    {
        if (riid != IServiceBlock::iid) return Platform::E_NOINTERFACE;
        std::lock_guard guard(lock_);
        blocks_.push_back(std::make_unique<::Testing::BlockHarness<CWaitForOutboundConnection>>(
            std::map<std::u16string, Variant>{{u"ScenarioServiceBlock", scenario_}}));
        if (Platform::FAILED(blocks_.back()->loaded)) return blocks_.back()->loaded;
        auto run = CCountedRun::Make(ComPtr<IServiceBlock>(blocks_.back()->Runner()), ended_);
        *out = static_cast<IServiceBlock*>(run.Detach());
        return Platform::S_OK;
    }
    int Ended() const { return ended_->load(); }

private:
    class CCountedRun final : public Platform::ComObject<CCountedRun, IServiceBlock> {
    public:
        CCountedRun(ComPtr<IServiceBlock> inner, std::shared_ptr<std::atomic<int>> ended)
            : inner_(std::move(inner)), ended_(std::move(ended))
        {
        }
        HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop) override
        {
            const HRESULT hr = inner_->Run(service, session, params, stop);
            ++*ended_;
            return hr;
        }

    private:
        ComPtr<IServiceBlock> inner_;
        std::shared_ptr<std::atomic<int>> ended_;
    };

    Variant scenario_;
    std::mutex lock_;
    std::vector<std::unique_ptr<::Testing::BlockHarness<CWaitForOutboundConnection>>> blocks_;
    std::shared_ptr<std::atomic<int>> ended_ = std::make_shared<std::atomic<int>>(0);
};

Variant Pool(Platform::IUnknown* object)
{
    return Variant(static_cast<Platform::IDispatch*>(CPoolStandIn::Make(ComPtr<Platform::IUnknown>(object)).Get()));
}

Variant Object(Platform::IUnknown* object) { return Variant(object); }

class OutboundSipTest : public ::testing::Test {
protected:
    static constexpr std::int32_t kShortNoAnswerTimeout = 5;
    static constexpr const char16_t* kSessionId = u"{5A1E5000-0000-4000-8000-0000000000A1}";

    void SetUp() override
    {
        ASSERT_FALSE(::Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        // The distributor's timers (the attempt bookkeeping starts them) keep the clock they
        // start with: the machine's, not the PBX's virtual one that goes with each case.
        KELvo::Acd::ProcessTimers();
        pbx.emplace(::Testing::OutboundSipModules{KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE, KELVO_LOOM_MODULE,
                                                  VOXCORE_BRIDGE_MODULE, VOXCORE_PROGRAM},
                    FarEnds());
        detection = CreateContextObject();
        watch = CAttemptScenario::Make(detection);
        waits = CWaitPool::Make(Pool(static_cast<IServiceBlock*>(watch.Get())));
        auto connection = CConnectionStandIn::Make();
        OutboundStates().Register(connection.Get());
        for (const auto& [name, id] : connection->states) {
            distribution->names[id] = Bstr(name).Utf8();
            customer->stateNames[id] = Bstr(name).Utf8();
        }
        CCallMonitorStandIn::Notes() = notes;
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
                return CCallMonitorStandIn::Make()->QueryInterface(riid, ppv);
            },
            Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(kCallMonitorClass, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &monitorCookie_),
                  Platform::S_OK);
        // The wait's connection to the distributor.
        auto connections = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
                return CConnectionStandIn::Make()->QueryInterface(riid, ppv);
            },
            Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(kAcdConnectionClass, connections.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &connectionCookie_),
                  Platform::S_OK);

        // A request of Ann's personal queue: dialled under her user, whom the locator knows.
        queue->personal = true;
        customer->queue = ComPtr<IACDQueue>(queue.Get());
        customer->sessionId = Bstr(kSessionId);
        customer->properties[u"DoNotWaitFreeLine"] = Variant();
        customer->properties[u"PhoneNumber"] = Variant(Bstr(pbx->FarNumber(0)));
        agent->agentId = Bstr(u"ann");
        agentSession->agent = agent;
        distribution->agentSession = ComPtr<Acd::IACDAgentSession>(agentSession.Get());
        KELvo::LmUserInfo ann;
        ann.strUserId = Bstr(u"U-ann");
        ann.strLogonName = Bstr(u"ann");
        pbx->Pbx().Locator().AddUser(ann);
        // Busy again after 10 minutes, no answer after an hour.
        request->properties->rules[OCM_ATTEMPT_RESULT_BUSY].redialTimeout = 600;
        request->properties->rules[OCM_ATTEMPT_RESULT_NOANSWER].redialTimeout = 3600;
        request->properties->rules[OCM_ATTEMPT_RESULT_ANSWERING_MACHINE_DETECTED].redialTimeout = 7200;

        Detection(false, false);
        pbx->Start();
    }
    void TearDown() override
    {
        place.reset();
        waits = nullptr;
        pbx.reset();
        if (monitorCookie_) Platform::CoRevokeClassObject(monitorCookie_);
        if (connectionCookie_) Platform::CoRevokeClassObject(connectionCookie_);
    }
    virtual std::size_t FarEnds() const { return 1; }

    void Detection(bool fax, bool answeringMachine)
    {
        PutByName(detection.Get(), Bstr(u"DetectFax"), Variant().SetBool(fax));
        PutByName(detection.Get(), Bstr(u"DetectAnsweringMachine"), Variant().SetBool(answeringMachine));
        PutByName(detection.Get(), Bstr(u"FaxDetectionTimeout"), Variant(std::int32_t{3000}));
        PutByName(detection.Get(), Bstr(u"AnsweringMachineDetectionTimeout"), Variant(std::int32_t{10000}));
        PutByName(detection.Get(), Bstr(u"MaxSpeechDuration"), Variant(std::int32_t{5000}));
        PutByName(detection.Get(), Bstr(u"MinSpeechDuration"), Variant(std::int32_t{300}));
        PutByName(detection.Get(), Bstr(u"MaxSpeechPause"), Variant(std::int32_t{800}));
    }

    // The place-call block over the handler's lines; dialling rights granted to everyone.
    ::Testing::BlockHarness<CPlaceCall>& PlaceBlock()
    {
        if (!place)
            place = std::make_unique<::Testing::BlockHarness<CPlaceCall>>(std::map<std::u16string, Variant>{
                {u"ServiceBlock", Variant(static_cast<Platform::IDispatch*>(waits.Get()))},
                {u"CallEventHub", Pool(pbx->Handler().Get())},
                {u"AddressTranslator", Pool(static_cast<ISwitchboardAddressTranslator2*>(translator.Get()))},
            });
        EXPECT_EQ(place->loaded, Platform::S_OK);
        return *place;
    }
    // Dials the number on "Dialer"; the block's result.
    HRESULT Dial(const std::u16string& number, ComPtr<IMultidialSession> multidial = nullptr)
    {
        ComPtr<IDispatchEx> session = CreateContextObject(), params = CreateContextObject();
        PutByName(params.Get(), Bstr(u"DestinationAddress"), Variant(Bstr(number)));
        PutByName(params.Get(), Bstr(u"LineName"), Variant(Bstr(::Testing::OutboundSipFixture::kDialerLine)));
        PutByName(params.Get(), Bstr(u"Distribution"), Object(static_cast<Platform::IDispatch*>(distribution.Get())));
        if (multidial) PutByName(params.Get(), Bstr(u"MultidialSession"), Object(static_cast<Platform::IDispatch*>(multidial.Get())));
        PutByName(session.Get(), Bstr(u"OutboundCallMonitor"),
                  Variant(static_cast<Platform::IUnknown*>(outboundMonitor.Get())));
        PutByName(session.Get(), Bstr(u"OutboundRequest"), Object(static_cast<Platform::IDispatch*>(request.Get())));
        PutByName(session.Get(), Bstr(u"ApplicationData"), Variant(u"campaign data"));
        PutByName(session.Get(), Bstr(u"AgentConnectionType"), Variant(std::int32_t{2}));
        return PlaceBlock().Runner()->Run(CreateContextObject().Get(), session.Get(), params.Get(), CreateEventObject().Get());
    }
    // The watch's results once there are that many.
    std::vector<CAttemptScenario::Result> Results(std::size_t count)
    {
        EXPECT_TRUE(::Testing::Eventually([&] { return watch->Results().size() >= count; }, std::chrono::seconds(60)))
            << pbx->Log();
        return watch->Results();
    }
    // Dials the far end once its sipp listens; the watch's results, this attempt's last.
    std::vector<CAttemptScenario::Result> DialWhenListening(::Testing::SippRun& far)
    {
        const std::size_t before = watch->Results().size();
        EXPECT_TRUE(::Testing::Eventually([&] {
            return ::Testing::TestNetwork::UdpBound(::Testing::TestNetwork::Second(), pbx->FarEnd(0, {}).localPort);
        })) << far.Report();
        EXPECT_EQ(Dial(pbx->FarNumber(0)), 0) << pbx->Log();
        const auto results = Results(before + 1);
        EXPECT_EQ(results.size(), before + 1);
        return results;
    }
    static std::filesystem::path Scenario(const char* name)
    {
        return std::filesystem::path(SIPP_SCENARIO_DIR) / name;
    }
    // sipp's answering scenario playing the audio (sox effects from its null input).
    std::filesystem::path Talking(const std::vector<std::string>& effects, const std::string& name)
    {
        std::string errors;
        const std::vector<std::uint8_t> audio = ::Testing::OutboundSipFixture::AlawAudio(effects, &errors);
        EXPECT_FALSE(audio.empty()) << "sox: " << errors;
        const std::filesystem::path dir = Platform::StateDir();
        ::Testing::OutboundSipFixture::WriteRtpPcap(dir / (name + ".pcap"), audio);
        return ::Testing::OutboundSipFixture::ScenarioWithAudio(std::filesystem::path(OUTDIALER_SIPP_DIR) /
                                                                    "answer_playing_server.xml",
                                                                dir / (name + ".pcap"), dir / (name + ".xml"));
    }
    std::string AttemptsData() { return Bstr(customer->Get(u"AttemptsData").Str()).Utf8(); }
    // The fields of the request's one phone record.
    std::vector<std::string> AttemptFields()
    {
        std::vector<std::string> fields;
        std::string text = AttemptsData();
        for (std::size_t at = 0;;) {
            const std::size_t semi = text.find(';', at);
            fields.push_back(text.substr(at, semi - at));
            if (semi == std::string::npos) break;
            at = semi + 1;
        }
        return fields;
    }

    std::optional<::Testing::OutboundSipFixture> pbx;
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CQueueStandIn> queue = CQueueStandIn::Make(notes);
    ComPtr<CCustomerSessionStandIn> customer = CCustomerSessionStandIn::Make(notes);
    ComPtr<CDistributionStandIn> distribution = CDistributionStandIn::Make(customer, notes);
    ComPtr<::Testing::StandInAgent> agent = ::Testing::StandInAgent::Make();
    ComPtr<::Testing::StandInAgentSession> agentSession = ::Testing::StandInAgentSession::Make();
    ComPtr<CRequestStandIn> request = CRequestStandIn::Make(notes);
    ComPtr<COutboundMonitorStandIn> outboundMonitor = COutboundMonitorStandIn::Make(notes);
    ComPtr<CTranslatorStandIn> translator = CTranslatorStandIn::Make();
    // Made once the execution environment's classes are registered.
    ComPtr<IDispatchEx> detection;
    ComPtr<CAttemptScenario> watch;
    ComPtr<CWaitPool> waits;
    std::unique_ptr<::Testing::BlockHarness<CPlaceCall>> place;

private:
    Platform::DWORD monitorCookie_ = 0, connectionCookie_ = 0;
};

// The far end declines (486): the attempt ends "Busy", the connection action takes branch 2
// without detection or hand-over, the attempt is booked for the number, one busy today, and
// the request is due again after the busy redial time-out.
TEST_F(OutboundSipTest, ABusyFarEndIsBookedAsBusyAndRedialledAfterTheBusyTimeout)
{
    ::Testing::SippRun far(pbx->FarEnd(0, Scenario("invite_busy_server.xml")));
    ASSERT_TRUE(::Testing::Eventually([&] {
        return ::Testing::TestNetwork::UdpBound(::Testing::TestNetwork::Second(), pbx->FarEnd(0, {}).localPort);
    })) << far.Report();
    ASSERT_EQ(Dial(pbx->FarNumber(0)), 0) << pbx->Log();
    const auto results = Results(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, "Busy");
    EXPECT_EQ(results[0].branch, 2);
    EXPECT_EQ(far.Wait(), 0) << far.Report() << pbx->Log();
    EXPECT_TRUE(notes->Has("ChangeState Busy"));
    EXPECT_FALSE(notes->Has("OnAction FinishOutbound"));
    // Dialled without a multidial session: the block's own session was the distribution's
    // control from the dialling to the busy report, which let the distribution go.
    {
        std::vector<std::string> controlAndBusy;
        for (const std::string& line : notes->Lines())
            if (line == "SetControl" || line == "RemoveControl" || line == "ChangeState Busy") controlAndBusy.push_back(line);
        EXPECT_EQ(controlAndBusy, (std::vector<std::string>{"SetControl", "ChangeState Busy", "RemoveControl"}));
    }
    // "v2", the date, busy total 1 and today 1 (the second pair), the last result 1.
    const auto fields = AttemptFields();
    ASSERT_EQ(fields.size(), 15u) << AttemptsData();
    EXPECT_EQ(fields[0], "v2");
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()),
              (std::vector<std::string>{"0", "0", "1", "1", "0", "0", "0", "0", "0", "0", "0", "0", "1"}));
    ASSERT_EQ(request->nextAttemptDates.size(), 1u);
    EXPECT_NEAR(request->nextAttemptDates[0], std::stod(fields[1]) + 600.0 / 86400, 1e-6);
}

// A far end that refuses the call is booked by what it answered: a number that does not
// exist is an address error and a server that cannot take the call a dialling failure
// (branch 3 both, the attempt an error), neither of them redialled as busy.
TEST_F(OutboundSipTest, ARefusedCallIsBookedByTheFarEndsAnswer)
{
    struct Case {
        const char* scenario;
        std::filesystem::path dir;
        const char* outcome;
    };
    const Case cases[] = {
        {"invite_not_found_server.xml", OUTDIALER_SIPP_DIR, "Address Error"},
        {"invite_unavailable_server.xml", SIPP_SCENARIO_DIR, "Outbound Dialing Failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ::Testing::SippRun far(pbx->FarEnd(0, c.dir / c.scenario));
        const auto results = DialWhenListening(far);
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back().outcome, c.outcome) << pbx->Log();
        EXPECT_EQ(results.back().branch, 3);
        EXPECT_EQ(far.Wait(), 0) << far.Report() << pbx->Log();
        EXPECT_TRUE(notes->Has(std::string("ChangeState ") + c.outcome));
        EXPECT_FALSE(notes->Has("ChangeState Busy"));
    }
}

// The far end rings and never answers: once the wait's no-answer time-out has run out on the
// module's clock, the attempt ends "No Answer" (branch 1), the session's end takes the call down (sipp sees it cancelled),
// and the request is booked one no-answer and due again after an hour.
TEST_F(OutboundSipTest, AFarEndThatOnlyRingsIsBookedAsNoAnswer)
{
    request->properties->noAnswerTimeout = kShortNoAnswerTimeout;
    ::Testing::SippRun far(pbx->FarEnd(0, Scenario("invite_ring_cancel_server.xml")));
    ASSERT_TRUE(::Testing::Eventually([&] {
        return ::Testing::TestNetwork::UdpBound(::Testing::TestNetwork::Second(), pbx->FarEnd(0, {}).localPort);
    })) << far.Report();
    ASSERT_EQ(Dial(pbx->FarNumber(0)), 0) << pbx->Log();
    ASSERT_TRUE(::Testing::Eventually([&] { return far.Messages().find("SIP/2.0 180") != std::string::npos; },
                                      std::chrono::seconds(20)))
        << far.Report() << pbx->Log();
    // The wait's time-out runs on the PBX's clock (the module's), moved on once the placed call
    // is in progress on the telephony side too (a session ending on a call still idle there
    // leaves the call to itself): a wait that progress has not restarted since ends; one
    // restarted meanwhile ends at the next move.
    ASSERT_TRUE(pbx->WaitForCallState(Platform::Telephony::CS_INPROGRESS)) << pbx->Log();
    auto& clock = pbx->Pbx().Clock();
    for (int i = 0; i < 4 && watch->Results().empty(); ++i) {
        clock.advance(std::chrono::seconds(kShortNoAnswerTimeout));
        ::Testing::Eventually([&] { return !watch->Results().empty(); }, std::chrono::seconds(5));
    }
    const auto results = Results(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, "No Answer");
    EXPECT_EQ(results[0].branch, 1);
    EXPECT_EQ(far.Wait(), 0) << far.Report() << pbx->Log();
    const auto fields = AttemptFields();
    ASSERT_EQ(fields.size(), 15u) << AttemptsData();
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()),
              (std::vector<std::string>{"1", "1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
    ASSERT_EQ(request->nextAttemptDates.size(), 1u);
    EXPECT_NEAR(request->nextAttemptDates[0], std::stod(fields[1]) + 3600.0 / 86400, 1e-6);
}

// The far end answers, with both detections off: the call is reported "Online", accepted,
// the trunk's leg (the customer's) is handed to a call monitor and the dialling's monitor is
// told "FinishOutbound"; branch 0. The session's end takes the call down: sipp's BYE.
TEST_F(OutboundSipTest, AnAnsweredCallIsHandedToACallMonitorWithTheTrunksLeg)
{
    ::Testing::SippRun far(pbx->FarEnd(0, Talking({"synth", "1", "sine", "440", "vol", "0.3"}, "tone")));
    ASSERT_TRUE(::Testing::Eventually([&] {
        return ::Testing::TestNetwork::UdpBound(::Testing::TestNetwork::Second(), pbx->FarEnd(0, {}).localPort);
    })) << far.Report();
    ASSERT_EQ(Dial(pbx->FarNumber(0)), 0) << pbx->Log();
    const auto results = Results(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, "Online");
    EXPECT_EQ(results[0].branch, 0) << pbx->Log();
    EXPECT_TRUE(notes->Has("ChangeState Online"));
    EXPECT_TRUE(notes->Has("Monitor Start " + Bstr(pbx->FarTrunk(0)).Utf8() + " Disconnected"))
        << ::testing::PrintToString(notes->Lines());
    EXPECT_TRUE(notes->Has("OnAction FinishOutbound"));
    EXPECT_EQ(far.Wait(), 0) << far.Report() << pbx->Log();
}

// Answering-machine detection over the far end's audio, with the records folder set: one
// second of speech-like noise then silence is a person ("Human Detected", then "Online",
// branch 0); six seconds of it without a pause is a greeting ("Answering Machine Detected",
// branch 6, booked and redialled after two hours). Each analysed call's audio is a WAVE file
// in the folder of its verdict, named by its speech pattern and the customer session.
TEST_F(OutboundSipTest, SpeechThenSilenceIsAPersonAndLongSpeechAnAnsweringMachine)
{
    const std::filesystem::path records = Platform::StateDir() / "amd";
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOutboundKeyPath, key), 0);
    ASSERT_EQ(key.SetString("AnsweringMachineDetectionRecordsPath", records.string()), 0);
    // Listening for the fax tone on the call as well: its digit detection switched on.
    Detection(true, true);
    struct Case {
        const char* name;
        std::vector<std::string> audio;
        const char* report;
        std::int32_t branch;
        const char* folder;
        const char* pattern;
    } cases[] = {
        {"person", {"synth", "1", "pinknoise", "vol", "0.5", "pad", "0", "3"}, "Human Detected", 0, "Human", "[sv0-9]*v[0-9]+s81"},
        {"greeting", {"synth", "6", "pinknoise", "vol", "0.5"}, "Answering Machine Detected", 6, "Greeting In Progress",
         "[sv0-9]*v[0-9]+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes->Clear();
        ::Testing::SippRun far(pbx->FarEnd(0, Talking(c.audio, c.name)));
        const auto results = DialWhenListening(far);
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back().outcome, "Online");
        EXPECT_EQ(results.back().branch, c.branch) << ::testing::PrintToString(notes->Lines()) << pbx->Log();
        EXPECT_TRUE(notes->Has(std::string("ChangeState ") + c.report)) << ::testing::PrintToString(notes->Lines());
        EXPECT_EQ(far.Wait(), 0) << far.Report() << pbx->Log();
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(records / c.folder))
            files.push_back(entry.path().filename().string());
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
        const std::string tail = "_" + Bstr(kSessionId).Utf8() + ".wav";
        // The pattern ends with the run the verdict came on: the person's 81st silent frame, the
        // greeting's last frame of speech.
        ASSERT_GT(files[0].size(), tail.size());
        EXPECT_EQ(files[0].substr(files[0].size() - tail.size()), tail);
        EXPECT_TRUE(std::regex_match(files[0].substr(0, files[0].size() - tail.size()), std::regex(c.pattern))) << files[0];
        // RIFF WAVE, 8 kHz mono 16-bit, with audio in it.
        std::ifstream wave(records / c.folder / files[0], std::ios::binary);
        std::string header(44, '\0');
        wave.read(header.data(), 44);
        EXPECT_EQ(header.substr(0, 4), "RIFF");
        EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
        EXPECT_GT(std::filesystem::file_size(records / c.folder / files[0]), 8000u);
        std::filesystem::remove_all(records / c.folder);
    }
    const auto fields = AttemptFields();
    ASSERT_EQ(fields.size(), 15u) << AttemptsData();
    // The person's answer is no attempt result; the greeting's is the fifth pair (4).
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()),
              (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0", "0", "1", "1", "0", "0", "4"}))
        << AttemptsData();
    ASSERT_EQ(request->nextAttemptDates.size(), 1u);
    EXPECT_NEAR(request->nextAttemptDates[0], std::stod(fields[1]) + 7200.0 / 86400, 1e-6);
}

// One request over two numbers, each to a far end of its own, both answering: the
// multidial control lets the first accepted answer win (branch 0, its trunk's leg to the
// call monitor, "Multidial Succeeded"); the other attempt is cancelled: its connection
// action refuses it and takes its call down (branch 4) when it was answered first, else its
// wait ends cancelled, takes the call down and runs no scenario. Both far ends see their
// calls end.
class OutboundSipMultidialTest : public OutboundSipTest {
protected:
    std::size_t FarEnds() const override { return 2; }
};

TEST_F(OutboundSipMultidialTest, TwoAnsweredNumbersOfOneRequestHaveOneWinner)
{
    customer->properties[u"PhoneNumber"] = Variant(Bstr(pbx->FarNumber(0) + u";" + pbx->FarNumber(1)));
    ComPtr<IMultidialControlFactory> factory;
    ASSERT_EQ(CreateMultidialControlFactory(nullptr, IMultidialControlFactory::iid, factory.PutVoid()), Platform::S_OK);
    ComPtr<IMultidialControl> control;
    ASSERT_EQ(factory->CreateMultiDialControl(distribution.Get(), request.Get(), nullptr, control.Put()), Platform::S_OK);
    std::vector<std::unique_ptr<::Testing::SippRun>> far;
    for (std::size_t i = 0; i < 2; ++i) {
        far.push_back(std::make_unique<::Testing::SippRun>(
            pbx->FarEnd(i, Talking({"synth", "1", "sine", "440", "vol", "0.3"}, "tone" + std::to_string(i)))));
        ASSERT_TRUE(::Testing::Eventually([&] {
            return ::Testing::TestNetwork::UdpBound(::Testing::TestNetwork::Second(), pbx->FarEnd(i, {}).localPort);
        })) << far.back()->Report();
    }
    for (std::int32_t i = 0; i < 2; ++i) {
        ComPtr<IMultidialSession> session;
        ASSERT_EQ(control->CreateMultidialSession(i, session.Put()), Platform::S_OK);
        ASSERT_EQ(Dial(pbx->FarNumber(static_cast<std::size_t>(i)), session), 0) << pbx->Log();
    }
    ASSERT_EQ(control->OnLastSessionCreated(), Platform::S_OK);
    ASSERT_TRUE(::Testing::Eventually([&] { return waits->Ended() >= 2; }, std::chrono::seconds(60))) << pbx->Log();
    const auto results = watch->Results();
    ASSERT_GE(results.size(), 1u);
    ASSERT_LE(results.size(), 2u);
    std::multiset<std::int32_t> branches;
    std::string winner;
    for (const auto& r : results) {
        EXPECT_EQ(r.outcome, "Online") << r.number;
        branches.insert(r.branch);
        if (r.branch == 0) winner = r.number;
    }
    const std::multiset<std::int32_t> expected =
        results.size() == 2 ? std::multiset<std::int32_t>{0, 4} : std::multiset<std::int32_t>{0};
    EXPECT_EQ(branches, expected) << pbx->Log();
    const std::string trunk = Bstr(pbx->FarTrunk(winner == Bstr(pbx->FarNumber(0)).Utf8() ? 0 : 1)).Utf8();
    EXPECT_TRUE(notes->Has("Monitor Start " + trunk + " Disconnected")) << ::testing::PrintToString(notes->Lines());
    EXPECT_TRUE(notes->Has("ChangeState Multidial Succeeded")) << ::testing::PrintToString(notes->Lines());
    // The winner's far end is hung up after its answer; the other's call ends by a BYE or, when
    // it was cancelled before its answer, by a CANCEL, which its answering script does not
    // expect. An attempt cancelled in its wait before its call left the media service (it has
    // no result of its own) never reaches its far end, whose sipp would wait for the call until
    // its time-out: it is stopped.
    for (std::size_t i = 0; i < far.size(); ++i) {
        if (Bstr(pbx->FarNumber(i)).Utf8() != winner && results.size() == 1 &&
            far[i]->Messages().find("INVITE sip:") == std::string::npos) {
            ::kill(far[i]->Pid(), SIGTERM);
            far[i]->Wait();
            continue;
        }
        const int status = far[i]->Wait();
        if (Bstr(pbx->FarNumber(i)).Utf8() == winner)
            EXPECT_EQ(status, 0) << far[i]->Report() << pbx->Log();
        else
            EXPECT_TRUE(status == 0 || far[i]->Messages().find("CANCEL sip:") != std::string::npos)
                << far[i]->Report() << pbx->Log();
    }
}

} // namespace
} // namespace KELvo::Outbound::Tests
