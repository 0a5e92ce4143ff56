/*
 * Passes a counter's change notifications to two groups of subscribers: queued ones, reached
 * through the fan-out, and direct ones, called on the counting thread. Both groups draw their
 * cookies from one sequence, so Unadvise and Drain find out by lookup which group a cookie belongs
 * to. The lock guards the cookie map, the direct list and the next cookie, while an atomic count
 * of both groups lets Fire leave early without locking. Fire takes what it needs under the lock
 * and calls the sinks after releasing it.
 */
#include "Components/Acd/CallStats/CounterConnectionPoint.h"

#include "Components/Common/Module/ComErrors.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace KELvo::CallStats {

using Platform::DWORD;
using Platform::HRESULT;

// The fan-out receives the address of this object's own lock. The lock is declared before it in
// the class and is therefore destroyed after it, and being recursive it can be taken again by a
// thread that already holds it here.
CCounterConnectionPoint::CCounterConnectionPoint(Platform::IConnectionPointContainer* owner)
    : m_owner(owner), m_fanOut(owner, Platform::IidOf<IACDCounterNotification>(), Acd::NotifyPolicy(), &m_lock)
{
}

HRESULT CCounterConnectionPoint::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    // IUnknown is reachable through several bases, so it is answered through the IConnectionPoint
    // base each time: COM compares IUnknown pointers to decide whether two interfaces belong to
    // one object.
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    if (riid == Platform::IidOf<ICounterNotificationDrain>()) {
        *ppv = static_cast<ICounterNotificationDrain*>(this);
        AddRef();
        return Platform::S_OK;
    }
    if (riid == Platform::IidOf<ICounterDirectNotification>()) {
        *ppv = static_cast<ICounterDirectNotification*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

// The point has no count of its own. A reference to it is a reference to the owning counter, which
// contains it.
Platform::ULONG CCounterConnectionPoint::AddRef() { return m_owner->AddRef(); }
Platform::ULONG CCounterConnectionPoint::Release() { return m_owner->Release(); }

HRESULT CCounterConnectionPoint::GetConnectionInterface(Platform::IID* piid)
{
    return m_fanOut.GetConnectionInterface(piid);
}

HRESULT CCounterConnectionPoint::GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC)
{
    return m_fanOut.GetConnectionPointContainer(ppCPC);
}

HRESULT CCounterConnectionPoint::Advise(Platform::IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return Platform::E_POINTER;
    *cookie = 0;
    if (!sink)
        return Platform::E_POINTER;
    // In process the sink is reached directly: there is no proxy whose blanket could make a
    // second query succeed, so a sink without the interface is refused at once.
    Platform::ComPtr<IACDCounterNotification> typed;
    if (HRESULT hr = sink->QueryInterface(Platform::IidOf<IACDCounterNotification>(), typed.PutVoid()); Platform::FAILED(hr))
        return hr;
    // One lock spans the fan-out's Advise and the map entry, so no other thread can look up the
    // new cookie half recorded.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DWORD inner = 0;
    if (HRESULT hr = m_fanOut.Advise(typed.Get(), &inner); Platform::FAILED(hr))
        return hr;
    const DWORD made = TakeCookie();
    // The fan-out's cookie stays internal. If it returned 9 for the first subscriber, the map
    // holds 1 → 9, the caller gets 1, and Unadvise(1) passes 9 on.
    m_cookies[made] = inner;
    m_connected.fetch_add(1, std::memory_order_release);
    *cookie = made;
    return Platform::S_OK;
}

HRESULT CCounterConnectionPoint::AdviseDirect(Platform::IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return Platform::E_POINTER;
    *cookie = 0;
    if (!sink)
        return Platform::E_POINTER;
    Platform::ComPtr<IACDCounterNotification> typed;
    if (HRESULT hr = sink->QueryInterface(Platform::IidOf<IACDCounterNotification>(), typed.PutVoid()); Platform::FAILED(hr))
        return hr;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // The change is made on a copy and published whole. If the copying or appending throws,
        // the current list, the subscriber count and the caller's cookie are all left as they
        // were.
        DirectSinks sinks = *m_direct;
        const DWORD made = TakeCookie();
        sinks.emplace_back(made, std::move(typed));
        PublishDirect(std::move(sinks));
        m_connected.fetch_add(1, std::memory_order_release);
        *cookie = made;
        return Platform::S_OK;
    });
}

// Returns m_next, which is kept free at all times, and moves it on to the next free value. With
// m_next at 0xFFFFFFFF and cookie 1 in use, it returns 0xFFFFFFFF, then skips 0 and 1 and stops at
// 2.
DWORD CCounterConnectionPoint::TakeCookie()
{
    const DWORD made = m_next;
    auto inUse = [&](DWORD c) {
        // The cookie being handed out is tested by value because the caller has not yet recorded
        // it in either list.
        if (c == 0 || c == made || m_cookies.contains(c)) return true;
        for (const auto& [cookie, sink] : *m_direct)
            if (cookie == c) return true;
        return false;
    };
    do {
        ++m_next;
    } while (inUse(m_next));
    return made;
}

void CCounterConnectionPoint::PublishDirect(DirectSinks sinks)
{
    // Replaces the pointer and never the list behind it, since a Fire or an enumeration may still
    // be walking the old one outside the lock. Callers hold the lock.
    m_direct = std::make_shared<const DirectSinks>(std::move(sinks));
}

