// What the line list's pair creator hands back: the proxy line and the stub line it made,
// held for the client. Not a toolkit object: it wraps no configuration object and is never
// stored.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

namespace KELvo {

class CtkProxyStubLines final
    : public Platform::ComObject<CtkProxyStubLines, Platform::DispatchImpl<ICtkProxyStubLines>,
                                 Platform::Via<Platform::IDispatch, ICtkProxyStubLines>> {
public:
    CtkProxyStubLines(Platform::ComPtr<ICtkSwitchboardProxyLine> proxy, Platform::ComPtr<ICtkSwitchboardStubLine> stub)
        : m_proxy(std::move(proxy)), m_stub(std::move(stub))
    {
    }

    Platform::HRESULT get_ProxyLine(ICtkSwitchboardProxyLine** out) override;
    Platform::HRESULT get_StubLine(ICtkSwitchboardStubLine** out) override;

private:
    // Set once, at creation.
    const Platform::ComPtr<ICtkSwitchboardProxyLine> m_proxy;
    const Platform::ComPtr<ICtkSwitchboardStubLine> m_stub;
};

} // namespace KELvo
