// The activity state machine of a stream: the client's start, pause and stop and the
// arrival and loss of the stream's resources decide when its data path opens and closes.
// Events run one at a time on the stream's control queue; an action may fire another event
// directly (nested). A transition counts itself, sets the new state, runs the old state's
// leave action where there is one, and runs the rest only while no nested transition has
// happened since: a transition made by the leave action cancels the rest.
#pragma once
#include <cstdint>

namespace KELvo::Msp {

enum ActState : std::uint32_t {
    ActStopped = 0,
    ActRunning = 1,
    ActPaused = 2,
    ActStartPending = 3,
    ActPausePending = 4,
    ActShutDown = 5,
};

enum ActEventT : std::uint32_t {
    ActEventStart = 1,
    ActEventStop = 2,
    ActEventPause = 3,
    ActEventResourcesLost = 4,
    ActEventResourcesReady = 5,
    ActEventShutdown = 6,
};

class CActivitySM {
public:
    virtual ~CActivitySM() = default;

    ActState State() const { return state_; }
    // Runs the event's transition and actions; an event the table does not list for the
    // current state is ignored.
    void Fire(ActEventT event);

protected:
    // The resource pool's Acquire and Release.
    virtual void Acquire() = 0;
    virtual void Release() = 0;
    // Release, then the stream lets go of its call.
    virtual void Close() = 0;
    // The data path: entering Running or Paused opens it unless it came from the other,
    // leaving them closes it unless it goes to the other (the stream decides by the states).
    virtual void EnterRunning(ActState from) = 0;
    virtual void LeaveRunning(ActState to) = 0;
    virtual void EnterPaused(ActState from) = 0;
    virtual void LeavePaused(ActState to) = 0;

private:
    ActState state_ = ActStopped;
    std::uint32_t transitions_ = 0;
};

} // namespace KELvo::Msp
