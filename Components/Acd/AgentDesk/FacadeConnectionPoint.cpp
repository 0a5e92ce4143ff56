#include "Components/Acd/AgentDesk/FacadeConnectionPoint.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/SerialTaskQueue.h"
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

// An event on its way, built once for every subscription it goes to: the arguments copied,
// and the owner held so that the point outlives what it posted.
struct CFacadeSubscription::Event {
    DISPID id = 0;
    std::vector<Variant> args;
    ComPtr<IConnectionPointContainer> owner;
};

class CFacadeSubscription::DrainTask final : public CTask {
public:
    explicit DrainTask(std::weak_ptr<CFacadeSubscription> s) : s_(std::move(s)) {}
    void Run() override
    {
        if (auto s = s_.lock()) s->Drain();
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

// Tears a subscription's queue down on a job of its own: the last hold may be a raiser, a
// timer or a delivery running on that very queue, none of which may wait for it.
class CQueueTeardown final : public CTask {
public:
    explicit CQueueTeardown(CFacadeSubscription::QueueHolder* queue) : queue_(queue) {}
    ~CQueueTeardown() override { delete queue_; }
    void Run() override { delete std::exchange(queue_, nullptr); }

private:
    CFacadeSubscription::QueueHolder* queue_;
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
      queue_(new QueueHolder, [](QueueHolder* queue) {
          try {
              QueueJob(new CQueueTeardown(queue));
          } catch (const ComError&) {
              // The refused job has torn it down already.
          }
      })
{
}

CFacadeSubscription::~CFacadeSubscription()
{
    if (retryTimer_) ModuleTimerQueue().DeleteTimer(retryTimer_, /*waitForCallback*/ false);
    // The queue itself goes on a job of its own, whoever lets go of it last.
    queue_.reset();
}

std::size_t CFacadeSubscription::Backlog()
{
    std::lock_guard g(eventLock_);
    return waiting_.size();
}

bool CFacadeSubscription::Enqueue(EventRef event, std::size_t& backlog)
{
    std::lock_guard g(eventLock_);
    backlog = waiting_.size();
    if (dropped_) return false;
    waiting_.push_back(std::move(event));
    backlog = waiting_.size();
    return !std::exchange(draining_, true);
}

void CFacadeSubscription::StartDrain(const std::weak_ptr<CFacadeSubscription>& self, QueueHolder& queue)
{
    try {
        queue.queue.Post(new DrainTask(self));
    } catch (const ComError&) {
        // The pool refused: the events stay waiting until the subscription ends.
    }
}

void CFacadeSubscription::Drain()
{
    for (;;) {
        EventRef event;
        {
            std::lock_guard g(eventLock_);
            if (dropped_ || waiting_.empty()) {
                draining_ = false;
                return;
            }
            event = waiting_.front();
        }
        // A busy desktop keeps the event at the front; the retry starts the drain again.
        if (!Attempt(*event)) return;
        std::lock_guard g(eventLock_);
        if (!dropped_ && !waiting_.empty()) waiting_.pop_front();
        // The event's last hold may go right after, on this queue, outside the lock.
    }
}

bool CFacadeSubscription::Attempt(const Event& event)
{
    // Arguments go in reverse order, as Invoke takes them; each desktop gets its own copy.
    std::vector<Variant> reversed(event.args.rbegin(), event.args.rend());
    DISPPARAMS params;
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    const HRESULT hr = sink_->Invoke(event.id, GUID_NULL, kLocaleUserDefault, DISPATCH_METHOD, &params, nullptr,
                                     nullptr, nullptr);
    if (hr == RPC_E_SERVERCALL_RETRYLATER) {
        {
            std::lock_guard g(eventLock_);
            if (dropped_) return true;
        }
        std::weak_ptr<CFacadeSubscription> self = weak_from_this();
        std::weak_ptr<QueueHolder> queue = queue_;
        auto retry = [self, queue] {
            if (auto q = queue.lock()) StartDrain(self, *q);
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
        // The caller's hold on the event keeps the owner alive past the lock.
        std::lock_guard g(*ownerLock_);
        if (point_) point_->DropIdentity(identity_.Get());
    }
    return true;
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
    auto event = std::make_shared<CFacadeSubscription::Event>();
    event->id = id;
    event->args = std::move(args);
    event->owner = ComPtr<IConnectionPointContainer>(owner_);
    const CFacadeSubscription::EventRef shared = std::move(event);
    // The subscriptions that were idle, with a hold on their queues so that each can be
    // started once the lock is let go (a subscription dropped meanwhile finds nothing to do).
    std::vector<std::pair<std::weak_ptr<CFacadeSubscription>, std::shared_ptr<CFacadeSubscription::QueueHolder>>> idle;
    {
        std::lock_guard g(lock_);
        idle.reserve(subscriptions_.size());
        for (const auto& s : subscriptions_) {
            if (!s->active_) continue;
            std::size_t backlog = 0;
            if (s->Enqueue(shared, backlog)) idle.emplace_back(s, s->queue_);
            s->active_ = backlog < backlogLimit_;
        }
    }
    for (const auto& [s, queue] : idle) CFacadeSubscription::StartDrain(s, *queue);
}

void CFacadeConnectionPoint::PostTo(CFacadeSubscription& subscription, DISPID id, std::vector<Variant> args)
{
    auto event = std::make_shared<CFacadeSubscription::Event>();
    event->id = id;
    event->args = std::move(args);
    event->owner = ComPtr<IConnectionPointContainer>(owner_);
    std::size_t backlog = 0;
    if (subscription.Enqueue(std::move(event), backlog))
        CFacadeSubscription::StartDrain(subscription.weak_from_this(), *subscription.queue_);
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
    std::deque<CFacadeSubscription::EventRef> waiting;
    {
        std::lock_guard g(s->eventLock_);
        s->dropped_ = true;
        waiting.swap(s->waiting_);
    }
    ReleaseOnPool(std::move(waiting));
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
