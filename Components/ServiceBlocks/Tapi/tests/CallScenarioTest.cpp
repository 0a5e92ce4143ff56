// The call-control blocks on the real layers: the virtual PBX and its software resource
// provider, the telephony layer over it, and the telephony event handler loaded by the
// manager, whose line A runs the blocks in one session for each call offered to it, on the
// scenario's virtual clock. B (302), or the phone of an internal line, calls A (301).
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/PinHash/PinHash.h"
#include "Components/Crew/Crew.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Components/ServiceBlocks/Tapi/Record.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Switchboard/Engine/SourceLineAgent.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/InstanceFactory.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Wave.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/MailServers/MailServers.h"
#include "Testing/RunProgram.h"
#include "Testing/SwitchboardScenario/SourceLineService.h"
#include "Testing/SpokenWords.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Whether a block waits on the stop event: one that placed the call of the session the event
// stops waits there for that session's end, once it has looked at how its request went.
bool Awaited(IEventObject* stop)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    ComPtr<Platform::IConnectionPoint> point;
    ComPtr<Platform::IEnumConnections> connections;
    if (!stop || Platform::FAILED(stop->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
        Platform::FAILED(container->FindConnectionPoint(IEventObjectNotification::iid, point.Put())) ||
        Platform::FAILED(point->EnumConnections(connections.Put())))
        return false;
    Platform::CONNECTDATA item;
    Platform::ULONG fetched = 0;
    if (connections->Next(1, &item, &fetched) != Platform::S_OK || fetched != 1) return false;
    if (item.pUnk) item.pUnk->Release();
    return true;
}

// A step of the service where the test looks at the call: it says it was reached and goes
// on once the test lets it. A cue told to wait for its placer is reached only once a block
// waits for its session to end, so that what the test does next cannot come before that
// block has looked at its call.
class CCueBlock final : public Platform::ComObject<CCueBlock, IServiceBlock> {
public:
    HRESULT Run(IDispatchEx*, IDispatchEx*, IDispatchEx*, IEventObject* stop) override
    {
        if (waitsForPlacer && !Eventually([&] { return Awaited(stop); })) return Platform::E_FAIL;
        reached.Add();
        return go.Wait() ? Platform::S_OK : Platform::E_FAIL;
    }
    Counter reached;
    Gate go;
    std::atomic<bool> waitsForPlacer{false};
};

class CallScenarioTest : public TempStateRootTest {
protected:
    // The modules the scenario registers before its manager starts.
    virtual std::vector<std::string> Modules() { return {}; }
    void SetUp() override
    {
        TempStateRootTest::SetUp();
        scenario_ = std::make_unique<SwitchboardScenario>(Modules());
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
    // The call is connected, and the line holds the call it talks through.
    static void ExpectConnectedThrough(ISwitchboardCall* call, CVirtualLine* line)
    {
        EXPECT_TRUE(Eventually([&] { return StateOf(call) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
            << std::hex << StateOf(call);
        ComPtr<IEnumSwitchboardCall> calls;
        ASSERT_EQ(line->EnumerateCalls(calls.Put()), Platform::S_OK);
        ComPtr<ISwitchboardCall> held;
        std::uint32_t fetched = 0;
        EXPECT_EQ(calls->Next(1, held.Put(), &fetched), Platform::S_OK) << "the line holds no call";
    }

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
    // B's call can still read connected from A's answer while C rings: C's own call says when
    // C has answered. A phone hung up before its answer is made rings again.
    EXPECT_TRUE(Eventually([&] {
        const auto answered = c->FirstLiveCall();
        return answered && StateOf(answered.Get()) == CCR_STATE_CONNECTED && StateOf(outgoing.Get()) == CCR_STATE_CONNECTED;
    }, std::chrono::seconds(20)))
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
    ExpectConnectedThrough(outgoing.Get(), c.Get());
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
    // The session ends the call once it returns: PlaceCall must be waiting for it by then.
    talking->waitsForPlacer = true;
    Start({}, {u"A", u"C"});
    BlockHarness<CPlaceCall> place(
        {{u"CallEventHub", HandlerPool()}, {u"ServiceBlock", NewCallsPool()}, {u"WaitCallCompletion", Variant(true)}});
    sequence_->Serve({{answer.Runner()},
                      {place.Runner(), {{u"LineName", Variant(Bstr(u"C"))}, {u"DestinationAddress", Variant(Bstr(u"304"))}}}});
    newCalls_->Serve({{connected.Runner()}, {talking.Get()}});
    auto outgoing = CallA();
    ASSERT_TRUE(Rings(d.Get())) << "D's phone does not ring";
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(d.Get()), true), Platform::S_OK);
    ASSERT_TRUE(talking->reached.WaitFor(1))
        << "the placed call's session does not see it connected, or PlaceCall does not wait for it";
    EXPECT_TRUE(sequence_->Runs().empty()) << "PlaceCall returned while the placed call's session runs";
    // A's answer reaches B's call on the PBX's own time.
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }))
        << std::hex << StateOf(outgoing.Get());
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
    // The consultation is turned away only once Transfer waits for its session.
    auto waited = CCueBlock::Make();
    waited->waitsForPlacer = true;
    waited->go.Open();
    Start({});
    auto service = CServiceStandIn::Make();
    service->Subscribe(d.Get());
    BlockHarness<CTransfer> transfer({{u"ServiceBlock", NewCallsPool()}, {u"WaitTransferCompletion", Variant(true)}});
    sequence_->Serve({{answer.Runner()},
                      {transfer.Runner(),
                       {{u"DestinationAddress", Variant(Bstr(u"305"))}, {u"ExtendedError", Variant(std::int32_t{2})}}},
                      {unhold.Runner()},
                      {back.Get()}});
    newCalls_->Serve({{waited.Get()}, {connected.Runner()}, {finish.Runner()}});
    auto outgoing = CallA();
    ASSERT_TRUE(Eventually([&] { return service->LastCall() != nullptr; }, std::chrono::seconds(20)))
        << "D is offered no consultation call";
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED_HELD; }))
        << std::hex << StateOf(outgoing.Get());
    ASSERT_TRUE(waited->reached.WaitFor(1)) << "Transfer does not wait for the consultation session";
    ASSERT_EQ(service->LastCall()->Disconnect(CCR_DISCONNECT_BUSY), Platform::S_OK);
    EXPECT_TRUE(newCalls_->ran.WaitFor(1)) << "the consultation session saw no end";
    // WaitConnect sees the call gone, unless the session's stop (the handler's answer to the
    // same disconnection) wakes it first; then it returns as stopped blocks do and Finish
    // finds nothing to hand over.
    const auto consultation = newCalls_->Runs();
    EXPECT_TRUE(consultation == (std::vector<std::vector<HRESULT>>{{0, 1}}) ||
                consultation == (std::vector<std::vector<HRESULT>>{{0, 0, 0}}))
        << testing::PrintToString(consultation);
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

