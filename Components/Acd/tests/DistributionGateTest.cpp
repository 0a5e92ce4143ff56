// The distribution gate: holds, reservations, the availability token and the owner's
// actions (run outside the gate's lock), and the waiters of the last reservation.
#include "Components/Acd/QueueEngine/DistributionGate.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace KELvo::Acd;

// Records the owner's actions; each action calls back into the gate, which would deadlock
// were the gate's lock held.
class CRecordingGate : public CDistributionGate {
public:
    // Holds one line per callback in call order, so a step's comparison checks the order of the
    // owner's actions as well as their content.
    std::vector<std::string> actions;
    // Set by the last row to 1, so the gate is taken again from inside its own distribution.
    int holdInDistribute = 0; // holds a distribution takes when the gate distributes

protected:
    void DistributeNow() override
    {
        // The text captures the gate's state in the middle of a distribution. The rows expect
        // "free=0 reserved=1" although no hold is left: the distribution runs under a reservation,
        // and a reserved gate does not count as free.
        actions.push_back("distribute free=" + std::to_string(IsFree()) + " reserved=" +
                          std::to_string(ReservationCount()));
        for (int i = 0; i < holdInDistribute; ++i)
            AcquireHold();
        // Cleared after use, so a later distribution on the same gate takes no holds.
        holdInDistribute = 0;
    }
    // The rows expect this call when the hold count goes from 0 to 1 or back, and not between 1
    // and 2. The count has already changed when it runs: "available" is seen with 0 holds,
    // "unavailable" with 1.
    void AvailabilityChanged(bool available) override
    {
        actions.push_back(std::string(available ? "available" : "unavailable") + " holds=" +
                          std::to_string(HoldCount()));
    }
};

TEST(DistributionGateTest, Operations)
{
    using Actions = std::vector<std::string>;
    struct Step {
        const char* what;
        std::function<int(CRecordingGate&)> op;
        // For AcquireHold and Reserve the rows expect 0 if the gate was free before the call,
        // otherwise the new count of that kind: a second hold gives 2, a first reservation on a
        // held gate gives 1. Bool answers compare as 0 or 1.
        int result;
        int holds, reservations;
        Actions actions;
    };
    // The rows are one continuous scenario: each starts from the counts the row before left, so
    // inserting, removing or moving one changes what later rows must expect.
    const Step steps[] = {
        {"new gate is held", [](auto&) { return 0; }, 0, 1, 0, {}},
        {"hold of a held gate", [](auto& g) { return g.AcquireHold(); }, 2, 2, 0, {}},
        {"reserve a held gate", [](auto& g) { return g.Reserve(); }, 1, 2, 1, {}},
        {"reserve again", [](auto& g) { return g.Reserve(); }, 2, 2, 2, {}},
        {"end both reservations",
         [](auto& g) { g.EndReservation(); g.EndReservation(); return 0; }, 0, 2, 0, {}},
        {"release one of two holds", [](auto& g) { g.ReleaseHold(); return 0; }, 0, 1, 0, {}},
        {"hold again", [](auto& g) { return g.AcquireHold(); }, 2, 2, 0, {}},
        {"release unless last: one of two goes, nothing told",
         [](auto& g) { return g.ReleaseHoldIfNotLast(); }, true, 1, 0, {}},
        {"release unless last: the last one stays", [](auto& g) { return g.ReleaseHoldIfNotLast(); }, false, 1, 0,
         {}},
        {"make available: free, distributes",
         [](auto& g) { return g.SetAvailable(true); }, false, 0, 0,
         {"available holds=0", "distribute free=0 reserved=1"}},
        {"available again changes nothing", [](auto& g) { return g.SetAvailable(true); }, false, 0, 0, {}},
        {"reserve a free gate", [](auto& g) { return g.Reserve(); }, 0, 0, 1, {}},
        {"hold with a reservation pending", [](auto& g) { return g.AcquireHold(); }, 1, 1, 1,
         {"unavailable holds=1"}},
        {"end reservation", [](auto& g) { g.EndReservation(); return 0; }, 0, 1, 0, {}},
        {"last hold goes: available and distributes",
         [](auto& g) { g.ReleaseHold(); return 0; }, 0, 0, 0,
         {"available holds=0", "distribute free=0 reserved=1"}},
        {"hold of a free gate", [](auto& g) { return g.AcquireHold(); }, 0, 1, 0, {"unavailable holds=1"}},
        {"release it", [](auto& g) { g.ReleaseHold(); return 0; }, 0, 0, 0,
         {"available holds=0", "distribute free=0 reserved=1"}},
        {"unavailable: the hold comes back", [](auto& g) { return g.SetAvailable(false); }, false, 1, 0,
         {"unavailable holds=1"}},
        {"unavailable again changes nothing", [](auto& g) { return g.SetAvailable(false); }, false, 1, 0, {}},
        {"available and taken at once",
         [](auto& g) { g.holdInDistribute = 1; return g.SetAvailable(true); }, true, 1, 0,
         {"available holds=0", "distribute free=0 reserved=1", "unavailable holds=1"}},
    };
    CRecordingGate gate;
    for (const Step& s : steps) {
        // Emptied before the operation, so that a row lists just its own actions.
        gate.actions.clear();
        EXPECT_EQ(s.op(gate), s.result) << s.what;
        EXPECT_EQ(gate.HoldCount(), s.holds) << s.what;
        // Read after the operation has returned, so a distributing row expects 0 here: the
        // reservation seen inside DistributeNow has ended by then.
        EXPECT_EQ(gate.ReservationCount(), s.reservations) << s.what;
        EXPECT_EQ(gate.actions, s.actions) << s.what;
    }
}

TEST(DistributionGateTest, AWaiterIsReleasedWhenTheLastReservationEnds)
{
    Testing::VirtualClock clock;
    // A new gate starts with one hold, so the idle waiter below also shows that a hold does not
    // keep a waiter back.
    CRecordingGate gate;
    {
        CDistributionGateWaiter idle(gate); // nothing reserved: set at once
        EXPECT_TRUE(idle.Wait(0, clock));
    }
    gate.Reserve();
    gate.Reserve();
    CDistributionGateWaiter waiter(gate);
    EXPECT_FALSE(waiter.Wait(0, clock));
    // Two reservations become one, so the waiter must stay unset; the next end brings the count to
    // 0 and releases it.
    gate.EndReservation();
    EXPECT_FALSE(waiter.Wait(0, clock));
    gate.EndReservation();
    EXPECT_TRUE(waiter.Wait(0, clock));
}

} // namespace
