// The three resources a stream needs before its data path can open: the selected terminal
// (slot 0), the call's media (slot 1) and the player or recorder resource with its filter
// (slot 2, requested from the call once the other two are there). The pool acquires them
// for the activity machine and tells it, by its events, when it holds all three and when it
// no longer does - also when one of them is lost while it holds them.
#pragma once
#include "Components/Switchboard/Switchboard_MSP/ActivityMachine.h"

#include <cstdint>

namespace KELvo::Msp {

enum tag_Resources : std::uint32_t { ResourceTerminal = 0, ResourceMedia = 1, ResourceFilter = 2 };
enum SlotState : std::uint32_t { SlotUnavailable = 0, SlotPending = 1, SlotAvailable = 2 };
enum PoolState : std::uint32_t { PoolReleased = 0, PoolAcquiring = 1, PoolAcquired = 2, PoolReleasing = 3 };

class CStreamRP {
public:
    virtual ~CStreamRP() = default;

    void Acquire();
    void Release();
    void OnSlotAvailable(tag_Resources slot);
    void OnSlotUnavailable(tag_Resources slot);

    PoolState Pool() const { return pool_; }
    SlotState Slot(tag_Resources slot) const { return slots_[slot]; }

protected:
    // Asks the call for the resource; whether the request was issued.
    virtual bool RequestResource() = 0;
    // Stops the data path and gives the resource back; whether that succeeded.
    virtual bool GiveBackResource() = 0;
    // An event for the activity machine (nested: the pool runs inside its clauses).
    virtual void PostActivity(ActEventT event) = 0;
    // A slot's new state; false when nothing changed (an index of 3 or more, the same state).
    bool SetSlot(std::uint32_t slot, SlotState state);

private:
    class Operation; // raises the depth; at depth 1 reports moves into and out of Acquired
    void TryRequest();

    SlotState slots_[3] = {SlotUnavailable, SlotUnavailable, SlotUnavailable};
    std::uint32_t unavailable_ = 3;
    std::uint32_t available_ = 0;
    PoolState pool_ = PoolReleased;
    std::uint32_t depth_ = 0;
};

} // namespace KELvo::Msp
