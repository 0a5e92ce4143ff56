// The call-control blocks on the real layers: the virtual PBX and its software resource
// provider, the telephony layer over it, and the telephony event handler loaded by the
// manager, whose line A runs the blocks in one session for each call offered to it, on the
// scenario's virtual clock. B (302), or the phone of an internal line, calls A (301).
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Switchboard/Engine/SourceLineAgent.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/SwitchboardScenario/SourceLineService.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

namespace KELvo::CallControl::Tests {
namespace {

using namespace Testing;
namespace Log = Platform::EventLog;

// A block of the line's service with the parameters it runs with; `carried` names values the
// step before it wrote into its parameters, each passed on under the second name.
struct Step {
    IServiceBlock* block;
    std::map<std::u16string, Variant> params = {};
    std::vector<std::pair<std::u16string, std::u16string>> carried = {};
};

// A line's service: the blocks one after another, as a graph whose states all lead to the
// next would run them, until one returns other than 0; what each returned is kept per run.
// The steps may be given once the handler is loaded, before the first call.
class CSequenceBlock final : public Platform::ComObject<CSequenceBlock, IServiceBlock> {
public:
    explicit CSequenceBlock(std::vector<Step> steps = {}) : steps_(std::move(steps)) {}
    void Serve(std::vector<Step> steps)
    {
        std::lock_guard g(lock_);
        steps_ = std::move(steps);
    }
    HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx*, IEventObject* stop) override
    {
        // The engine refuses a call whose called side connects before the caller's PlaceCall
        // returned.
        placed.WaitFor(1);
        std::vector<Step> steps;
        {
            std::lock_guard g(lock_);
            steps = steps_;
        }
        std::vector<HRESULT> results;
        ComPtr<IDispatchEx> previous;
        for (const Step& step : steps) {
            auto params = CreateContextObject();
            for (const auto& [name, value] : step.params) PutByName(params.Get(), Bstr(name), value);
            for (const auto& [from, to] : step.carried) {
                Variant value;
                if (previous) FetchParam(previous.Get(), from.c_str(), value);
                PutByName(params.Get(), Bstr(to), value);
            }
            results.push_back(step.block->Run(service, session, params.Get(), stop));
            previous = params;
            if (results.back() != 0) break;
        }
        std::lock_guard g(lock_);
        runs_.push_back(results);
        ran.Add();
        return Platform::S_OK;
    }
    std::vector<std::vector<HRESULT>> Runs()
    {
        std::lock_guard g(lock_);
        return runs_;
    }
    Counter placed, ran;

private:
    std::vector<Step> steps_;
    std::mutex lock_;
    std::vector<std::vector<HRESULT>> runs_;
};

// A step of the service where the test looks at the call: it says it was reached and goes
// on once the test lets it.
class CCueBlock final : public Platform::ComObject<CCueBlock, IServiceBlock> {
public:
    HRESULT Run(IDispatchEx*, IDispatchEx*, IDispatchEx*, IEventObject*) override
    {
        reached.Add();
        return go.Wait() ? Platform::S_OK : Platform::E_FAIL;
    }
    Counter reached;
    Gate go;
};

class CallScenarioTest : public TempStateRootTest {
protected:
    void SetUp() override
    {
        TempStateRootTest::SetUp();
        scenario_ = std::make_unique<SwitchboardScenario>();
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        ASSERT_TRUE(RegisterHandlerClasses(cookies_, KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE));
        // The blocks write to the session's context as to the server's: its class is the
        // execution environment's, not the handler tests' plain expando (third in the list).
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        Platform::CoRevokeClassObject(cookies_.at(2));
        cookies_[2] = 0;
        Log::AddSink(sink_);
    }
    // Serves the lines (A first) with the blocks and loads the PBX and the handler.
    void Start(std::vector<Step> steps, std::vector<std::u16string> lines = {u"A"})
    {
        sequence_ = CSequenceBlock::Make(std::move(steps));
        block_ = CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(sequence_.Get())));
        Platform::DWORD id = 0;
        ASSERT_EQ(Tel::lineAddProvider("LineBridge.tsp", &id), 0);
        scenario_->AddTelephonyHandler({std::move(lines), 1, 1, true}, ComPtr<IActiveObject>(block_.Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));
        scenario_->Load();
        ASSERT_TRUE(scenario_->Handler());
    }
    void TearDown() override
    {
        if (scenario_->Handler()) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(scenario_->Handler()->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
        }
        WaitForTelephonyShutdown(scenario_->Clock(), *sink_);
        for (auto& source : sources_) source->Unsubscribe();
        Log::RemoveSink(sink_);
        for (auto cookie : cookies_)
            if (cookie) Platform::CoRevokeClassObject(cookie);
        a_ = nullptr;
        b_ = nullptr;
        scenario_.reset();
        EXPECT_EQ(CCallRegistry::Uses(), 0u);
        TempStateRootTest::TearDown();
    }
    // B's call to A, placed once the handler serves A.
    ComPtr<ISwitchboardCall> CallA()
    {
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        sequence_->placed.Add();
        return outgoing;
    }
    // The phone's call to A: placed with the handset down, it rings the phone first, and
    // lifting the handset offers it to A.
    ComPtr<ISwitchboardCall> CallAFromPhone(CInternalLine* phone)
    {
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(phone->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        sequence_->placed.Add();
        EXPECT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone), true), Platform::S_OK);
        return outgoing;
    }
    static CCR_STATE StateOf(ISwitchboardCall* call)
    {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        call->get_State(&state);
        return state;
    }
    // The services of the music and ringback lines answer the PBX's calls to them.
    void ServeSources()
    {
        for (std::size_t i = 0; i < std::size(sources_); ++i) {
            ComPtr<ISwitchboardLine> line;
            ASSERT_EQ(scenario_->Pbx().FindLineByName(Bstr(kSourceLines[i]), line.Put()), Platform::S_OK);
            ComPtr<ISwitchboardPrivateLine> source;
            ASSERT_EQ(line->QueryInterface(IID_ISwitchboardPrivateLine, source.PutVoid()), Platform::S_OK);
            sources_[i]->Subscribe(source.Get());
        }
    }
    // Whether the call listens in the switch hub of the PBX's special call of the source,
    // where the software provider mixes the sound for its listeners.
    bool ListensTo(SpecialAgent source, ISwitchboardCall* call)
    {
        ComPtr<ISwitchboardSourceLineAgentInternal> agent = scenario_->Pbx().SourceLineAgent(source);
        ComPtr<ISwitchboardCall> musicCall = agent ? agent->SpecialCall() : nullptr;
        if (!musicCall) return false;
        ComPtr<ISwitchboardCallHubInternal> hub;
        ComPtr<Platform::IUnknown> guard;
        static_cast<ISwitchboardCallInternal*>(musicCall.Get())->GetCallHub(&hub, &guard);
        ComPtr<ISwitchHub> switchHub = hub ? hub->GetSwitchHub() : nullptr;
        if (!switchHub) return false;
        ComPtr<IResourceGroup> group = static_cast<ISwitchboardCallInternal*>(call)->GetResourceGroup();
        ComPtr<IEnumResourceGroup> parties;
        if (switchHub->EnumerateParties(parties.Put()) != Platform::S_OK) return false;
        for (;;) {
            IResourceGroup* party = nullptr;
            Platform::ULONG fetched = 0;
            if (parties->Next(1, &party, &fetched) != Platform::S_OK || fetched == 0) return false;
            auto held = ComPtr<IResourceGroup>::Attach(party);
            Platform::VARIANT_BOOL monitor = Platform::VARIANT_FALSE;
            held->get_IsMonitor(&monitor);
            if (party == group.Get() && monitor) return true;
        }
    }
    // The loaded handler, as the blocks that reach its lines are configured with it.
    Variant HandlerPool()
    {
        auto pool = CObjectPool::Make(scenario_->Handler());
        return Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pool.Get())));
    }
    // The service of the calls a block brings in, each in a session of its own.
    Variant NewCallsPool()
    {
        newCalls_->placed.Add();
        auto pool = CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(newCalls_.Get())));
        return Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pool.Get())));
    }
    // Whether the internal line's phone rings within the patience.
    static bool Rings(CInternalLine* phone)
    {
        return Eventually([&] {
            std::int32_t mode = 0;
            return phone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
        }, std::chrono::seconds(20));
    }
    static bool Ends(ISwitchboardCall* call)
    {
        return Eventually([&] { return StateOf(call) >= CCR_STATE_DISCONNECTED_; }, std::chrono::seconds(20));
    }
    bool Ran() { return Eventually([&] { return sequence_->Runs().size() == 1; }, std::chrono::seconds(20)); }

    std::unique_ptr<SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
    std::vector<Platform::DWORD> cookies_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    ComPtr<CSequenceBlock> sequence_;
    ComPtr<CSequenceBlock> newCalls_ = CSequenceBlock::Make();
    ComPtr<CObjectPool> block_;
    static constexpr const char16_t* kSourceLines[] = {u"MusicLine", u"RingbackLine"};
    ComPtr<CSourceLineService> sources_[2] = {CSourceLineService::Make(), CSourceLineService::Make()};
    ComPtr<CRecordingCallLogger> logger_ = CRecordingCallLogger::Make();
    ComPtr<CObjectPool> loggerPool_ = CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger_.Get())));
};

