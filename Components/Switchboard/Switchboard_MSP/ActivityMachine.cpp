/*
 * Runs a stream's activity as a lookup table: state and event pick a cell, which names the next
 * state and at most one action. Fire does the bookkeeping and calls the virtual actions, which the
 * stream supplies. Since actions may call Fire again, the new state is stored before any action
 * runs, and a transition counter shows whether a nested call has moved on.
 */
#include "Components/Switchboard/Switchboard_MSP/ActivityMachine.h"

namespace KELvo::Msp {

namespace {

enum class Action : std::uint8_t { None, Acquire, Release, Close, EnterRunning, EnterPaused };

struct Cell {
    bool listed;
    ActState to;
    Action then = Action::None; // after the leave action, unless that made a transition
};

// The state in it is never used, because Fire returns on an unlisted cell first.
constexpr Cell kIgnored{false, ActStopped};

// [state][event - 1]; the leave action is the old state's (Running or Paused) whenever the
// state changes from one of them.
constexpr Cell kTable[6][6] = {
    // Stopped
    {{true, ActStartPending, Action::Acquire}, kIgnored, {true, ActPausePending, Action::Acquire}, kIgnored,
     kIgnored, {true, ActShutDown, Action::Close}},
    // Running
    {kIgnored, {true, ActStopped, Action::Release}, {true, ActPaused, Action::EnterPaused},
     {true, ActStartPending}, kIgnored, {true, ActShutDown, Action::Close}},
    // Paused
    {{true, ActRunning, Action::EnterRunning}, {true, ActStopped, Action::Release}, kIgnored,
     {true, ActPausePending}, kIgnored, {true, ActShutDown, Action::Close}},
    // StartPending
    {kIgnored, {true, ActStopped, Action::Release}, {true, ActPausePending}, kIgnored,
     {true, ActRunning, Action::EnterRunning}, {true, ActShutDown, Action::Close}},
    // PausePending
    {{true, ActStartPending}, {true, ActStopped, Action::Release}, kIgnored, kIgnored,
     {true, ActPaused, Action::EnterPaused}, {true, ActShutDown, Action::Close}},
    // ShutDown
    {kIgnored, kIgnored, kIgnored, kIgnored, kIgnored, kIgnored},
};

} // namespace

void CActivitySM::Fire(ActEventT event)
{
    // Keeps both table indexes within 0 to 5; events count from 1, hence the subtraction below.
    if (event < ActEventStart || event > ActEventShutdown || state_ > ActShutDown) return;
    const Cell& cell = kTable[state_][event - 1];
    if (!cell.listed) return;
    const ActState from = state_;
    const std::uint32_t transition = ++transitions_;
    state_ = cell.to;
    // Resources lost while Running gives StartPending with no further action, so
    // LeaveRunning(ActStartPending) is all that runs.
    if (from == ActRunning) LeaveRunning(cell.to);
    if (from == ActPaused) LeavePaused(cell.to);
    // If this transition is number 5 and the leave action fires a listed event, the counter reads
    // 6 here and the outdated action is dropped.
    if (transitions_ != transition) return;
    switch (cell.then) {
    case Action::None: break;
    case Action::Acquire: Acquire(); break;
    case Action::Release: Release(); break;
    case Action::Close: Close(); break;
    case Action::EnterRunning: EnterRunning(from); break;
    case Action::EnterPaused: EnterPaused(from); break;
    }
}

} // namespace KELvo::Msp
