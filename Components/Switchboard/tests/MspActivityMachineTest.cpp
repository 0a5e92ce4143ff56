// A stream's activity machine as state x event -> state and actions, and a nested
// transition made by a leave or entry action.
#include "Components/Switchboard/Switchboard_MSP/ActivityMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace KELvo::Msp::Tests {
namespace {

// Indexed by ActState, so the names must stand in the order of the enumerators. The expected
// action texts further down are spelled with these names; a swapped pair would make correct
// transitions look wrong.
const char* const kStates[] = {"Stopped", "Running", "Paused", "StartPending", "PausePending", "ShutDown"};

// Notes every action with the state it names; an action may be given a nested event.
class CRecordingMachine final : public CActivitySM {
public:
    // Kept in call order and compared as a whole, so a missing, extra or reordered action fails a
    // row.
    std::vector<std::string> actions;
    // Runs inside the action, while Fire is still on the stack; that is how a test gets an event
    // into the middle of a transition.
    std::function<void(const std::string&)> onAction;

    // Brings the machine to the state through its own events.
    void Reach(ActState state)
    {
        // One event path for each state, in the order of kStates. Entry 1, for Running, is Start
        // and then ResourcesReady: Stopped goes to StartPending, then to Running. The first entry
        // is empty because a new machine is already Stopped.
        static const std::vector<ActEventT> paths[] = {
            {}, {ActEventStart, ActEventResourcesReady}, {ActEventPause, ActEventResourcesReady},
            {ActEventStart}, {ActEventPause}, {ActEventShutdown}};
        for (ActEventT e : paths[state]) Fire(e);
        // Drops the actions of the way there, so a test sees those of its own event alone. A hook
        // that must not see the way there has to be set after Reach.
        actions.clear();
    }

private:
    void Note(std::string what)
    {
        // Noted before the hook runs: actions of a nested event then stand after the action that
        // caused them.
        actions.push_back(what);
        if (onAction) onAction(what);
    }
    void Acquire() override { Note("acquire"); }
    void Release() override { Note("release"); }
    void Close() override { Note("close"); }
    void EnterRunning(ActState from) override { Note(std::string("enter Running from ") + kStates[from]); }
    void LeaveRunning(ActState to) override { Note(std::string("leave Running to ") + kStates[to]); }
    void EnterPaused(ActState from) override { Note(std::string("enter Paused from ") + kStates[from]); }
    void LeavePaused(ActState to) override { Note(std::string("leave Paused to ") + kStates[to]); }
};

// One cell of the transition table; `actions` holds the exact texts CRecordingMachine notes, in
// order.
struct Row {
    ActState from;
    ActEventT event;
    ActState to;
    std::vector<std::string> actions;
};

TEST(MspActivityMachine, EveryStateAndEventGivesItsStateAndActions)
{
    using S = ActState;
    const ActEventT start = ActEventStart, stop = ActEventStop, pause = ActEventPause, lost = ActEventResourcesLost,
                    ready = ActEventResourcesReady, shutdown = ActEventShutdown;
    // Five states times six events make 30 rows; ShutDown is covered by the loop below the table.
    // A leave action comes before release, close or the next enter action. The pending states have
    // no enter or leave action of their own, and losing the resources calls neither release nor
    // acquire: Running on `lost` just leaves to StartPending.
    const std::vector<Row> rows = {
        {ActStopped, start, ActStartPending, {"acquire"}},
        {ActStopped, stop, ActStopped, {}},
        {ActStopped, pause, ActPausePending, {"acquire"}},
        {ActStopped, lost, ActStopped, {}},
        {ActStopped, ready, ActStopped, {}},
        {ActStopped, shutdown, ActShutDown, {"close"}},
        {ActRunning, start, ActRunning, {}},
        {ActRunning, stop, ActStopped, {"leave Running to Stopped", "release"}},
        {ActRunning, pause, ActPaused, {"leave Running to Paused", "enter Paused from Running"}},
        {ActRunning, lost, ActStartPending, {"leave Running to StartPending"}},
        {ActRunning, ready, ActRunning, {}},
        {ActRunning, shutdown, ActShutDown, {"leave Running to ShutDown", "close"}},
        {ActPaused, start, ActRunning, {"leave Paused to Running", "enter Running from Paused"}},
        {ActPaused, stop, ActStopped, {"leave Paused to Stopped", "release"}},
        {ActPaused, pause, ActPaused, {}},
        {ActPaused, lost, ActPausePending, {"leave Paused to PausePending"}},
        {ActPaused, ready, ActPaused, {}},
        {ActPaused, shutdown, ActShutDown, {"leave Paused to ShutDown", "close"}},
        {ActStartPending, start, ActStartPending, {}},
        {ActStartPending, stop, ActStopped, {"release"}},
        {ActStartPending, pause, ActPausePending, {}},
        {ActStartPending, lost, ActStartPending, {}},
        {ActStartPending, ready, ActRunning, {"enter Running from StartPending"}},
        {ActStartPending, shutdown, ActShutDown, {"close"}},
        {ActPausePending, start, ActStartPending, {}},
        {ActPausePending, stop, ActStopped, {"release"}},
        {ActPausePending, pause, ActPausePending, {}},
        {ActPausePending, lost, ActPausePending, {}},
        {ActPausePending, ready, ActPaused, {"enter Paused from PausePending"}},
        {ActPausePending, shutdown, ActShutDown, {"close"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(kStates[row.from]) + " on event " + std::to_string(row.event));
        // A new machine for each row, so no state or note carries over from the row before.
        CRecordingMachine m;
        m.Reach(row.from);
        // Without this check a broken path in Reach would show up as a wrong transition of the
        // row's event.
        ASSERT_EQ(m.State(), row.from);
        m.Fire(row.event);
        EXPECT_EQ(m.State(), row.to);
        EXPECT_EQ(m.actions, row.actions);
    }
    // Nothing moves a machine that was shut down; unknown events are ignored.
    CRecordingMachine m;
    // Reach also clears the "close" noted on the way, so the empty list checked at the end speaks
    // for the events of the loop alone.
    m.Reach(ActShutDown);
    for (ActEventT e : {start, stop, pause, lost, ready, shutdown, static_cast<ActEventT>(0), static_cast<ActEventT>(7)}) {
        m.Fire(e);
        EXPECT_EQ(m.State(), S::ActShutDown);
    }
    EXPECT_TRUE(m.actions.empty());
}

TEST(MspActivityMachine, ATransitionMadeByAnActionCancelsWhatWasLeftOfTheOuterOne)
{
    // The data path fails to open on entering Running: the resources are given up at once,
    // which leaves Running again before anything else of the outer transition runs.
    CRecordingMachine m;
    m.Reach(ActStartPending);
    m.onAction = [&](const std::string& what) {
        // Matches one exact text: the nested leave action calls the hook again, and a looser match
        // could fire without end.
        if (what == "enter Running from StartPending") m.Fire(ActEventResourcesLost);
    };
    m.Fire(ActEventResourcesReady);
    // The inner transition decides the state: Running was already entered when the action ran, and
    // the outer one must not write Running back afterwards.
    EXPECT_EQ(m.State(), ActStartPending);
    EXPECT_EQ(m.actions, (std::vector<std::string>{"enter Running from StartPending", "leave Running to StartPending"}));

    // A leave action that shuts the stream down: Stop's release never runs.
    CRecordingMachine n;
    n.Reach(ActRunning);
    n.onAction = [&](const std::string& what) {
        if (what == "leave Running to Stopped") n.Fire(ActEventShutdown);
    };
    n.Fire(ActEventStop);
    EXPECT_EQ(n.State(), ActShutDown);
    // There is no "leave Running to ShutDown" here: when the leave action runs, the machine no
    // longer counts as Running, so the nested shutdown acts as it does from Stopped and gives just
    // "close".
    EXPECT_EQ(n.actions, (std::vector<std::string>{"leave Running to Stopped", "close"}));
}

} // namespace
} // namespace KELvo::Msp::Tests
