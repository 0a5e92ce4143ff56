// Virtual lines: addresses at which a configured service answers. A line with a service has
// one element in the telephony event handler's line list, named after the line, which tells
// the handler what service block and event filter to run for its calls. The line's access
// list reaches the translators of its internal and user-dialable addresses. The stub line of
// a user's pair is a virtual line that also names its proxy line (CtkStubLine.h).
#pragma once
#include "Components/Configuration/SettingsKit/CtkLineKinds.h"

namespace KELvo {

class CCtkVirtualLineCore : public CCtkLineKindCore {
public:
    using CCtkLineKindCore::CCtkLineKindCore;

    void Invalidate(bool deleted) override;

    HRESULT KindPutUserDialableAddresses(const Bstr& text);
    HRESULT KindPutUserDialableAddressArray(const Platform::Variant& value);
    HRESULT KindPutSecurityDescriptor(const Bstr& value);
    HRESULT KindPutProvider(ICtkSwitchboardResourceProvider* provider) { return PutProviderReference(provider); }
    HRESULT KindSetup(const Bstr& name, const Bstr& internalAddress);
    HRESULT KindBeforeRemove();

    HRESULT LineService(ICtkService** out);
    HRESULT PutLineService(ICtkService* service);
    HRESULT LineServiceType(Bstr* out);
    HRESULT LineServiceDisplayName(Bstr* out);

private:
    // The line's access list to the translators of its user-dialable addresses.
    void MirrorToUserDialable();

    Bstr m_serviceType; // the service's type, cached; guarded by the connection's lock
};

// The typed members a virtual line and a stub line share.
template <class Impl, class Itf, class... More>
class CtkVirtualLineShell : public CtkLineShell<Impl, CCtkVirtualLineCore, Itf, More...> {
public:
    using CtkLineShell<Impl, CCtkVirtualLineCore, Itf, More...>::CtkLineShell;

    HRESULT get_Service(ICtkService** out) override { return this->LineService(out); }
    HRESULT put_Service(ICtkService* service) override { return this->PutLineService(service); }
    HRESULT get_ServiceType(Bstr* out) override { return this->LineServiceType(out); }
    HRESULT get_ServiceDisplayName(Bstr* out) override { return this->LineServiceDisplayName(out); }
    HRESULT get_AutoAnswer(Platform::VARIANT_BOOL* out) override { return this->LineBool(u"AutoAnswer", out); }
    HRESULT put_AutoAnswer(Platform::VARIANT_BOOL value) override { return this->PutLineBool(u"AutoAnswer", value); }
};

class CtkSwitchboardVirtualLine final
    : public CtkVirtualLineShell<CtkSwitchboardVirtualLine, ICtkSwitchboardVirtualLine> {
public:
    CtkSwitchboardVirtualLine() : CtkVirtualLineShell(VLT_VIRTUAL_LINE) {}
};

} // namespace KELvo
