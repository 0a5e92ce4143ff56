// The connection monitor of an accessor: lists the information objects of its current
// connections and tells every subscriber when a connection is made, signed on, refused or
// dropped. Each subscriber has a delivery queue of its own (Components/Common/Delivery), so
// it receives its events one at a time in the order they happened while subscribers are
// served in parallel; a subscriber that answers "busy" is tried again every 200 ms on the
// module clock, one that falls 10000 events behind is given no more, and one whose process
// has gone loses every subscription of the same object. Pending events hold the monitor, so
// a delivery that finds its subscriber gone still has the monitor to remove it from.
//
// Locks: the parent lock guards the server pointer; the subscription list has a
// reader/writer lock (shared while firing and enumerating); a queue's own lock is taken
// inside it. None is held while a subscriber runs.
#pragma once
#include "Components/ClientServer/RemoteLink/ConnectionInfo.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace KELvo::RemoteLink {

class CRemoteServer;
struct CSubscription;

inline constexpr std::size_t kMaxPendingDeliveries = 10000;

class CConnectionMonitor final
    : public Platform::ComObject<CConnectionMonitor, Platform::DispatchImpl<IKelvoConnectionMonitor>,
                                 Platform::Via<Platform::IDispatch, IKelvoConnectionMonitor>,
                                 Platform::IConnectionPointContainer, Platform::IConnectionPoint>,
      public IConnectionEvents {
public:
    static constexpr bool aggregatable = false;
    CConnectionMonitor();
    ~CConnectionMonitor() override;

    void SetParent(CRemoteServer* server);

    HRESULT get_Connections(IKelvoConnectionInfoCollection** ppVal) override;

    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(const Platform::IID& riid, Platform::IConnectionPoint** ppCP) override;

    HRESULT GetConnectionInterface(Platform::IID* piid) override;
    HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    HRESULT Unadvise(Platform::DWORD cookie) override;
    HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    void OnConnectionDropped(IKelvoConnectionInfo* info) override { Fire(3, info); }
    void OnNewConnection(IKelvoConnectionInfo* info) override { Fire(0, info); }
    void OnAuthenticationFailed(IKelvoConnectionInfo* info) override { Fire(2, info); }
    void OnAuthenticationCompleted(IKelvoConnectionInfo* info) override { Fire(1, info); }

    // Removes every subscription of the subscriber (by its identity).
    void RemoveSubscriber(Platform::IUnknown* identity);

private:
    // event: 0 new, 1 signed on, 2 refused, 3 dropped (the order of the sink's methods).
    void Fire(int event, IKelvoConnectionInfo* info);

    std::mutex parentLock_;
    CRemoteServer* parent_ = nullptr;
    std::shared_mutex listLock_;
    std::list<std::shared_ptr<CSubscription>> subscriptions_; // newest first
    Platform::DWORD nextCookie_ = 1;
};

} // namespace KELvo::RemoteLink
