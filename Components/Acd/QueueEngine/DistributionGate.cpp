/*
 * Counts holds and reservations in a single word and runs the owner's actions when a change opens
 * or closes the gate. Dropping the last hold leads through AvailabilityChanged to RunDistribution,
 * which puts a reservation around DistributeNow; ending the last reservation wakes the waiters.
 * Every change to the counts is made under m_lock, which is let go before an owner action because
 * it is not recursive.
 */
#include "Components/Acd/QueueEngine/DistributionGate.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd {

int CDistributionGate::AcquireHold()
{
    int found;
    bool first;
    {
        std::lock_guard<std::mutex> g(m_lock);
        const std::uint64_t was = m_counts.fetch_add(kOneHold);
        found = Holds(was) != 0 ? kTaken : (Reservations(was) != 0 ? kReservedOrHeld : kFree);
        first = Holds(was) == 0;
    }
    if (first)
        AvailabilityChanged(false);
    return found;
}

void CDistributionGate::ReleaseHold()
{
    bool last;
    {
        std::lock_guard<std::mutex> g(m_lock);
        last = Holds(m_counts.fetch_sub(kOneHold)) == 1;
    }
    if (!last)
        return;
    AvailabilityChanged(true);
    RunDistribution();
}

bool CDistributionGate::ReleaseHoldIfNotLast()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (Holds(m_counts.load()) <= 1)
        return false;
    m_counts.fetch_sub(kOneHold);
    return true;
}

// Another thread may have taken a hold since the caller let go of the lock, so the counts are
// tested again. Test and reservation share one lock, so of two threads that find the gate free
// only one distributes.
void CDistributionGate::RunDistribution()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_counts.load() != 0)
            return;
        m_counts.fetch_add(kOneReservation);
    }
    try {
        DistributeNow();
    } catch (const ComError&) {
    }
    EndReservation();
}

int CDistributionGate::Reserve()
{
    std::lock_guard<std::mutex> g(m_lock);
    const std::uint64_t was = m_counts.fetch_add(kOneReservation);
    return Reservations(was) != 0 ? kTaken : (Holds(was) != 0 ? kReservedOrHeld : kFree);
}

// A call with no reservation pending must not subtract: with one hold, the borrow would turn the
// word into 0 holds and 4294967295 reservations.
void CDistributionGate::EndReservation()
{
    std::lock_guard<std::mutex> g(m_lock);
    const int reservations = Reservations(m_counts.load());
    if (reservations == 0)
        return;
    m_counts.fetch_sub(kOneReservation);
    if (reservations != 1)
        return;
    std::lock_guard<std::mutex> w(m_waiterLock);
    for (CDistributionGateWaiter* waiter : m_waiters)
        waiter->m_event.Event().Set();
}

bool CDistributionGate::SetAvailable(bool available)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_availableToken == available)
            return false;
        m_availableToken = available;
    }
    if (!available) {
        AcquireHold();
        return false;
    }
    // The release may run DistributeNow on this thread, so a hold taken there already shows in the
    // count read below.
    ReleaseHold();
    std::lock_guard<std::mutex> g(m_lock);
    return Holds(m_counts.load()) > 0;
}

bool CDistributionGate::IsFree() const
{
    return m_counts.load() == 0;
}

int CDistributionGate::HoldCount() const
{
    return Holds(m_counts.load());
}

int CDistributionGate::ReservationCount() const
{
    return Reservations(m_counts.load());
}

void CDistributionGate::AddWaiter(CDistributionGateWaiter* waiter)
{
    // Holding the gate's lock across insert and test keeps the last reservation from ending
    // between them, which would leave the waiter unset.
    std::lock_guard<std::mutex> g(m_lock);
    std::lock_guard<std::mutex> w(m_waiterLock);
    m_waiters.insert(waiter);
    if (Reservations(m_counts.load()) == 0)
        waiter->m_event.Event().Set();
}

void CDistributionGate::RemoveWaiter(CDistributionGateWaiter* waiter)
{
    std::lock_guard<std::mutex> w(m_waiterLock);
    m_waiters.erase(waiter);
}

CDistributionGateWaiter::CDistributionGateWaiter(CDistributionGate& gate) : m_gate(gate)
{
    m_event.CreateEventHandle(true, false);
    m_gate.AddWaiter(this);
}

CDistributionGateWaiter::~CDistributionGateWaiter()
{
    m_gate.RemoveWaiter(this);
}

} // namespace KELvo::Acd