// The line's service as the server runs it: a state graph stored in the scenario's store,
// whose states name blocks of this module by their ProgIDs, loaded by the manager and its
// blocks made from the module's classes. The classes are served from this process so that
// the blocks' time-outs run on the scenario's clock; the module itself is registered, as
// the server's installation registers it, before the manager starts. The test's cues are
// stored objects too, of classes of the test.
class CallScenarioGraphTest : public CallScenarioTest {
protected:
    std::vector<std::string> Modules() override { return {KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE}; }
    void SetUp() override
    {
        CallScenarioTest::SetUp();
        for (const Platform::ObjectMapEntry& entry : ServiceBlocks::BlockModule().Objects()) {
            ComPtr<Platform::IClassFactory> factory;
            ASSERT_EQ(ServiceBlocks::BlockModule().GetClassObject(entry.info->clsid, Platform::IID_IClassFactory,
                                                                  factory.PutVoid()),
                      Platform::S_OK);
            Platform::DWORD cookie = 0;
            ASSERT_EQ(Platform::CoRegisterClassObject(entry.info->clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                      Platform::REGCLS_MULTIPLEUSE, &cookie),
                      Platform::S_OK);
            cookies_.push_back(cookie);
        }
    }
    // A stored object of the class (a ProgID or class-id text) below the parent.
    ComPtr<IConfigObject> Stored(const std::u16string& name, const std::u16string& progId, IConfigObject* parent = nullptr)
    {
        ComPtr<IConfigObject> made;
        EXPECT_EQ((parent ? parent : &scenario_->Folder())->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()),
                  Platform::S_OK);
        if (made && !progId.empty()) Write(made.Get(), u"__ProgID", Variant(Bstr(progId)));
        return made;
    }
    static void Write(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        EXPECT_EQ(object->put_Property(Bstr(name), value), Platform::S_OK) << Bstr(name).Utf8();
    }
    static Variant Ref(IConfigObject* object) { return Variant(static_cast<Platform::IDispatch*>(object)); }
    ComPtr<IConfigObject> List(IConfigObject* owner, const char16_t* name, const std::vector<Variant>& items)
    {
        ComPtr<IConfigObject> list = Stored(name, u"KELvo.ORB.Value.Array.1", owner);
        Write(list.Get(), u"Count", Variant(static_cast<std::int32_t>(items.size())));
        for (std::size_t i = 0; i < items.size(); ++i)
            Write(list.Get(), Platform::Utf8ToUtf16(std::to_string(i)).c_str(), items[i]);
        Write(owner, name, Ref(list.Get()));
        return list;
    }
    // A cue of the graph: a stored object of a class of the test, which hands out the cue.
    ComPtr<IConfigObject> Cue(const std::u16string& name, const ComPtr<CCueBlock>& cue) { return Served(name, cue.Get()); }
    // A state's block of the test's own, stored as an object of a class the test serves.
    ComPtr<IConfigObject> Served(const std::u16string& name, IServiceBlock* block)
    {
        const Platform::CLSID clsid = Platform::MakeGuid(cueClasses_[cues_++]);
        auto pool = CObjectPool::Make(ComPtr<Platform::IUnknown>(block));
        Platform::DWORD cookie = 0;
        EXPECT_EQ(Platform::CoRegisterClassObject(
                      clsid, Platform::CInstanceFactory::Make(ComPtr<Platform::IUnknown>(static_cast<IActiveObject*>(pool.Get()))).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
        return Stored(name, Platform::GuidToString16(clsid));
    }
    // A state of the graph: its block, the constants it is given, and its transitions (the
    // branch a block's result names).
    struct GraphState {
        ComPtr<IConfigObject> block;
        std::vector<std::pair<std::u16string, Variant>> inputs = {};
        // Branches that lead elsewhere: the branch and the state's index.
        std::map<std::int32_t, std::size_t> jumps = {};
        // Parameters taken from the graph's locals and written to them after the run, each as
        // the parameter's and the local's names.
        std::vector<std::pair<std::u16string, std::u16string>> fromLocals = {}, toLocals = {};
        // Whether the session's stop ends the graph at the transitions to other states.
        bool stoppable = true;
    };
    // The states one after another: branch 0 of each leads to the next (the last's to an exit
    // of 0), branch b of state i (1, 2, and any up to the highest of its jumps) to the exit
    // 10 i + 10 + b, so the graph's result tells which state took which branch, unless the
    // state's jumps name another state.
    ComPtr<IConfigObject> Graph(const std::vector<GraphState>& states, const std::u16string& name = u"Service")
    {
        // Every object of the graph below its own folder.
        ComPtr<IConfigObject> folder = Stored(name + u"Parts", u"");
        const auto part = [&](const std::u16string& n, const std::u16string& progId) { return Stored(n, progId, folder.Get()); };
        std::vector<ComPtr<IConfigObject>> stored;
        for (std::size_t i = 0; i < states.size(); ++i)
            stored.push_back(part(u"State" + Platform::Utf8ToUtf16(std::to_string(i)), u"KELvo.ServiceBlock.Algorithm.State.1"));
        const auto exit = [&](const std::u16string& exitName, std::int32_t code) {
            ComPtr<IConfigObject> e = part(exitName, u"KELvo.ServiceBlock.Algorithm.Exit.1");
            Write(e.Get(), u"ExitCode", Variant(code));
            return Ref(e.Get());
        };
        for (std::size_t i = 0; i < states.size(); ++i) {
            const std::u16string n = Platform::Utf8ToUtf16(std::to_string(i));
            IConfigObject* state = stored[i].Get();
            Write(state, u"ServiceBlock", Ref(states[i].block.Get()));
            const auto to = [&](std::int32_t branch, std::size_t target) {
                ComPtr<IConfigObject> t = part(u"Branch" + Platform::Utf8ToUtf16(std::to_string(branch)) + u"Of" + n,
                                               u"KELvo.ServiceBlock.Algorithm.Transition.1");
                Write(t.Get(), u"NextState", Ref(stored[target].Get()));
                Write(t.Get(), u"IsStoppable", Variant(std::int32_t{states[i].stoppable ? 1 : 0}));
                return Ref(t.Get());
            };
            const auto code = static_cast<std::int32_t>(10 * i);
            // Branches 0 to 2, and on to the highest the jumps name.
            std::int32_t last = 2;
            for (const auto& [branch, target] : states[i].jumps) last = std::max(last, branch);
            std::vector<Variant> transitions;
            for (std::int32_t branch = 0; branch <= last; ++branch) {
                if (auto jump = states[i].jumps.find(branch); jump != states[i].jumps.end())
                    transitions.push_back(to(branch, jump->second));
                else if (branch == 0)
                    transitions.push_back(i + 1 < states.size() ? to(0, i + 1) : exit(u"Done", 0));
                else
                    transitions.push_back(exit(u"Exit" + Platform::Utf8ToUtf16(std::to_string(branch)) + u"Of" + n,
                                               code + 10 + branch));
            }
            List(state, u"Transitions", transitions);
            std::vector<Variant> inputs;
            for (const auto& [input, value] : states[i].inputs) {
                ComPtr<IConfigObject> in = part(u"In" + n + input, u"KELvo.ServiceBlock.Algorithm.ValueIn.1");
                Write(in.Get(), u"Name", Variant(Bstr(input)));
                Write(in.Get(), u"Value", value);
                inputs.push_back(Ref(in.Get()));
            }
            const auto bind = [&](const std::u16string& kind, const std::u16string& param, const std::u16string& local) {
                ComPtr<IConfigObject> b = part(kind + n + param, u"KELvo.ServiceBlock.Algorithm." + kind + u".1");
                Write(b.Get(), u"Name", Variant(Bstr(param)));
                Write(b.Get(), u"LocalName", Variant(Bstr(local)));
                return Ref(b.Get());
            };
            for (const auto& [param, local] : states[i].fromLocals) inputs.push_back(bind(u"LocalIn", param, local));
            List(state, u"Inputs", inputs);
            std::vector<Variant> outputs;
            for (const auto& [param, local] : states[i].toLocals) outputs.push_back(bind(u"LocalOut", param, local));
            List(state, u"Outputs", outputs);
        }
        ComPtr<IConfigObject> graph = Stored(name, u"KELvo.ServiceBlock.Algorithm.1");
        Write(graph.Get(), u"FirstState", Ref(stored.front().Get()));
        ComPtr<IConfigObject> meta = part(u"Meta", u"KELvo.ORB.Value.String.1");
        Write(meta.Get(), u"Value", Variant(u"call scenario"));
        Write(graph.Get(), u"MetaInfo", Ref(meta.Get()));
        return graph;
    }
    // Serves the lines with the stored graph and loads the PBX and the handler.
    void StartStored(const ComPtr<IConfigObject>& graph, std::vector<std::u16string> lines = {u"A"})
    {
        Platform::DWORD id = 0;
        ASSERT_EQ(Tel::lineAddProvider("LineBridge.tsp", &id), 0);
        scenario_->AddTelephonyHandler({std::move(lines), 1, 1, true}, graph, ComPtr<IActiveObject>(loggerPool_.Get()));
        scenario_->Load();
        ASSERT_TRUE(scenario_->Handler());
    }
    ComPtr<IConfigObject> Block(const std::u16string& name)
    {
        return Stored(name, u"KELvo.ServiceBlock.TAPI." + name + u".1");
    }
    // A Transfer block waiting for completion, whose consultation call's service is a stored
    // graph of its own: WaitConnect, then Finish as a transfer; after the cue first, when one
    // is given.
    ComPtr<IConfigObject> TransferWithStoredConsultation(const ComPtr<CCueBlock>& first = nullptr)
    {
        auto finish = Block(u"Finish");
        Write(finish.Get(), u"FinishAsConference", Variant(std::int32_t{0})); // the store keeps no booleans
        std::vector<GraphState> states{{Block(u"WaitConnect")}, {finish}};
        if (first) states.insert(states.begin(), GraphState{Cue(u"First", first)});
        auto consultation = Graph(states, u"Consultation");
        auto transfer = Block(u"Transfer");
        Write(transfer.Get(), u"ServiceBlock", Ref(consultation.Get()));
        Write(transfer.Get(), u"WaitTransferCompletion", Variant(std::int32_t{1}));
        return transfer;
    }
    // The internal line's phone (its number given) rings and answers, the call talks to it,
    // and the phone hangs up, which ends the call. The call is connected before the phone
    // answers too (to the line that serves it, or taken back from hold), and can still read
    // so while the phone rings with its party already the phone's: the phone's own call
    // says when it has answered. A phone hung up before its answer is made rings again.
    void AnswersOnThePhoneAndHangsUp(CInternalLine* phone, const char16_t* number, ISwitchboardCall* call)
    {
        ASSERT_TRUE(Rings(phone)) << "the phone does not ring " << std::hex << StateOf(call);
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone), true), Platform::S_OK);
        const auto connected = [&] {
            Bstr party;
            call->get_PartyID(SwitchboardPartyType_Connected, &party);
            const auto answered = phone->FirstLiveCall();
            if (!answered || StateOf(answered.Get()) != CCR_STATE_CONNECTED) return CCR_STATE_UNKNOWN;
            return party.View() == std::u16string_view(number) ? StateOf(call) : CCR_STATE_UNKNOWN;
        };
        EXPECT_TRUE(Eventually([&] { return connected() == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
            << "not connected to " << Bstr(number).Utf8() << ": " << std::hex << StateOf(call);
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone), false), Platform::S_OK);
        EXPECT_TRUE(Ends(call)) << std::hex << StateOf(call);
    }

