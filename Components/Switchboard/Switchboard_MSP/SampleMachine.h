// The state of a terminal's sample: attached to a started stream's sink or not, and whether
// its buffer is out with the stream. A sample is updated only when attached and not pending,
// and confirmed only while pending; a sample detached while pending stays pending until its
// confirmation comes (or it is attached again).
#pragma once
#include <cstdint>

namespace KELvo::Msp {

enum SampleState : std::uint32_t {
    SampleDetached = 0,
    SampleIdle = 1,
    SamplePending = 2,
    SamplePendingDetached = 3,
    SampleCompleted = 4,
};

enum SampleEvent : std::uint32_t { SampleDetach = 0, SampleAttach = 1, SampleUpdate = 2, SampleConfirm = 3 };

class CSampleSM {
public:
    SampleState State() const { return state_; }
    std::uint32_t Transitions() const { return transitions_; }
    bool CanUpdate() const { return state_ == SampleIdle || state_ == SampleCompleted; }
    bool CanConfirm() const { return state_ == SamplePending || state_ == SamplePendingDetached; }
    bool IsPending() const { return CanConfirm(); }
    // Whether the event moved the sample; events the table does not list change nothing.
    bool Post(SampleEvent event);

private:
    SampleState state_ = SampleDetached;
    std::uint32_t transitions_ = 0;
};

} // namespace KELvo::Msp
