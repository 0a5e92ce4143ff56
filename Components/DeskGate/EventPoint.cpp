#include "Components/DeskGate/EventPoint.h"

#include "Platform/Com/ErrorInfo.h"

#include <new>

namespace KELvo::DeskGate {

using Platform::ComPtr;
using Platform::HRESULT;

HRESULT CEventPoint::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        AddRef();
        *ppv = static_cast<Platform::IConnectionPoint*>(this);
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

HRESULT CEventPoint::GetConnectionInterface(Platform::IID* piid)
{
    if (!piid) return Platform::E_POINTER;
    *piid = IKelvoRemoteObjectEventNotification::iid;
    return Platform::S_OK;
}

HRESULT CEventPoint::GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return Platform::E_POINTER;
    container_->AddRef();
    *ppCPC = container_;
    return Platform::S_OK;
}

HRESULT CEventPoint::Advise(Platform::IUnknown* sink, Platform::DWORD* cookie)
{
    if (!cookie) return Platform::E_POINTER;
    *cookie = 0;
    return owner_->AdviseSink(sink, cookie);
}

HRESULT CEventPoint::Unadvise(Platform::DWORD cookie)
{
    return owner_->UnadviseSink(cookie);
}

HRESULT CEventPoint::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    if (!ppEnum) return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard guard(lock_);
        std::vector<Platform::CONNECTDATA> items;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i])
                items.push_back({static_cast<Platform::IUnknown*>(slots_[i].Get()), static_cast<Platform::DWORD>(i + 1)});
        *ppEnum = Platform::NewConnectionsEnum(items).Detach();
    });
}

HRESULT CEventPoint::Add(Platform::IUnknown* sink, Platform::DWORD* cookie)
{
    ComPtr<IKelvoRemoteObjectEventNotification> events;
    if (!sink || Platform::FAILED(sink->QueryInterface(IKelvoRemoteObjectEventNotification::iid, events.PutVoid())) ||
        !events)
        return Platform::ComBoundary([] {
            throw Platform::ComError(Platform::CONNECT_E_CANNOTCONNECT, "the sink does not take the gateway's events");
        });
    std::lock_guard guard(lock_);
    try {
        std::size_t at = 0;
        while (at < slots_.size() && slots_[at]) ++at;
        if (at == slots_.size()) slots_.emplace_back();
        slots_[at] = std::move(events);
        *cookie = static_cast<Platform::DWORD>(at + 1);
    } catch (const std::bad_alloc&) {
        return Platform::CONNECT_E_ADVISELIMIT;
    }
    return Platform::S_OK;
}

bool CEventPoint::Remove(Platform::DWORD cookie)
{
    ComPtr<IKelvoRemoteObjectEventNotification> gone; // released outside the lock
    std::lock_guard guard(lock_);
    if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1]) return false;
    gone = std::move(slots_[cookie - 1]);
    while (!slots_.empty() && !slots_.back()) slots_.pop_back();
    return true;
}

std::size_t CEventPoint::Count() const
{
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& slot : slots_)
        if (slot) ++n;
    return n;
}

void CEventPoint::Clear() noexcept
{
    std::vector<ComPtr<IKelvoRemoteObjectEventNotification>> gone;
    std::lock_guard guard(lock_);
    gone.swap(slots_);
}

void CEventPoint::Raise(IKelvoRemoteObject* source, std::u16string_view name, const Platform::Variant& data) const
{
    const Platform::Bstr eventName{std::u16string(name)};
    std::size_t count = 0;
    {
        std::lock_guard guard(lock_);
        count = slots_.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        ComPtr<IKelvoRemoteObjectEventNotification> sink;
        {
            std::lock_guard guard(lock_);
            if (i < slots_.size()) sink = slots_[i];
        }
        if (!sink) continue;
        Platform::Variant eventData = data;
        sink->InvokeEvent(source, eventName, &eventData);
    }
}

HRESULT CEventPointContainer::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] { *ppEnum = Platform::NewConnectionPointsEnum({&events_}).Detach(); });
}

HRESULT CEventPointContainer::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP)
{
    if (!ppCP) return Platform::E_POINTER;
    *ppCP = nullptr;
    if (riid != IKelvoRemoteObjectEventNotification::iid) return Platform::CONNECT_E_NOCONNECTION;
    events_.AddRef();
    *ppCP = &events_;
    return Platform::S_OK;
}

} // namespace KELvo::DeskGate
