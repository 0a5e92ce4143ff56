// The stub line of a user's pair: a virtual line (a service address) that names the proxy
// line of its pair in "Proxy".
#pragma once
#include "Components/Configuration/SettingsKit/CtkVirtualLine.h"

namespace KELvo {

class CtkSwitchboardStubLine final
    : public CtkVirtualLineShell<CtkSwitchboardStubLine, ICtkSwitchboardStubLine, ICtkSwitchboardStubLineInternal> {
public:
    CtkSwitchboardStubLine() : CtkVirtualLineShell(VLT_STUB_LINE) {}

    // S_OK with null when the pair's proxy is not named.
    HRESULT get_Proxy(ICtkSwitchboardProxyLine** out) override;
    HRESULT SetProxy(ICtkObject* proxy) override;
};

} // namespace KELvo
