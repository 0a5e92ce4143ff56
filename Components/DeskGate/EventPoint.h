// The connection point of a wrapper whose Advise and Unadvise do work of their own (a
// subscription at the server object made by the first client, a session opened by the
// advise): the point keeps the client sinks, the owner decides what an Advise and an
// Unadvise mean and calls Add and Remove of the point for the list itself.
//
// The sinks sit in slots; a cookie is a slot's position counted from 1, and a freed slot is
// taken again by the next sink, so events reach the sinks in slot order, not in the order
// they came. The point's lock guards the slots only and is never held while a sink runs.
#pragma once
#include "Components/DeskGate/RemoteObject.h"
#include "Platform/Com/ConnectionPoint.h"

#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

namespace KELvo::DeskGate {

// What the owner of a point does when a client advises or unadvises.
class IEventPointOwner {
public:
    virtual Platform::HRESULT AdviseSink(Platform::IUnknown* sink, Platform::DWORD* cookie) = 0;
    virtual Platform::HRESULT UnadviseSink(Platform::DWORD cookie) = 0;

protected:
    ~IEventPointOwner() = default;
};

class CEventPoint final : public Platform::IConnectionPoint {
public:
    // The container owns the point and shares its count with it; neither is counted here.
    CEventPoint(Platform::IConnectionPointContainer* container, IEventPointOwner* owner)
        : container_(container), owner_(owner)
    {
    }
    CEventPoint(const CEventPoint&) = delete;
    CEventPoint& operator=(const CEventPoint&) = delete;

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override { return container_->AddRef(); }
    Platform::ULONG Release() override { return container_->Release(); }
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    void SetOwner(IEventPointOwner* owner) { owner_ = owner; }
    // Stores the sink as IKelvoRemoteObjectEventNotification in the first free slot:
    // CONNECT_E_CANNOTCONNECT (with error information) when it does not answer for it,
    // CONNECT_E_ADVISELIMIT when it cannot be stored.
    Platform::HRESULT Add(Platform::IUnknown* sink, Platform::DWORD* cookie);
    // Frees the cookie's slot; false when the cookie holds no sink.
    bool Remove(Platform::DWORD cookie);
    // How many sinks are advised.
    std::size_t Count() const;
    // Drops every sink (the owner is going away).
    void Clear() noexcept;

    // InvokeEvent of every sink with source, name and data, in slot order: the number of
    // slots is read once, each sink is taken under the lock and called outside it, so a sink
    // added meanwhile misses the event and one removed is skipped. The answers are not used.
    void Raise(IKelvoRemoteObject* source, std::u16string_view name, const Platform::Variant& data) const;

private:
    Platform::IConnectionPointContainer* container_;
    IEventPointOwner* owner_;
    mutable std::mutex lock_;
    std::vector<Platform::ComPtr<IKelvoRemoteObjectEventNotification>> slots_;
};

// IConnectionPointContainer over one CEventPoint, for a wrapper's interface list.
class CEventPointContainer : public Platform::IConnectionPointContainer {
public:
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;

protected:
    CEventPointContainer() : events_(this, nullptr) {}
    ~CEventPointContainer() = default;
    // Set in the owner's constructor, before any client can advise.
    void SetEventOwner(IEventPointOwner* owner) { events_.SetOwner(owner); }

    CEventPoint events_;
};

} // namespace KELvo::DeskGate
