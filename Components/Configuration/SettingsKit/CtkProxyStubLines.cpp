/*
 * Hands out the two lines held since construction; each getter copies the member pointer and
 * detaches the copy, so the caller gets a reference of its own.
 */
#include "Components/Configuration/SettingsKit/CtkProxyStubLines.h"

namespace KELvo {

Platform::HRESULT CtkProxyStubLines::get_ProxyLine(ICtkSwitchboardProxyLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::ComPtr<ICtkSwitchboardProxyLine>(m_proxy).Detach();
    return Platform::S_OK;
}

Platform::HRESULT CtkProxyStubLines::get_StubLine(ICtkSwitchboardStubLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::ComPtr<ICtkSwitchboardStubLine>(m_stub).Detach();
    return Platform::S_OK;
}

} // namespace KELvo
