#include "Components/Acd/QueueEngine/DistributionGate.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd {

int CDistributionGate::AcquireHold()
{
    int found;
    bool first;
    {
        std::lock_guard<std::mutex> g(m_lock);
        found = m_holds != 0 ? kTaken : (m_reservations != 0 ? kReservedOrHeld : kFree);
        first = m_holds++ == 0;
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
        last = --m_holds == 0;
    }
    if (!last)
        return;
    AvailabilityChanged(true);
    RunDistribution();
}

bool CDistributionGate::ReleaseHoldIfNotLast()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_holds <= 1)
        return false;
    --m_holds;
    return true;
}

void CDistributionGate::RunDistribution()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_holds != 0 || m_reservations != 0)
            return;
        ++m_reservations;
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
    const int found = m_reservations != 0 ? kTaken : (m_holds != 0 ? kReservedOrHeld : kFree);
    ++m_reservations;
    return found;
}

void CDistributionGate::EndReservation()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_reservations == 0 || --m_reservations != 0)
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
    ReleaseHold();
    std::lock_guard<std::mutex> g(m_lock);
    return m_holds > 0;
}

bool CDistributionGate::IsFree() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_holds == 0 && m_reservations == 0;
}

int CDistributionGate::HoldCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_holds;
}

int CDistributionGate::ReservationCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_reservations;
}

void CDistributionGate::AddWaiter(CDistributionGateWaiter* waiter)
{
    std::lock_guard<std::mutex> g(m_lock);
    std::lock_guard<std::mutex> w(m_waiterLock);
    m_waiters.insert(waiter);
    if (m_reservations == 0)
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
