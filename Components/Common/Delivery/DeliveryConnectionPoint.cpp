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
    : owner_(owner), iid_(iid), policy_(policy), lock_(ownerLock ? *ownerLock : ownLock_)
{
}

CDeliveryConnectionPoint::~CDeliveryConnectionPoint() { UnadviseAll(); }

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
        return policy_.nullSink;
    ComPtr<IUnknown> typed;
    if (Platform::FAILED(sink->QueryInterface(iid_, typed.PutVoid())) || !typed)
        return Platform::CONNECT_E_CANNOTCONNECT;
    std::vector<std::shared_ptr<Subscription>> gone;
    HRESULT hr = Platform::ComBoundary([&] {
        auto s = std::make_shared<Subscription>();
        s->cookie = NextCookie();
        // The hook runs on the delivering thread after the subscription's queue closed itself.
        s->queue = std::make_shared<CDeliveryQueueBase>(std::move(typed), owner_, policy_.delivery,
                                                        [this](IUnknown* identity) { RemoveSink(identity); });
        std::lock_guard g(lock_);
        subscriptions_.push_front(s);
        if (adviseHook_) {
            try {
                adviseHook_(s->cookie);
            } catch (...) {
                Unlink(subscriptions_.begin(), gone);
                throw;
            }
        }
        *cookie = s->cookie;
    });
    for (auto& s : gone)
        s->queue->Close();
    return hr;
}

void CDeliveryConnectionPoint::Unlink(List::iterator it, std::vector<std::shared_ptr<Subscription>>& gone)
{
    if (dropHook_)
        dropHook_((*it)->cookie);
    gone.push_back(std::move(*it));
    subscriptions_.erase(it);
}

HRESULT CDeliveryConnectionPoint::Unadvise(DWORD cookie)
{
    std::vector<std::shared_ptr<Subscription>> gone;
    {
        std::lock_guard g(lock_);
        auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                               [&](const auto& s) { return s->cookie == cookie; });
        if (it == subscriptions_.end())
            return Platform::CONNECT_E_NOCONNECTION;
        Unlink(it, gone);
    }
    // Safe from inside the subscriber's own event: nothing waits, and the running delivery
    // keeps the subscriber until its call has returned.
    for (auto& s : gone)
        s->queue->Close();
    return Platform::S_OK;
}

HRESULT CDeliveryConnectionPoint::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard g(lock_);
        std::vector<Platform::CONNECTDATA> items;
        for (const auto& s : subscriptions_)
            items.push_back({s->queue->Sink(), s->cookie});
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

void CDeliveryConnectionPoint::Raise(const Call& call)
{
    if (policy_.startAfterLock) {
        RaiseThenStart(call, nullptr);
        return;
    }
    std::lock_guard g(lock_);
    for (const auto& s : subscriptions_)
        s->queue->PostCall(call);
}

void CDeliveryConnectionPoint::Raise(const Call& call, const std::function<bool(DWORD cookie)>& accept)
{
    if (policy_.startAfterLock) {
        RaiseThenStart(call, &accept);
        return;
    }
    std::lock_guard g(lock_);
    for (const auto& s : subscriptions_)
        if (s->queue->Fed() && accept(s->cookie))
            s->queue->PostCall(call);
}

void CDeliveryConnectionPoint::RaiseThenStart(const Call& call, const std::function<bool(DWORD cookie)>* accept)
{
    // The order every subscriber hears is fixed under the lock; a subscription unlinked
    // before its start finds its queue closed and does nothing.
    std::vector<std::shared_ptr<Subscription>> idle;
    {
        std::lock_guard g(lock_);
        idle.reserve(subscriptions_.size());
        for (const auto& s : subscriptions_) {
            if (accept && !(s->queue->Fed() && (*accept)(s->cookie)))
                continue;
            bool start = false;
            if (s->queue->AppendCall(call, false, start) && start)
                idle.push_back(s);
        }
    }
    for (const auto& s : idle)
        s->queue->StartDelivery();
}