// Answered, then ProtectCall: with DropCall false the call outlives the session, even once
// the clock has moved on, until the caller hangs up; with DropCall true the handler ends it.
class CallScenarioProtectTest : public CallScenarioTest, public testing::WithParamInterface<bool> {};

TEST_P(CallScenarioProtectTest, ProtectCallKeepsTheCallAfterTheServiceReturns)
{
    const bool drop = GetParam();
    {
        BlockHarness<CAnswer> answer;
        BlockHarness<CProtectCall> protect({{u"DropCall", Variant(drop)}});
        Start({{answer.Runner()}, {protect.Runner()}});
        auto outgoing = CallA();
        ASSERT_TRUE(Ran());
        EXPECT_EQ(sequence_->Runs()[0], (std::vector<HRESULT>{0, 0}));
        if (drop) {
            EXPECT_TRUE(Ends(outgoing.Get()))
                << std::hex << StateOf(outgoing.Get());
            return;
        }
        ASSERT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }));
        scenario_->Clock().advance(std::chrono::seconds(30));
        ModuleTimerQueue().WaitIdle();
        EXPECT_EQ(StateOf(outgoing.Get()), CCR_STATE_CONNECTED);
        EXPECT_EQ(sequence_->Runs().size(), 1u);
        EXPECT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        EXPECT_TRUE(Ends(outgoing.Get()));
    }
}

