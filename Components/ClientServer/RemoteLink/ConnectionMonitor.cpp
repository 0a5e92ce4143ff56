#include "Components/ClientServer/RemoteLink/ConnectionMonitor.h"

#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/ErrorInfo.h"

#include <deque>

namespace KELvo::RemoteLink {

using namespace Platform;

struct CSubscription : std::enable_shared_from_this<CSubscription> {
    struct Delivery {
        int event;
        ComPtr<IKelvoConnectionInfo> info;
    };

    ComPtr<IKelvoConnectionInfoNotification> sink;
    ComPtr<IUnknown> identity;
    DWORD cookie = 0;
    std::atomic<bool> enabled{true};
    CConnectionMonitor* monitor = nullptr; // the monitor outlives its subscriptions

    std::mutex lock; // guards everything below
    std::deque<Delivery> pending; // the front stays while it is being delivered
    bool scheduled = false;       // a drain is queued or running, or a retry is armed
    bool closing = false;
    std::uint32_t retryTimer = 0;
    std::unique_ptr<CSerialTaskQueue> queue = std::make_unique<CSerialTaskQueue>();

    // Appends an event; false once the subscriber is too far behind.
    bool Add(int event, IKelvoConnectionInfo* info);
    void Drain();
    void PostDrainLocked();
    void Close();
};

namespace {

class CDrain final : public CTask {
public:
    explicit CDrain(std::shared_ptr<CSubscription> s) : s_(std::move(s)) {}
    void Run() override { s_->Drain(); }

private:
    std::shared_ptr<CSubscription> s_;
};

class CRetry final : public CTask {
public:
    explicit CRetry(std::shared_ptr<CSubscription> s) : s_(std::move(s)) {}
    void Run() override
    {
        std::lock_guard g(s_->lock);
        s_->retryTimer = 0;
        if (!s_->closing) s_->PostDrainLocked();
    }

private:
    std::shared_ptr<CSubscription> s_;
};

// Ends a subscription away from its own queue, which cannot be destroyed by its own task.
class CCloseSubscription final : public CTask {
public:
    CCloseSubscription(std::shared_ptr<CSubscription> s, CConnectionMonitor* monitor)
        : s_(std::move(s)), monitor_(monitor)
    {
    }
    void Run() override
    {
        s_->Close();
        monitor_->ClosedOne();
    }

private:
    std::shared_ptr<CSubscription> s_;
    CConnectionMonitor* monitor_; // waits in its destructor for this close
};

} // namespace

bool CSubscription::Add(int event, IKelvoConnectionInfo* info)
{
    std::lock_guard g(lock);
    if (closing) return false;
    pending.push_back({event, ComPtr<IKelvoConnectionInfo>(info)});
    if (!scheduled) PostDrainLocked();
    return pending.size() < kMaxPendingDeliveries;
}

void CSubscription::PostDrainLocked()
{
    scheduled = true;
    try {
        queue->Post(new CDrain(shared_from_this()));
    } catch (const ComError&) {
        scheduled = false;
    }
}

void CSubscription::Drain()
{
    for (;;) {
        Delivery d;
        {
            std::lock_guard g(lock);
            if (pending.empty() || closing) {
                scheduled = false;
                return;
            }
            d = pending.front();
        }
        HRESULT hr = S_OK;
        switch (d.event) {
        case 0: hr = sink->OnNewConnection(d.info.Get()); break;
        case 1: hr = sink->OnAuthenticationCompleted(d.info.Get()); break;
        case 2: hr = sink->OnAuthenticationFailed(d.info.Get()); break;
        default: hr = sink->OnConnectionDropped(d.info.Get()); break;
        }
        if (hr == RPC_E_SERVERCALL_RETRYLATER) {
            std::lock_guard g(lock);
            if (closing) return;
            try {
                retryTimer = SetModuleTimer(kBusyRetryMs, std::make_unique<CRetry>(shared_from_this()), false);
            } catch (const ComError&) {
                scheduled = false;
            }
            return;
        }
        {
            std::lock_guard g(lock);
            if (!pending.empty()) pending.pop_front();
        }
        if (hr == RPC_E_DISCONNECTED || hr == RPC_S_SERVER_UNAVAILABLE) monitor->RemoveSubscriber(identity.Get());
    }
}

void CSubscription::Close()
{
    std::uint32_t timer;
    {
        std::lock_guard g(lock);
        closing = true;
        timer = std::exchange(retryTimer, 0);
        pending.clear();
    }
    KillModuleTimer(timer);
    queue.reset(); // waits for a drain in progress
}

CConnectionMonitor::CConnectionMonitor() = default;

CConnectionMonitor::~CConnectionMonitor()
{
    std::list<std::shared_ptr<CSubscription>> all;
    {
        std::unique_lock g(listLock_);
        all.swap(subscriptions_);
    }
    for (auto& s : all) s->Close();
    std::unique_lock g(closingLock_);
    closingDone_.wait(g, [this] { return closing_ == 0; });
}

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
    auto s = std::make_shared<CSubscription>();
    if (FAILED(sink->QueryInterface(IKelvoConnectionInfoNotification::iid, s->sink.PutVoid())) || !s->sink)
        return CONNECT_E_CANNOTCONNECT;
    sink->QueryInterface(IID_IUnknown, s->identity.PutVoid());
    s->monitor = this;
    std::unique_lock g(listLock_);
    s->cookie = nextCookie_++;
    subscriptions_.push_front(s);
    *cookie = s->cookie;
    return S_OK;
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
    CloseLater(std::move(found));
    return S_OK;
}

HRESULT CConnectionMonitor::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    std::shared_lock g(listLock_);
    std::vector<CONNECTDATA> items;
    for (auto& s : subscriptions_) items.push_back({s->identity.Get(), s->cookie});
    *ppEnum = NewConnectionsEnum(items).Detach();
    return S_OK;
}

void CConnectionMonitor::RemoveSubscriber(IUnknown* identity)
{
    std::vector<std::shared_ptr<CSubscription>> gone;
    {
        std::unique_lock g(listLock_);
        for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
            if ((*it)->identity.Get() == identity) {
                gone.push_back(*it);
                it = subscriptions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : gone) CloseLater(std::move(s));
}

void CConnectionMonitor::CloseLater(std::shared_ptr<CSubscription> subscription)
{
    {
        std::lock_guard g(closingLock_);
        ++closing_;
    }
    try {
        QueueJob(new CCloseSubscription(std::move(subscription), this));
    } catch (...) {
        ClosedOne();
        throw;
    }
}

void CConnectionMonitor::ClosedOne()
{
    std::lock_guard g(closingLock_);
    if (--closing_ == 0) closingDone_.notify_all();
}

void CConnectionMonitor::Fire(int event, IKelvoConnectionInfo* info)
{
    std::shared_lock g(listLock_);
    for (auto& s : subscriptions_) {
        if (!s->enabled.load()) continue;
        if (!s->Add(event, info)) s->enabled.store(false);
    }
}

} // namespace KELvo::RemoteLink
