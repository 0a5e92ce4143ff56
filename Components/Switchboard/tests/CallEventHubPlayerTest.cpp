// The player's two machines as tables: every state with every event gives the next state
// and the actions in order, unlisted events change nothing (not even the transition count),
// and an action that makes a nested transition of its own machine cuts the rest of the
// outer transition short. Also what Start and IsBusy answer in each request state.
#include "Components/Switchboard/CallEventHub/Player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace KELvo;
using Platform::HRESULT;
using Actions = std::vector<std::string>;

// The machines with actions that only say what they were asked to do; one of them may feed
// one more event from inside, as the player's actions do.
class CRecordingMachines final : public CPlayerMachines {
public:
    struct Nested {
        std::string action; // after this action is recorded...
        char machine = 0;   // ...'P' feeds the request machine, 'S' the stream machine...
        int event = 0;      // ...this event, once
    };

    void Set(int player, int stream)
    {
        m_playerState = player;
        m_streamState = stream;
    }
    int Player() const { return m_playerState; }
    int Stream() const { return m_streamState; }
    std::uint32_t PlayerCount() const { return m_playerCount; }
    std::uint32_t StreamCount() const { return m_streamCount; }

    Actions actions;
    Nested nested;

private:
    void Act(const char* name)
    {
        actions.push_back(name);
        if (nested.action != name)
            return;
        Nested n = nested;
        nested = {};
        if (n.machine == 'P')
            PlayerEvent(n.event);
        else
            StreamEvent(n.event);
    }
    void BeginFront() override { Act("begin front"); }
    void CompleteFront() override { Act("complete front"); }
    void CompleteBack() override { Act("complete back"); }
    void CompleteAll() override { Act("complete all"); }
    void SetUpStream() override { Act("set up stream"); }
    void ReleaseStream() override { Act("release stream"); }
    void StartPlayThread() override { Act("start play thread"); }
    void StopStream() override { Act("stop stream"); }
    void SendEndOfStream() override { Act("send end of stream"); }
    void CancelFrontQueue() override { Act("cancel front queue"); }
};

struct Row {
    int next;
    Actions actions;
};

// The request machine. "Send stop to the stream machine" is seen through the stream machine,
// which plays (state 5) during these cases: it stops its stream and goes to state 6.
const std::map<std::pair<int, int>, Row> kRequestTable = {
    {{0, 0}, {1, {"begin front"}}},
    {{0, 4}, {5, {"complete all"}}},
    {{1, 1}, {2, {"stop stream"}}},
    {{1, 2}, {0, {"complete front"}}},
    {{1, 3}, {0, {}}},
    {{1, 4}, {4, {"stop stream"}}},
    {{2, 0}, {3, {}}},
    {{2, 2}, {0, {"complete front"}}},
    {{2, 4}, {4, {"stop stream"}}},
    {{3, 1}, {2, {"complete back", "stop stream"}}},
    {{3, 2}, {1, {"complete front", "begin front"}}},
    {{3, 4}, {4, {"complete back", "stop stream"}}},
    {{4, 2}, {5, {"complete front", "complete all"}}},
};

const std::map<std::pair<int, int>, Row> kStreamTable = {
    {{0, 0}, {1, {"set up stream"}}},
    {{1, 1}, {2, {}}},
    {{1, 3}, {0, {"release stream"}}},
    {{1, 4}, {0, {"release stream"}}},
    {{1, 5}, {4, {"start play thread"}}},
    {{1, 6}, {5, {}}},
    {{2, 3}, {0, {"release stream"}}},
    {{2, 4}, {0, {"release stream"}}},
    {{2, 5}, {3, {"stop stream"}}},
    {{3, 2}, {0, {"release stream"}}},
    {{3, 3}, {0, {"release stream"}}},
    {{4, 1}, {6, {"stop stream"}}},
    {{4, 4}, {6, {"stop stream"}}},
    {{4, 2}, {7, {}}},
    {{4, 3}, {7, {}}},
    {{4, 6}, {5, {}}},
    {{5, 1}, {6, {"stop stream"}}},
    {{5, 4}, {6, {"stop stream"}}},
    {{5, 2}, {7, {}}},
    {{5, 3}, {7, {}}},
    {{5, 7}, {8, {"send end of stream"}}},
    {{5, 8}, {3, {"cancel front queue", "stop stream"}}},
    {{6, 2}, {7, {}}},
    {{6, 3}, {7, {}}},
    {{6, 8}, {9, {"cancel front queue"}}},
    {{7, 8}, {0, {"cancel front queue", "release stream"}}},
    {{8, 1}, {6, {"stop stream"}}},
    {{8, 2}, {7, {}}},
    {{8, 3}, {7, {}}},
    {{8, 8}, {9, {"cancel front queue"}}},
    {{9, 1}, {3, {"stop stream"}}},
    {{9, 2}, {0, {"release stream"}}},
    {{9, 3}, {0, {"release stream"}}},
};

