// Tones around an internal line's call with its dial assistant: the off-hook-to-dial-tone
// latency (from an off-hook from idle to the first dial tone or stutter dial tone that
// another member of the hub of the line's call starts, in milliseconds of the engine's
// clock, once per off-hook), and the disconnection tone asked for after its special line
// has stopped, as while the virtual PBX unloads.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/tests/EngineInternalTest.h"

#include <chrono>

namespace Testing::Internal {
namespace {

using KELvo::SGN_STDTONE;

// Written into the counter before each case: what no measurement leaves.
constexpr std::int32_t kUnmeasured = -1;

enum class Lift { FromIdle, AnswersRinging };
enum class Side { FarEnd, OwnCall };

struct LatencyCase {
    const char* name;
    Lift lift;
    Side side; // whose call starts the tone: the other member of the hub, or the phone's own
    SGN_STDTONE tone;
    std::int32_t delay; // the counter after the tone, 250 ms after the off-hook
};

void PrintTo(const LatencyCase& c, std::ostream* os) { *os << c.name; }

const LatencyCase kCases[] = {
    {"DialToneAfterLifting", Lift::FromIdle, Side::FarEnd, KELvo::SGN_STDTONE_DIAL, 250},
    {"StutterDialToneAfterLifting", Lift::FromIdle, Side::FarEnd, KELvo::SGN_STDTONE_STUTTERDIAL, 250},
    {"OtherToneAfterLifting", Lift::FromIdle, Side::FarEnd, KELvo::SGN_STDTONE_BUSY, kUnmeasured},
    {"DialToneOnThePhonesOwnCall", Lift::FromIdle, Side::OwnCall, KELvo::SGN_STDTONE_DIAL, kUnmeasured},
    {"DialToneAfterAnsweringARingingCall", Lift::AnswersRinging, Side::FarEnd, KELvo::SGN_STDTONE_DIAL, kUnmeasured},
};

class EngineInternalToneTest : public InternalLineFixture {
protected:
    // The dial assistant keeps its calls, so that the case can start tones on them.
    void AddLines() override
    {
        phone_ = AddPhone(u"Phone101", u"101");
        caller_ = scenario_->AddLine(u"Caller", u"301");
        dialAssistant_ = AddAssistant(u"DialAssistant", u"800", CSourceLineService::Mode::Answer);
    }

    void SetUp() override
    {
        InternalLineFixture::SetUp();
        KELvo::StoreCounter(EngineCounter::DialToneDelay, kUnmeasured);
        activeHubs_ = KELvo::ReadCounter(EngineCounter::ActiveHubs);
    }

    // The handset goes up now on the engine's clock (the station's own time stamps run on
    // the machine's clock), and the call it talks to is connected.
    void LiftHandset()
    {
        ComPtr<CServiceStandIn> events = Listen(phone_.Get());
        phone_->PostOffHook(KELvo::ModulePerformanceCounter());
        events->WaitUntil([](const auto& e) {
            for (const auto& line : e)
                if (line.rfind("OnCallStateChanged 0x40 ", 0) == 0) return true;
            return false;
        });
        SettleAll();
        ASSERT_EQ(phone_->Hook(), KELvo::HookState::OffHook);
    }

    void HangUp()
    {
        phone_->PostOnHook();
        SettleAll();
        ASSERT_EQ(phone_->Hook(), KELvo::HookState::OnHook);
    }

    // The dial assistant's newest call.
    ComPtr<KELvo::ISwitchboardCall> AssistantCall()
    {
        std::vector<ComPtr<KELvo::ISwitchboardCall>> calls = dialAssistant_->Current();
        return calls.empty() ? nullptr : calls.back();
    }

    void StartTone(KELvo::ISwitchboardCall* call, SGN_STDTONE tone)
    {
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(call->GenerateStandardTone(7, tone, -1), Platform::S_OK);
        SettleAll();
    }

    // Moves the engine's clock on.
    void Advance(std::chrono::milliseconds by) { scenario_->Clock().advance(by); }

    std::int32_t activeHubs_ = 0;
};

class EngineInternalDialToneTest : public EngineInternalToneTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(EngineInternalDialToneTest, StoresTheLatencyAsTheTableSays)
{
    const LatencyCase& c = GetParam();
    ComPtr<KELvo::ISwitchboardCall> far;
    if (c.lift == Lift::AnswersRinging) {
        ASSERT_EQ(caller_->PlaceCall(Platform::Bstr(u"101"), nullptr, far.Put()), Platform::S_OK);
        SettleAll();
        ASSERT_EQ(phone_->Hook(), KELvo::HookState::Ringing);
    }
    LiftHandset();
    if (c.lift == Lift::FromIdle) far = AssistantCall();
    Advance(std::chrono::milliseconds(250));

    ComPtr<KELvo::ISwitchboardCall> own(phone_->CurrentCall().Get());
    StartTone(c.side == Side::FarEnd ? far.Get() : own.Get(), c.tone);
    EXPECT_EQ(KELvo::ReadCounter(EngineCounter::DialToneDelay), c.delay);
}

INSTANTIATE_TEST_SUITE_P(Tones, EngineInternalDialToneTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first dial tone after an off-hook is measured; later ones are not, until the handset
// has gone down and up again.
TEST_F(EngineInternalToneTest, DialToneLatencyIsMeasuredOncePerOffHook)
{
    LiftHandset();
    Advance(std::chrono::milliseconds(250));
    StartTone(AssistantCall().Get(), KELvo::SGN_STDTONE_DIAL);
    ASSERT_EQ(KELvo::ReadCounter(EngineCounter::DialToneDelay), 250);

    Advance(std::chrono::milliseconds(100));
    StartTone(AssistantCall().Get(), KELvo::SGN_STDTONE_STUTTERDIAL);
    EXPECT_EQ(KELvo::ReadCounter(EngineCounter::DialToneDelay), 250);

    HangUp();
    dialAssistant_->EndCalls();
    ASSERT_TRUE(dialAssistant_->WaitDeleted(1));
    LiftHandset();
    Advance(std::chrono::milliseconds(40));
    StartTone(AssistantCall().Get(), KELvo::SGN_STDTONE_DIAL);
    EXPECT_EQ(KELvo::ReadCounter(EngineCounter::DialToneDelay), 40);
}

// The unload stops the lines one by one. When the tone line has stopped before a handset
// whose far end hangs up, the agent's offer to it fails: the hub made for that offer goes
// idle with it, and once the handset is down no hub of the case is left active.
TEST_F(EngineInternalToneTest, ToneAfterItsLineStoppedLeavesNoHubBehind)
{
    LiftHandset();
    ComPtr<KELvo::ISwitchboardLine> toneLine;
    ASSERT_EQ(scenario_->Pbx().FindLineByName(Platform::Bstr(u"DisconnectionLine"), toneLine.Put()), Platform::S_OK);
    ComPtr<KELvo::ISwitchboardLineInternal> stopping;
    ASSERT_EQ(toneLine->QueryInterface(KELvo::IID_ISwitchboardLineInternal, stopping.PutVoid()), Platform::S_OK);
    ASSERT_EQ(stopping->Stop(), Platform::S_OK);

    dialAssistant_->EndCalls();
    ASSERT_TRUE(dialAssistant_->WaitDeleted(1));
    SettleAll();
    HangUp();

    EXPECT_EQ(KELvo::ReadCounter(EngineCounter::ActiveHubs), activeHubs_);
    EXPECT_EQ(KELvo::ReadCounter(EngineCounter::DisconnectionListeners), 0);
}

} // namespace
} // namespace Testing::Internal
