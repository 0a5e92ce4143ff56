// The conference assistant: a party joining or leaving a conference makes every member
// listen to a call of the assistant line until the assistant ends it; then every member
// talks again with its own muted flag.
#include "Components/Switchboard/tests/EngineHubMediaTest.h"

namespace {

using namespace Testing::HubMedia;
using Strings = std::vector<std::string>;
using Testing::CEventRecorder;

class ConferenceAssistantTest : public HubMediaTest {
protected:
    // The hub's events, for waiting until a member has left it.
    ComPtr<CEventRecorder> Watch(ISwitchboardCallHubInternal* hub)
    {
        auto recorder = CEventRecorder::Make();
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(hub->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_ISwitchboardCallHubEventNotification, point.Put()),
                  Platform::S_OK);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<ISwitchboardCallHubEventNotification*>(recorder.Get()), &cookie),
                  Platform::S_OK);
        return recorder;
    }
    // Waits for the event's n-th time; the hub's lock then orders the rest of the step that
    // raised it before the case goes on.
    void WaitFor(CEventRecorder& recorder, ISwitchboardCallHubInternal* hub, const std::string& event, long n = 1)
    {
        for (;;) {
            const auto lines = recorder.Lines();
            if (std::count(lines.begin(), lines.end(), event) >= n) break;
            ASSERT_TRUE(recorder.WaitFor(static_cast<int>(lines.size()) + 1)) << "no " << event;
        }
        hub->GetCallCount();
    }
};

TEST_F(ConferenceAssistantTest, AThirdPartyJoiningAndAPartyLeavingBringTheAssistantIn)
{
    auto hub = NewHub();
    auto recorder = Watch(hub.Get());
    Join(hub.Get(), u"A");
    Join(hub.Get(), u"B");
    EXPECT_EQ(Service(ConferenceIn).Offered(), 0u);

    ISwitchboardCallInternal* c = Join(hub.Get(), u"C");
    ASSERT_TRUE(Service(ConferenceIn).WaitOffered(1));
    EXPECT_EQ(Mixer(hub.Get()),
              (Strings{"A listens", "B listens", "C listens", "ConferenceInAssistantLine talks"}));
    Service(ConferenceIn).EndCalls();
    WaitFor(*recorder, hub.Get(), "removed 95");
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A talks", "B talks", "C talks"}));

    // Two remain: the out-assistant speaks to them.
    c->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
    ASSERT_TRUE(Service(ConferenceOut).WaitOffered(1));
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A listens", "B listens", "ConferenceOutAssistantLine talks"}));
    Service(ConferenceOut).EndCalls();
    WaitFor(*recorder, hub.Get(), "removed 96");
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A talks", "B talks"}));
    EXPECT_EQ(Service(ConferenceIn).Offered(), 1u);
    EXPECT_EQ(Service(ConferenceOut).Offered(), 1u);
}

TEST_F(ConferenceAssistantTest, APartyLeavingATwoPartyCallBringsNoAssistant)
{
    auto hub = NewHub();
    Join(hub.Get(), u"A");
    ISwitchboardCallInternal* b = Join(hub.Get(), u"B");
    b->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
    EXPECT_EQ(Mixer(hub.Get()), Strings{"A talks"});
    EXPECT_EQ(Service(ConferenceOut).Offered(), 0u);
}

// An assistant line that makes no call: the request is dropped at once and the members
// talk again, each with its own muted flag.
TEST_F(ConferenceAssistantTest, AStepThatYieldsNoAssistantCallGivesTheMembersTheirModesBack)
{
    ComPtr<ISwitchboardLine> line;
    ASSERT_EQ(Scenario().Pbx().FindLineByName(Bstr(u"ConferenceInAssistantLine"), line.Put()), Platform::S_OK);
    ComPtr<IActiveObject> active;
    ASSERT_EQ(line->QueryInterface(IID_IActiveObject, active.PutVoid()), Platform::S_OK);
    auto disabled = Scenario().LineReader(u"ConferenceInAssistantLine", u"95", true);
    ASSERT_EQ(active->Reload(disabled.Get()), Platform::S_OK);

    auto hub = NewHub();
    auto recorder = Watch(hub.Get());
    ISwitchboardCallInternal* a = Join(hub.Get(), u"A");
    Join(hub.Get(), u"B");
    hub->SetCallMuted(a, true);
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A listens", "B talks"}));

    // The out-of-order line ends the call it made as failed and hands back none.
    Join(hub.Get(), u"C");
    WaitFor(*recorder, hub.Get(), "removed 95");
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A listens", "B talks", "C talks"}));

    // The queue is empty again: the next party brings the assistant step again.
    Join(hub.Get(), u"D");
    WaitFor(*recorder, hub.Get(), "removed 95", 2);
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A listens", "B talks", "C talks", "D talks"}));
}

// Muting while a request is served changes the member's flag, not its listen-only mode;
// holding takes it out and unholding brings it back listen-only until the assistant ends.
TEST_F(ConferenceAssistantTest, MembersStayListenOnlyWhileTheAssistantSpeaks)
{
    auto hub = NewHub();
    auto recorder = Watch(hub.Get());
    ISwitchboardCallInternal* a = Join(hub.Get(), u"A");
    ISwitchboardCallInternal* b = Join(hub.Get(), u"B");
    Join(hub.Get(), u"C");
    ASSERT_TRUE(Service(ConferenceIn).WaitOffered(1));

    hub->SetCallMuted(a, true);
    hub->HoldCall(b);
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A listens", "C listens", "ConferenceInAssistantLine talks"}));
    hub->UnholdCall(b);
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A listens", "B listens", "C listens", "ConferenceInAssistantLine talks"}));

    Service(ConferenceIn).EndCalls();
    WaitFor(*recorder, hub.Get(), "removed 95");
    EXPECT_EQ(Mixer(hub.Get()), (Strings{"A listens", "B talks", "C talks"}));
}

} // namespace
