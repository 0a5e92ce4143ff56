#include "Components/Switchboard/Switchboard_MSP/SampleMachine.h"

namespace KELvo::Msp {

namespace {

constexpr std::int32_t kNone = -1;
// [state][event]: the next state, or kNone.
constexpr std::int32_t kNext[5][4] = {
    // detach, attach, update, confirm
    {kNone, SampleIdle, kNone, kNone},                            // Detached
    {SampleDetached, kNone, SamplePending, kNone},                // Idle
    {SamplePendingDetached, kNone, kNone, SampleCompleted},       // Pending
    {kNone, SamplePending, kNone, SampleDetached},                // PendingDetached
    {SampleDetached, kNone, SamplePending, kNone},                // Completed
};

} // namespace

bool CSampleSM::Post(SampleEvent event)
{
    if (event > SampleConfirm || state_ > SampleCompleted) return false;
    const std::int32_t next = kNext[state_][event];
    if (next == kNone) return false;
    state_ = static_cast<SampleState>(next);
    ++transitions_;
    return true;
}

} // namespace KELvo::Msp
