// The call's digit and custom-tone detectors on the software provider: the digits that reach
// the line, detection across disabling and enabling the media, stops, and the custom tones
// the detector is given.
#include "Components/Switchboard/tests/EngineMediaTest.h"

#include <algorithm>
#include <functional>

namespace Testing::Media {
namespace {

// The cases of the table drive the fixture through these.
class DetectorTest : public CallMediaTest {
public:
    ISoftwareProviderControl& Control() { return *control_; }
    using CallMediaTest::Run;
    void Advance(int ms) { clock_.advance(std::chrono::milliseconds(ms)); }
    void Digit(ULONG detector, char digit, SDT_MODE mode)
    {
        ASSERT_EQ(control_->RaiseDigit(detector, digit, mode), Platform::S_OK);
        Run(1);
    }
    static bool MediaEnabled(ISwitchboardCall* call)
    {
        Platform::VARIANT_BOOL enabled = Platform::VARIANT_FALSE;
        EXPECT_EQ(call->get_IsMediaEnabled(&enabled), Platform::S_OK);
        return enabled != Platform::VARIANT_FALSE;
    }
};

struct Case {
    const char* name;
    std::function<void(DetectorTest&, ISwitchboardCall*)> drive;
    Lines asked;   // what the detectors were asked, in order
    Lines events;  // the line's digits and the call's media events
    int detectors; // detectors in use at the end
};

// A failing case is named by its text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"digits of the monitored modes reach the line, digits of other modes are dropped",
     [](DetectorTest& t, ISwitchboardCall* c) {
         ASSERT_EQ(c->MonitorDigits(SDT_DTMF), Platform::S_OK);
         t.Run(1);
         t.Digit(2, '5', SDT_DTMF);
         t.Digit(2, '7', SDT_PULSE);
         ASSERT_EQ(c->MonitorDigits(SDT_DTMF | SDT_PULSE), Platform::S_OK);
         t.Run();
         t.Digit(2, '8', SDT_PULSE);
     },
     {"MonitorDigits 2 2", "MonitorDigits 2 3"},
     {"digit 5 2", "digit 8 1"},
     1},
    {"disabling the media releases the detector; enabling it selects a new one without a new request",
     [](DetectorTest& t, ISwitchboardCall* c) {
         ASSERT_EQ(c->MonitorDigits(SDT_DTMF), Platform::S_OK);
         t.Run(1);
         ASSERT_EQ(c->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
         t.Run();
         EXPECT_FALSE(t.MediaEnabled(c));
         EXPECT_EQ(ReadCounter(EngineCounter::DetectorsInUse), 0);
         ASSERT_EQ(c->Unhold(), Platform::S_OK);
         t.Run(1);
         EXPECT_TRUE(t.MediaEnabled(c));
         t.Digit(3, '9', SDT_DTMF);
     },
     {"MonitorDigits 2 2", "MonitorDigits 2 0", "MonitorDigits 3 2"},
     {"disabled", "enabled", "digit 9 2"},
     1},
    {"disabled and enabled while the detector is being selected: the one selection goes on",
     [](DetectorTest& t, ISwitchboardCall* c) {
         t.Control().SetSelectionDelay(std::chrono::milliseconds(100));
         ASSERT_EQ(c->MonitorDigits(SDT_DTMF), Platform::S_OK);
         t.Run();
         ASSERT_EQ(c->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
         t.Run();
         ASSERT_EQ(c->Unhold(), Platform::S_OK);
         t.Run();
         t.Advance(100);
         t.Run(1);
         EXPECT_EQ(ReadCounter(EngineCounter::DetectorSelectionTime), 100) << "from the ask to the arrival";
         t.Digit(2, '1', SDT_DTMF);
     },
     {"MonitorDigits 2 2"},
     {"disabled", "enabled", "digit 1 2"},
     1},
    {"a stop releases the detector, and its later digits are dropped",
     [](DetectorTest& t, ISwitchboardCall* c) {
         ASSERT_EQ(c->MonitorDigits(SDT_DTMF), Platform::S_OK);
         t.Run(1);
         ASSERT_EQ(c->MonitorDigits(0), Platform::S_OK);
         t.Run();
         t.Digit(2, '4', SDT_DTMF);
     },
     {"MonitorDigits 2 2", "MonitorDigits 2 0"},
     {},
     0},
    {"a stop while the detector is being selected gives it back when it arrives",
     [](DetectorTest& t, ISwitchboardCall* c) {
         t.Control().SetSelectionDelay(std::chrono::milliseconds(100));
         ASSERT_EQ(c->MonitorDigits(SDT_DTMF), Platform::S_OK);
         t.Run();
         ASSERT_EQ(c->MonitorDigits(0), Platform::S_OK);
         t.Run();
         t.Advance(100);
         t.Run(1);
     },
     {},
     {},
     0},
    {"custom tones: the detector gets the tones as they were asked, a detected tone raises nothing",
     [](DetectorTest& t, ISwitchboardCall* c) {
         std::uint32_t dial[] = {350, 440};
         std::uint32_t busy[] = {480};
         SDT_TONE tones[] = {{1, 500, 2, dial}, {2, 500, 1, busy}};
         ASSERT_EQ(c->MonitorCustomTones(2, tones), Platform::S_OK);
         dial[0] = busy[0] = 0; // the call keeps a copy of its own
         t.Run(1);
         ASSERT_EQ(t.Control().RaiseCustomTone(2, 1), Platform::S_OK);
         t.Run(1);
         ASSERT_EQ(c->MonitorCustomTones(0, nullptr), Platform::S_OK);
         t.Run();
     },
     {"MonitorCustomTones 2 2 350 440 480", "MonitorCustomTones 2 0"},
     {},
     0},
    {"digits and custom tones use a detector each",
     [](DetectorTest& t, ISwitchboardCall* c) {
         std::uint32_t f[] = {1000};
         SDT_TONE tone{1, 100, 1, f};
         ASSERT_EQ(c->MonitorCustomTones(1, &tone), Platform::S_OK);
         ASSERT_EQ(c->MonitorDigits(SDT_DTMF), Platform::S_OK);
         t.Run(2);
         t.Digit(3, '#', SDT_DTMF);
     },
     {"MonitorCustomTones 2 1 1000", "MonitorDigits 3 2"},
     {"digit # 2"},
     2},
};

class DetectorCases : public DetectorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DetectorCases, Run)
{
    const Case& c = GetParam();
    ComPtr<ISwitchboardCallInternal> call = NewCall();
    c.drive(*this, call.Get());
    EXPECT_EQ(spy_->Log()->Take(), c.asked);
    // The line's events and the call's come through two sources, each in its own order.
    Lines events = recorder_->Take(static_cast<int>(c.events.size()));
    Lines expected = c.events;
    std::sort(events.begin(), events.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ReadCounter(EngineCounter::DetectorsInUse), c.detectors);
}

INSTANTIATE_TEST_SUITE_P(Detector, DetectorCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

TEST_F(DetectorTest, MonitorMethodsAreRefusedOnceTheCallIsOver)
{
    struct Row {
        CCR_STATE state;
        HRESULT result;
    };
    const Row rows[] = {
        {CCR_STATE_OFFERED, Platform::S_OK},
        {CCR_STATE_ONHOLD, Platform::S_OK},
        {CCR_STATE_DISCONNECTED_NORMAL, static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE)},
    };
    control_->SetSelectionDelay(std::chrono::hours(1)); // no answer queues a step meanwhile
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        ComPtr<ISwitchboardCallInternal> call = NewCall(r.state);
        std::uint32_t f[] = {1000};
        SDT_TONE tone{1, 100, 1, f};
        EXPECT_EQ(call->MonitorDigits(SDT_DTMF), r.result);
        EXPECT_EQ(call->MonitorCustomTones(1, &tone), r.result);
        EXPECT_EQ(line_->PendingSteps(), r.result == Platform::S_OK ? 2u : 0u);
        line_->RunSteps();
    }
}

