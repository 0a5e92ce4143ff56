// What the distributor wrappers of the ACD client accessor share: a remote object called by
// name whose one connection point is for IKelvoRemoteObjectEventNotification, subscribed to
// its distributor object only while at least one client sink is advised (the first Advise
// subscribes, the last Unadvise ends it), and whose events go to the sinks at once on the
// raiser's thread.
//
// Locks: the point's sink lock guards the sink list and is never held while a sink runs;
// its subscription lock guards the client count and the distributor subscription and is
// taken before the sink lock, never inside it.
#pragma once
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <utility>
#include <vector>

namespace KELvo::Acd::Desk {

class CRemoteWrapperPoint final : public Platform::IConnectionPoint {
public:
    // The owner is the container (not counted: it owns the point) and the source named in
    // every event; notifications is the owner's own sink for the distributor object.
    CRemoteWrapperPoint(Platform::IConnectionPointContainer* owner, IKelvoRemoteObject* source,
                        Platform::IUnknown* distributorObject, const Platform::IID& notificationIid,
                        Platform::IUnknown* notifications);
    ~CRemoteWrapperPoint();
    CRemoteWrapperPoint(const CRemoteWrapperPoint&) = delete;
    CRemoteWrapperPoint& operator=(const CRemoteWrapperPoint&) = delete;

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    // InvokeEvent on every sink advised when raising begins, in list order; their answers
    // are not acted on.
    void Raise(const Platform::Bstr& name, const Platform::Variant& data);
    // The distributor object, for a wrapper that learns it after construction (before any
    // client can advise).
    void SetDistributorObject(Platform::IUnknown* object) { distributorObject_ = object; }
    // Whether the wrapper is subscribed to its distributor object now.
    bool Subscribed() const;
    // Drops the sinks and the subscription (the owner is going away).
    void Close();

private:
    // Ends the distributor subscription when the last client has gone; subscription lock held.
    void ClientGone();

    Platform::IConnectionPointContainer* owner_;
    IKelvoRemoteObject* source_;
    Platform::ComPtr<Platform::IUnknown> distributorObject_;
    Platform::IID notificationIid_;
    Platform::IUnknown* notifications_; // the owner itself, not counted

    mutable std::mutex subscriptionLock_;
    std::int32_t clientCount_ = 0;
    Platform::DWORD adviseCookie_ = 0;

    mutable std::mutex sinkLock_;
    std::vector<std::pair<Platform::DWORD, Platform::ComPtr<IKelvoRemoteObjectEventNotification>>> sinks_;
    Platform::DWORD nextCookie_ = 1;
};

// The COM frame of a wrapper: the notification interface of its kind first (the object's
// identity), then IDispatch, IKelvoRemoteObject and IConnectionPointContainer.
template <class Impl, class Notification>
class CRemoteWrapper
    : public Platform::ComObject<Impl, Notification, Platform::DispatchImpl<IKelvoRemoteObject>,
                                 Platform::Via<Platform::IDispatch, IKelvoRemoteObject>,
                                 Platform::IConnectionPointContainer> {
public:
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        *ppEnum = Platform::NewConnectionPointsEnum({&events_}).Detach();
        return Platform::S_OK;
    }
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override
    {
        if (!ppCP) return Platform::E_POINTER;
        *ppCP = nullptr;
        if (riid != IKelvoRemoteObjectEventNotification::iid) return Platform::CONNECT_E_NOCONNECTION;
        events_.AddRef();
        *ppCP = &events_;
        return Platform::S_OK;
    }

    bool Subscribed() const { return events_.Subscribed(); }

protected:
    explicit CRemoteWrapper(Platform::IUnknown* distributorObject)
        : events_(this, this, distributorObject, Notification::iid, static_cast<Notification*>(this))
    {
    }
    ~CRemoteWrapper() override { events_.Close(); }

    void SetDistributorObject(Platform::IUnknown* object) { events_.SetDistributorObject(object); }
    void Raise(const char16_t* name, const Platform::Variant& data) { events_.Raise(Platform::Bstr(name), data); }
    void Raise(const Platform::Bstr& name, const Platform::Variant& data) { events_.Raise(name, data); }

private:
    CRemoteWrapperPoint events_;
};

} // namespace KELvo::Acd::Desk
