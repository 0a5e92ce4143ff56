#include "Components/Acd/AgentDesk/RemoteWrapper.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

CRemoteWrapperPoint::CRemoteWrapperPoint(IConnectionPointContainer* owner, IKelvoRemoteObject* source,
                                         IUnknown* distributorObject, const IID& notificationIid,
                                         IUnknown* notifications)
    : owner_(owner), source_(source), distributorObject_(distributorObject), notificationIid_(notificationIid),
      notifications_(notifications)
{
}

CRemoteWrapperPoint::~CRemoteWrapperPoint() = default;

HRESULT CRemoteWrapperPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IConnectionPoint::iid) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

ULONG CRemoteWrapperPoint::AddRef() { return owner_->AddRef(); }
ULONG CRemoteWrapperPoint::Release() { return owner_->Release(); }

HRESULT CRemoteWrapperPoint::GetConnectionInterface(IID* piid)
{
    if (!piid) return E_POINTER;
    *piid = IKelvoRemoteObjectEventNotification::iid;
    return S_OK;
}

HRESULT CRemoteWrapperPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    owner_->AddRef();
    *ppCPC = owner_;
    return S_OK;
}

HRESULT CRemoteWrapperPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IKelvoRemoteObjectEventNotification> events;
    if (FAILED(sink->QueryInterface(IKelvoRemoteObjectEventNotification::iid, events.PutVoid())) || !events)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard subscription(subscriptionLock_);
    DWORD made = 0;
    {
        std::lock_guard g(sinkLock_);
        if (nextCookie_ == 0) return CONNECT_E_ADVISELIMIT;
        made = nextCookie_++;
        sinks_.emplace_back(made, std::move(events));
    }
    if (++clientCount_ == 1) {
        try {
            ComPtr<IConnectionPointContainer> container;
            CheckComResult(distributorObject_.As(&container));
            adviseCookie_ = AdviseConnectionPoint(container.Get(), notificationIid_, notifications_);
        } catch (const ComError& e) {
            adviseCookie_ = 0;
            ComPtr<IKelvoRemoteObjectEventNotification> gone;
            {
                std::lock_guard g(sinkLock_);
                for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
                    if (it->first == made) {
                        gone = std::move(it->second);
                        sinks_.erase(it);
                        break;
                    }
            }
            --clientCount_;
            SetErrorInfo(0, e.Info().Get());
            return e.Error();
        }
    }
    *cookie = made;
    return S_OK;
}

HRESULT CRemoteWrapperPoint::Unadvise(DWORD cookie)
{
    ComPtr<IKelvoRemoteObjectEventNotification> gone; // released after the locks
    std::lock_guard subscription(subscriptionLock_);
    {
        std::lock_guard g(sinkLock_);
        auto it = sinks_.begin();
        while (it != sinks_.end() && it->first != cookie) ++it;
        if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
        gone = std::move(it->second);
        sinks_.erase(it);
    }
    ClientGone();
    return S_OK;
}

void CRemoteWrapperPoint::ClientGone()
{
    if (--clientCount_ > 0 || adviseCookie_ == 0) return;
    const DWORD cookie = std::exchange(adviseCookie_, 0);
    ComPtr<IConnectionPointContainer> container;
    if (SUCCEEDED(distributorObject_.As(&container))) {
        try {
            UnadviseConnectionPoint(container.Get(), notificationIid_, cookie);
        } catch (const ComError&) {
            // The distributor let the subscription go already.
        }
    }
}

HRESULT CRemoteWrapperPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    std::vector<CONNECTDATA> items;
    std::lock_guard g(sinkLock_);
    for (const auto& [cookie, sink] : sinks_) items.push_back(CONNECTDATA{sink.Get(), cookie});
    *ppEnum = NewConnectionsEnum(items).Detach();
    return S_OK;
}

void CRemoteWrapperPoint::Raise(const Bstr& name, const Variant& data)
{
    std::size_t count = 0;
    {
        std::lock_guard g(sinkLock_);
        count = sinks_.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        ComPtr<IKelvoRemoteObjectEventNotification> sink;
        {
            std::lock_guard g(sinkLock_);
            if (i >= sinks_.size()) break;
            sink = sinks_[i].second;
        }
        if (sink) sink->InvokeEvent(source_, name, &data);
    }
}

bool CRemoteWrapperPoint::Subscribed() const
{
    std::lock_guard g(subscriptionLock_);
    return adviseCookie_ != 0;
}

void CRemoteWrapperPoint::Close()
{
    std::vector<std::pair<DWORD, ComPtr<IKelvoRemoteObjectEventNotification>>> gone;
    std::lock_guard subscription(subscriptionLock_);
    {
        std::lock_guard g(sinkLock_);
        gone.swap(sinks_);
    }
    clientCount_ = 0;
    adviseCookie_ = 0;
}

} // namespace KELvo::Acd::Desk
