#include "Components/Common/Delivery/DeliveryConnectionPoint.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace KELvo {

using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::IUnknown;

namespace {

DWORD NextCookie()
{
    static std::atomic<DWORD> counter{0};
    DWORD cookie;
    do {
        cookie = ++counter;
    } while (cookie == 0);
    return cookie;
}

} // namespace

CDeliveryConnectionPoint::CDeliveryConnectionPoint(Platform::IConnectionPointContainer* owner, const Platform::IID& iid,
                                                   DeliveryPointPolicy policy, std::recursive_mutex* ownerLock)
    : owner_(owner), iid_(iid), lock_(ownerLock ? ownerLock : new std::recursive_mutex),
      backlogLimit_(policy.delivery.backlogLimit), busyRetries_(policy.delivery.busyRetries),
      nullSink_(policy.nullSink), invokeLocale_(policy.invokeLocale), otherFailure_(policy.delivery.otherFailure),
      dropDisconnected_(policy.delivery.dropDisconnected), startAfterLock_(policy.startAfterLock),
      ownsLock_(ownerLock == nullptr)
{
}

DeliveryPolicy CDeliveryConnectionPoint::QueuePolicy() const
{
    DeliveryPolicy policy;
    policy.backlogLimit = backlogLimit_;
    policy.otherFailure = otherFailure_;
    policy.busyRetries = busyRetries_;
    policy.dropDisconnected = dropDisconnected_;
    return policy;
}

CDeliveryConnectionPoint::~CDeliveryConnectionPoint()
{
    UnadviseAll();
    if (ownsLock_)
        delete lock_;
}

HRESULT CDeliveryConnectionPoint::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        *ppv = static_cast<Platform::IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

Platform::ULONG CDeliveryConnectionPoint::AddRef() { return owner_->AddRef(); }
Platform::ULONG CDeliveryConnectionPoint::Release() { return owner_->Release(); }

HRESULT CDeliveryConnectionPoint::GetConnectionInterface(Platform::IID* piid)
{
    if (!piid)
        return Platform::E_POINTER;
    *piid = iid_;
    return Platform::S_OK;
}

HRESULT CDeliveryConnectionPoint::GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return Platform::E_POINTER;
    *ppCPC = owner_;
    owner_->AddRef();
    return Platform::S_OK;
}

HRESULT CDeliveryConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return Platform::E_INVALIDARG;
    *cookie = 0;
    if (!sink)
        return nullSink_;
    ComPtr<IUnknown> typed;
    if (Platform::FAILED(sink->QueryInterface(iid_, typed.PutVoid())) || !typed)
        return Platform::CONNECT_E_CANNOTCONNECT;
    Queues gone;
    HRESULT hr = Platform::ComBoundary([&] {
        Subscription s;
        s.cookie = NextCookie();
        // The hook runs on the delivering thread after the subscription's queue closed itself.
        s.queue = std::make_shared<CDeliveryQueueBase>(std::move(typed), owner_, QueuePolicy(),
                                                       [this](IUnknown* identity) { RemoveSink(identity); });
        const DWORD made = s.cookie;
        std::lock_guard g(*lock_);
        subscriptions_.push_front(std::move(s));
        if (adviseHook_) {
            try {
                adviseHook_(made);
            } catch (...) {
                Unlink(subscriptions_.begin(), gone);
                throw;
            }
        }
        *cookie = made;
    });
    for (auto& q : gone)
        q->Close();
    return hr;
}

void CDeliveryConnectionPoint::Unlink(List::iterator it, Queues& gone)
{
    if (dropHook_)
        dropHook_(it->cookie);
    gone.push_back(std::move(it->queue));
    subscriptions_.erase(it);
}