// Answered and blind-transferred to the internal line C (303), whose phone rings and
// answers: B ends up connected to C, and A's session has ended.
TEST_F(CallScenarioTest, AnOfferedCallAnsweredAndBlindTransferredToAPhoneThatAnswers)
{
    auto c = scenario_->AddInternalLine(u"C", u"303");
    BlockHarness<CAnswer> answer;
    BlockHarness<CBlindTransfer> transfer;
    Start({{answer.Runner()}, {transfer.Runner(), {{u"DestinationAddress", Variant(Bstr(u"303"))}}}});
    auto outgoing = CallA();
    ASSERT_TRUE(Ran());
    EXPECT_EQ(sequence_->Runs()[0], (std::vector<HRESULT>{0, 0}));
    ASSERT_TRUE(Rings(c.Get())) << "the phone does not ring";
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(c.Get()), true), Platform::S_OK);
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    // C hangs up: the call ends on B.
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(c.Get()), false), Platform::S_OK);
    EXPECT_TRUE(Ends(outgoing.Get()))
        << std::hex << StateOf(outgoing.Get());
    EXPECT_EQ(sequence_->Runs().size(), 1u);
}

// A phone's call answered, held and taken back: while A holds, the phone listens to the
// source its treatment names (music unless ringback is asked for) in the software provider's
// switch hub of the PBX's call to that source (a virtual line's call is left without);
// taken back, it talks to A again.
struct HoldCase {
    const char* name;
    std::optional<std::int32_t> treatment;
    SpecialAgent heard, notHeard;
    friend void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }
};