// Each media-state change raises its event once; a subscriber that comes after the end
// of the media hears of it at once.
TEST_F(DetectorTest, MediaStateChangesRaiseTheirEventOnce)
{
    struct Row {
        const char* what;
        std::function<void(ISwitchboardCallInternal*)> change;
        Lines events;
        bool enabled;
    };
    const Row rows[] = {
        {"hold", [](ISwitchboardCallInternal* c) { EXPECT_EQ(c->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK); },
         {"disabled"}, false},
        {"unhold", [](ISwitchboardCallInternal* c) { EXPECT_EQ(c->Unhold(), Platform::S_OK); }, {"enabled"}, true},
        {"the far end leaves", [](ISwitchboardCallInternal* c) { c->PostPeerDisconnected(CCR_DISCONNECT_NORMAL); },
         {"idle"}, false},
        {"the call ends after that",
         [](ISwitchboardCallInternal* c) { c->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE); }, {}, false},
    };
    ComPtr<ISwitchboardCallInternal> call = NewCall();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.change(call.Get());
        Run();
        EXPECT_EQ(MediaEnabled(call.Get()), r.enabled);
        EXPECT_EQ(recorder_->Take(static_cast<int>(r.events.size())), r.events);
    }
    auto late = CMediaRecorder::Make();
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(call->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ISwitchboardCallResourceEventNotification, point.Put()),
              Platform::S_OK);
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<ISwitchboardCallResourceEventNotification*>(late.Get()), &cookie),
              Platform::S_OK);
    EXPECT_EQ(late->Take(1), Lines{"idle"});
    EXPECT_EQ(point->Unadvise(cookie), Platform::S_OK);
}

} // namespace
} // namespace Testing::Media
