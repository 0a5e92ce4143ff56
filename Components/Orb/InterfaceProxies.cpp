#include "Components/Orb/InterfaceProxies.h"

namespace KELvo::Orb {

namespace {

using Platform::HRESULT;

constexpr HRESULT kDisconnected = static_cast<HRESULT>(ORB_E_PROXY_DISCONNECTED);

// Late-bound clients, and the reader's conversions of an object to VT_DISPATCH, reach a
// dual active object through IDispatch alone, which no .idl file declares.
class IDispatchForwarder : public Platform::ForwardingProxy<IDispatchForwarder, Platform::IDispatch> {
public:
    using ForwardingProxy::ForwardingProxy;
};

const Platform::ForwarderRegistration g_dispatchForwarder{
    Platform::IID_IDispatch, &Platform::MakeAggregatedForwarder<Platform::IDispatch, IDispatchForwarder>};

} // namespace

HRESULT CInterfaceProxy::UpdateRef(Platform::IUnknown* object, Platform::IUnknown*)
{
    return (*forwarder_)->Retarget(object);
}

HRESULT CInterfaceProxy::QueryMore(Platform::REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if (riid == Platform::IID_IUnknown) return Platform::E_NOINTERFACE;
    return (*forwarder_)->QueryOwn(riid, ppv);
}

HRESULT CreateInterfaceProxy(Platform::MakeForwarderFn make, Platform::IUnknown* outer, Platform::REFIID riid,
                             void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (!outer || !make) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        return CInterfaceProxy::CreateInstance(outer, riid, ppv, Platform::MakeHeldForwarder(make, outer, kDisconnected));
    });
}

HRESULT CreateRegisteredInterfaceProxy(Platform::REFIID iid, Platform::IUnknown* outer, Platform::IUnknown** made)
{
    *made = nullptr;
    if (!outer) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::unique_ptr<Platform::HeldForwarder> forwarder = Platform::MakeRegisteredForwarder(iid, outer, kDisconnected);
        if (!forwarder) return Platform::S_FALSE;
        return CInterfaceProxy::CreateInstance(outer, Platform::IID_IUnknown, reinterpret_cast<void**>(made),
                                               std::move(forwarder));
    });
}

} // namespace KELvo::Orb
