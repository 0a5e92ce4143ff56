// The process-wide table of the generated forwarding proxies, by interface: every .idl
// file's forwarders are entered by its generated X_forwarders.cpp while the library or
// program holding it is loaded, so an object that stands in for others of any interface
// (the active proxies) finds the forwarder of whatever interface a client asks for.
//
// A forwarder taken from the table is aggregated: its IUnknown is its outer object's, and
// the outer points it at a target object and asks it for its own interfaces. It keeps the
// library that made it loaded for as long as it lives, so unloading an unused module never
// takes the code of a forwarder a client still holds.
#pragma once
#include "Platform/Com/ForwardingProxy.h"

#include <memory>

namespace Platform {

class AggregatedForwarder {
public:
    virtual ~AggregatedForwarder() = default;
    // Points the forwarder at the object's interface; null disconnects it. The object's
    // QueryInterface failure leaves it disconnected.
    virtual HRESULT Retarget(IUnknown* object) = 0;
    // The interfaces the forwarder implements (its interface and that one's bases), counted
    // on the outer object.
    virtual HRESULT QueryOwn(REFIID riid, void** ppv) = 0;
};

// Makes a forwarder whose IUnknown is outer's (not counted: the outer owns it) and whose
// calls answer `disconnected` while it has no target.
using MakeForwarderFn = AggregatedForwarder* (*)(IUnknown* outer, HRESULT disconnected);

// Enters a maker for the interface while it lives; the newest entry of an interface answers.
class ForwarderRegistration {
public:
    ForwarderRegistration(const IID& iid, MakeForwarderFn make);
    ~ForwarderRegistration();
    ForwarderRegistration(const ForwarderRegistration&) = delete;
    ForwarderRegistration& operator=(const ForwarderRegistration&) = delete;

private:
    const IID iid_;
    const MakeForwarderFn make_;
};

// A forwarder with the library it came from kept loaded.
class HeldForwarder {
public:
    HeldForwarder(AggregatedForwarder* forwarder, void* library) : forwarder_(forwarder), library_(library) {}
    ~HeldForwarder();
    HeldForwarder(const HeldForwarder&) = delete;
    HeldForwarder& operator=(const HeldForwarder&) = delete;
    AggregatedForwarder* operator->() const { return forwarder_.get(); }

private:
    std::unique_ptr<AggregatedForwarder> forwarder_; // goes before its library
    void* library_;                                  // null for the program and libraries that stay
};

// Makes a forwarder with `make` (of this table or not). Never null.
std::unique_ptr<HeldForwarder> MakeHeldForwarder(MakeForwarderFn make, IUnknown* outer, HRESULT disconnected);
// The forwarder of the interface from the table; null when no loaded library has one.
std::unique_ptr<HeldForwarder> MakeRegisteredForwarder(const IID& iid, IUnknown* outer, HRESULT disconnected);

namespace Detail {

template <class Itf, class Forwarder>
class Aggregated final : public Forwarder, public AggregatedForwarder {
public:
    Aggregated(IUnknown* outer, HRESULT disconnected) : Forwarder(nullptr, disconnected), outer_(outer) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    HRESULT Retarget(IUnknown* object) override
    {
        this->SetTarget(nullptr);
        if (!object) return S_OK;
        ComPtr<Itf> target;
        if (HRESULT hr = object->QueryInterface(IidOf<Itf>(), target.PutVoid()); FAILED(hr)) return hr;
        this->SetTarget(target.Get());
        return S_OK;
    }
    HRESULT QueryOwn(REFIID riid, void** ppv) override { return Forwarder::QueryInterface(riid, ppv); }

private:
    IUnknown* outer_;
};

} // namespace Detail

// The maker of the generated forwarder Forwarder of Itf.
template <class Itf, class Forwarder>
AggregatedForwarder* MakeAggregatedForwarder(IUnknown* outer, HRESULT disconnected)
{
    return new Detail::Aggregated<Itf, Forwarder>(outer, disconnected);
}

} // namespace Platform