class CallScenarioHoldTest : public CallScenarioTest, public testing::WithParamInterface<HoldCase> {};

TEST_P(CallScenarioHoldTest, AnOfferedCallAnsweredHeldWithItsTreatmentAndTakenBack)
{
    const HoldCase& c = GetParam();
    auto phone = scenario_->AddInternalLine(u"P", u"304");
    BlockHarness<CAnswer> answer;
    BlockHarness<CHold> hold;
    BlockHarness<CUnhold> unhold;
    auto held = CCueBlock::Make();
    auto back = CCueBlock::Make();
    std::map<std::u16string, Variant> holdParams;
    if (c.treatment) holdParams[u"CallTreatment"] = Variant(*c.treatment);
    Start({{answer.Runner()}, {hold.Runner(), holdParams}, {held.Get()}, {unhold.Runner()}, {back.Get()}});
    ServeSources();
    auto outgoing = CallAFromPhone(phone.Get());
    ASSERT_TRUE(held->reached.WaitFor(1)) << std::hex << (sequence_->Runs().empty() ? 0 : sequence_->Runs()[0].back());
    EXPECT_TRUE(Eventually([&] { return ListensTo(c.heard, outgoing.Get()); }, std::chrono::seconds(20)))
        << "the phone hears nothing " << std::hex << StateOf(outgoing.Get());
    EXPECT_FALSE(ListensTo(c.notHeard, outgoing.Get()));
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED_HELD; }))
        << std::hex << StateOf(outgoing.Get());
    held->go.Open();
    ASSERT_TRUE(back->reached.WaitFor(1));
    EXPECT_TRUE(Eventually([&] { return !ListensTo(c.heard, outgoing.Get()); }, std::chrono::seconds(20)))
        << "the phone still hears the treatment";
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }))
        << std::hex << StateOf(outgoing.Get());
    back->go.Open();
    ASSERT_TRUE(Ran());
    EXPECT_EQ(sequence_->Runs()[0], (std::vector<HRESULT>{0, 0, 0, 0, 0}));
    // The session returned unprotected: the handler ends the call.
    EXPECT_TRUE(Ends(outgoing.Get()))
        << std::hex << StateOf(outgoing.Get());
    EXPECT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone.Get()), false), Platform::S_OK);
}

