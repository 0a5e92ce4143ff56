#include "Components/ClientServer/RemoteLink/ConnectionMonitor.h"

#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/Common/Delivery/DeliveryQueue.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::RemoteLink {

using namespace Platform;

struct CSubscription {
    CSubscription(ComPtr<IKelvoConnectionInfoNotification> sink, DWORD cookie, CConnectionMonitor* monitor)
        : cookie(cookie),
          queue(std::move(sink), static_cast<IConnectionPoint*>(monitor), Policy(),
                // On the delivering thread, which holds the monitor while it delivers.
                [monitor](IUnknown* identity) { monitor->RemoveSubscriber(identity); })
    {
    }
    static DeliveryPolicy Policy()
    {
        DeliveryPolicy policy;
        policy.backlogLimit = kMaxPendingDeliveries;
        return policy;
    }

    DWORD cookie;
    CDeliveryQueue<IKelvoConnectionInfoNotification> queue;
};

CConnectionMonitor::CConnectionMonitor() = default;

// Every pending event holds the monitor, so none is under way here: closing is enough.
CConnectionMonitor::~CConnectionMonitor() = default;

void CConnectionMonitor::SetParent(CRemoteServer* server)
{
    std::lock_guard g(parentLock_);
    parent_ = server;
}

HRESULT CConnectionMonitor::get_Connections(IKelvoConnectionInfoCollection** ppVal)
{
    if (!ppVal) return E_INVALIDARG;
    *ppVal = nullptr;
    std::vector<ComPtr<IKelvoConnectionInfo>> items;
    {
        std::lock_guard g(parentLock_);
        if (!parent_) {
            ComError e(E_FAIL, "Assertion failed - m_pParent", IKelvoConnectionMonitor::iid);
            SetErrorInfo(0, e.Info().Get());
            return E_FAIL;
        }
        items = parent_->Snapshot();
    }
    *ppVal = MakeConnectionInfoCollection(std::move(items)).Detach();
    return S_OK;
}

HRESULT CConnectionMonitor::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = NewConnectionPointsEnum({static_cast<IConnectionPoint*>(this)}).Detach();
    return S_OK;
}

HRESULT CConnectionMonitor::FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != IKelvoConnectionInfoNotification::iid) return CONNECT_E_NOCONNECTION;
    *ppCP = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT CConnectionMonitor::GetConnectionInterface(IID* piid)
{
    if (!piid) return E_POINTER;
    *piid = IKelvoConnectionInfoNotification::iid;
    return S_OK;
}

HRESULT CConnectionMonitor::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    *ppCPC = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
}

HRESULT CConnectionMonitor::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie) return E_POINTER;
    ComPtr<IKelvoConnectionInfoNotification> typed;
    if (FAILED(sink->QueryInterface(IKelvoConnectionInfoNotification::iid, typed.PutVoid())) || !typed)
        return CONNECT_E_CANNOTCONNECT;
    return ComBoundary([&] {
        std::unique_lock g(listLock_);
        subscriptions_.push_front(std::make_shared<CSubscription>(std::move(typed), nextCookie_, this));
        *cookie = nextCookie_++;
    });
}

HRESULT CConnectionMonitor::Unadvise(DWORD cookie)
{
    std::shared_ptr<CSubscription> found;
    {
        std::unique_lock g(listLock_);
        for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
            if ((*it)->cookie == cookie) {
                found = *it;
                subscriptions_.erase(it);
                break;
            }
        }
    }
    if (!found) return CONNECT_E_NOCONNECTION;
    // Safe inside the subscriber's own event: closing never waits.
    found->queue.Close();
    return S_OK;
}

HRESULT CConnectionMonitor::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    std::shared_lock g(listLock_);
    std::vector<CONNECTDATA> items;
    for (auto& s : subscriptions_) items.push_back({s->queue.Identity(), s->cookie});
    *ppEnum = NewConnectionsEnum(items).Detach();
    return S_OK;
}

void CConnectionMonitor::RemoveSubscriber(IUnknown* identity)
{
    std::vector<std::shared_ptr<CSubscription>> gone;
    {
        std::unique_lock g(listLock_);
        for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
            if ((*it)->queue.Identity() == identity) {
                gone.push_back(*it);
                it = subscriptions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : gone) s->queue.Close();
}

void CConnectionMonitor::Fire(int event, IKelvoConnectionInfo* info)
{
    ComPtr<IKelvoConnectionInfo> held(info);
    std::shared_lock g(listLock_);
    for (auto& s : subscriptions_) {
        try {
            s->queue.Post([event, held](IKelvoConnectionInfoNotification* sink) {
                switch (event) {
                case 0: return sink->OnNewConnection(held.Get());
                case 1: return sink->OnAuthenticationCompleted(held.Get());
                case 2: return sink->OnAuthenticationFailed(held.Get());
                default: return sink->OnConnectionDropped(held.Get());
                }
            });
        } catch (const ComError&) {
            // The pool refused this subscriber's run: it misses the event, the others do not.
        }
    }
}

} // namespace KELvo::RemoteLink
