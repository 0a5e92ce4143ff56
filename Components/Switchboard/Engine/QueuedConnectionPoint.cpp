#include "Components/Switchboard/Engine/QueuedConnectionPoint.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Orb/EventConnectionPoint.h"

#include <atomic>
#include <deque>
#include <list>
#include <vector>

namespace KELvo {

namespace {

constexpr HRESULT kRetryLater = static_cast<HRESULT>(0x8001010A);       // RPC_E_SERVERCALL_RETRYLATER
constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BA); // RPC_S_SERVER_UNAVAILABLE
constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108);      // RPC_E_DISCONNECTED

// Cookies of the whole process: never 0, never one still in use.
std::atomic<DWORD> g_nextCookie{1};

} // namespace

// One subscriber: its sink, its own queue of undelivered events and the serial queue on
// which they are delivered.
class CQueuedSubscriber {
public:
    CQueuedSubscriber(ComPtr<IUnknown> sink, ComPtr<IUnknown> identity, DWORD cookie,
                      std::weak_ptr<QueuedPointCore> core)
        : sink_(std::move(sink)), identity_(std::move(identity)), cookie_(cookie), core_(std::move(core)),
          queue_(std::make_unique<CSerialTaskQueue>())
    {
    }

    // Drops what has not started, waits for the delivery in progress, then lets the sink go.
    ~CQueuedSubscriber()
    {
        Platform::Sync::TimerQueue::TimerId retry = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            closed_ = true;
            pending_.clear();
            retry = std::exchange(retry_, 0);
        }
        if (retry) ModuleTimerQueue().DeleteTimer(retry, true);
        queue_.reset();
    }

    DWORD Cookie() const { return cookie_; }
    bool WaitingToRetry()
    {
        std::lock_guard<std::mutex> g(lock_);
        return retry_ != 0;
    }
    IUnknown* Identity() const { return identity_.Get(); }
    bool Accepting() const { return accepting_.load(); }

    // Appends the event and starts a delivery when none is under way.
    void Push(const EventCall& call)
    {
        bool start = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            try {
                pending_.push_back(call);
            } catch (const std::bad_alloc&) {
                ThrowComError(Platform::E_OUTOFMEMORY);
            }
            accepting_ = pending_.size() < kSubscriberQueueLimit;
            start = !scheduled_ && !waiting_;
            if (start) scheduled_ = true;
        }
        if (start) Schedule();
    }