private:
    static constexpr const char* cueClasses_[] = {"{5CE7A301-1B2C-4D3E-8F40-51A2B3C4D5E6}",
                                                  "{5CE7A302-1B2C-4D3E-8F40-51A2B3C4D5E6}",
                                                  "{5CE7A303-1B2C-4D3E-8F40-51A2B3C4D5E6}",
                                                  "{5CE7A304-1B2C-4D3E-8F40-51A2B3C4D5E6}",
                                                  "{5CE7A305-1B2C-4D3E-8F40-51A2B3C4D5E6}",
                                                  "{5CE7A306-1B2C-4D3E-8F40-51A2B3C4D5E6}"};
    std::size_t cues_ = 0;
};

// The stored graph Answer, Hold with music, a cue, Unhold, a cue, BlindTransfer to the
// internal line C (303) given as the state's constant: the phone's call is answered, listens
// to the music while held, talks to A again once taken back, and then goes to C, whose
// phone answers.
TEST_F(CallScenarioGraphTest, AStoredGraphAnswersHoldsWithMusicTakesBackAndBlindTransfersToAPhone)
{
    auto phone = scenario_->AddInternalLine(u"P", u"304");
    auto c = scenario_->AddInternalLine(u"C", u"303");
    auto held = CCueBlock::Make(), back = CCueBlock::Make();
    StartStored(Graph({{Block(u"Answer")},
                       {Block(u"Hold"), {{u"CallTreatment", Variant(std::int32_t{4})}}},
                       {Cue(u"Held", held)},
                       {Block(u"Unhold")},
                       {Cue(u"Back", back)},
                       {Block(u"BlindTransfer"), {{u"DestinationAddress", Variant(Bstr(u"303"))}}}}));
    ServeSources();
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(phone->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone.Get()), true), Platform::S_OK);
    ASSERT_TRUE(held->reached.WaitFor(1)) << "the graph did not hold the call " << std::hex << StateOf(outgoing.Get());
    EXPECT_TRUE(Eventually([&] { return ListensTo(SpecialAgent::Music, outgoing.Get()); }, std::chrono::seconds(20)))
        << "the phone hears no music " << std::hex << StateOf(outgoing.Get());
    // The hold reaches the phone's call once the line's own queue has taken it.
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED_HELD; }))
        << std::hex << StateOf(outgoing.Get());
    held->go.Open();
    ASSERT_TRUE(back->reached.WaitFor(1));
    EXPECT_TRUE(Eventually([&] { return !ListensTo(SpecialAgent::Music, outgoing.Get()); }, std::chrono::seconds(20)));
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }))
        << std::hex << StateOf(outgoing.Get());
    back->go.Open();
    AnswersOnThePhoneAndHangsUp(c.Get(), u"303", outgoing.Get());
    EXPECT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(phone.Get()), false), Platform::S_OK);
}

// The stored graph Answer, Transfer to the phone D (304) waiting for completion, whose
// consultation call's service is a second stored graph, WaitConnect and Finish, that the
// stored Transfer block names: D's phone rings and answers, the consultation graph finishes
// the transfer, and B talks to D. (The transfer takes A's call away, so the session's stop
// ends the outer graph at its next stoppable transition.)
TEST_F(CallScenarioGraphTest, AStoredTransferWhoseConsultationRunsAStoredGraphOfItsOwn)
{
    auto d = scenario_->AddInternalLine(u"D", u"304");
    StartStored(Graph({{Block(u"Answer")},
                       {TransferWithStoredConsultation(), {{u"DestinationAddress", Variant(Bstr(u"304"))}}}}));
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    AnswersOnThePhoneAndHangsUp(d.Get(), u"304", outgoing.Get());
}

// The same stored transfer to the line D, whose service turns the consultation call away as
// busy: the consultation graph's WaitConnect sees its call gone and the graph ends, the
// waiting Transfer returns, and the outer graph's Unhold takes B's call back.
TEST_F(CallScenarioGraphTest, AStoredTransferWhoseConsultationIsTurnedAwayBusy)
{
    auto d = scenario_->AddLine(u"D", u"305");
    auto back = CCueBlock::Make();
    // The consultation is turned away only once Transfer waits for its graph.
    auto waited = CCueBlock::Make();
    waited->waitsForPlacer = true;
    waited->go.Open();
    StartStored(Graph({{Block(u"Answer")},
                       {TransferWithStoredConsultation(waited),
                        {{u"DestinationAddress", Variant(Bstr(u"305"))}, {u"ExtendedError", Variant(std::int32_t{2})}}},
                       {Block(u"Unhold")},
                       {Cue(u"Back", back)}}));
    auto service = CServiceStandIn::Make();
    service->Subscribe(d.Get());
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return service->LastCall() != nullptr; }, std::chrono::seconds(20)))
        << "D is offered no consultation call";
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED_HELD; }))
        << std::hex << StateOf(outgoing.Get());
    ASSERT_TRUE(waited->reached.WaitFor(1)) << "Transfer does not wait for the consultation graph";
    ASSERT_EQ(service->LastCall()->Disconnect(CCR_DISCONNECT_BUSY), Platform::S_OK);
    ASSERT_TRUE(back->reached.WaitFor(1)) << "the outer graph did not go on after the consultation";
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }))
        << std::hex << StateOf(outgoing.Get());
    back->go.Open();
    EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
    service->Unsubscribe();
}

// The stored graph Answer, ProtectCall, a cue that lets the graph return at once: with
// DropCall 0 the call outlives the graph, even once the clock has moved on, until the caller
// hangs up; with DropCall 1 the handler ends it.
class CallScenarioStoredProtectTest : public CallScenarioGraphTest, public testing::WithParamInterface<bool> {};

TEST_P(CallScenarioStoredProtectTest, AStoredProtectCallDecidesWhetherTheCallOutlivesTheGraph)
{
    const bool drop = GetParam();
    auto protect = Block(u"ProtectCall");
    Write(protect.Get(), u"DropCall", Variant(std::int32_t{drop ? 1 : 0}));
    auto protectedCue = CCueBlock::Make();
    protectedCue->go.Open();
    StartStored(Graph({{Block(u"Answer")}, {protect}, {Cue(u"Protected", protectedCue)}}));
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(protectedCue->reached.WaitFor(1)) << std::hex << StateOf(outgoing.Get());
    if (drop) {
        EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
        return;
    }
    ASSERT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    scenario_->Clock().advance(std::chrono::seconds(30));
    ModuleTimerQueue().WaitIdle();
    EXPECT_EQ(StateOf(outgoing.Get()), CCR_STATE_CONNECTED);
    EXPECT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Ends(outgoing.Get()));
}

