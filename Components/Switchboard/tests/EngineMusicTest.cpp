// Music on hold and the other treatments: the member left alone while its peer holds
// leaves the switch hub and listens to the special call of the source its peer's treatment
// names; the special line agents share one special call among their listeners and give up
// on a service that keeps dropping it.
#include "Components/Switchboard/tests/EngineHubMediaTest.h"
#include "Testing/Wait.h"

namespace {

using namespace Testing::HubMedia;
using Strings = std::vector<std::string>;

using MusicTest = HubMediaTest;

TEST_F(MusicTest, TwoHeldPartiesShareOneMusicCallUntilTheLastIsRetrieved)
{
    auto first = NewHub(), second = NewHub();
    ISwitchboardCallInternal* a = Join(first.Get(), u"A");
    ISwitchboardCallInternal* b = Join(first.Get(), u"B");
    ISwitchboardCallInternal* c = Join(second.Get(), u"C");
    ISwitchboardCallInternal* d = Join(second.Get(), u"D");
    EXPECT_EQ(Mixer(first.Get()), (Strings{"A talks", "B talks"}));

    first->HoldCall(b);
    ASSERT_TRUE(Service(Music).WaitOffered(1));
    EXPECT_EQ(ReadCounter(EngineCounter::MusicListeners), 1);
    EXPECT_EQ(Mixer(first.Get()), Strings{});
    second->HoldCall(d);
    EXPECT_EQ(ReadCounter(EngineCounter::MusicListeners), 2);
    // Both listen to the one special call.
    EXPECT_EQ(Mixer(AgentSwitchHub(SpecialAgent::Music).Get()), (Strings{"A listens", "C listens", "MusicLine talks"}));
    RunSteps();
    EXPECT_EQ(State(a), CCR_STATE_CONNECTED_HELD);
    EXPECT_EQ(State(c), CCR_STATE_CONNECTED_HELD);

    // The first retrieved: the special call stays for the other.
    first->UnholdCall(b);
    EXPECT_EQ(ReadCounter(EngineCounter::MusicListeners), 1);
    EXPECT_EQ(Mixer(first.Get()), (Strings{"A talks", "B talks"}));
    EXPECT_EQ(Mixer(AgentSwitchHub(SpecialAgent::Music).Get()), (Strings{"C listens", "MusicLine talks"}));
    EXPECT_EQ(Service(Music).Deleted(), 0u);
    RunSteps();
    EXPECT_EQ(State(a), CCR_STATE_CONNECTED);

    // The second retrieved: the special call ends.
    second->UnholdCall(d);
    EXPECT_EQ(ReadCounter(EngineCounter::MusicListeners), 0);
    ASSERT_TRUE(Service(Music).WaitDeleted(1));
    EXPECT_EQ(Service(Music).Offered(), 1u);
    EXPECT_FALSE(AgentSwitchHub(SpecialAgent::Music));
    EXPECT_EQ(Mixer(second.Get()), (Strings{"C talks", "D talks"}));
}

// The holder's treatment chooses the source; a call on a virtual line is treated without one.
TEST_F(MusicTest, TheTreatmentTable)
{
    struct Case {
        const char* what;
        SwitchboardCallTreatment treatment;
        bool treatedOnVirtualLine;
        int source; // Special, or -1 for none
        SpecialAgent agent;
        EngineCounter counter;
    };
    const Case cases[] = {
        {"music", SwitchboardCallTreatment_Music, false, Music, SpecialAgent::Music, EngineCounter::MusicListeners},
        {"ringback", SwitchboardCallTreatment_Ringback, false, Ringback, SpecialAgent::Ringback,
         EngineCounter::RingbackListeners},
        {"second music", SwitchboardCallTreatment_Music2, false, Music2, SpecialAgent::Music2,
         EngineCounter::MusicListeners},
        {"treated call on a virtual line", SwitchboardCallTreatment_Music, true, -1, SpecialAgent::Music,
         EngineCounter::MusicListeners},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const std::size_t offered = t.source >= 0 ? Service(static_cast<Special>(t.source)).Offered() : 0;
        auto hub = NewHub();
        ISwitchboardCallInternal* treated = Join(hub.Get(), u"T", t.treatedOnVirtualLine);
        ISwitchboardCallInternal* holder = Join(hub.Get(), u"H", false, t.treatment);
        EXPECT_EQ(Mixer(hub.Get()), (Strings{"H talks", "T talks"}));

        hub->HoldCall(holder);
        // Neither is a party of the hub's own switch hub any more.
        EXPECT_EQ(Mixer(hub.Get()), Strings{});
        RunSteps();
        EXPECT_EQ(State(treated), CCR_STATE_CONNECTED_HELD);
        if (t.source >= 0) {
            Special source = static_cast<Special>(t.source);
            ASSERT_TRUE(Service(source).WaitOffered(offered + 1));
            EXPECT_EQ(ReadCounter(t.counter), 1);
            EXPECT_EQ(Mixer(AgentSwitchHub(t.agent).Get()),
                      (Strings{Bstr(kSpecialLines[source]).Utf8() + " talks", "T listens"}));
        } else {
            for (SpecialAgent agent : {SpecialAgent::Music, SpecialAgent::Music2, SpecialAgent::Ringback})
                EXPECT_FALSE(AgentSwitchHub(agent));
            EXPECT_EQ(ReadCounter(t.counter), 0);
        }

        hub->UnholdCall(holder);
        EXPECT_EQ(Mixer(hub.Get()), (Strings{"H talks", "T talks"}));
        EXPECT_EQ(ReadCounter(t.counter), 0);
        RunSteps();
        EXPECT_EQ(State(treated), CCR_STATE_CONNECTED);
        if (t.source >= 0) EXPECT_TRUE(Service(static_cast<Special>(t.source)).WaitDeleted(offered + 1));
    }
}

// A music service that cannot keep its calls: three special calls in a row that ended
// within a second stop the agent, with one report unless reports are turned off. The PBX's
// unload lets the music line's queue finish its last step, so the calls created then count
// every call the agent placed.
struct FailingService {
    const char* what;
    int heldMs;           // how long the service keeps each call; -1: it hangs up at once
    std::uint32_t report; // ReportSpecialLineFail
    Strings written;      // the inserts of 0x80040437
};

void PrintTo(const FailingService& c, std::ostream* os) { *os << c.what; }

class FailingMusicTest : public HubMediaTest, public ::testing::WithParamInterface<FailingService> {};

TEST_P(FailingMusicTest, IsCalledThreeTimes)
{
    const FailingService& t = GetParam();
    SetEngineSetting("ReportSpecialLineFail", t.report);
    if (t.heldMs < 0) Service(Music).SetMode(Testing::CSourceLineService::Mode::DropAtOnce);
    auto hub = NewHub();
    Join(hub.Get(), u"A");
    ISwitchboardCallInternal* b = Join(hub.Get(), u"B");
    const std::int32_t created = ReadCounter(EngineCounter::CallsCreated);

    hub->HoldCall(b);
    if (t.heldMs >= 0)
        for (std::size_t n = 1; n <= 3; ++n) {
            ASSERT_TRUE(Service(Music).WaitOffered(n));
            Scenario().Clock().advance(std::chrono::milliseconds(t.heldMs));
            Service(Music).EndCalls();
        }
    ASSERT_TRUE(Service(Music).WaitDeleted(3));
    // The line reports the call deleted before the agent counts its end; a call the test
    // hung up is not on the line's queue, so the unload alone would not wait for that count.
    if (!t.written.empty())
        EXPECT_TRUE(Testing::Eventually([&] { return Written(MSG_SWITCHBOARD_SPECIAL_LINE_FAILS) == t.written; }));
    Scenario().Unload();
    EXPECT_EQ(ReadCounter(EngineCounter::CallsCreated) - created, 3);
    EXPECT_EQ(Written(MSG_SWITCHBOARD_SPECIAL_LINE_FAILS), t.written);
    EXPECT_EQ(ReadCounter(EngineCounter::MusicListeners), 1); // the party still waits
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingMusicTest,
    ::testing::Values(FailingService{"droppedAtOnce", -1, 1, {"MusicLine"}},
                      FailingService{"droppedAtOnceWithReportsOff", -1, 0, {}},
                      FailingService{"keptOneSecond", 1000, 1, {"MusicLine"}}),
    [](const ::testing::TestParamInfo<FailingService>& info) { return std::string(info.param.what); });

TEST_F(MusicTest, ACallOfTwoSecondsIsNoQuickDrop)
{
    auto hub = NewHub();
    Join(hub.Get(), u"A");
    ISwitchboardCallInternal* b = Join(hub.Get(), u"B");
    hub->HoldCall(b);
    for (std::size_t n = 1; n <= 4; ++n) {
        ASSERT_TRUE(Service(Music).WaitOffered(n)) << "call " << n;
        Scenario().Clock().advance(std::chrono::milliseconds(2000));
        Service(Music).EndCalls();
    }
    ASSERT_TRUE(Service(Music).WaitOffered(5));
    EXPECT_EQ(Written(MSG_SWITCHBOARD_SPECIAL_LINE_FAILS), Strings{});
}

} // namespace
