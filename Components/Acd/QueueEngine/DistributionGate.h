// The distribution gate of every customer and agent session: whether the session may take
// part in a distribution now. Holds (one per live distribution, one while the session is not
// made available, one per temporary hold of a match attempt) and reservations (taken while
// the gate runs its owner's distribution action) both keep it closed; it is free when both
// counts are 0. A new gate holds one hold: the session is not available yet.
//
// The owner's two actions run outside the gate's lock, on the thread that changed the gate,
// so an owner may take its own lock and call the gate again from them.
//
// IsFree, HoldCount and ReservationCount read the counts without the lock: a decision asks
// them of every candidate, and what they answer may be out of date by the next instruction
// with or without it (AcquireHold and Reserve, under the lock, are what decide).
#pragma once
#include "Components/Acd/QueueEngine/KernelHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace KELvo::Acd {

class CDistributionGateWaiter;

class CDistributionGate {
public:
    // What AcquireHold and Reserve found.
    enum Found : int { kFree = 0, kReservedOrHeld = 1, kTaken = 2 };

    CDistributionGate() = default;
    virtual ~CDistributionGate() = default;
    CDistributionGate(const CDistributionGate&) = delete;
    CDistributionGate& operator=(const CDistributionGate&) = delete;

    // Adds a hold: 0 when the gate was free, 1 when it had no hold but a reservation was
    // pending, 2 when it was held already. The first hold tells the owner it is unavailable.
    int AcquireHold();
    // Drops a hold; the last one tells the owner it is available again, and when the gate is
    // then free it reserves itself and runs the owner's DistributeNow (errors dropped).
    void ReleaseHold();
    // Drops a hold only when another one stays, so that nothing is told and nothing runs: true
    // when it dropped it, false (and the gate unchanged) when it is the last hold.
    bool ReleaseHoldIfNotLast();

    // Adds a reservation: 0 when the gate was free, 1 when it was held, 2 when another
    // reservation was pending. Each is ended by EndReservation.
    int Reserve();
    // Ends a reservation; the last one sets every waiter.
    void EndReservation();

    // true: the owner makes the session available (its initial hold goes, and a free gate
    // distributes at once); false: the hold comes back. A repeated call changes nothing. The
    // result is true when making it available led at once to a new hold (a distribution took
    // the session before this call returned).
    bool SetAvailable(bool available);

    bool IsFree() const;
    int HoldCount() const;
    int ReservationCount() const;

protected:
    // The owner's actions.
    virtual void DistributeNow() {}
    virtual void AvailabilityChanged(bool /*available*/) {}

private:
    friend class CDistributionGateWaiter;
    void AddWaiter(CDistributionGateWaiter* waiter);
    void RemoveWaiter(CDistributionGateWaiter* waiter);
    void RunDistribution();

    // The holds in the high half of one word and the reservations in the low half, so that a
    // reader without the lock sees both as they were at one moment. Changed only under m_lock.
    static constexpr std::uint64_t kOneHold = std::uint64_t{1} << 32;
    static constexpr std::uint64_t kOneReservation = 1;
    static int Holds(std::uint64_t counts) { return static_cast<int>(static_cast<std::uint32_t>(counts >> 32)); }
    static int Reservations(std::uint64_t counts) { return static_cast<int>(static_cast<std::uint32_t>(counts)); }

    mutable std::mutex m_lock;
    std::atomic<std::uint64_t> m_counts{kOneHold};
    // The availability token: present while the owner has made the session available.
    bool m_availableToken = false;
    // The waiters' own lock, taken inside the gate's lock and never around an owner action.
    std::mutex m_waiterLock;
    std::set<CDistributionGateWaiter*> m_waiters;
};

// A puller waiting until the gate's last reservation ends: registered on construction (set
// at once when no reservation is pending), removed on destruction.
class CDistributionGateWaiter {
public:
    explicit CDistributionGateWaiter(CDistributionGate& gate);
    ~CDistributionGateWaiter();
    CDistributionGateWaiter(const CDistributionGateWaiter&) = delete;
    CDistributionGateWaiter& operator=(const CDistributionGateWaiter&) = delete;

    // Waits at most timeoutMs on the clock; whether the reservations ended.
    bool Wait(std::uint32_t timeoutMs, Platform::Sync::Clock& clock) { return m_event.Wait(timeoutMs, clock); }

private:
    friend class CDistributionGate;
    CDistributionGate& m_gate;
    CKernelHandle m_event;
};

} // namespace KELvo::Acd