HRESULT CDeliveryConnectionPoint::Unadvise(DWORD cookie)
{
    Queues gone;
    {
        std::lock_guard g(*lock_);
        auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                               [&](const auto& s) { return s.cookie == cookie; });
        if (it == subscriptions_.end())
            return Platform::CONNECT_E_NOCONNECTION;
        Unlink(it, gone);
    }
    // Safe from inside the subscriber's own event: nothing waits, and the running delivery
    // keeps the subscriber until its call has returned.
    for (auto& q : gone)
        q->Close();
    return Platform::S_OK;
}

HRESULT CDeliveryConnectionPoint::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard g(*lock_);
        std::vector<Platform::CONNECTDATA> items;
        for (const auto& s : subscriptions_)
            items.push_back({s.queue->Sink(), s.cookie});
        *ppEnum = Platform::NewConnectionsEnum(items).Detach();
    });
}

HRESULT CDeliveryConnectionPoint::Find(Platform::REFIID riid, Platform::IConnectionPoint** ppCP)
{
    if (!ppCP)
        return Platform::E_POINTER;
    *ppCP = nullptr;
    if (riid != iid_)
        return Platform::CONNECT_E_NOCONNECTION;
    *ppCP = this;
    AddRef();
    return Platform::S_OK;
}

// Once for every subscription a raise reaches, under the list lock.
[[gnu::always_inline]] inline bool CDeliveryConnectionPoint::Offer(CDeliveryQueueBase& queue, Call& call,
                                                                   SharedCall& shared, bool lone, bool* start)
{
    if (!lone && !shared)
        shared = SharedCall::Make(std::move(call));
    // An event raised already shared goes as it is, to a lone subscription too.
    Call* own = shared ? nullptr : &call;
    const SharedCall* held = shared ? &shared : nullptr;
    return start ? queue.Append(own, held, false, *start) : queue.Post(own, held, false);
}

void CDeliveryConnectionPoint::Raise(Call call)
{
    SharedCall shared;
    if (startAfterLock_)
        RaiseThenStart(call, shared, nullptr);
    else
        RaiseUnderLock(call, shared, nullptr);
}

void CDeliveryConnectionPoint::Raise(Call call, const std::function<bool(DWORD cookie)>& accept)
{
    SharedCall shared;
    if (startAfterLock_)
        RaiseThenStart(call, shared, &accept);
    else
        RaiseUnderLock(call, shared, &accept);
}

void CDeliveryConnectionPoint::RaiseShared(SharedCall event)
{
    Call none;
    if (startAfterLock_)
        RaiseThenStart(none, event, nullptr);
    else
        RaiseUnderLock(none, event, nullptr);
}

// What the raise keeps of the event (the call, or its shared copy) goes after the lock, with
// the raiser's frame.
void CDeliveryConnectionPoint::RaiseUnderLock(Call& call, SharedCall& shared,
                                              const std::function<bool(DWORD cookie)>* accept)
{
    std::lock_guard g(*lock_);
    const bool lone = subscriptions_.size() == 1;
    for (const auto& s : subscriptions_)
        if (!accept || (s.queue->Fed() && (*accept)(s.cookie)))
            Offer(*s.queue, call, shared, lone, nullptr);
}

void CDeliveryConnectionPoint::RaiseThenStart(Call& call, SharedCall& shared,
                                              const std::function<bool(DWORD cookie)>* accept)
{
    // The order every subscriber hears is fixed under the lock; a subscription unlinked
    // before its start finds its queue closed and does nothing.
    Queues idle;
    {
        std::lock_guard g(*lock_);
        const bool lone = subscriptions_.size() == 1;
        idle.reserve(subscriptions_.size());
        for (const auto& s : subscriptions_) {
            if (accept && !(s.queue->Fed() && (*accept)(s.cookie)))
                continue;
            bool start = false;
            if (Offer(*s.queue, call, shared, lone, &start) && start)
                idle.push_back(s.queue);
        }
    }
    for (const auto& q : idle)
        q->StartDelivery();
}

bool CDeliveryConnectionPoint::RaiseTo(DWORD cookie, Call call)
{
    std::lock_guard g(*lock_);
    for (const auto& s : subscriptions_)
        if (s.cookie == cookie)
            return s.queue->Post(&call, nullptr, true);
    return false;
}