bool CDeliveryConnectionPoint::RaiseTo(DWORD cookie, const Call& call)
{
    std::lock_guard g(lock_);
    for (const auto& s : subscriptions_)
        if (s->cookie == cookie)
            return s->queue->PostCall(call, true);
    return false;
}

std::shared_ptr<CDeliveryQueueBase> CDeliveryConnectionPoint::QueueOf(DWORD cookie) const
{
    std::lock_guard g(const_cast<std::recursive_mutex&>(lock_));
    for (const auto& s : subscriptions_)
        if (s->cookie == cookie)
            return s->queue;
    return nullptr;
}

CDeliveryConnectionPoint::Call CDeliveryConnectionPoint::InvokeCall(Platform::DISPID id,
                                                                    std::vector<Platform::Variant> args) const
{
    // Invoke takes the arguments last first; the event is built once and each subscriber
    // gets its own copy of the arguments, as the callee may change them.
    auto reversed = std::make_shared<const std::vector<Platform::Variant>>(args.rbegin(), args.rend());
    const Platform::LCID locale = policy_.invokeLocale;
    return [reversed, id, locale](IUnknown* sink) {
        std::vector<Platform::Variant> copy = *reversed;
        Platform::DISPPARAMS params;
        params.rgvarg = copy.empty() ? nullptr : copy.data();
        params.cArgs = static_cast<Platform::UINT>(copy.size());
        return static_cast<Platform::IDispatch*>(sink)->Invoke(id, Platform::GUID_NULL, locale, Platform::DISPATCH_METHOD,
                                                               &params, nullptr, nullptr, nullptr);
    };
}

void CDeliveryConnectionPoint::RemoveSink(IUnknown* sink)
{
    std::vector<std::shared_ptr<Subscription>> gone;
    {
        std::lock_guard g(lock_);
        for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
            auto next = std::next(it);
            if (Platform::IsSameObject((*it)->queue->Identity(), sink))
                Unlink(it, gone);
            it = next;
        }
    }
    for (auto& s : gone)
        s->queue->Close();
}

void CDeliveryConnectionPoint::UnadviseAll()
{
    std::vector<std::shared_ptr<Subscription>> gone;
    {
        std::lock_guard g(lock_);
        while (!subscriptions_.empty())
            Unlink(subscriptions_.begin(), gone);
    }
    for (auto& s : gone)
        s->queue->Close();
}

HRESULT CDeliveryConnectionPoint::WaitDelivered(DWORD cookie, std::uint32_t timeoutMs)
{
    std::shared_ptr<Subscription> s;
    {
        std::lock_guard g(lock_);
        for (const auto& each : subscriptions_)
            if (each->cookie == cookie)
                s = each;
    }
    if (!s)
        return Platform::CONNECT_E_NOCONNECTION;
    return s->queue->WaitDelivered(timeoutMs) ? Platform::S_OK : Platform::RPC_E_TIMEOUT;
}

std::size_t CDeliveryConnectionPoint::SubscriberCount() const
{
    std::lock_guard g(const_cast<std::recursive_mutex&>(lock_));
    return subscriptions_.size();
}

std::size_t CDeliveryConnectionPoint::SubscribersWaitingToRetry() const
{
    std::lock_guard g(const_cast<std::recursive_mutex&>(lock_));
    std::size_t n = 0;
    for (const auto& s : subscriptions_)
        n += s->queue->WaitingToRetry() ? 1 : 0;
    return n;
}

std::size_t CDeliveryConnectionPoint::Backlog(DWORD cookie) const
{
    std::lock_guard g(const_cast<std::recursive_mutex&>(lock_));
    for (const auto& s : subscriptions_)
        if (s->cookie == cookie)
            return s->queue->Backlog();
    return 0;
}

} // namespace KELvo
