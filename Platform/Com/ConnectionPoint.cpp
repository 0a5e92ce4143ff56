#include "Platform/Com/ConnectionPoint.h"

#include "Platform/Com/SnapshotEnum.h"

namespace Platform {

namespace {

// Items handed out by the enumerators carry a reference of their own (Hold); the
// snapshot they are copied from holds one too (Drop).
void HoldData(const CONNECTDATA& d) { if (d.pUnk) d.pUnk->AddRef(); }
void DropData(CONNECTDATA& d) { if (d.pUnk) d.pUnk->Release(); }
void HoldPoint(IConnectionPoint* const& p) { if (p) p->AddRef(); }
void DropPoint(IConnectionPoint*& p) { if (p) p->Release(); }

using ConnectionsEnum = Detail::SnapshotEnum<IEnumConnections, CONNECTDATA, HoldData>;
using PointsEnum = Detail::SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, HoldPoint>;

using Detail::HeldSnapshot;

} // namespace

ComPtr<IEnumConnections> NewConnectionsEnum(const std::vector<CONNECTDATA>& items)
{
    return ComPtr<IEnumConnections>(
        ConnectionsEnum::Make(HeldSnapshot<CONNECTDATA, HoldData, DropData>(items), 0).Get());
}

ComPtr<IEnumConnectionPoints> NewConnectionPointsEnum(const std::vector<IConnectionPoint*>& points)
{
    return ComPtr<IEnumConnectionPoints>(
        PointsEnum::Make(HeldSnapshot<IConnectionPoint*, HoldPoint, DropPoint>(points), 0).Get());
}

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : container_(container), iid_(iid)
{
}

ConnectionPoint::~ConnectionPoint() = default;

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* piid)
{
    if (!piid) return E_POINTER;
    *piid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    container_->AddRef();
    *ppCPC = container_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie) *cookie = 0;
    if (!sink || !cookie) return E_POINTER;
    ComPtr<IUnknown> held;
    if (FAILED(sink->QueryInterface(iid_, held.PutVoid())) || !held) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    if (next_ == 0) return CONNECT_E_ADVISELIMIT; // every cookie has been used once
    DWORD c = next_++;
    sinks_.emplace(c, std::move(held));
    *cookie = c;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
    ComPtr<IUnknown> gone; // released after the lock
    {
        std::lock_guard lock(mutex_);
        auto it = sinks_.find(cookie);
        if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
        gone = std::move(it->second);
        sinks_.erase(it);
    }
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    std::vector<CONNECTDATA> items;
    std::lock_guard lock(mutex_);
    for (const auto& [cookie, sink] : sinks_)
        items.push_back(CONNECTDATA{sink.Get(), cookie});
    *ppEnum = NewConnectionsEnum(items).Detach();
    return S_OK;
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const
{
    std::lock_guard lock(mutex_);
    std::vector<ComPtr<IUnknown>> r;
    r.reserve(sinks_.size());
    for (const auto& entry : sinks_)
        r.push_back(entry.second);
    return r;
}

bool ConnectionPoint::HasSinks() const
{
    std::lock_guard lock(mutex_);
    return !sinks_.empty();
}

HRESULT ConnectionPoint::FireDispatch(DISPID id, const Variant* args, std::size_t count) const
{
    return Fire<IDispatch>([&](IDispatch* sink) {
        Variant ignored;
        return DispatchCall(sink, id, DISPATCH_METHOD, args, count, &ignored, nullptr);
    });
}

void ConnectionPoint::UnadviseAll()
{
    std::map<DWORD, ComPtr<IUnknown>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(sinks_);
}

ConnectionPointContainerImpl::~ConnectionPointContainerImpl()
{
    for (auto& p : points_)
        p->UnadviseAll();
}

ConnectionPoint& ConnectionPointContainerImpl::AddConnectionPoint(const IID& iid)
{
    points_.push_back(std::make_unique<ConnectionPoint>(static_cast<IConnectionPointContainer*>(this), iid));
    return *points_.back();
}

ConnectionPoint* ConnectionPointContainerImpl::FindPoint(const IID& iid) const
{
    for (const auto& p : points_)
        if (p->Interface() == iid) return p.get();
    return nullptr;
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    std::vector<IConnectionPoint*> points;
    for (const auto& p : points_)
        points.push_back(p.get());
    *ppEnum = NewConnectionPointsEnum(points).Detach();
    return S_OK;
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    ConnectionPoint* p = FindPoint(riid);
    if (!p) return CONNECT_E_NOCONNECTION;
    p->AddRef();
    *ppCP = p;
    return S_OK;
}

} // namespace Platform
