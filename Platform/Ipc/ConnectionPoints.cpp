// The object model's connection points between processes: a subscriber in one process
// advises on a source in another (the machine's configuration event proxy, whose subscribers
// are every process that uses the store). No .idl file declares these two interfaces, so
// their proxies and stubs are written here, in the channel every such process loads. Their
// enumerators travel as Enumerators.cpp says. Method numbers: the container's
// FindConnectionPoint 0 and EnumConnectionPoints 1; the point's GetConnectionInterface 0,
// GetConnectionPointContainer 1, Advise 2, Unadvise 3 and EnumConnections 4.
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Ipc/Proxy.h"

namespace Platform::Ipc {

namespace {

using Platform::IConnectionPoint;
using Platform::IConnectionPointContainer;
namespace Ipc = Platform::Ipc;

// Proxies and stubs that carry connection-point calls between processes. In the caller's process a
// proxy method writes its arguments into a request under a method number; in the source's process
// the stub for that interface reads them in the same order, calls the real object and writes the
// results back. The numbers are plain literals, so a proxy method and its stub branch must change
// together. The registrations at the end tie each interface to its pair.
class CContainerIpcProxy final : public Ipc::InterfaceProxy<IConnectionPointContainer> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override
    {
        if (!points) return Platform::E_POINTER;
        *points = nullptr;
        // The request body is empty, and the enumerator comes back as an object reference. Since
        // the caller's pointer was cleared first, a call that fails before the reply is read
        // leaves null there.
        return Call(1, [](Ipc::Writer&) {}, [&](Ipc::Reader& r) { Ipc::Get(r, *points); });
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        *point = nullptr;
        return Call(
            0, [&](Ipc::Writer& w) { Ipc::Put(w, riid); }, [&](Ipc::Reader& r) { Ipc::Get(r, *point); });
    }
};

// Runs in the process that owns the container. The branch for method 1 comes first, and whatever
// is left must be 0.
HRESULT ContainerStub(IUnknown* object, std::uint32_t method, Ipc::Reader& r, Ipc::Writer& w)
{
    // An unchecked downcast: the object has to be handed in as the interface this stub is
    // registered for.
    auto* self = static_cast<IConnectionPointContainer*>(object);
    if (method == 1) {
        // The request is finished before the object is called, so the container does no work for a
        // body that has not been read to its end.
        r.End();
        ComPtr<Platform::IEnumConnectionPoints> points;
        HRESULT hr = self->EnumConnectionPoints(points.Put());
        // Results are written only on success, so a failure's reply carries no object for the
        // proxy to read.
        if (Platform::SUCCEEDED(hr)) Ipc::Put(w, points);
        return hr;
    }
    if (method != 0) return Ipc::RPC_S_PROCNUM_OUT_OF_RANGE;
    Platform::IID iid{};
    Ipc::Get(r, iid);
    r.End();
    ComPtr<IConnectionPoint> point;
    HRESULT hr = self->FindConnectionPoint(iid, point.Put());
    if (Platform::SUCCEEDED(hr)) Ipc::Put(w, point);
    return hr;
}

// The caller's side of one connection point; the numbers 0 to 4 match the cases in PointStub.
class CPointIpcProxy final : public Ipc::InterfaceProxy<IConnectionPoint> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT GetConnectionInterface(Platform::IID* iid) override
    {
        return Call(0, [](Ipc::Writer&) {}, [&](Ipc::Reader& r) { Ipc::Get(r, *iid); });
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        *container = nullptr;
        return Call(1, [](Ipc::Writer&) {}, [&](Ipc::Reader& r) { Ipc::Get(r, *container); });
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        *cookie = 0;
        // The sink crosses as an object reference, not a copy: the source's later calls on it
        // travel back to this process. The reply holds the cookie that Unadvise takes.
        return Call(
            2, [&](Ipc::Writer& w) { Ipc::Put(w, sink); }, [&](Ipc::Reader& r) { Ipc::Get(r, *cookie); });
    }
    HRESULT Unadvise(DWORD cookie) override
    {
        // The cookie is the source's own number and is sent back unchanged; the reply has no
        // values.
        return Call(3, [&](Ipc::Writer& w) { Ipc::Put(w, cookie); }, [](Ipc::Reader&) {});
    }
    HRESULT EnumConnections(Platform::IEnumConnections** connections) override
    {
        if (!connections) return Platform::E_POINTER;
        *connections = nullptr;
        return Call(4, [](Ipc::Writer&) {}, [&](Ipc::Reader& r) { Ipc::Get(r, *connections); });
    }
};

HRESULT PointStub(IUnknown* object, std::uint32_t method, Ipc::Reader& r, Ipc::Writer& w)
{
    auto* self = static_cast<IConnectionPoint*>(object);
    switch (method) {
    case 0: {
        r.End();
        Platform::IID iid{};
        HRESULT hr = self->GetConnectionInterface(&iid);
        if (Platform::SUCCEEDED(hr)) Ipc::Put(w, iid);
        return hr;
    }
    case 1: {
        r.End();
        ComPtr<IConnectionPointContainer> container;
        HRESULT hr = self->GetConnectionPointContainer(container.Put());
        if (Platform::SUCCEEDED(hr)) Ipc::Put(w, container);
        return hr;
    }
    case 2: {
        // This reference lasts only for the case; a source that keeps the sink after Advise
        // returns must hold its own.
        ComPtr<IUnknown> sink;
        Ipc::Get(r, sink);
        r.End();
        DWORD cookie = 0;
        HRESULT hr = self->Advise(sink.Get(), &cookie);
        if (Platform::SUCCEEDED(hr)) Ipc::Put(w, cookie);
        return hr;
    }
    case 3: {
        DWORD cookie = 0;
        Ipc::Get(r, cookie);
        r.End();
        return self->Unadvise(cookie);
    }
    case 4: {
        r.End();
        ComPtr<Platform::IEnumConnections> connections;
        HRESULT hr = self->EnumConnections(connections.Put());
        if (Platform::SUCCEEDED(hr)) Ipc::Put(w, connections);
        return hr;
    }
    }
    // Reached for a number above 4, since each case returns by itself.
    return Ipc::RPC_S_PROCNUM_OUT_OF_RANGE;
}

// Joins the interface's id, the factory that makes its proxy for a remote object, and the stub
// that serves it.
const Ipc::InterfaceMarshaller g_containerMarshaller{
    IConnectionPointContainer::iid, [](Ipc::RemoteObject& owner) -> Ipc::ProxyBase* { return new CContainerIpcProxy(owner); },
    &ContainerStub, false};
const Ipc::InterfaceMarshaller g_pointMarshaller{
    IConnectionPoint::iid, [](Ipc::RemoteObject& owner) -> Ipc::ProxyBase* { return new CPointIpcProxy(owner); },
    &PointStub, false};
// Registration happens while the program's static objects are built. Objects in one source file
// are initialised in order of definition, so the marshallers must stay above their registrations.
const Ipc::InterfaceRegistration g_containerRegistration{g_containerMarshaller};
const Ipc::InterfaceRegistration g_pointRegistration{g_pointMarshaller};

} // namespace

} // namespace Platform::Ipc
