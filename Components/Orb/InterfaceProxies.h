// The interface proxies of the active proxies: for an interface declared in a .idl file,
// its generated forwarding proxy, aggregated inside the active proxy and pointed at
// whatever object the active proxy holds. With no object it answers every call with
// ORB_E_PROXY_DISCONNECTED.
//
// An interface is made available to active proxies once per process, by a registration
// object beside its generated proxy:
//
//     const KELvo::InterfaceProxyRegistration<IFoo, IFooForwarder> g_fooProxy;
//
// Looking an interface up by IID finds the creator of its interface proxy: an in-process
// class that must be created aggregated, answers IActiveProxy (UpdateRef points it at the
// new object) and the interface.
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>

namespace KELvo::Orb {

using Platform::CreatorFn;

// Adds a creator for the interface proxy of iid (a later registration of the same IID
// replaces it until it goes); Remove takes it back out.
void AddInterfaceProxy(const Platform::IID& iid, CreatorFn create);
void RemoveInterfaceProxy(const Platform::IID& iid, CreatorFn create);
// The creator registered for iid, or null.
CreatorFn FindInterfaceProxy(const Platform::IID& iid);

namespace Detail {

// The generated forwarder with its IUnknown handed to the interface proxy's controlling
// unknown (the active proxy), so a client sees one object whichever interface it holds.
template <class Forwarder>
class DelegatingForwarder final : public Forwarder {
public:
    explicit DelegatingForwarder(Platform::IUnknown* outer)
        : Forwarder(nullptr, static_cast<Platform::HRESULT>(ORB_E_PROXY_DISCONNECTED)), outer_(outer)
    {
    }
    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        return outer_->QueryInterface(riid, ppv);
    }
    Platform::ULONG AddRef() override { return outer_->AddRef(); }
    Platform::ULONG Release() override { return outer_->Release(); }
    // The interfaces the forwarder itself answers (its interface and that one's bases).
    Platform::HRESULT QueryOwn(Platform::REFIID riid, void** ppv) { return Forwarder::QueryInterface(riid, ppv); }

private:
    Platform::IUnknown* outer_; // not counted: the outer owns us
};

} // namespace Detail

// The interface proxy of one interface.
template <class Itf, class Forwarder>
class CInterfaceProxy final : public Platform::ComObject<CInterfaceProxy<Itf, Forwarder>, IActiveProxy> {
    using Base = Platform::ComObject<CInterfaceProxy<Itf, Forwarder>, IActiveProxy>;

public:
    CInterfaceProxy() = default;

    Platform::HRESULT UpdateRef(Platform::IUnknown* object, Platform::IUnknown*) override
    {
        Forwarding()->SetTarget(nullptr);
        if (!object) return Platform::S_OK;
        Platform::ComPtr<Itf> target;
        if (Platform::HRESULT hr = object->QueryInterface(Itf::iid, target.PutVoid()); Platform::FAILED(hr))
            return hr;
        Forwarding()->SetTarget(target.Get());
        return Platform::S_OK;
    }

protected:
    Platform::HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid == Platform::IID_IUnknown) return Platform::E_NOINTERFACE;
        return Forwarding()->QueryOwn(riid, ppv);
    }

private:
    // Made on first use, when the controlling unknown is known.
    Detail::DelegatingForwarder<Forwarder>* Forwarding()
    {
        std::call_once(made_, [this] {
            forwarder_ = std::make_unique<Detail::DelegatingForwarder<Forwarder>>(this->ControllingUnknown());
        });
        return forwarder_.get();
    }

    std::once_flag made_;
    std::unique_ptr<Detail::DelegatingForwarder<Forwarder>> forwarder_;
};

template <class Itf, class Forwarder>
class InterfaceProxyRegistration {
public:
    InterfaceProxyRegistration() { AddInterfaceProxy(Itf::iid, &Create); }
    ~InterfaceProxyRegistration() { RemoveInterfaceProxy(Itf::iid, &Create); }
    InterfaceProxyRegistration(const InterfaceProxyRegistration&) = delete;
    InterfaceProxyRegistration& operator=(const InterfaceProxyRegistration&) = delete;

    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CInterfaceProxy<Itf, Forwarder>::CreateInstance(outer, riid, ppv);
    }
};

} // namespace KELvo::Orb
