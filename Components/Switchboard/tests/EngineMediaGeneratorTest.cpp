// The call's signal generator on the software provider: requests that wait for the
// generator, generations that displace one another, stops while the generator is still
// being selected, failed selections, durations and their expiry, and the end of the media.
#include "Components/Switchboard/tests/EngineMediaTest.h"

#include <algorithm>
#include <functional>

namespace Testing::Media {
namespace {

constexpr SGN_STDTONE kDial = SGN_STDTONE_DIAL;
constexpr SGN_STDTONE kBusy = SGN_STDTONE_BUSY;

// The cases of the table drive the fixture through these.
class GeneratorTest : public CallMediaTest {
public:
    ISoftwareProviderControl& Control() { return *control_; }
    CMediaTestLine& Line() { return *line_; }
    // Delivers a selection answer to the call as the provider would.
    void Answer(std::uint32_t cookie, ULONG resource)
    {
        ComPtr<CSpySink> sink = spy_->LastSink();
        const Platform::Variant record = MakeResourceRecord(
            DResourceSelectionEvent{cookie, ComPtr<IResourceInfo>(sink->SpyOf(resource).Get())});
        ASSERT_EQ(sink->RemoteOnEvent(nullptr, 0, nullptr, 0, &record), Platform::S_OK);
        Run();
    }
    using CallMediaTest::Run;
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(pbx_->TimerQueue().WaitIdle());
    }
    // A stop request, as a client makes it.
    static void Stop(ISwitchboardCall* call) { EXPECT_EQ(call->GenerateDigits(0, Bstr(u""), 0, 0, SGN_MODE{}), Platform::S_OK); }
    static void Tone(ISwitchboardCall* call, std::int32_t cookie, SGN_STDTONE tone, std::int32_t duration = 0)
    {
        EXPECT_EQ(call->GenerateStandardTone(cookie, tone, duration), Platform::S_OK);
    }
    static void Custom(ISwitchboardCall* call, std::int32_t cookie, std::int32_t duration)
    {
        const SGN_TONE tone{425, 1000, 4000, 50};
        EXPECT_EQ(call->GenerateCustomTones(cookie, 1, &tone, duration), Platform::S_OK);
    }
};

struct Case {
    const char* name;
    std::function<void(GeneratorTest&, ISwitchboardCall*)> drive;
    Lines asked;    // what the generator was asked, in order
    Lines events;   // OnGenerateComplete and the call's resource events, in any order
    int generators; // generators in use at the end
};

// A failing case is named by its text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"three requests before the generator arrives: only the last plays, cleaned of separators",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Tone(c, 5, kDial);
         t.Tone(c, 6, kBusy);
         EXPECT_EQ(c->GenerateDigits(7, Bstr(u"12-34 5.6"), 80, 80, SGN_MODE{}), Platform::S_OK);
         t.Run(1);
     },
     {"GenerateDigits 1 123456 7"},
     {},
     1},
    {"a new generation interrupts the playing one, which reports it with its own cookie",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Tone(c, 5, kBusy);
         t.Run(1);
         t.Tone(c, 6, kDial);
         t.Run();
         ASSERT_EQ(t.Control().CompleteGeneration(1, CE_REASON_INTERRUPTED, 5), Platform::S_OK);
         t.Run(1);
         EXPECT_EQ(ReadCounter(EngineCounter::GeneratorsInUse), 1) << "the interruption keeps the generator";
         ASSERT_EQ(t.Control().CompleteGeneration(1, CE_REASON_COMPLETED, 6), Platform::S_OK);
         t.Run(1);
     },
     {"GenerateStandardTone 1 4 5", "Stop 1 2", "GenerateStandardTone 1 1 6"},
     {"complete 2 5", "complete 1 6"},
     0},
    {"a client's stop interrupts the generation; its completion releases the generator",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Tone(c, 5, kBusy);
         t.Run(1);
         t.Stop(c);
         t.Run();
         ASSERT_EQ(t.Control().CompleteGeneration(1, CE_REASON_INTERRUPTED, 5), Platform::S_OK);
         t.Run(1);
     },
     {"GenerateStandardTone 1 4 5", "Stop 1 2"},
     {"complete 2 5"},
     0},
    {"stopped while selecting: interrupted at once, the generator that arrives goes back unused",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Control().SetSelectionDelay(std::chrono::milliseconds(100));
         t.Tone(c, 5, kBusy);
         t.Run();
         t.Stop(c);
         t.Run();
         t.Advance(100);
         t.Run(1);
         EXPECT_EQ(ReadCounter(EngineCounter::GeneratorSelectionTime), 100) << "from the ask to the arrival";
     },
     {},
     {"complete 2 5"},
     0},
    {"stopped while selecting, then the selection fails: interrupted, then failed, same cookie",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Control().SetSelectionDelay(std::chrono::milliseconds(100));
         t.Control().FailSelections(CLSID_SignalGenerator, u"no generator");
         t.Tone(c, 5, kBusy);
         t.Run();
         t.Stop(c);
         t.Run();
         t.Advance(100);
         t.Run(1);
     },
     {},
     {"complete 2 5", "complete 0 5"},
     0},
    {"a failed selection fails the request that waits",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Control().FailSelections(CLSID_SignalGenerator, u"no generator");
         t.Tone(c, 5, kBusy);
         t.Tone(c, 6, kDial);
         t.Run(1);
     },
     {},
     {"complete 0 6"},
     0},
    {"custom tones of duration 0: the generator is told to stop as completed at once",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Custom(c, 5, 0);
         t.Run(2); // the generator, then the expiry
     },
     {"GenerateCustomTones 1 1 5", "Stop 1 1"},
     {},
     1},
    {"a standard tone of duration 0 plays until stopped; one of 200 ms stops when it runs out",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Tone(c, 5, kBusy, 0);
         t.Run(1);
         t.Advance(60000);
         EXPECT_EQ(t.Line().PendingSteps(), 0u);
         t.Tone(c, 6, kDial, 200);
         t.Run();
         t.Advance(199);
         EXPECT_EQ(t.Line().PendingSteps(), 0u);
         t.Advance(1);
         t.Run(1);
     },
     {"GenerateStandardTone 1 4 5", "Stop 1 2", "GenerateStandardTone 1 1 6", "Stop 1 1"},
     {},
     1},
    {"an expiry that comes after a newer generation started does not stop it",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Custom(c, 5, 200);
         t.Run(1);
         t.Tone(c, 6, kDial); // queued, not yet run
         t.Advance(200);      // the expiry of the first queues behind it
         ASSERT_TRUE(t.Line().WaitForSteps(2));
         t.Run();
     },
     {"GenerateCustomTones 1 1 5", "Stop 1 2", "GenerateStandardTone 1 1 6"},
     {},
     1},
    {"an answer that comes when no generator is wanted goes back at once; the slot keeps its own",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Tone(c, 5, kBusy);
         t.Run(1);
         t.Answer(0, 1);
         t.Stop(c);
         t.Run();
     },
     {"GenerateStandardTone 1 4 5", "Stop 1 2"},
     {},
     1},
    {"the end of the media ends a playing generation at once",
     [](GeneratorTest& t, ISwitchboardCall* c) {
         t.Tone(c, 5, kBusy);
         t.Run(1);
         static_cast<ISwitchboardCallInternal*>(c)->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
     },
     {"GenerateStandardTone 1 4 5", "Stop 1 2"},
     {"idle", "complete 2 5"},
     0},
};

