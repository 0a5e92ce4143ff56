#include "Components/Orb/EventConnectionPoint.h"

#include "Platform/Com/Object.h"
#include "Platform/Com/SnapshotEnum.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <vector>

namespace KELvo::Orb {

namespace {

using Platform::CONNECTDATA;
using Platform::E_POINTER;
using Platform::S_FALSE;
using Platform::S_OK;

constexpr auto kRetryLaterWait = std::chrono::milliseconds(200);

// The sink's reference each connection handed out by Next carries.
void HoldSink(const CONNECTDATA& d)
{
    if (d.pUnk) d.pUnk->AddRef();
}

// Over a snapshot shared with the clones, which holds the sinks; Next wants its count even
// for one item and clears the caller's array first.
using CConnectionsEnum = Platform::Detail::SnapshotEnum<IEnumConnections, CONNECTDATA, HoldSink, Connection,
                                                        Platform::Detail::NextCount::Required>;
using CPointsEnum = Platform::InterfaceSnapshotEnum<IEnumConnectionPoints, IConnectionPoint>;

// Blocks the firing thread for the retry wait on the given clock.
void WaitOn(Platform::Sync::Clock& clock, Platform::Sync::Clock::Duration wait)
{
    std::mutex mutex;
    std::condition_variable cv;
    clock.attach(mutex, cv);
    {
        std::unique_lock lock(mutex);
        const auto deadline = clock.now() + wait;
        while (clock.now() < deadline) clock.waitUntil(lock, cv, deadline);
    }
    clock.detach(mutex, cv);
}

} // namespace

HRESULT MakeConnectionsEnum(std::vector<Connection> connections, IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        auto items = std::make_shared<const std::vector<Connection>>(std::move(connections));
        *ppEnum = CConnectionsEnum::Make(std::move(items), 0).Detach();
    });
}

HRESULT MakePointsEnum(IConnectionPoint* point, IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        auto items = std::make_shared<const std::vector<ComPtr<IConnectionPoint>>>(1, ComPtr<IConnectionPoint>(point));
        *ppEnum = CPointsEnum::Make(std::move(items), 0).Detach();
    });
}

CEventConnectionPointBase::CEventConnectionPointBase(IConnectionPointContainer* owner, const IID& iid)
    : owner_(owner), iid_(iid), clock_(&Platform::Sync::SteadyClock::instance())
{
}

CEventConnectionPointBase::~CEventConnectionPointBase() { Clear(); }

HRESULT CEventConnectionPointBase::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

ULONG CEventConnectionPointBase::AddRef() { return owner_->AddRef(); }
ULONG CEventConnectionPointBase::Release() { return owner_->Release(); }

HRESULT CEventConnectionPointBase::GetConnectionInterface(IID* piid)
{
    if (!piid) return E_POINTER;
    *piid = iid_;
    return S_OK;
}

HRESULT CEventConnectionPointBase::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    *ppCPC = owner_;
    owner_->AddRef();
    return S_OK;
}

HRESULT CEventConnectionPointBase::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pUnkSink || !pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    // The channel between processes has no per-proxy authentication level to lower, so a
    // sink that refuses the event interface is refused at once.
    ComPtr<IUnknown> sink;
    if (HRESULT hr = pUnkSink->QueryInterface(iid_, sink.PutVoid()); Platform::FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    sinks_.push_front(Entry{sink, next_});
    const DWORD cookie = next_;
    cookies_.emplace(cookie, sinks_.begin());
    do {
        ++next_;
    } while (next_ == 0 || cookies_.count(next_));
    *pdwCookie = cookie;
    if (hook_) hook_(cookie);
    return S_OK;
}

HRESULT CEventConnectionPointBase::Unadvise(DWORD dwCookie)
{
    if (dwCookie == 0) return S_OK;
    ComPtr<IUnknown> gone; // released after the lock
    std::lock_guard lock(mutex_);
    auto found = cookies_.find(dwCookie);
    if (found == cookies_.end()) return Platform::CONNECT_E_NOCONNECTION;
    gone = std::move(found->second->sink);
    sinks_.erase(found->second);
    cookies_.erase(found);
    return S_OK;
}

HRESULT CEventConnectionPointBase::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    std::vector<Connection> connections;
    {
        std::lock_guard lock(mutex_);
        connections.reserve(cookies_.size());
        for (const auto& [cookie, it] : cookies_) connections.push_back({it->sink, cookie});
    }
    return MakeConnectionsEnum(std::move(connections), ppEnum);
}

HRESULT CEventConnectionPointBase::Find(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != iid_) return Platform::CONNECT_E_NOCONNECTION;
    *ppCP = this;
    AddRef();
    return S_OK;
}

HRESULT CEventConnectionPointBase::EnumPoints(IEnumConnectionPoints** ppEnum) { return MakePointsEnum(this, ppEnum); }

void CEventConnectionPointBase::RemoveSink(DWORD cookie)
{
    ComPtr<IUnknown> gone;
    std::lock_guard lock(mutex_);
    auto found = cookies_.find(cookie);
    if (found == cookies_.end()) return;
    gone = std::move(found->second->sink);
    sinks_.erase(found->second);
    cookies_.erase(found);
}

void CEventConnectionPointBase::Clear()
{
    std::list<Entry> gone;
    std::lock_guard lock(mutex_);
    cookies_.clear();
    gone.swap(sinks_);
}

std::size_t CEventConnectionPointBase::SinkCount() const
{
    std::lock_guard lock(mutex_);
    return sinks_.size();
}

void CEventConnectionPointBase::FireEach(const std::function<HRESULT(IUnknown* sink)>& call)
{
    std::lock_guard lock(mutex_);
    // Walked by cookie: a sink may remove itself or another entry from inside its call
    // (the lock is re-entrant), and the walk goes on with the entries still advised.
    std::vector<DWORD> order;
    order.reserve(sinks_.size());
    for (const Entry& e : sinks_) order.push_back(e.cookie);
    for (DWORD cookie : order) {
        auto found = cookies_.find(cookie);
        if (found != cookies_.end()) Send(found->second, call);
    }
}

HRESULT CEventConnectionPointBase::FireOne(DWORD cookie, const std::function<HRESULT(IUnknown* sink)>& call)
{
    std::lock_guard lock(mutex_);
    auto found = cookies_.find(cookie);
    if (found == cookies_.end()) return Platform::E_UNEXPECTED;
    return Send(found->second, call);
}

HRESULT CEventConnectionPointBase::Send(std::list<Entry>::iterator it, const std::function<HRESULT(IUnknown* sink)>& call)
{
    // Held across the calls, so a sink that unadvises itself meanwhile stays alive.
    ComPtr<IUnknown> sink = it->sink;
    const DWORD cookie = it->cookie;
    HRESULT hr = call(sink.Get());
    while (hr == Platform::RPC_E_SERVERCALL_RETRYLATER) {
        WaitOn(*clock_, kRetryLaterWait);
        hr = call(sink.Get());
    }
    if (Platform::PeerUnreachable(hr)) RemoveSink(cookie);
    return hr;
}

} // namespace KELvo::Orb
