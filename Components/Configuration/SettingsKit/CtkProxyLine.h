// The proxy line of a user's pair: an internal line (a phone set) that names the stub line
// of its pair in "Stub" and, unlike a plain internal line, takes a provider of its own.
#pragma once
#include "Components/Configuration/SettingsKit/CtkInternalLine.h"

namespace KELvo {

class CtkSwitchboardProxyLine final
    : public CtkInternalLineShell<CtkSwitchboardProxyLine, ICtkSwitchboardProxyLine, ICtkSwitchboardProxyLineInternal> {
public:
    CtkSwitchboardProxyLine() : CtkInternalLineShell(VLT_PROXY_LINE) {}

    // S_OK with null when the pair's stub is not named.
    HRESULT get_Stub(ICtkSwitchboardStubLine** out) override;
    HRESULT SetStub(ICtkObject* stub) override;
};

} // namespace KELvo
