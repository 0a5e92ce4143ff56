#include "Components/Acd/AgentDesk/FacadeConnectionPoint.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Security/SerialTaskQueue.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

constexpr HRESULT kRpcServerUnavailable = KELVO_HR(0x800706BA);

bool DropsSubscriber(HRESULT hr) { return hr == kRpcServerUnavailable || hr == RPC_E_DISCONNECTED; }

} // namespace

struct CFacadeSubscription::QueueHolder {
    CSerialTaskQueue queue;
};

// An event on its way: the arguments copied, and the owner held so that the point outlives
// what it posted.
struct CFacadeSubscription::Event {
    DISPID id = 0;
    std::vector<Variant> args;
    ComPtr<IConnectionPointContainer> owner;
};

class CFacadeSubscription::DeliverTask final : public CTask {
public:
    DeliverTask(std::weak_ptr<CFacadeSubscription> s, std::unique_ptr<Event> e) : s_(std::move(s)), e_(std::move(e)) {}
    void Run() override
    {
        if (auto s = s_.lock()) s->Deliver(std::move(e_));
    }

private:
    std::weak_ptr<CFacadeSubscription> s_;
    std::unique_ptr<Event> e_;
};

class CFacadeSubscription::ResumeTask final : public CTask {
public:
    explicit ResumeTask(std::weak_ptr<CFacadeSubscription> s) : s_(std::move(s)) {}
    void Run() override
    {
        if (auto s = s_.lock()) s->Resume();
    }

private:
    std::weak_ptr<CFacadeSubscription> s_;
};

namespace {

// Destroys what a subscription held, away from the owner's lock and from the
// subscription's own queue.
class CReleaseJob final : public CTask {
public:
    explicit CReleaseJob(std::shared_ptr<CFacadeSubscription> s) : s_(std::move(s)) {}
    void Run() override { s_.reset(); }

private:
    std::shared_ptr<CFacadeSubscription> s_;
};

template <class T>
class CDropJob final : public CTask {
public:
    explicit CDropJob(T held) : held_(std::move(held)) {}
    void Run() override { held_ = T(); }

private:
    T held_;
};

template <class T>
void ReleaseOnPool(T held)
{
    try {
        QueueJob(new CDropJob<T>(std::move(held)));
    } catch (const ComError&) {
        // The refused job has released it already.
    }
}

} // namespace

CFacadeSubscription::CFacadeSubscription(ComPtr<IDispatch> sink, ComPtr<IUnknown> identity, DWORD cookie,
                                         std::recursive_mutex& ownerLock)
    : sink_(std::move(sink)), identity_(std::move(identity)), cookie_(cookie), ownerLock_(&ownerLock),
      queue_(std::make_unique<QueueHolder>())
{
}

CFacadeSubscription::~CFacadeSubscription()
{
    if (retryTimer_) ModuleTimerQueue().DeleteTimer(retryTimer_, /*waitForCallback*/ false);
    // The last holder may be a delivery running on this very queue, which must not wait
    // for itself.
    ReleaseOnPool(std::move(queue_));
}

std::size_t CFacadeSubscription::Backlog()
{
    std::lock_guard g(parkLock_);
    return queue_->queue.GetPendingCount() + parked_.size();
}

void CFacadeSubscription::Post(std::unique_ptr<Event> event)
{
    try {
        queue_->queue.Post(new DeliverTask(weak_from_this(), std::move(event)));
    } catch (const ComError&) {
        // The pool refused: the event stays queued until the subscription ends.
    }
}

void CFacadeSubscription::Deliver(std::unique_ptr<Event> event)
{
    {
        std::lock_guard g(parkLock_);
        if (dropped_) return;
        if (parkedState_) {
            parked_.push_back(std::move(event));
            return;
        }
    }
    Attempt(event);
}

bool CFacadeSubscription::Attempt(std::unique_ptr<Event>& event)
{
    // Arguments go in reverse order, as Invoke takes them.
    std::vector<Variant> reversed(event->args.rbegin(), event->args.rend());
    DISPPARAMS params;
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    const HRESULT hr = sink_->Invoke(event->id, GUID_NULL, kLocaleUserDefault, DISPATCH_METHOD, &params, nullptr,
                                     nullptr, nullptr);
    if (hr == RPC_E_SERVERCALL_RETRYLATER) {
        std::lock_guard g(parkLock_);
        if (dropped_) return true;
        parked_.push_front(std::move(event));
        parkedState_ = true;
        std::weak_ptr<CFacadeSubscription> self = weak_from_this();
        auto retry = [self] {
            if (auto s = self.lock()) {
                try {
                    s->queue_->queue.Post(new ResumeTask(self));
                } catch (const ComError&) {
                }
            }
        };
        if (retryTimer_ == 0) {
            Sync::TimerQueue::TimerId id = 0;
            if (SUCCEEDED(ModuleTimerQueue().CreateTimer(retry, kBusyRetryMs, 0, id))) retryTimer_ = id;
        } else {
            ModuleTimerQueue().ChangeTimer(retryTimer_, kBusyRetryMs, 0);
        }
        return false;
    }
    if (DropsSubscriber(hr)) {
        // Declared before the lock: the owner may go with its last event, after the lock.
        ComPtr<IConnectionPointContainer> owner = std::move(event->owner);
        event.reset();
        std::lock_guard g(*ownerLock_);
        if (point_) point_->DropIdentity(identity_.Get());
    }
    return true;
}