std::shared_ptr<CDeliveryQueueBase> CDeliveryConnectionPoint::QueueOf(DWORD cookie) const
{
    std::lock_guard g(*lock_);
    for (const auto& s : subscriptions_)
        if (s.cookie == cookie)
            return s.queue;
    return nullptr;
}

namespace {

// An event called through IDispatch::Invoke. Invoke takes the arguments last first; the
// event holds them (it is built once, and a raise to several subscribers shares it) and each
// subscriber gets its own copy of them, as the callee may change them.
struct InvokeEvent {
    std::vector<Platform::Variant> reversed;
    Platform::DISPID id;
    Platform::LCID locale;

    HRESULT operator()(IUnknown* sink) const
    {
        std::vector<Platform::Variant> copy = reversed;
        Platform::DISPPARAMS params;
        params.rgvarg = copy.empty() ? nullptr : copy.data();
        params.cArgs = static_cast<Platform::UINT>(copy.size());
        return static_cast<Platform::IDispatch*>(sink)->Invoke(id, Platform::GUID_NULL, locale, Platform::DISPATCH_METHOD,
                                                               &params, nullptr, nullptr, nullptr);
    }
};

} // namespace

CDeliveryConnectionPoint::Call CDeliveryConnectionPoint::InvokeCall(Platform::DISPID id,
                                                                    std::vector<Platform::Variant> args) const
{
    std::reverse(args.begin(), args.end());
    return InvokeEvent{std::move(args), id, invokeLocale_};
}

void CDeliveryConnectionPoint::RaiseInvoke(Platform::DISPID id, std::vector<Platform::Variant> args)
{
    // Made shared at once, for one subscriber as for many: the event and what it holds take
    // one allocation, where a call made shared later takes two.
    std::reverse(args.begin(), args.end());
    RaiseShared(SharedCall::Make(InvokeEvent{std::move(args), id, invokeLocale_}));
}

void CDeliveryConnectionPoint::RemoveSink(IUnknown* sink)
{
    Queues gone;
    {
        std::lock_guard g(*lock_);
        for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
            auto next = std::next(it);
            if (Platform::IsSameObject(it->queue->Identity(), sink))
                Unlink(it, gone);
            it = next;
        }
    }
    for (auto& q : gone)
        q->Close();
}

void CDeliveryConnectionPoint::UnadviseAll()
{
    Queues gone;
    {
        std::lock_guard g(*lock_);
        while (!subscriptions_.empty())
            Unlink(subscriptions_.begin(), gone);
    }
    for (auto& q : gone)
        q->Close();
}

HRESULT CDeliveryConnectionPoint::WaitDelivered(DWORD cookie, std::uint32_t timeoutMs)
{
    std::shared_ptr<CDeliveryQueueBase> queue;
    {
        std::lock_guard g(*lock_);
        for (const auto& each : subscriptions_)
            if (each.cookie == cookie)
                queue = each.queue;
    }
    if (!queue)
        return Platform::CONNECT_E_NOCONNECTION;
    return queue->WaitDelivered(timeoutMs) ? Platform::S_OK : Platform::RPC_E_TIMEOUT;
}

std::size_t CDeliveryConnectionPoint::SubscriberCount() const
{
    std::lock_guard g(*lock_);
    return subscriptions_.size();
}

std::size_t CDeliveryConnectionPoint::SubscribersWaitingToRetry() const
{
    std::lock_guard g(*lock_);
    std::size_t n = 0;
    for (const auto& s : subscriptions_)
        n += s.queue->WaitingToRetry() ? 1 : 0;
    return n;
}

std::size_t CDeliveryConnectionPoint::Backlog(DWORD cookie) const
{
    std::lock_guard g(*lock_);
    for (const auto& s : subscriptions_)
        if (s.cookie == cookie)
            return s.queue->Backlog();
    return 0;
}

} // namespace KELvo
