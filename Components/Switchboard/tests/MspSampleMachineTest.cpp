// A terminal sample's state machine as state x event -> state.
#include "Components/Switchboard/Switchboard_MSP/SampleMachine.h"

#include <gtest/gtest.h>

#include <vector>

namespace KELvo::Msp::Tests {
namespace {

// Reaches the state through the machine's own events.
CSampleSM At(SampleState state)
{
    // Indexed by the state's number, so the rows must keep the order of SampleState; row 3, for
    // example, posts attach, update, detach to end in SamplePendingDetached.
    static const std::vector<SampleEvent> paths[] = {
        {},
        {SampleAttach},
        {SampleAttach, SampleUpdate},
        {SampleAttach, SampleUpdate, SampleDetach},
        {SampleAttach, SampleUpdate, SampleConfirm},
    };
    CSampleSM m;
    for (SampleEvent e : paths[state]) m.Post(e);
    return m;
}

TEST(MspSampleMachine, EveryStateAndEventGivesItsState)
{
    // Marks a pair the machine ignores: Post returns false and the state stays. Being negative, it
    // can't be mistaken for a state, which run from 0 to 4.
    constexpr int kSame = -1;
    // [state][detach, attach, update, confirm]
    const int expected[5][4] = {
        {kSame, SampleIdle, kSame, kSame},
        {SampleDetached, kSame, SamplePending, kSame},
        {SamplePendingDetached, kSame, kSame, SampleCompleted},
        {kSame, SamplePending, kSame, SampleDetached},
        {SampleDetached, kSame, SamplePending, kSame},
    };
    // These flags must agree with the update and confirm columns above: true exactly where that
    // event moves the state.
    const bool canUpdate[5] = {false, true, false, false, true};
    const bool canConfirm[5] = {false, false, true, true, false};
    for (std::uint32_t s = 0; s < 5; ++s) {
        const CSampleSM start = At(static_cast<SampleState>(s));
        ASSERT_EQ(start.State(), static_cast<SampleState>(s));
        EXPECT_EQ(start.CanUpdate(), canUpdate[s]) << s;
        EXPECT_EQ(start.CanConfirm(), canConfirm[s]) << s;
        for (std::uint32_t e = 0; e < 4; ++e) {
            SCOPED_TRACE(testing::Message() << "state " << s << " event " << e);
            // A fresh copy for each event, so that an earlier move can't shift the starting state.
            CSampleSM m = start;
            const bool moved = m.Post(static_cast<SampleEvent>(e));
            const int want = expected[s][e] == kSame ? static_cast<int>(s) : expected[s][e];
            EXPECT_EQ(moved, expected[s][e] != kSame);
            EXPECT_EQ(static_cast<int>(m.State()), want);
            // Counted relative to start, whose own path has already made transitions.
            EXPECT_EQ(m.Transitions(), start.Transitions() + (moved ? 1u : 0u));
        }
    }
    CSampleSM m;
    // One past the last event: refused, state unchanged.
    EXPECT_FALSE(m.Post(static_cast<SampleEvent>(4)));
    EXPECT_EQ(m.State(), SampleDetached);
}

} // namespace
} // namespace KELvo::Msp::Tests