INSTANTIATE_TEST_SUITE_P(DropCall, CallScenarioStoredProtectTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Dropped" : "Kept"; });

// The stored graph Answer, PlaceCall from the handler's line C to the phone D with
// WaitCallCompletion, the placed call's service a stored graph of its own (WaitConnect and a
// cue), then a cue: the placed call's graph sees D answer, and the outer graph goes on only
// once that graph has returned.
TEST_F(CallScenarioGraphTest, AStoredPlaceCallFromANamedLineWaitsForThePlacedCallsGraph)
{
    scenario_->AddLine(u"C", u"303");
    auto d = scenario_->AddInternalLine(u"D", u"304");
    auto talking = CCueBlock::Make(), placed = CCueBlock::Make();
    // The graph's end ends the call: PlaceCall must be waiting for it by then.
    talking->waitsForPlacer = true;
    placed->go.Open();
    auto place = Block(u"PlaceCall");
    Write(place.Get(), u"CallEventHub", Ref(&scenario_->HandlerObject()));
    Write(place.Get(), u"ServiceBlock", Ref(Graph({{Block(u"WaitConnect")}, {Cue(u"Talking", talking)}}, u"Placed").Get()));
    Write(place.Get(), u"WaitCallCompletion", Variant(std::int32_t{1}));
    StartStored(Graph({{Block(u"Answer")},
                       {place, {{u"LineName", Variant(Bstr(u"C"))}, {u"DestinationAddress", Variant(Bstr(u"304"))}}},
                       {Cue(u"PlaceCallReturned", placed)}}),
                {u"A", u"C"});
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Rings(d.Get())) << "D's phone does not ring " << std::hex << StateOf(outgoing.Get());
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(d.Get()), true), Platform::S_OK);
    ASSERT_TRUE(talking->reached.WaitFor(1))
        << "the placed call's graph does not see it connected, or PlaceCall does not wait for it";
    EXPECT_EQ(placed->reached.Value(), 0) << "PlaceCall returned while the placed call's graph runs";
    // A's answer reaches B's call on the PBX's own time.
    EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }))
        << std::hex << StateOf(outgoing.Get());
    talking->go.Open();
    EXPECT_TRUE(placed->reached.WaitFor(1)) << "PlaceCall did not return once the placed call's graph returned";
    EXPECT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(d.Get()), false), Platform::S_OK);
    EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
}

// The stored graph Answer, Hold, Park (its address kept in a local of the graph), UnPark on
// the handler's line C from that local: the call made on C for the unpark runs a stored
// graph of its own that waits for the parked call to be offered there and answers it, and B
// talks to C until that graph returns.
TEST_F(CallScenarioGraphTest, AStoredGraphParksAHeldCallAndUnparksItOnAnotherLine)
{
    auto c = scenario_->AddLine(u"C", u"303");
    auto offered = Block(u"WaitForState");
    Write(offered.Get(), u"States", Variant(std::int32_t{1} << Tel::CS_OFFERING));
    auto unparked = CCueBlock::Make();
    auto unpark = Block(u"UnPark");
    Write(unpark.Get(), u"CallEventHub", Ref(&scenario_->HandlerObject()));
    Write(unpark.Get(), u"ServiceBlock",
          Ref(Graph({{offered, {{u"Timeout", Variant(std::int32_t{60})}}}, {Stored(u"AnswerUnparked", u"KELvo.ServiceBlock.TAPI.Answer.1")},
                     {Cue(u"Unparked", unparked)}},
                    u"Unparking")
                  .Get()));
    StartStored(Graph({{Block(u"Answer")},
                       {Block(u"Hold")},
                       // Park returns once the parked call has left A, which stops A's
                       // session: the graph goes on to UnPark all the same.
                       {Block(u"Park"), {}, {}, {}, {{u"ParkAddress", u"Parked"}}, false},
                       {unpark, {{u"LineName", Variant(Bstr(u"C"))}}, {}, {{u"ParkedAddress", u"Parked"}}}}),
                {u"A", u"C"});
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(unparked->reached.WaitFor(1)) << "the unparked call's graph does not reach its cue " << std::hex
                                              << StateOf(outgoing.Get());
    ExpectConnectedThrough(outgoing.Get(), c.Get());
    unparked->go.Open();
    // The unparked call's graph returned unprotected: the handler ends it.
    EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
}

// A stored WaitForState for a hold that never comes, with an hour's time-out: its time-out
// branch leads to a cue, reached only once the scenario's clock has moved on by the hour
// (the test's real patience is seconds), as the blocks run on that clock.
TEST_F(CallScenarioGraphTest, AStoredGraphsTimeOutRunsOnTheScenariosClock)
{
    auto timedOut = CCueBlock::Make();
    auto wait = Block(u"WaitForState");
    Write(wait.Get(), u"States", Variant(std::int32_t{1} << Tel::CS_HOLD));
    // One state selected: 0 held, 1 gone or stopped, 2 timed out.
    StartStored(Graph({{Block(u"Answer")},
                       {wait, {{u"Timeout", Variant(std::int32_t{3600})}}, {{2, 2}}},
                       {Cue(u"TimedOut", timedOut)}}));
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    std::chrono::seconds moved{0};
    while (timedOut->reached.Value() == 0 && moved < std::chrono::hours(3)) {
        scenario_->Clock().advance(std::chrono::seconds(60));
        moved += std::chrono::seconds(60);
        ModuleTimerQueue().WaitIdle();
        Eventually([&] { return timedOut->reached.Value() != 0; }, std::chrono::milliseconds(50));
    }
    ASSERT_EQ(timedOut->reached.Value(), 1) << "the wait did not time out on the scenario's clock";
    EXPECT_GE(moved, std::chrono::hours(1));
    EXPECT_EQ(StateOf(outgoing.Get()), CCR_STATE_CONNECTED);
    timedOut->go.Open();
    EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
}

// The prompt blocks on the real layers: the line's stored graph first puts the session's
// prompt store context in place (a block of the test: the server's session has it from its
// configuration), then answers and prompts the caller with items of the prompt store on
// SQLite. The items are real wave files, which the telephony context's player streams into
// the call through the media stream provider; the prompt goes out only as the scenario's
// clock moves, so a prompt the caller's digits do not cut short is still playing.
class CPromptContextBlock final : public Platform::ComObject<CPromptContextBlock, IServiceBlock> {
public:
    explicit CPromptContextBlock(ComPtr<IDispatchEx> mr) : mr_(std::move(mr)) {}
    HRESULT Run(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject*) override
    {
        PutByName(session, Bstr(u"MRContext"), Variant(static_cast<Platform::IDispatch*>(mr_.Get())));
        return Platform::S_OK;
    }

private:
    ComPtr<IDispatchEx> mr_;
};

// The session's telephony context as the blocks after this one see it: the real context,
// with the list of every Play noted first (one name, or the names of a list).
class CPlayNotingContext final
    : public Platform::ComObject<CPlayNotingContext, Platform::DispatchImpl<ITAPIContext>,
                                 Platform::Via<Platform::IDispatch, ITAPIContext>,
                                 Platform::Via<ITAPIEnumerator, ITAPIContext>> {
public:
    using Note = std::function<void(std::vector<std::u16string>)>;
    CPlayNotingContext(ComPtr<ITAPIContext> inner, Note note) : inner_(std::move(inner)), note_(std::move(note)) {}
    // Connection points and every other interface are the real context's.
    HRESULT QueryMore(REFIID riid, void** ppv) override { return inner_->QueryInterface(riid, ppv); }

    HRESULT Play(const Variant* files, IEventObject* finish) override
    {
        std::vector<std::u16string> names;
        if (files && files->Type() == Platform::VT_BSTR) names.emplace_back(files->Str().View());
        if (files && (files->Type() & Platform::VT_ARRAY))
            for (const Variant& f : files->Array()->Elements()) names.emplace_back(f.Str().View());
        note_(std::move(names));
        return inner_->Play(files, finish);
    }
#define KELVO_FORWARD(name, params, args)                                                                             \
    HRESULT name params override { return inner_->name args; }
    KELVO_FORWARD(EnumerateCalls, (Tel::ITCallInfo* a, Tel::IEnumCall** b, std::int32_t* c), (a, b, c))
    KELVO_FORWARD(EnumerateCallsInHub, (Tel::ITCallHub* a, Tel::IEnumCall** b), (a, b))
    KELVO_FORWARD(EnumerateCallsOnAddress, (Tel::ITAddress* a, Tel::IEnumCall** b), (a, b))
    KELVO_FORWARD(get_Calls, (Tel::ITCallInfo* a, Variant* b), (a, b))
    KELVO_FORWARD(get_CallsInHub, (Tel::ITCallHub* a, Variant* b), (a, b))
    KELVO_FORWARD(get_CallsOnAddress, (Tel::ITAddress* a, Variant* b), (a, b))
    KELVO_FORWARD(get_CallHub, (Tel::ITCallInfo* a, Tel::ITCallHub** b), (a, b))
    KELVO_FORWARD(get_Call, (Tel::ITCallInfo** a), (a))
    KELVO_FORWARD(get_OriginalCall, (Tel::ITCallInfo** a), (a))
    KELVO_FORWARD(put_PushCall, (Tel::ITCallInfo* a), (a))
    KELVO_FORWARD(get_PopCall, (Tel::ITCallInfo** a), (a))
    KELVO_FORWARD(get_TAPILineAccess, (ITAPILineAccess** a), (a))
    KELVO_FORWARD(get_TAPILineAccessEx, (Tel::ITAddress* a, ITAPILineAccess** b), (a, b))
    KELVO_FORWARD(get_TAPILine, (const Bstr& a, Tel::ITAddress** b), (a, b))
    KELVO_FORWARD(get_LoggingSession, (Platform::IUnknown** a), (a))
    KELVO_FORWARD(get_IsDigitsBufferEnabled, (Platform::VARIANT_BOOL* a), (a))
    KELVO_FORWARD(put_IsDigitsBufferEnabled, (Platform::VARIANT_BOOL a), (a))
    KELVO_FORWARD(ClearDigitsBuffer, (), ())
    KELVO_FORWARD(SaveDigitsBuffer, (), ())
    KELVO_FORWARD(PushDigitIntoBuffer, (std::uint8_t a), (a))
    KELVO_FORWARD(GetNextDigit, (std::uint8_t* a), (a))
    KELVO_FORWARD(get_DetectDigitsMode, (std::int32_t* a), (a))
    KELVO_FORWARD(put_DetectDigitsMode, (std::int32_t a), (a))
    KELVO_FORWARD(get_MediaStreamInputTerminal, (Tel::ITTerminal** a), (a))
    KELVO_FORWARD(put_MediaStreamInputTerminal, (Tel::ITTerminal* a), (a))
    KELVO_FORWARD(get_MediaStreamOutputTerminal, (Tel::ITTerminal** a), (a))
    KELVO_FORWARD(put_MediaStreamOutputTerminal, (Tel::ITTerminal* a), (a))
    KELVO_FORWARD(get_SessionContext, (Tel::ITCallInfo* a, Platform::IDispatchEx** b), (a, b))
    KELVO_FORWARD(CancelPlaying, (Platform::VARIANT_BOOL a), (a))
    KELVO_FORWARD(Record, (const Bstr& a, std::int32_t b, std::int32_t c, IEventObject* d), (a, b, c, d))
    KELVO_FORWARD(CancelRecording, (), ())
    KELVO_FORWARD(SetAudioDestination, (_IMmOutputFile* a), (a))
    KELVO_FORWARD(get_CallSequenceNumber, (Tel::ITCallInfo* a, std::int32_t* b), (a, b))
    KELVO_FORWARD(get_CallData, (Tel::ITCallInfo* a, Bstr* b), (a, b))
    KELVO_FORWARD(put_CallData, (Tel::ITCallInfo* a, const Bstr& b), (a, b))
#undef KELVO_FORWARD

private:
    ComPtr<ITAPIContext> inner_;
    Note note_;
};