TEST(CallEventHubPlayerMachines, EveryRequestStateWithEveryEvent)
{
    for (int state = 0; state <= 5; ++state) {
        for (int event = 0; event <= 4; ++event) {
            SCOPED_TRACE("request state " + std::to_string(state) + " event " + std::to_string(event));
            CRecordingMachines m;
            m.Set(state, 5);
            m.PlayerEvent(event);
            auto row = kRequestTable.find({state, event});
            if (row == kRequestTable.end()) {
                EXPECT_EQ(m.Player(), state);
                EXPECT_EQ(m.PlayerCount(), 0u);
                EXPECT_EQ(m.actions, Actions{});
                continue;
            }
            EXPECT_EQ(m.Player(), row->second.next);
            EXPECT_EQ(m.PlayerCount(), 1u);
            EXPECT_EQ(m.actions, row->second.actions);
            const bool stops = std::find(row->second.actions.begin(), row->second.actions.end(), "stop stream") !=
                               row->second.actions.end();
            EXPECT_EQ(m.Stream(), stops ? 6 : 5);
        }
    }
}

TEST(CallEventHubPlayerMachines, EveryStreamStateWithEveryEvent)
{
    for (int state = 0; state <= 9; ++state) {
        for (int event = 0; event <= 8; ++event) {
            SCOPED_TRACE("stream state " + std::to_string(state) + " event " + std::to_string(event));
            CRecordingMachines m;
            m.Set(1, state);
            m.StreamEvent(event);
            auto row = kStreamTable.find({state, event});
            if (row == kStreamTable.end()) {
                EXPECT_EQ(m.Stream(), state);
                EXPECT_EQ(m.StreamCount(), 0u);
                EXPECT_EQ(m.actions, Actions{});
                continue;
            }
            EXPECT_EQ(m.Stream(), row->second.next);
            EXPECT_EQ(m.StreamCount(), 1u);
            EXPECT_EQ(m.actions, row->second.actions);
            EXPECT_EQ(m.Player(), 1) << "the stream machine feeds the request machine only through its actions";
        }
    }
}

TEST(CallEventHubPlayerMachines, ANestedTransitionOfTheSameMachineCutsTheOuterOneShort)
{
    const struct {
        const char* what;
        char machine;
        int state, event;
        CRecordingMachines::Nested nested;
        int player, stream;
        Actions actions;
    } cases[] = {
        // The front request completes, and the call is seen gone meanwhile: nothing begins.
        {"queued request after a disconnection", 'P', 3, CPlayerMachines::PE_STREAM_IDLE,
         {"complete front", 'P', CPlayerMachines::PE_DISCONNECTED}, 4, 6, {"complete front", "stop stream"}},
        // The back request completes and the stream goes idle meanwhile: no stop is sent.
        {"stop of a queued request", 'P', 3, CPlayerMachines::PE_STOP,
         {"complete back", 'P', CPlayerMachines::PE_STREAM_IDLE}, 0, 5, {"complete back", "complete front"}},
        // The front queue is cancelled and the stream reports inactive meanwhile: it is released,
        // not stopped.
        {"thread end with the stream gone", 'S', 5, CPlayerMachines::SE_THREAD_FINISHED,
         {"cancel front queue", 'S', CPlayerMachines::SE_INACTIVE}, 1, 0, {"cancel front queue", "release stream"}},
        // A nested event of the other machine cuts nothing.
        {"request completion feeding the stream", 'P', 4, CPlayerMachines::PE_STREAM_IDLE,
         {"complete front", 'S', CPlayerMachines::SE_STOP}, 5, 6, {"complete front", "stop stream", "complete all"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingMachines m;
        if (c.machine == 'P')
            m.Set(c.state, 5);
        else
            m.Set(1, c.state);
        m.nested = c.nested;
        if (c.machine == 'P')
            m.PlayerEvent(c.event);
        else
            m.StreamEvent(c.event);
        EXPECT_EQ(m.Player(), c.player);
        EXPECT_EQ(m.Stream(), c.stream);
        EXPECT_EQ(m.actions, c.actions);
    }
}

TEST(CallEventHubPlayerMachines, StartIsRefusedWhilePlayingAndAfterTheCallWentAndBusyOnlyWhilePlaying)
{
    const struct {
        int state;
        HRESULT start;
        bool busy;
    } cases[] = {
        {0, Platform::S_OK, false},
        {1, static_cast<HRESULT>(0x80040400u), true},
        {2, Platform::S_OK, false},
        {3, static_cast<HRESULT>(0x80040400u), true},
        {4, static_cast<HRESULT>(0x80040401u), false},
        {5, static_cast<HRESULT>(0x80040401u), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        CRecordingMachines m;
        m.Set(c.state, 0);
        EXPECT_EQ(m.StartVerdict(), c.start);
        EXPECT_EQ(m.Busy(), c.busy);
    }
}

} // namespace