private:
    class CDeliverTask final : public CTask {
    public:
        explicit CDeliverTask(CQueuedSubscriber* owner) : owner_(owner) {}
        void Run() override { owner_->Deliver(); }

    private:
        CQueuedSubscriber* owner_; // the subscriber destroys its queue before it goes
    };

    void Schedule()
    {
        try {
            queue_->Post(new CDeliverTask(this));
        } catch (const ComError&) {
            std::lock_guard<std::mutex> g(lock_);
            scheduled_ = false;
            throw;
        }
    }

    // Delivers the front event again and again until none is left, the subscriber asks to
    // be called later, or it has gone.
    void Deliver()
    {
        for (;;) {
            EventCall call;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (closed_ || pending_.empty()) {
                    scheduled_ = false;
                    return;
                }
                call = pending_.front(); // stays queued (and counted) until it was delivered
            }
            const HRESULT hr = call(sink_.Get());
            if (hr == kRetryLater) {
                WaitAndRetry();
                return;
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                if (!pending_.empty()) pending_.pop_front();
            }
            if (hr == kServerUnavailable || hr == kDisconnected) {
                RemoveDead();
                return;
            }
        }
    }

    void WaitAndRetry()
    {
        std::lock_guard<std::mutex> g(lock_);
        scheduled_ = false;
        if (closed_) return;
        waiting_ = true;
        Platform::Sync::TimerQueue::TimerId id = 0;
        if (Platform::SUCCEEDED(ModuleTimerQueue().CreateTimer([this] { RetryDue(); }, kRetryLaterDelayMs, 0, id))) {
            retry_ = id;
        } else {
            waiting_ = false; // no timer: the event waits for the next one raised
        }
    }

    // On the timer thread: puts the waiting event back on the subscriber's queue.
    void RetryDue()
    {
        Platform::Sync::TimerQueue::TimerId fired = 0;
        bool start = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            fired = std::exchange(retry_, 0);
            waiting_ = false;
            start = !closed_ && !pending_.empty() && !scheduled_;
            if (start) scheduled_ = true;
        }
        if (fired) ModuleTimerQueue().DeleteTimer(fired, false);
        if (start) {
            try {
                Schedule();
            } catch (const ComError&) {
                // The pool refused: the event waits for the next one raised.
            }
        }
    }

    void RemoveDead();

    const ComPtr<IUnknown> sink_;     // as the connection's interface
    const ComPtr<IUnknown> identity_; // the sink's IUnknown, taken at Advise
    const DWORD cookie_;
    const std::weak_ptr<QueuedPointCore> core_;
    std::atomic<bool> accepting_{true};
    std::mutex lock_;
    std::deque<EventCall> pending_; // guarded by lock_; the front one is being delivered
    bool scheduled_ = false;        // a delivery task is queued or running
    bool waiting_ = false;          // a retry timer is armed
    bool closed_ = false;
    Platform::Sync::TimerQueue::TimerId retry_ = 0;
    std::unique_ptr<CSerialTaskQueue> queue_;
};

struct QueuedPointCore {
    CSharedExclusiveLock lock;
    // Newest first; guarded by lock.
    std::list<std::shared_ptr<CQueuedSubscriber>> subscribers;

    std::list<std::shared_ptr<CQueuedSubscriber>>::iterator FindLocked(DWORD cookie)
    {
        for (auto it = subscribers.begin(); it != subscribers.end(); ++it)
            if ((*it)->Cookie() == cookie) return it;
        return subscribers.end();
    }
};

namespace {

// Destroys a removed subscriber on a pool thread: its destruction waits for the delivery
// in progress, which may be the very delivery that found it gone.
class CDestroySubscriber final : public CTask {
public:
    explicit CDestroySubscriber(std::shared_ptr<CQueuedSubscriber> s) : s_(std::move(s)) {}
    void Run() override { s_.reset(); }

private:
    std::shared_ptr<CQueuedSubscriber> s_;
};

void HandToPool(std::shared_ptr<CQueuedSubscriber> s)
{
    try {
        QueueJob(new CDestroySubscriber(std::move(s)));
    } catch (const ComError&) {
        // The pool refused the job and destroyed it, and the subscriber with it.
    }
}

} // namespace