// The first state of a noted session: it puts the noting context in the real one's place.
class CNotePlaysBlock final : public Platform::ComObject<CNotePlaysBlock, IServiceBlock> {
public:
    HRESULT Run(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject*) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<ITAPIContext> real = GetTAPIContext(session);
            auto noting = CPlayNotingContext::Make(real, [this](std::vector<std::u16string> names) {
                std::lock_guard guard(lock_);
                plays_.push_back(std::move(names));
            });
            PutByName(session, Bstr(u"TAPIContext"),
                      Variant(static_cast<Platform::IDispatch*>(static_cast<ITAPIContext*>(noting.Get()))));
            return Platform::S_OK;
        });
    }
    std::vector<std::vector<std::u16string>> Plays()
    {
        std::lock_guard guard(lock_);
        return plays_;
    }

private:
    std::mutex lock_;
    std::vector<std::vector<std::u16string>> plays_;
};

class CallScenarioPromptTest : public CallScenarioGraphTest {
protected:
    void SetUp() override
    {
        CallScenarioGraphTest::SetUp();
        Platform::DWORD cookie = 0;
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      Msp::CLSID_SwitchboardStream,
                      Platform::MakeClassFactory(Platform::CreatorOf<Msp::CSwitchboardStream>, Platform::FactoryKind::Normal)
                          .Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
        ASSERT_NO_FATAL_FAILURE(OpenPromptStore(vault_));
        // Two seconds of a 440 Hz tone: long enough that only a digit ends it early.
        std::vector<std::int16_t> tone(16000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(9000 * std::sin(2 * 3.14159265358979 * 440 * double(i) / 8000));
        const auto wave = [&](const std::string& path) {
            std::string error;
            EXPECT_TRUE(Platform::Media::WriteWave(
                path, Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16), error))
                << error;
        };
        for (const char16_t* item : {u"Welcome", u"Sorry", u"Choices", u"Extension", u"Pin"})
            ASSERT_NO_FATAL_FAILURE(SeedPrompt(vault_.Get(), u"Greetings", item, kEnglish, wave, files_[item]));
        ComPtr<IMRConnection> connection;
        ASSERT_EQ(vault_->Connect(Bstr(u"System"), connection.Put()), Platform::S_OK) << ErrorDescription();
        auto mr = CreateContextObject();
        PutByName(mr.Get(), Bstr(u"Connection"), Variant(static_cast<Platform::IDispatch*>(connection.Get())));
        PutByName(mr.Get(), Bstr(u"ServiceName"), Variant(Bstr(u"Greetings")));
        PutByName(mr.Get(), Bstr(u"LanguageID"), Variant(kEnglish));
        promptContext_ = CPromptContextBlock::Make(mr);
    }
    // The state that gives the session its prompt store context.
    GraphState PromptContext() { return {Served(u"PromptContext", promptContext_.Get())}; }
    // A prompt block stored with its prompts taken from the prompt store.
    ComPtr<IConfigObject> FromStore(const std::u16string& name)
    {
        auto block = Block(name);
        Write(block.Get(), u"MediaSource", Variant(std::int32_t{1}));
        return block;
    }
    // A Menu of "1" and "2" with its prompts from the store, and the prompts it is given.
    ComPtr<IConfigObject> Menu()
    {
        auto menu = FromStore(u"Menu");
        List(menu.Get(), u"Branches", {Variant(Bstr(u"1")), Variant(Bstr(u"2"))});
        return menu;
    }
    static std::vector<std::pair<std::u16string, Variant>> MenuPrompts()
    {
        return {{u"FirstPrompt", Variant(Bstr(u"Welcome"))},
                {u"SecondPrompt", Variant(Bstr(u"Welcome"))},
                {u"ErrorPrompt", Variant(Bstr(u"Sorry"))},
                {u"FirstDigitTimeout", Variant(std::int32_t{5})},
                {u"NextDigitTimeout", Variant(std::int32_t{3})}};
    }
    // The bytes of audio the provider's stream players were given so far.
    std::size_t PlayedBytes()
    {
        std::size_t bytes = 0;
        for (Platform::ULONG player = 1; player <= kPlayers; ++player) {
            std::vector<std::uint8_t> played;
            if (scenario_->ProviderControl().PlayedAudio(player, &played) == Platform::S_OK) bytes += played.size();
        }
        return bytes;
    }
    // The caller's digits once the prompt's audio has begun to reach the provider's player: a
    // collector clears the digits typed before it began, as it was told to.
    void PressDuringThePrompt(const std::string& digits)
    {
        ASSERT_TRUE(Eventually([&] { return PlayedBytes() > 0; }, std::chrono::seconds(20)))
            << "the prompt's audio never reached a player";
        ASSERT_NO_FATAL_FAILURE(Press(digits));
    }
    // The caller's digits, once the call's detector listens for them.
    void Press(const std::string& digits)
    {
        ASSERT_TRUE(Eventually([&] { return scenario_->TypeDigits(digits.substr(0, 1)); }, std::chrono::seconds(20)))
            << "no detector listens for the caller's digits";
        if (digits.size() > 1) ASSERT_TRUE(scenario_->TypeDigits(digits.substr(1)));
    }

    ComPtr<IConfigObject> DialPlan(const std::vector<std::u16string>& keys);
    // The scenario's provider numbers its 32 stream players first, its 32 signal detectors
    // from 41.
    static constexpr Platform::ULONG kPlayers = 32, kFirstDetector = 41, kDetectors = 32;

    // The state that notes what the session's blocks ask the telephony context to play.
    GraphState NotePlays() { return {Served(u"NotePlays", notes_.Get())}; }

    ComPtr<IPromptVault> vault_;
    ComPtr<CPromptContextBlock> promptContext_;
    ComPtr<CNotePlaysBlock> notes_ = CNotePlaysBlock::Make();
    // The seeded items' files, by item name.
    std::map<std::u16string, std::u16string> files_;
};

// Answer, then a Menu of "1" and "2" whose prompts are the store's: the caller's 2 during the
// greeting chooses the second item at once, and the graph takes its branch to the sales cue,
// without the clock moved, so the greeting never played out.
TEST_F(CallScenarioPromptTest, ADigitDuringTheStoredGreetingChoosesTheMenusBranch)
{
    auto sales = CCueBlock::Make(), support = CCueBlock::Make();
    sales->go.Open();
    support->go.Open();
    StartStored(Graph({PromptContext(),
                       {Block(u"Answer")},
                       {Menu(), MenuPrompts(), {{1, 4}}},
                       {Cue(u"Support", support)},
                       {Cue(u"Sales", sales)}}));
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    ASSERT_NO_FATAL_FAILURE(PressDuringThePrompt("2"));
    ASSERT_TRUE(sales->reached.WaitFor(1)) << "the menu's second branch was not taken";
    EXPECT_EQ(support->reached.Value(), 0);
    EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
}

