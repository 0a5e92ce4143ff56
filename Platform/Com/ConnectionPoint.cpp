#include "Platform/Com/ConnectionPoint.h"

#include "Platform/Com/Object.h"

namespace Platform {

namespace {

// An enumerator over a snapshot shared by its clones. Items handed out carry a
// reference of their own (Hold), as the enumerator interfaces require.
template <class IEnum, class Item, void (*Hold)(const Item&), void (*Drop)(Item&)>
class SnapshotEnum final : public ComObject<SnapshotEnum<IEnum, Item, Hold, Drop>, IEnum> {
public:
    struct Items {
        std::vector<Item> list;
        ~Items()
        {
            for (Item& i : list)
                Drop(i);
        }
    };
    SnapshotEnum(std::shared_ptr<Items> items, std::size_t pos) : items_(std::move(items)), pos_(pos) {}

    HRESULT Next(ULONG celt, Item* out, ULONG* fetched) override
    {
        if (!out || (celt != 1 && !fetched)) return E_POINTER;
        std::lock_guard lock(mutex_);
        ULONG n = 0;
        for (; n < celt && pos_ < items_->list.size(); ++n, ++pos_) {
            out[n] = items_->list[pos_];
            Hold(out[n]);
        }
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        std::lock_guard lock(mutex_);
        std::size_t left = items_->list.size() - pos_;
        pos_ += std::min<std::size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard lock(mutex_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** ppEnum) override
    {
        if (!ppEnum) return E_POINTER;
        std::size_t pos;
        {
            std::lock_guard lock(mutex_);
            pos = pos_;
        }
        *ppEnum = SnapshotEnum::Make(items_, pos).Detach();
        return S_OK;
    }

private:
    std::shared_ptr<Items> items_;
    std::mutex mutex_;
    std::size_t pos_;
};

void HoldData(const CONNECTDATA& d) { if (d.pUnk) d.pUnk->AddRef(); }
void DropData(CONNECTDATA& d) { if (d.pUnk) d.pUnk->Release(); }
void HoldPoint(IConnectionPoint* const& p) { if (p) p->AddRef(); }
void DropPoint(IConnectionPoint*& p) { if (p) p->Release(); }

using ConnectionsEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, HoldData, DropData>;
using PointsEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, HoldPoint, DropPoint>;

} // namespace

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
    auto items = std::make_shared<ConnectionsEnum::Items>();
    {
        std::lock_guard lock(mutex_);
        for (const auto& [cookie, sink] : sinks_) {
            items->list.push_back(CONNECTDATA{sink.Get(), cookie});
            sink->AddRef();
        }
    }
    *ppEnum = ConnectionsEnum::Make(std::move(items), 0).Detach();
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
    auto items = std::make_shared<PointsEnum::Items>();
    for (const auto& p : points_) {
        items->list.push_back(p.get());
        p->AddRef();
    }
    *ppEnum = PointsEnum::Make(std::move(items), 0).Detach();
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