class GeneratorCases : public GeneratorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(GeneratorCases, Run)
{
    const Case& c = GetParam();
    ComPtr<ISwitchboardCallInternal> call = NewCall();
    c.drive(*this, call.Get());
    EXPECT_EQ(spy_->Log()->Take(), c.asked);
    Lines events = recorder_->Take(static_cast<int>(c.events.size()));
    Lines expected = c.events;
    std::sort(events.begin(), events.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ReadCounter(EngineCounter::GeneratorsInUse), c.generators);
}

INSTANTIATE_TEST_SUITE_P(Generator, GeneratorCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// The refusals of the generate methods by call state, and the checks of their arguments;
// nothing refused reaches the line's queue.
TEST_F(GeneratorTest, GenerateMethodsCheckStateAndArguments)
{
    struct Row {
        const char* what;
        CCR_STATE state;
        std::function<HRESULT(ISwitchboardCall*)> method;
        HRESULT result;
        bool queued;
    };
    const SGN_TONE tone{425, 100, 100, 50};
    control_->SetSelectionDelay(std::chrono::hours(1)); // no answer queues a step meanwhile
    const Row rows[] = {
        {"digits on hold", CCR_STATE_ONHOLD, [](ISwitchboardCall* c) { return c->GenerateDigits(1, Bstr(u"1"), 0, 0, SGN_MODE{}); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE), false},
        {"a stop on hold does nothing", CCR_STATE_ONHOLD,
         [](ISwitchboardCall* c) { return c->GenerateDigits(1, Bstr(u""), 0, 0, SGN_MODE{}); }, Platform::S_OK, false},
        {"no custom tones on hold is a stop that does nothing", CCR_STATE_ONHOLD,
         [](ISwitchboardCall* c) { return c->GenerateCustomTones(1, 0, nullptr, 0); }, Platform::S_OK, false},
        {"a standard tone once disconnected", CCR_STATE_DISCONNECTED_NORMAL,
         [](ISwitchboardCall* c) { return c->GenerateStandardTone(1, kBusy, 0); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE), false},
        {"custom tones while offered", CCR_STATE_OFFERED,
         [&tone](ISwitchboardCall* c) { return c->GenerateCustomTones(1, 1, &tone, 0); }, Platform::S_OK, true},
        {"a digit string with a letter X", CCR_STATE_CONNECTED,
         [](ISwitchboardCall* c) { return c->GenerateDigits(1, Bstr(u"12X"), 0, 0, SGN_MODE{}); }, Platform::E_INVALIDARG,
         false},
        {"every dialable character", CCR_STATE_CONNECTED,
         [](ISwitchboardCall* c) { return c->GenerateDigits(1, Bstr(u"0123456789ABCDabcd*#,!"), 0, 0, SGN_MODE{}); },
         Platform::S_OK, true},
        {"media monitoring is accepted and queued", CCR_STATE_CONNECTED,
         [](ISwitchboardCall* c) { return c->MonitorMedia(SwitchboardMediaType_Audio); }, Platform::S_OK, true},
        {"media monitoring once disconnected", CCR_STATE_DISCONNECTED_NORMAL,
         [](ISwitchboardCall* c) { return c->MonitorMedia(SwitchboardMediaType_Audio); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ComPtr<ISwitchboardCallInternal> call = NewCall(r.state);
        EXPECT_EQ(r.method(call.Get()), r.result);
        EXPECT_EQ(line_->PendingSteps(), r.queued ? 1u : 0u);
        line_->RunSteps();
    }
}

} // namespace
} // namespace Testing::Media
