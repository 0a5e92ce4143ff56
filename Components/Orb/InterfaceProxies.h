// The interface proxies of the active proxies: for an interface declared in a .idl file,
// its generated forwarding proxy (every .idl file's forwarders are in the process's table
// while their library is loaded, Platform/Com/idl/support/ForwarderTable.h), aggregated
// inside the active proxy and pointed at whatever object the active proxy holds. With no
// object it answers every call with ORB_E_PROXY_DISCONNECTED.
//
// An interface proxy is an in-process object that must be created aggregated and answers
// IActiveProxy (UpdateRef points it at the new object) and its interface.
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/idl/support/ForwarderTable.h"

#include <memory>

namespace KELvo::Orb {

class CInterfaceProxy final : public Platform::ComObject<CInterfaceProxy, IActiveProxy> {
public:
    explicit CInterfaceProxy(std::unique_ptr<Platform::HeldForwarder> forwarder) : forwarder_(std::move(forwarder)) {}

    Platform::HRESULT UpdateRef(Platform::IUnknown* object, Platform::IUnknown*) override;

protected:
    Platform::HRESULT QueryMore(Platform::REFIID riid, void** ppv) override;

private:
    const std::unique_ptr<Platform::HeldForwarder> forwarder_; // its IUnknown is the outer's
};

// An interface proxy over the forwarder `make` makes, as the inner object of `outer`
// (E_INVALIDARG without one).
Platform::HRESULT CreateInterfaceProxy(Platform::MakeForwarderFn make, Platform::IUnknown* outer, Platform::REFIID riid,
                                       void** ppv);
// The interface proxy of iid over the table's newest forwarder of iid, as the inner object
// of `outer`; S_FALSE with a null *made when no loaded library has a forwarder of iid.
Platform::HRESULT CreateRegisteredInterfaceProxy(Platform::REFIID iid, Platform::IUnknown* outer,
                                                 Platform::IUnknown** made);

} // namespace KELvo::Orb