void CQueuedSubscriber::RemoveDead()
{
    std::shared_ptr<QueuedPointCore> core = core_.lock();
    if (!core) return;
    std::vector<std::shared_ptr<CQueuedSubscriber>> removed;
    {
        CExclusiveHold hold(core->lock);
        for (auto it = core->subscribers.begin(); it != core->subscribers.end();) {
            if ((*it)->Identity() == identity_.Get()) {
                removed.push_back(std::move(*it));
                it = core->subscribers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : removed) HandToPool(std::move(s));
}

CQueuedConnectionPointBase::CQueuedConnectionPointBase(Platform::IConnectionPointContainer* owner,
                                                       const Platform::IID& iid)
    : owner_(owner), iid_(iid), core_(std::make_shared<QueuedPointCore>())
{
}

CQueuedConnectionPointBase::~CQueuedConnectionPointBase()
{
    std::list<std::shared_ptr<CQueuedSubscriber>> all;
    {
        CExclusiveHold hold(core_->lock);
        all.swap(core_->subscribers);
    }
    for (auto& s : all) HandToPool(std::move(s));
}

HRESULT CQueuedConnectionPointBase::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        *ppv = static_cast<Platform::IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

Platform::ULONG CQueuedConnectionPointBase::AddRef() { return owner_->AddRef(); }
Platform::ULONG CQueuedConnectionPointBase::Release() { return owner_->Release(); }

HRESULT CQueuedConnectionPointBase::GetConnectionInterface(Platform::IID* piid)
{
    if (!piid) return Platform::E_POINTER;
    *piid = iid_;
    return Platform::S_OK;
}

HRESULT CQueuedConnectionPointBase::GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return Platform::E_POINTER;
    *ppCPC = owner_;
    owner_->AddRef();
    return Platform::S_OK;
}

HRESULT CQueuedConnectionPointBase::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pdwCookie) return Platform::E_INVALIDARG;
    *pdwCookie = 0;
    return Platform::ComBoundary([&] {
        ComPtr<IUnknown> sink;
        if (!pUnkSink || Platform::FAILED(pUnkSink->QueryInterface(iid_, sink.PutVoid())) || !sink)
            ThrowComError(Platform::CONNECT_E_CANNOTCONNECT);
        ComPtr<IUnknown> identity;
        sink->QueryInterface(Platform::IID_IUnknown, identity.PutVoid());
        CExclusiveHold hold(core_->lock);
        DWORD cookie = 0;
        do {
            cookie = g_nextCookie.fetch_add(1);
        } while (cookie == 0);
        core_->subscribers.push_front(std::make_shared<CQueuedSubscriber>(sink, identity, cookie, core_));
        *pdwCookie = cookie;
        if (hook_) hook_(cookie);
    });
}

HRESULT CQueuedConnectionPointBase::Unadvise(DWORD dwCookie)
{
    std::shared_ptr<CQueuedSubscriber> removed;
    {
        CExclusiveHold hold(core_->lock);
        auto it = core_->FindLocked(dwCookie);
        if (it == core_->subscribers.end()) return Platform::CONNECT_E_NOCONNECTION;
        removed = std::move(*it);
        core_->subscribers.erase(it);
    }
    HandToPool(std::move(removed));
    return Platform::S_OK;
}

HRESULT CQueuedConnectionPointBase::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    if (!ppEnum) return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Orb::Connection> snapshot;
        {
            CSharedHold hold(core_->lock);
            for (const auto& s : core_->subscribers) snapshot.push_back({ComPtr<IUnknown>(s->Identity()), s->Cookie()});
        }
        HRESULT hr = Orb::MakeConnectionsEnum(std::move(snapshot), ppEnum);
        if (Platform::FAILED(hr)) ThrowComError(hr);
    });
}

HRESULT CQueuedConnectionPointBase::Find(Platform::REFIID riid, Platform::IConnectionPoint** ppCP)
{
    if (!ppCP) return Platform::E_POINTER;
    *ppCP = nullptr;
    if (riid != iid_) return Platform::CONNECT_E_NOCONNECTION;
    *ppCP = this;
    AddRef();
    return Platform::S_OK;
}

void CQueuedConnectionPointBase::RaiseCall(const EventCall& call)
{
    CSharedHold hold(core_->lock);
    for (const auto& s : core_->subscribers)
        if (s->Accepting()) s->Push(call);
}

void CQueuedConnectionPointBase::RaiseToLocked(DWORD cookie, const EventCall& call)
{
    auto it = core_->FindLocked(cookie);
    if (it != core_->subscribers.end() && (*it)->Accepting()) (*it)->Push(call);
}

std::size_t CQueuedConnectionPointBase::SubscribersWaitingToRetry() const
{
    CSharedHold hold(core_->lock);
    std::size_t n = 0;
    for (const auto& s : core_->subscribers) n += s->WaitingToRetry() ? 1 : 0;
    return n;
}

std::size_t CQueuedConnectionPointBase::SubscriberCount() const
{
    CSharedHold hold(core_->lock);
    return core_->subscribers.size();
}

} // namespace KELvo