// The same menu, its second item a BlindTransfer to the internal line C (303): the caller's 2
// during the greeting sends the call there, and C's phone rings and answers.
TEST_F(CallScenarioPromptTest, AMenuItemChosenDuringTheStoredGreetingBlindTransfersToAPhone)
{
    auto c = scenario_->AddInternalLine(u"C", u"303");
    auto support = CCueBlock::Make();
    support->go.Open();
    StartStored(Graph({PromptContext(),
                       {Block(u"Answer")},
                       {Menu(), MenuPrompts(), {{1, 4}}},
                       {Cue(u"Support", support)},
                       {Block(u"BlindTransfer"), {{u"DestinationAddress", Variant(Bstr(u"303"))}}}}));
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    ASSERT_NO_FATAL_FAILURE(PressDuringThePrompt("2"));
    AnswersOnThePhoneAndHangsUp(c.Get(), u"303", outgoing.Get());
    EXPECT_EQ(support->reached.Value(), 0);
}

// A dial plan of the test's own, stored as the server's translator tree is: the groups of
// the keys given ("P:303,Y" and the like), each leading to a translator without lines.
ComPtr<IConfigObject> CallScenarioPromptTest::DialPlan(const std::vector<std::u16string>& keys)
{
    auto plan = Stored(u"DialPlan", u"KELvo.Switchboard.AddressTranslator.1");
    List(plan.Get(), u"Lines", {});
    std::vector<Variant> pairs;
    ComPtr<IConfigObject> map = Stored(u"Map", u"KELvo.ORB.Value.Array.1", plan.Get());
    Write(map.Get(), u"Count", Variant(static_cast<std::int32_t>(keys.size())));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto pair = Stored(Platform::Utf8ToUtf16(std::to_string(i)), u"KELvo.ORB.Value.KVPair.1", map.Get());
        Write(pair.Get(), u"Key", Variant(Bstr(keys[i])));
        auto group = Stored(u"Value", u"KELvo.Switchboard.AddressTranslator.1", pair.Get());
        List(group.Get(), u"Lines", {});
    }
    Write(plan.Get(), u"Map", Ref(map.Get()));
    return plan;
}

// The auto attendant: Answer; Play's greeting, which keeps the digit that cuts it short
// (SaveDigits); a Menu of "1", "2" and "3" that leaves the digit buffer as it is, so that the
// kept digit chooses its item as soon as the menu's own prompt has begun. Item 1 blind-
// transfers to the phone C (303); item 2 collects an extension with PlayAndCollect, which the
// dial plan's translator judges as the block's Checker for the owner of the line A, and
// transfers there; item 3 asks for a PIN with SelectPIN and speaks a confirmation with
// Speak. Each case checks the lists the blocks asked the telephony context to play, the
// store's files and the text-to-speech address, in order.
class CallScenarioAttendantTest : public CallScenarioPromptTest {
protected:
    void SetUp() override
    {
        CallScenarioPromptTest::SetUp();
        phone_ = scenario_->AddInternalLine(u"C", u"303");
        LmLineInfo line;
        line.strLineId = Bstr(u"A");
        scenario_->Locator().AddLine(line);
        scenario_->Locator().AddUser(u"alice", u"Alice", u"301");
        scenario_->Locator().SetOwner(u"A", u"alice");
        done_->go.Open();
        auto greeting = FromStore(u"Play");
        auto menu = FromStore(u"Menu");
        List(menu.Get(), u"Branches", {Variant(Bstr(u"1")), Variant(Bstr(u"2")), Variant(Bstr(u"3"))});
        auto collect = FromStore(u"PlayAndCollect");
        Write(collect.Get(), u"Checker", Ref(DialPlan({u"P:303,Y", u"P:304,Y"}).Get()));
        auto pin = FromStore(u"SelectPIN");
        List(pin.Get(), u"PINs", {Variant(Bstr(HashPin(u"4321")))});
        const auto prompts = [](const char16_t* prompt) {
            return std::vector<std::pair<std::u16string, Variant>>{{u"FirstPrompt", Variant(Bstr(prompt))},
                                                                   {u"SecondPrompt", Variant(Bstr(prompt))},
                                                                   {u"ErrorPrompt", Variant(Bstr(u"Sorry"))},
                                                                   {u"FirstDigitTimeout", Variant(std::int32_t{5})},
                                                                   {u"NextDigitTimeout", Variant(std::int32_t{3})}};
        };
        StartStored(Graph({NotePlays(),                                                                    // 0
                           PromptContext(),                                                                // 1
                           {Block(u"Answer")},                                                             // 2
                           {greeting, {{u"FileName", Variant(Bstr(u"Welcome"))}, {u"SaveDigits", Variant(Bstr(u"123"))}},
                            {{1, 4}}},                                                                     // 3
                           {menu, prompts(u"Choices"), {{1, 6}, {2, 8}}},                                  // 4
                           {Block(u"BlindTransfer"), {{u"DestinationAddress", Variant(Bstr(u"303"))}}, {{0, 10}}}, // 5
                           {collect,
                            {{u"FileName", Variant(Bstr(u"Extension"))},
                             {u"FirstDigitTimeout", Variant(std::int32_t{5})},
                             {u"NextDigitTimeout", Variant(std::int32_t{3})}},
                            {},
                            {},
                            {{u"ReturnValue", u"Extension"}}},                                             // 6
                           {Block(u"BlindTransfer"), {}, {{0, 10}}, {{u"DestinationAddress", u"Extension"}}}, // 7
                           {pin, prompts(u"Pin")},                                                         // 8
                           {Block(u"Speak"),
                            {{u"VoiceName", Variant(Bstr(u"en"))}, {u"Text", Variant(Bstr(u"Your PIN is accepted."))}}}, // 9
                           {Cue(u"Done", done_)}}));                                                       // 10
    }
    // The call to the attendant, the menu's item chosen during the greeting.
    ComPtr<ISwitchboardCall> CallAndChoose(const std::string& item)
    {
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        EXPECT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
            << std::hex << StateOf(outgoing.Get());
        PressDuringThePrompt(item);
        return outgoing;
    }
    // Keys once the n-th play was asked for: the block that asked has cleared the buffer.
    void PressAfterPlay(std::size_t n, const std::string& keys)
    {
        ASSERT_TRUE(Eventually([&] { return notes_->Plays().size() >= n; }, std::chrono::seconds(20)))
            << notes_->Plays().size() << " plays";
        ASSERT_NO_FATAL_FAILURE(Press(keys));
    }
    std::vector<std::u16string> File(const char16_t* item) { return {files_.at(item)}; }

    ComPtr<CInternalLine> phone_;
    ComPtr<CCueBlock> done_ = CCueBlock::Make();
};

TEST_F(CallScenarioAttendantTest, TheGreetingsKeptDigitChoosesTheItemThatBlindTransfersToAPhone)
{
    auto outgoing = CallAndChoose("1");
    AnswersOnThePhoneAndHangsUp(phone_.Get(), u"303", outgoing.Get());
    EXPECT_EQ(notes_->Plays(), (std::vector<std::vector<std::u16string>>{File(u"Welcome"), File(u"Choices")}));
}

// The extension the caller types during the collector's prompt: the plan finds 303 complete
// after its third digit, without a terminating digit.
TEST_F(CallScenarioAttendantTest, AnExtensionCollectedAndJudgedByTheDialPlanIsWhereTheCallIsTransferred)
{
    auto outgoing = CallAndChoose("2");
    ASSERT_NO_FATAL_FAILURE(PressAfterPlay(3, "303"));
    AnswersOnThePhoneAndHangsUp(phone_.Get(), u"303", outgoing.Get());
    EXPECT_EQ(notes_->Plays(),
              (std::vector<std::vector<std::u16string>>{File(u"Welcome"), File(u"Choices"), File(u"Extension")}));
}