INSTANTIATE_TEST_SUITE_P(Treatment, CallScenarioHoldTest,
                         testing::Values(HoldCase{"Default", std::nullopt, SpecialAgent::Music, SpecialAgent::Ringback},
                                         HoldCase{"Music", 4, SpecialAgent::Music, SpecialAgent::Ringback},
                                         HoldCase{"Ringback", 2, SpecialAgent::Ringback, SpecialAgent::Music}),
                         [](const testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

// Answered, held and parked by A's service, then unparked on the handler's line C by the
// same service: the call made on C for the unpark gets a session of its own from the start,
// whose service waits for the parked call to be offered there and answers it, and B talks
// to C until that session returns.
TEST_F(CallScenarioTest, AHeldCallParkedAndUnparkedOnAnotherLine)
{
    auto c = scenario_->AddLine(u"C", u"303");
    BlockHarness<CAnswer> answer, answerUnparked;
    BlockHarness<CHold> hold;
    BlockHarness<CPark> park;
    BlockHarness<CWaitForState> offered({{u"States", Variant(std::int32_t{1} << Tel::CS_OFFERING)}});
    auto unparked = CCueBlock::Make();
    Start({}, {u"A", u"C"});
    BlockHarness<CUnPark> unpark({{u"CallEventHub", HandlerPool()}, {u"ServiceBlock", NewCallsPool()}});
    sequence_->Serve({{answer.Runner()},
                      {hold.Runner()},
                      {park.Runner()},
                      {unpark.Runner(), {{u"LineName", Variant(Bstr(u"C"))}}, {{u"ParkAddress", u"ParkedAddress"}}}});
    newCalls_->Serve({{offered.Runner(), {{u"Timeout", Variant(std::int32_t{60})}}}, {answerUnparked.Runner()}, {unparked.Get()}});
    auto outgoing = CallA();
    ASSERT_TRUE(Ran());
    EXPECT_EQ(sequence_->Runs()[0], (std::vector<HRESULT>{0, 0, 0, 0}));
    ASSERT_TRUE(unparked->reached.WaitFor(1)) << "the unparked call's session does not reach its cue "
                                               << newCalls_->ran.Value() << " " << std::hex
                                               << (newCalls_->Runs().empty() ? 0 : newCalls_->Runs()[0].back());
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    ComPtr<IEnumSwitchboardCall> calls;
    ASSERT_EQ(c->EnumerateCalls(calls.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> atC;
    std::uint32_t fetched = 0;
    EXPECT_EQ(calls->Next(1, atC.Put(), &fetched), Platform::S_OK) << "C holds no call";
    unparked->go.Open();
    ASSERT_TRUE(newCalls_->ran.WaitFor(1));
    EXPECT_EQ(newCalls_->Runs()[0], (std::vector<HRESULT>{0, 0, 0}));
    // The unparked call's session returned unprotected: the handler ends it.
    EXPECT_TRUE(Ends(outgoing.Get()))
        << std::hex << StateOf(outgoing.Get());
}

// A's service places a call from the handler's line C to the phone D with
// WaitCallCompletion: the placed call's own session waits for D to answer, and the
// PlaceCall block returns only once that session has returned.
TEST_F(CallScenarioTest, PlaceCallFromANamedLineWaitsForThePlacedCallsSession)
{
    auto c = scenario_->AddLine(u"C", u"303");
    auto d = scenario_->AddInternalLine(u"D", u"304");
    BlockHarness<CAnswer> answer;
    BlockHarness<CWaitConnect> connected;
    auto talking = CCueBlock::Make();
    Start({}, {u"A", u"C"});
    BlockHarness<CPlaceCall> place(
        {{u"CallEventHub", HandlerPool()}, {u"ServiceBlock", NewCallsPool()}, {u"WaitCallCompletion", Variant(true)}});
    sequence_->Serve({{answer.Runner()},
                      {place.Runner(), {{u"LineName", Variant(Bstr(u"C"))}, {u"DestinationAddress", Variant(Bstr(u"304"))}}}});
    newCalls_->Serve({{connected.Runner()}, {talking.Get()}});
    auto outgoing = CallA();
    ASSERT_TRUE(Rings(d.Get())) << "D's phone does not ring";
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(d.Get()), true), Platform::S_OK);
    ASSERT_TRUE(talking->reached.WaitFor(1)) << "the placed call's session does not see it connected";
    EXPECT_TRUE(sequence_->Runs().empty()) << "PlaceCall returned while the placed call's session runs";
    EXPECT_EQ(StateOf(outgoing.Get()), CCR_STATE_CONNECTED);
    talking->go.Open();
    ASSERT_TRUE(Ran());
    EXPECT_EQ(sequence_->Runs()[0], (std::vector<HRESULT>{0, 0}));
    EXPECT_EQ(newCalls_->Runs(), (std::vector<std::vector<HRESULT>>{{0, 0}}));
    EXPECT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(d.Get()), false), Platform::S_OK);
}

