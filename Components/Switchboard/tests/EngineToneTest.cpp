// Tones and ringback: a member taken out of its hub's switch hub to hear the disconnection
// tone, the error tone or ringback from the special lines, until it leaves or the ringback
// ends.
#include "Components/Switchboard/tests/EngineHubMediaTest.h"

namespace {

using namespace Testing::HubMedia;
using Strings = std::vector<std::string>;

using ToneTest = HubMediaTest;

// Only one member of a hub hears a tone; the second request is refused and changes nothing.
TEST_F(ToneTest, StartToneTwiceIsRefused)
{
    auto hub = NewHub();
    ISwitchboardCallInternal* a = Join(hub.Get(), u"A");
    ISwitchboardCallInternal* b = Join(hub.Get(), u"B");

    hub->StartTone(a, false);
    ASSERT_TRUE(Service(Disconnection).WaitOffered(1));
    EXPECT_EQ(ReadCounter(EngineCounter::DisconnectionListeners), 1);
    EXPECT_EQ(Mixer(hub.Get()), Strings{"B talks"});
    EXPECT_EQ(Mixer(AgentSwitchHub(SpecialAgent::Disconnection).Get()),
              (Strings{"A listens", "DisconnectionLine talks"}));

    for (bool error : {true, false}) {
        try {
            hub->StartTone(b, error);
            ADD_FAILURE() << "a second tone was started";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_UNEXPECTED);
        }
    }
    EXPECT_EQ(Mixer(hub.Get()), Strings{"B talks"});
    EXPECT_EQ(ReadCounter(EngineCounter::ErrorToneListeners), 0);
    EXPECT_EQ(ReadCounter(EngineCounter::DisconnectionListeners), 1);

    // The tone lasts until the member leaves the hub.
    a->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
    EXPECT_EQ(ReadCounter(EngineCounter::DisconnectionListeners), 0);
    EXPECT_TRUE(Service(Disconnection).WaitDeleted(1));
    EXPECT_EQ(Service(Error).Offered(), 0u);
}

TEST_F(ToneTest, StartToneOnTheRingbackCallEndsTheRingback)
{
    auto hub = NewHub();
    ISwitchboardCallInternal* a = Join(hub.Get(), u"A");
    Join(hub.Get(), u"B");

    hub->StartRingback(a);
    EXPECT_TRUE(hub->IsRingbackCall(a));
    ASSERT_TRUE(Service(Ringback).WaitOffered(1));
    EXPECT_EQ(ReadCounter(EngineCounter::RingbackListeners), 1);
    EXPECT_EQ(Mixer(hub.Get()), Strings{"B talks"});

    hub->StartTone(a, true);
    EXPECT_FALSE(hub->IsRingbackCall(a));
    EXPECT_EQ(ReadCounter(EngineCounter::RingbackListeners), 0);
    EXPECT_TRUE(Service(Ringback).WaitDeleted(1));
    ASSERT_TRUE(Service(Error).WaitOffered(1));
    EXPECT_EQ(ReadCounter(EngineCounter::ErrorToneListeners), 1);
    EXPECT_EQ(Mixer(hub.Get()), Strings{"B talks"});
    EXPECT_EQ(Mixer(AgentSwitchHub(SpecialAgent::Error).Get()), (Strings{"A listens", "ErrorLine talks"}));
}

// Ringback: a second start changes nothing, the end gives the member back its own mode; a
// member on a virtual line waits out of the switch hub without a source.
TEST_F(ToneTest, RingbackStartsOnceAndEndsBackInTheSwitchHub)
{
    struct Case {
        const char* what;
        bool onVirtualLine;
        int listeners;
    };
    for (const Case& t : {Case{"internal", false, 1}, Case{"virtual line", true, 0}}) {
        SCOPED_TRACE(t.what);
        auto hub = NewHub();
        ISwitchboardCallInternal* a = Join(hub.Get(), u"A", t.onVirtualLine);
        ISwitchboardCallInternal* b = Join(hub.Get(), u"B");

        hub->StartRingback(a);
        hub->StartRingback(b);
        EXPECT_TRUE(hub->IsRingbackCall(a));
        EXPECT_FALSE(hub->IsRingbackCall(b));
        EXPECT_EQ(ReadCounter(EngineCounter::RingbackListeners), t.listeners);
        EXPECT_EQ(Mixer(hub.Get()), Strings{"B talks"});

        hub->EndRingback();
        EXPECT_FALSE(hub->IsRingbackCall(a));
        EXPECT_EQ(ReadCounter(EngineCounter::RingbackListeners), 0);
        EXPECT_EQ(Mixer(hub.Get()), (Strings{"A talks", "B talks"}));
    }
    EXPECT_TRUE(Service(Ringback).WaitDeleted(1));
    EXPECT_EQ(Service(Ringback).Offered(), 1u);
}

} // namespace