// The PIN is accepted and the spoken confirmation reaches the provider's player as the clock
// moves on, before the graph goes on.
TEST_F(CallScenarioAttendantTest, AnAcceptedPinIsConfirmedBySpeech)
{
    auto outgoing = CallAndChoose("3");
    ASSERT_NO_FATAL_FAILURE(PressAfterPlay(3, "4321#"));
    ASSERT_TRUE(Eventually([&] { return notes_->Plays().size() == 4; }, std::chrono::seconds(20)));
    const std::size_t before = PlayedBytes();
    ASSERT_TRUE(Eventually([&] {
        scenario_->Clock().advance(std::chrono::milliseconds(20));
        return done_->reached.Value() == 1;
    }, std::chrono::seconds(60))) << "the confirmation was not spoken to its end";
    // More than half a second of speech at 8000 16-bit samples a second.
    EXPECT_GT(PlayedBytes(), before + 8000);
    EXPECT_EQ(notes_->Plays(), (std::vector<std::vector<std::u16string>>{
                                   File(u"Welcome"), File(u"Choices"), File(u"Pin"),
                                   {u"tts://en/Your PIN is accepted."}}));
    EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
}

// Eight callers at once on the stored menu: once every greeting's audio reaches a player,
// each caller's 2 cuts the greeting short and chooses the second item; every session ends
// within the patience of a test, every call with it, and afterwards the pool's threads
// are all free again at the same time.
TEST_F(CallScenarioPromptTest, ManyCallersAtOnceEachCutTheirGreetingShortAndEverySessionEnds)
{
    constexpr std::size_t kCallers = 8;
    std::vector<ComPtr<CVirtualLine>> callers;
    for (std::size_t i = 0; i < kCallers; ++i) {
        const std::u16string n = Platform::Utf8ToUtf16(std::to_string(i));
        callers.push_back(scenario_->AddLine(u"Caller" + n, u"31" + n));
    }
    auto chosen = CCueBlock::Make(), other = CCueBlock::Make();
    chosen->go.Open();
    other->go.Open();
    StartStored(Graph({PromptContext(),
                       {Block(u"Answer")},
                       {Menu(), MenuPrompts(), {{1, 4}}},
                       {Cue(u"First", other)},
                       {Cue(u"Second", chosen)}}));
    std::vector<ComPtr<ISwitchboardCall>> calls(kCallers);
    for (std::size_t i = 0; i < kCallers; ++i)
        ASSERT_EQ(callers[i]->PlaceCall(Bstr(u"301"), nullptr, calls[i].Put()), Platform::S_OK);
    const auto playing = [&] {
        std::size_t players = 0;
        for (Platform::ULONG player = 1; player <= kPlayers; ++player) {
            std::vector<std::uint8_t> played;
            if (scenario_->ProviderControl().PlayedAudio(player, &played) == Platform::S_OK && !played.empty()) ++players;
        }
        return players;
    };
    ASSERT_TRUE(Eventually([&] { return playing() == kCallers; }, std::chrono::seconds(60)))
        << playing() << " greetings reached a player";
    // One 2 on each call's detector.
    std::size_t pressed = 0;
    for (Platform::ULONG detector = kFirstDetector; detector < kFirstDetector + kDetectors; ++detector)
        if (scenario_->ProviderControl().RaiseDigit(detector, '2', SDT_DTMF) == Platform::S_OK) ++pressed;
    EXPECT_EQ(pressed, kCallers);
    EXPECT_TRUE(chosen->reached.WaitFor(kCallers)) << chosen->reached.Value() << " sessions chose the second item";
    EXPECT_EQ(other->reached.Value(), 0);
    for (auto& call : calls) EXPECT_TRUE(Ends(call.Get())) << std::hex << StateOf(call.Get());

    // As many jobs as the pool has threads, each waiting for all the others to have begun.
    struct Barrier {
        std::mutex lock;
        std::condition_variable changed;
        std::uint32_t begun = 0, size = 0;
    };
    auto barrier = std::make_shared<Barrier>();
    barrier->size = Kelvo_GetCrewSize();
    ASSERT_GT(barrier->size, 0u);
    struct Job {
        static std::uint32_t Run(void* context)
        {
            // Each job holds the barrier: one that outlives a failed wait still finds it.
            std::unique_ptr<std::shared_ptr<Barrier>> held(static_cast<std::shared_ptr<Barrier>*>(context));
            Barrier* b = held->get();
            std::unique_lock guard(b->lock);
            ++b->begun;
            b->changed.notify_all();
            b->changed.wait_for(guard, Testing::kPatience, [&] { return b->begun >= b->size; });
            return 0;
        }
    };
    for (std::uint32_t i = 0; i < barrier->size; ++i) {
        auto held = std::make_unique<std::shared_ptr<Barrier>>(barrier);
        ASSERT_TRUE(Kelvo_QueueWorkItem(&Job::Run, held.get()));
        held.release();
    }
    std::unique_lock guard(barrier->lock);
    EXPECT_TRUE(barrier->changed.wait_for(guard, Testing::kPatience, [&] { return barrier->begun >= barrier->size; }))
        << barrier->begun << " of " << barrier->size << " pool threads came back";
}

// The speech recognition block on the real layers with the engine's module: the handler
// answers the offered call, the block plays the store's tone (the item "Tone" of the service
// "LeaveVoiceMail"), and the provider's low-level recorder then plays a spoken "yes", which
// the engine recognises: the graph follows the block's branch 3.
class CallScenarioSpeechTest : public CallScenarioPromptTest {
protected:
    std::vector<std::string> Modules() override
    {
        return {KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_SPEECH_ENGINE_MODULE};
    }
    void SetUp() override
    {
        CallScenarioPromptTest::SetUp();
        // A fifth of a second of 1 kHz: the tone before the caller speaks.
        std::vector<std::int16_t> tone(1600);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(6000 * std::sin(2 * 3.14159265358979 * 1000 * double(i) / 8000));
        const auto wave = [&](const std::string& path) {
            std::string error;
            EXPECT_TRUE(Platform::Media::WriteWave(
                path, Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16), error))
                << error;
        };
        ASSERT_NO_FATAL_FAILURE(SeedPrompt(vault_.Get(), u"LeaveVoiceMail", u"Tone", kEnglish, wave, files_[u"Tone"]));
        grammar_ = (Platform::StateDir() / "choices.gram").string();
        std::ofstream(grammar_) << "#JSGF V1.0;\ngrammar choices;\npublic <choice> = yes | no | operator | help | cancel;\n";
    }
    // What every recorder of the provider gives, over and over: the word, then a second of
    // silence.
    void RecordersSay(const std::string& word)
    {
        std::vector<std::int16_t> pcm = SpokenWord(word);
        pcm.resize(pcm.size() + 8000, 0);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
        for (Platform::ULONG resource = 1; resource <= 200; ++resource)
            scenario_->ProviderControl().SetRecorderSignal(resource, std::vector<std::uint8_t>(bytes, bytes + pcm.size() * 2));
    }
    std::string grammar_;
};

TEST_F(CallScenarioSpeechTest, TheSpokenYesHeardByTheSpeechStateFollowsItsBranchThree)
{
    auto yes = CCueBlock::Make(), other = CCueBlock::Make();
    other->go.Open();
    auto asr = Block(u"ASR");
    Write(asr.Get(), u"MaxChannels", Variant(std::int32_t{2}));
    Write(asr.Get(), u"CfgPath", Variant(Bstr(u"")));
    StartStored(Graph({PromptContext(),
                       {Block(u"Answer")},
                       {asr,
                        {{u"Grammar", Variant(Bstr::FromUtf8(grammar_))},
                         {u"Patterns", Variant(Bstr(u"2|3|yes|2|no|"))},
                         {u"Timeout", Variant(std::int32_t{10000})}},
                        {{3, 4}}},
                       {Cue(u"Other", other)},
                       {Cue(u"Yes", yes)}}));
    ASSERT_NO_FATAL_FAILURE(RecordersSay("yes"));
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << std::hex << StateOf(outgoing.Get());
    // Loading the model and decoding take their time under the sanitizers on a loaded machine.
    ASSERT_TRUE(yes->reached.WaitFor(1, std::chrono::seconds(120))) << "the spoken yes did not take branch 3";
    EXPECT_EQ(other->reached.Value(), 0);
    // The block ends on the engine's answer without cancelling the recording: its own ten
    // seconds end it while the call still talks, and then the graph ends the call.
    scenario_->Clock().advance(std::chrono::seconds(11));
    ModuleTimerQueue().WaitIdle();
    yes->go.Open();
    EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
}