HRESULT CCounterConnectionPoint::Unadvise(DWORD cookie)
{
    if (cookie == 0)
        return Platform::S_OK;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto it = m_cookies.find(cookie);
    if (it == m_cookies.end()) {
        DirectSinks sinks = *m_direct;
        if (std::erase_if(sinks, [&](const auto& entry) { return entry.first == cookie; }) == 0)
            return Platform::CONNECT_E_NOCONNECTION;
        PublishDirect(std::move(sinks)); // the sink's reference goes when no notification holds the old list
        m_connected.fetch_sub(1, std::memory_order_release);
        return Platform::S_OK;
    }
    const DWORD inner = it->second;
    // The entry and the count go before the fan-out is asked, so the cookie is released whatever
    // the fan-out answers.
    m_cookies.erase(it);
    m_connected.fetch_sub(1, std::memory_order_release);
    // A sink the fan-out dropped as gone is no longer there: the cookie is free all the same.
    const HRESULT hr = m_fanOut.Unadvise(inner);
    return hr == Platform::CONNECT_E_NOCONNECTION ? Platform::S_OK : hr;
}

HRESULT CCounterConnectionPoint::Drain(DWORD cookie, DWORD timeoutMs)
{
    DWORD inner = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        auto it = m_cookies.find(cookie);
        if (it == m_cookies.end()) {
            // A direct subscriber has heard everything once the counting call returned.
            for (const auto& [direct, sink] : *m_direct)
                if (direct == cookie) return Platform::S_OK;
            return Platform::CONNECT_E_NOCONNECTION;
        }
        inner = it->second;
    }
    // The wait runs with the lock released; held, it would block Fire, Advise and Unadvise for up
    // to the whole timeout.
    return m_fanOut.WaitDelivered(inner, timeoutMs);
}

HRESULT CCounterConnectionPoint::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        Platform::ComPtr<Platform::IEnumConnections> inner;
        std::map<DWORD, DWORD> byInner;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            // The fan-out's enumerator reports its own cookies, so the map is turned round: an
            // entry 3 → 7 becomes 7 → 3, and a connection reported as 7 is listed as 3.
            for (const auto& [ours, theirs] : m_cookies)
                byInner[theirs] = ours;
            CheckComResult(m_fanOut.EnumConnections(inner.Put()));
        }
        std::shared_ptr<const DirectSinks> direct;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            direct = m_direct;
        }
        // In our cookie order, each sink with the reference the inner copy gave it.
        std::map<DWORD, Platform::CONNECTDATA> ordered;
        Platform::CONNECTDATA item{};
        Platform::ULONG got = 0;
        while (inner->Next(1, &item, &got) == Platform::S_OK && got == 1) {
            auto it = byInner.find(item.dwCookie);
            if (it != byInner.end())
                ordered[it->second] = {item.pUnk, it->second};
            // Next gives the caller a reference with each item, so it is released for connections
            // without a cookie of ours as well.
            if (item.pUnk)
                item.pUnk->Release();
        }
        // The shared list keeps these sinks referenced while only raw pointers to them stand in
        // the map, even if one is unadvised meanwhile.
        for (const auto& [cookie, sink] : *direct)
            ordered[cookie] = {sink.Get(), cookie};
        std::vector<Platform::CONNECTDATA> items;
        for (const auto& [cookie, data] : ordered)
            items.push_back(data);
        *ppEnum = Platform::NewConnectionsEnum(items).Detach();
        return Platform::S_OK;
    });
}

void CCounterConnectionPoint::Fire(const CounterNotification& notification)
{
    if (!Wanted())
        return;
    std::shared_ptr<const DirectSinks> direct;
    bool queued = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // A sink unadvised after this point can still receive this one notification, because the
        // list taken here keeps it referenced.
        direct = m_direct;
        queued = !m_cookies.empty();
    }
    // The notification itself is handed over: the arguments are read-only to a sink. A
    // direct subscriber's answer changes nothing for the others.
    for (const auto& [cookie, sink] : *direct)
        sink->OnCounterChanged(&notification.time, notification.agent, notification.agentSession,
                               notification.customerSession, notification.queue, &notification.argument,
                               &notification.newValue, &notification.newRate);
    if (!queued)
        return;
    // Queued delivery may run after Fire has returned, when the caller's notification may be gone,
    // so the queued calls share one constant copy. It is made only when there is a queued
    // subscriber.
    auto copy = std::make_shared<const CounterNotification>(notification);
    m_fanOut.Raise([copy](Platform::IUnknown* sink) {
        // The sink takes these arguments by non-const pointer, so each delivery gets its own
        // locals and a sink that writes to them cannot alter what the next one receives.
        Platform::DATE time = copy->time;
        Platform::Variant argument = copy->argument;
        Platform::Variant value = copy->newValue;
        double rate = copy->newRate;
        return static_cast<IACDCounterNotification*>(sink)->OnCounterChanged(
            &time, copy->agent, copy->agentSession, copy->customerSession, copy->queue, &argument, &value, &rate);
    });
}

HRESULT CCounterConnectionPoint::Find(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    if (!point)
        return Platform::E_POINTER;
    *point = nullptr;
    if (riid != Platform::IidOf<IACDCounterNotification>())
        return Platform::CONNECT_E_NOCONNECTION;
    *point = this;
    AddRef();
    return Platform::S_OK;
}

HRESULT CCounterConnectionPoint::Enum(Platform::IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        *ppEnum = Platform::NewConnectionPointsEnum({this}).Detach();
        return Platform::S_OK;
    });
}

// Moves a value that is 0 or in use up to the next free one, which keeps the condition TakeCookie
// relies on: with cookie 1 in use, asking for 0 sets 2.
void CCounterConnectionPoint::SetNextCookie(DWORD next)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_next = next;
    while (m_next == 0 || m_cookies.contains(m_next) ||
           std::any_of(m_direct->begin(), m_direct->end(), [&](const auto& entry) { return entry.first == m_next; }))
        ++m_next;
}

} // namespace KELvo::CallStats
