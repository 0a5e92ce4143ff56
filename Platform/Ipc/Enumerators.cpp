// The object model's enumerators between processes: IEnumVARIANT (what a collection's
// _NewEnum hands out), IEnumUnknown, and the connection points' IEnumConnections and
// IEnumConnectionPoints. No .idl file declares them, so their proxies and stubs are written
// here, once for the four: each has Next, Skip, Reset and Clone and differs only in its items.
//
// Method numbers: 0 Next (celt; the count fetched, then the items), 1 Skip (celt), 2 Reset,
// 3 Clone (a reference to the new enumerator). A Next of more items than one frame takes is
// sent as several calls; the stub refuses (E_INVALIDARG) a batch above that size, so a peer
// cannot make it allocate without bound.
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Enum.h"
#include "Platform/Ipc/Proxy.h"

#include <algorithm>
#include <vector>

namespace Platform::Ipc {
namespace {

namespace Ipc = Platform::Ipc;

constexpr ULONG kBatch = 1024;

enum Method : std::uint32_t { kNext, kSkip, kReset, kClone };

// How the items of each enumerator travel, and how one the caller will not get is let go.
struct VariantItems {
    using Item = Variant;
    static void Put(Ipc::Writer& w, const Item& v) { Ipc::Put(w, v); }
    static void Get(Ipc::Reader& r, Item& v) { Ipc::Get(r, v); }
    static void Drop(Item& v) { v.Clear(); }
};

template <class I>
struct ObjectItems {
    using Item = I*;
    static void Put(Ipc::Writer& w, Item p) { Ipc::Put(w, p); }
    static void Get(Ipc::Reader& r, Item& p) { Ipc::Get(r, p); }
    static void Drop(Item& p)
    {
        if (p) p->Release();
        p = nullptr;
    }
};

struct ConnectionItems {
    using Item = CONNECTDATA;
    static void Put(Ipc::Writer& w, const Item& d)
    {
        Ipc::Put(w, d.pUnk);
        Ipc::Put(w, d.dwCookie);
    }
    static void Get(Ipc::Reader& r, Item& d)
    {
        Ipc::Get(r, d.pUnk);
        Ipc::Get(r, d.dwCookie);
    }
    static void Drop(Item& d)
    {
        if (d.pUnk) d.pUnk->Release();
        d = CONNECTDATA{};
    }
};

// The stub's room for one Next: whatever the enumerator put there is let go with it (the
// reply holds copies and references of its own).
template <class Items>
struct Batch {
    std::vector<typename Items::Item> items;
    explicit Batch(ULONG n) : items(n) {}
    ~Batch()
    {
        for (auto& item : items) Items::Drop(item);
    }
};

template <class IEnum, class Items>
class CEnumIpcProxy final : public Ipc::InterfaceProxy<IEnum> {
public:
    using Item = typename Items::Item;
    using Ipc::InterfaceProxy<IEnum>::InterfaceProxy;

    HRESULT Next(ULONG celt, Item* out, ULONG* fetched) override
    {
        if (fetched) *fetched = 0;
        if (!out || (celt != 1 && !fetched)) return E_POINTER;
        ULONG got = 0;
        while (got < celt) {
            const ULONG ask = std::min(celt - got, kBatch);
            ULONG n = 0;
            std::vector<Item> batch;
            HRESULT hr = this->Call(
                kNext, [&](Ipc::Writer& w) { Ipc::Put(w, ask); },
                [&](Ipc::Reader& r) {
                    Ipc::Get(r, n);
                    if (n > ask) throw Ipc::MalformedFrame("an enumerator gave more items than were asked for");
                    batch.resize(n);
                    for (Item& item : batch) Items::Get(r, item);
                });
            if (FAILED(hr)) {
                // A failure hands out nothing: what earlier batches gave goes back.
                for (auto& item : batch) Items::Drop(item);
                for (ULONG i = 0; i < got; ++i) Items::Drop(out[i]);
                return hr;
            }
            for (ULONG i = 0; i < n; ++i) out[got + i] = std::move(batch[i]);
            got += n;
            if (n < ask) break;
        }
        if (fetched) *fetched = got;
        return got == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        return this->Call(kSkip, [&](Ipc::Writer& w) { Ipc::Put(w, celt); }, [](Ipc::Reader&) {});
    }
    HRESULT Reset() override
    {
        return this->Call(kReset, [](Ipc::Writer&) {}, [](Ipc::Reader&) {});
    }
    HRESULT Clone(IEnum** clone) override
    {
        if (!clone) return E_POINTER;
        *clone = nullptr;
        return this->Call(kClone, [](Ipc::Writer&) {}, [&](Ipc::Reader& r) { Ipc::Get(r, *clone); });
    }
};

template <class IEnum, class Items>
HRESULT EnumStub(IUnknown* object, std::uint32_t method, Ipc::Reader& r, Ipc::Writer& w)
{
    auto* self = static_cast<IEnum*>(object);
    switch (method) {
    case kNext: {
        ULONG celt = 0;
        Ipc::Get(r, celt);
        r.End();
        if (celt > kBatch) return E_INVALIDARG; // more than this side's proxy ever asks for at once
        Batch<Items> batch(celt);
        ULONG n = 0;
        const HRESULT hr = self->Next(celt, batch.items.data(), &n);
        // An enumerator that claims more than it was given room for has written nothing sound.
        if (SUCCEEDED(hr) && n > celt) return E_UNEXPECTED;
        if (SUCCEEDED(hr)) {
            Ipc::Put(w, n);
            for (ULONG i = 0; i < n; ++i) Items::Put(w, batch.items[i]);
        }
        return hr;
    }
    case kSkip: {
        ULONG celt = 0;
        Ipc::Get(r, celt);
        r.End();
        return self->Skip(celt);
    }
    case kReset:
        r.End();
        return self->Reset();
    case kClone: {
        r.End();
        ComPtr<IEnum> clone;
        const HRESULT hr = self->Clone(clone.Put());
        if (SUCCEEDED(hr)) Ipc::Put(w, clone);
        return hr;
    }
    }
    return Ipc::RPC_S_PROCNUM_OUT_OF_RANGE;
}

template <class IEnum, class Items>
const Ipc::InterfaceMarshaller kEnumMarshaller{
    IEnum::iid, [](Ipc::RemoteObject& owner) -> Ipc::ProxyBase* { return new CEnumIpcProxy<IEnum, Items>(owner); },
    &EnumStub<IEnum, Items>, false};

const Ipc::InterfaceRegistration kVariantsRegistration{kEnumMarshaller<IEnumVARIANT, VariantItems>};
const Ipc::InterfaceRegistration kUnknownsRegistration{kEnumMarshaller<IEnumUnknown, ObjectItems<IUnknown>>};
const Ipc::InterfaceRegistration kConnectionsRegistration{kEnumMarshaller<IEnumConnections, ConnectionItems>};
const Ipc::InterfaceRegistration kPointsRegistration{
    kEnumMarshaller<IEnumConnectionPoints, ObjectItems<IConnectionPoint>>};

} // namespace
} // namespace Platform::Ipc