// A voice message end to end, on a stored graph of the line A for the mailbox of its owner
// (the prompt store's messages of "u-7"): Answer, Logon, then a scripting block that lists
// the mailbox through "MessagingContext". With nothing there the caller records a message
// (Record, in mu-law), which Post stores for the user with a notice mailed to the throw-away
// SMTP server; with a message there the script plays its file through a Play block. The
// blocks of the messaging and scripting modules are made from the modules, as the server
// makes them; Post and the messaging context reach the prompt store by its class.
class CallScenarioVoiceMessageTest : public CallScenarioPromptTest {
protected:
    std::vector<std::string> Modules() override
    {
        return {KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_MAIL_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE};
    }
    void SetUp() override
    {
        CallScenarioPromptTest::SetUp();
        // The store itself in place of the handler tests' refusing stand-in (fourth in the list).
        ASSERT_EQ(Platform::CoRevokeClassObject(cookies_.at(3)), Platform::S_OK);
        cookies_[3] = 0;
        Platform::DWORD cookie = 0;
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_PromptVault,
                      Platform::MakeClassFactory(Platform::CreatorOf<PromptVault::CPromptVault>, Platform::FactoryKind::Normal)
                          .Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Messaging"), key), 0);
        ASSERT_EQ(key.SetString("Hostname", "127.0.0.1:" + std::to_string(mail_.SmtpPort())), 0);
        // What the caller says: the provider's recorders fill their buffers with it, from its
        // start. They fill a buffer as soon as it is queued, so with MaxTime 0 the block stops
        // at once and the six buffers it queued come back full: 0.9 s, the audio once.
        spoken_.resize(6 * kRecordBufferBytes / 2);
        for (std::size_t i = 0; i < spoken_.size(); ++i) {
            const double t = static_cast<double>(i) / 8000.0;
            spoken_[i] = static_cast<std::int16_t>(9000.0 * std::sin(2 * M_PI * (300.0 + 200.0 * t) * t) +
                                                   3000.0 * std::sin(2 * M_PI * 1100.0 * t));
        }
        std::vector<std::uint8_t> signal;
        for (std::int16_t sample : spoken_) {
            signal.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            signal.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
        for (Platform::ULONG recorder = kPlayers + 1; recorder <= kPlayers + kRecorders; ++recorder)
            ASSERT_EQ(scenario_->ProviderControl().SetRecorderSignal(recorder, signal), Platform::S_OK);

        auto logon = Stored(u"Logon", u"KELvo.ServiceBlock.Messaging.Logon.1");
        auto inbox = Stored(u"Inbox", u"KELvo.ServiceBlock.Scripting.1");
        Write(inbox.Get(), u"Language", Variant(Bstr(u"JScript")));
        Write(inbox.Get(), u"DisplayName", Variant(Bstr(u"Inbox")));
        Write(inbox.Get(), u"Branches", Variant(std::int32_t{3}));
        Write(inbox.Get(), u"Script", Variant(Bstr(u"var inbox = Session.MessagingContext;\n"
                                                   u"inbox.Refresh();\n"
                                                   u"if (inbox.MessageCount > 0) {\n"
                                                   u"    var p = CreateContext();\n"
                                                   u"    p.FileName = inbox.Message(1).SaveAttachment();\n"
                                                   u"    Branch = RunServiceBlock('Play', p) == 0 ? 1 : 2;\n"
                                                   u"}\n")));
        Write(inbox.Get(), u"ServiceBlock_Play", Ref(Block(u"Play").Get()));
        auto post = Stored(u"Post", u"KELvo.ServiceBlock.Messaging.Post.1");
        done_->go.Open();
        StartStored(Graph({{Block(u"Answer")},                                                          // 0
                           {logon, {{u"UserName", Variant(Bstr(u"alice"))}, {u"UserID", Variant(Bstr(u"u-7"))}}}, // 1
                           {inbox, {}, {{1, 5}}},                                                       // 2
                           {Block(u"Record"),
                            {{u"MaxTime", Variant(std::int32_t{0})}, {u"MediaFormat", Variant(std::int32_t{1})}},
                            {},
                            {},
                            {{u"FileName", u"Recording"}}},                                             // 3
                           {post,
                            {{u"SenderID", Variant(Bstr(u"12"))},
                             {u"SenderPhone", Variant(Bstr(u"302"))},
                             {u"RecipientID", Variant(Bstr(u"u-7"))},
                             {u"Recipient", Variant(Bstr(u"alice@example.test"))},
                             {u"Subject", Variant(Bstr(u"Call from 302"))},
                             {u"Body", Variant(Bstr(u"A message is waiting."))}},
                            {},
                            {{u"Attachment", u"Recording"}}},                                           // 4
                           {Cue(u"Done", done_)}}));                                                    // 5
    }
    // The caller's call to A, until its graph has reached the end and the call has ended.
    void CallUntilDone(std::int32_t runs, bool moveTheClock)
    {
        ComPtr<ISwitchboardCall> outgoing;
        ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        ASSERT_TRUE(Eventually([&] {
            if (moveTheClock) scenario_->Clock().advance(std::chrono::milliseconds(20));
            return done_->reached.Value() == runs;
        }, std::chrono::seconds(60))) << "the graph did not reach its end: " << std::hex << StateOf(outgoing.Get());
        EXPECT_TRUE(Ends(outgoing.Get())) << std::hex << StateOf(outgoing.Get());
    }
    // The files of the user's stored messages.
    std::vector<std::string> StoredFiles()
    {
        ComPtr<IMRConnection> connection;
        EXPECT_EQ(vault_->Connect(Bstr(u"u-7"), connection.Put()), Platform::S_OK) << ErrorDescription();
        ComPtr<IEnumMRItem> items;
        EXPECT_EQ(connection->EnumerateItems(Bstr(u"MessageStorage"), Bstr(), 0, items.Put()), Platform::S_OK);
        std::vector<std::string> files;
        for (;;) {
            IMRItem* raw = nullptr;
            Platform::ULONG fetched = 0;
            if (!items || items->Next(1, &raw, &fetched) != Platform::S_OK || fetched != 1) break;
            ComPtr<IMRItem> item = ComPtr<IMRItem>::Attach(raw);
            Bstr file;
            EXPECT_EQ(item->get_FileName(&file), Platform::S_OK);
            files.push_back(file.Utf8());
        }
        return files;
    }
    static std::string Bytes(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The caller's audio as a mu-law file keeps it.
    std::vector<std::int16_t> SpokenThroughUlaw() const
    {
        std::vector<std::int16_t> out;
        for (std::int16_t sample : spoken_) out.push_back(Platform::Media::UlawToLinear(Platform::Media::LinearToUlaw(sample)));
        return out;
    }

    static constexpr Platform::ULONG kRecorders = 8;
    Testing::MailServers mail_{{{"alice@example.test", "secret"}}, false, false};
    std::vector<std::int16_t> spoken_;
    ComPtr<CCueBlock> done_ = CCueBlock::Make();
};

TEST_F(CallScenarioVoiceMessageTest, ARecordedMessageIsStoredWithItsNoticeAndPlayedToTheUsersNextCall)
{
    ASSERT_NO_FATAL_FAILURE(CallUntilDone(1, false));
    const std::vector<std::string> stored = StoredFiles();
    ASSERT_EQ(stored.size(), 1u);
    // sox reads the stored recording as what the caller said.
    const std::filesystem::path raw = Platform::StateDir() / "decoded.raw";
    const Testing::ProgramRun run = Testing::RunProgram(
        "sox", {stored[0], "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", "8000", raw.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string decodedBytes = Bytes(raw);
    std::vector<std::int16_t> decoded(decodedBytes.size() / 2);
    std::memcpy(decoded.data(), decodedBytes.data(), decoded.size() * 2);
    EXPECT_EQ(decoded, SpokenThroughUlaw());

    // The notice: to the user, the stored recording attached.
    const std::filesystem::path inbox = mail_.MaildirOf("alice@example.test") / "new";
    std::vector<std::filesystem::path> delivered;
    for (const auto& entry : std::filesystem::directory_iterator(inbox)) delivered.push_back(entry.path());
    ASSERT_EQ(delivered.size(), 1u);
    const Platform::Mail::MailMessage notice = Platform::Mail::ParseMime(Bytes(delivered[0]));
    EXPECT_EQ(notice.Header("To"), "alice@example.test");
    EXPECT_EQ(notice.Header("Subject"), "Call from 302");
    EXPECT_NE(notice.text.find("A message is waiting."), std::string::npos);
    ASSERT_EQ(notice.attachments.size(), 1u);
    EXPECT_EQ(notice.attachments[0].data, Bytes(stored[0]));

    // The user's next call: the script finds the message and plays its file, which reaches a
    // player as the clock moves; nothing new is recorded or stored.
    EXPECT_EQ(PlayedBytes(), 0u);
    ASSERT_NO_FATAL_FAILURE(CallUntilDone(2, true));
    std::vector<std::uint8_t> played;
    for (Platform::ULONG player = 1; player <= kPlayers && played.empty(); ++player)
        scenario_->ProviderControl().PlayedAudio(player, &played);
    std::vector<std::int16_t> heard(played.size() / 2);
    std::memcpy(heard.data(), played.data(), heard.size() * 2);
    EXPECT_EQ(heard, SpokenThroughUlaw());
    EXPECT_EQ(StoredFiles(), stored);
}

} // namespace
} // namespace KELvo::CallControl::Tests