// Answered, then transferred through a consultation call to the phone D: the consultation
// call's own session waits for D to answer and finishes the transfer, and B ends up with D;
// the Transfer block, told to wait, returns once the consultation is over.
TEST_F(CallScenarioTest, ATransferWhoseConsultationSessionFinishesItOnceAnswered)
{
    auto d = scenario_->AddInternalLine(u"D", u"304");
    BlockHarness<CAnswer> answer;
    BlockHarness<CWaitConnect> connected;
    BlockHarness<CFinish> finish({{u"FinishAsConference", Variant(false)}});
    Start({});
    BlockHarness<CTransfer> transfer({{u"ServiceBlock", NewCallsPool()}, {u"WaitTransferCompletion", Variant(true)}});
    sequence_->Serve({{answer.Runner()}, {transfer.Runner(), {{u"DestinationAddress", Variant(Bstr(u"304"))}}}});
    newCalls_->Serve({{connected.Runner()}, {finish.Runner()}});
    auto outgoing = CallA();
    ASSERT_TRUE(Rings(d.Get())) << "D's phone does not ring";
    EXPECT_TRUE(sequence_->Runs().empty()) << "Transfer returned before the consultation ended";
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(d.Get()), true), Platform::S_OK);
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    ASSERT_TRUE(Ran());
    EXPECT_EQ(sequence_->Runs()[0], (std::vector<HRESULT>{0, 0}));
    EXPECT_TRUE(newCalls_->ran.WaitFor(1)) << "the consultation session did not end with the transfer";
    EXPECT_EQ(newCalls_->Runs(), (std::vector<std::vector<HRESULT>>{{0, 0}}));
    // D hangs up: the call ends on B.
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(d.Get()), false), Platform::S_OK);
    EXPECT_TRUE(Ends(outgoing.Get()))
        << std::hex << StateOf(outgoing.Get());
}

// The same transfer to the line D, whose service turns the consultation call away as busy
// once it is offered there: the consultation session sees its call gone and ends, which
// ends the waiting Transfer block (the busy answer came after the transfer request had
// returned, so the block's own busy branch is not taken), and A's service takes the held
// call back.
TEST_F(CallScenarioTest, ATransferWhoseConsultationIsTurnedAwayBusy)
{
    auto d = scenario_->AddLine(u"D", u"305");
    BlockHarness<CAnswer> answer;
    BlockHarness<CUnhold> unhold;
    BlockHarness<CWaitConnect> connected;
    BlockHarness<CFinish> finish({{u"FinishAsConference", Variant(false)}});
    auto back = CCueBlock::Make();
    Start({});
    auto service = CServiceStandIn::Make();
    service->Subscribe(d.Get());
    BlockHarness<CTransfer> transfer({{u"ServiceBlock", NewCallsPool()}, {u"WaitTransferCompletion", Variant(true)}});
    sequence_->Serve({{answer.Runner()},
                      {transfer.Runner(),
                       {{u"DestinationAddress", Variant(Bstr(u"305"))}, {u"ExtendedError", Variant(std::int32_t{2})}}},
                      {unhold.Runner()},
                      {back.Get()}});
    newCalls_->Serve({{connected.Runner()}, {finish.Runner()}});
    auto outgoing = CallA();
    ASSERT_TRUE(Eventually([&] { return service->LastCall() != nullptr; }, std::chrono::seconds(20)))
        << "D is offered no consultation call";
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED_HELD; }))
        << std::hex << StateOf(outgoing.Get());
    ASSERT_EQ(service->LastCall()->Disconnect(CCR_DISCONNECT_BUSY), Platform::S_OK);
    EXPECT_TRUE(newCalls_->ran.WaitFor(1));
    EXPECT_EQ(newCalls_->Runs(), (std::vector<std::vector<HRESULT>>{{1}})) << "the consultation session saw no end";
    ASSERT_TRUE(back->reached.WaitFor(1));
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }))
        << std::hex << StateOf(outgoing.Get());
    back->go.Open();
    ASSERT_TRUE(Ran());
    EXPECT_EQ(sequence_->Runs()[0], (std::vector<HRESULT>{0, 0, 0, 0}));
    service->Unsubscribe();
}

INSTANTIATE_TEST_SUITE_P(DropCall, CallScenarioProtectTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Dropped" : "Kept"; });

} // namespace
} // namespace KELvo::CallControl::Tests