void CFacadeSubscription::Resume()
{
    for (;;) {
        std::unique_ptr<Event> event;
        {
            std::lock_guard g(parkLock_);
            if (dropped_ || parked_.empty()) {
                parkedState_ = false;
                parked_.clear();
                return;
            }
            event = std::move(parked_.front());
            parked_.pop_front();
        }
        if (!Attempt(event)) return;
    }
}

CFacadeConnectionPoint::CFacadeConnectionPoint(IConnectionPointContainer* owner, const IID& iid,
                                               std::recursive_mutex& ownerLock, std::size_t backlogLimit)
    : owner_(owner), iid_(iid), lock_(ownerLock), backlogLimit_(backlogLimit)
{
}

CFacadeConnectionPoint::~CFacadeConnectionPoint() { UnadviseAll(); }

HRESULT CFacadeConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

ULONG CFacadeConnectionPoint::AddRef() { return owner_->AddRef(); }
ULONG CFacadeConnectionPoint::Release() { return owner_->Release(); }

HRESULT CFacadeConnectionPoint::GetConnectionInterface(IID* piid)
{
    if (!piid) return E_POINTER;
    *piid = iid_;
    return S_OK;
}

HRESULT CFacadeConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    owner_->AddRef();
    *ppCPC = owner_;
    return S_OK;
}

HRESULT CFacadeConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IDispatch> events;
    if (FAILED(sink->QueryInterface(iid_, events.PutVoid())) || !events) return CONNECT_E_CANNOTCONNECT;
    ComPtr<IUnknown> identity;
    if (FAILED(sink->QueryInterface(IID_IUnknown, identity.PutVoid())) || !identity) return CONNECT_E_CANNOTCONNECT;
    return ComBoundary([&] {
        std::lock_guard g(lock_);
        DWORD next = nextCookie_++;
        if (next == 0) next = nextCookie_++;
        auto s = std::make_shared<CFacadeSubscription>(std::move(events), std::move(identity), next, lock_);
        s->point_ = this;
        subscriptions_.push_front(s);
        try {
            if (step_) step_(*s);
        } catch (...) {
            for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it)
                if (it->get() == s.get()) {
                    Drop(it);
                    break;
                }
            throw;
        }
        *cookie = s->cookie_;
    });
}

HRESULT CFacadeConnectionPoint::Unadvise(DWORD cookie)
{
    std::lock_guard g(lock_);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it)
        if ((*it)->cookie_ == cookie) {
            Drop(it);
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

HRESULT CFacadeConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return ComBoundary([&] {
        std::lock_guard g(lock_);
        std::vector<CONNECTDATA> items;
        for (const auto& s : subscriptions_) items.push_back(CONNECTDATA{s->identity_.Get(), s->cookie_});
        *ppEnum = NewConnectionsEnum(items).Detach();
    });
}

void CFacadeConnectionPoint::Raise(DISPID id, std::vector<Variant> args)
{
    std::lock_guard g(lock_);
    for (const auto& s : subscriptions_) {
        if (!s->active_) continue;
        PostTo(*s, id, args);
        s->active_ = s->Backlog() < backlogLimit_;
    }
}

void CFacadeConnectionPoint::PostTo(CFacadeSubscription& subscription, DISPID id, std::vector<Variant> args)
{
    auto event = std::make_unique<CFacadeSubscription::Event>();
    event->id = id;
    event->args = std::move(args);
    event->owner = ComPtr<IConnectionPointContainer>(owner_);
    subscription.Post(std::move(event));
}

void CFacadeConnectionPoint::UnadviseAll()
{
    std::lock_guard g(lock_);
    while (!subscriptions_.empty()) Drop(subscriptions_.begin());
}

std::size_t CFacadeConnectionPoint::SubscriptionCount() const
{
    std::lock_guard g(lock_);
    return subscriptions_.size();
}

void CFacadeConnectionPoint::Drop(List::iterator it)
{
    std::shared_ptr<CFacadeSubscription> s = std::move(*it);
    subscriptions_.erase(it);
    s->point_ = nullptr;
    std::list<std::unique_ptr<CFacadeSubscription::Event>> parked;
    {
        std::lock_guard g(s->parkLock_);
        s->dropped_ = true;
        parked.swap(s->parked_);
    }
    ReleaseOnPool(std::move(parked));
    try {
        QueueJob(new CReleaseJob(std::move(s)));
    } catch (const ComError&) {
    }
}

void CFacadeConnectionPoint::DropIdentity(IUnknown* identity)
{
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        auto next = std::next(it);
        if ((*it)->identity_.Get() == identity) Drop(it);
        it = next;
    }
}

} // namespace KELvo::Acd::Desk
