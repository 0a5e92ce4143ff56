#include "Components/Configuration/SettingsKit/CtkStubLine.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

const CCtkClass g_ctkStubLineClass(u"SwitchboardStubLine", u"KELvo.Switchboard.Line.Stub",
                                   &CreateCtkInstance<CtkSwitchboardStubLine>);

HRESULT CtkSwitchboardStubLine::get_Proxy(ICtkSwitchboardProxyLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<ICtkObject> proxy;
        if (GetReference(u"Proxy", proxy.Put()) != Platform::S_OK) return Platform::S_OK;
        return proxy->QueryInterface(IID_ICtkSwitchboardProxyLine, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkSwitchboardStubLine::SetProxy(ICtkObject* proxy)
{
    return Platform::ComBoundary([&] { PutReference(u"Proxy", proxy); });
}

} // namespace KELvo
