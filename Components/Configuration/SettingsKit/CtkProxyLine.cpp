/*
 * Defines the proxy line's class row and reads or writes its link to the stub line, which is
 * stored as a configuration reference and not as a member pointer.
 */
#include "Components/Configuration/SettingsKit/CtkProxyLine.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

const CCtkClass g_ctkProxyLineClass(u"SwitchboardProxyLine", u"KELvo.Switchboard.Line.Proxy",
                                    &CreateCtkInstance<CtkSwitchboardProxyLine>);

HRESULT CtkSwitchboardProxyLine::get_Stub(ICtkSwitchboardStubLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<ICtkObject> stub;
        // Any status but S_OK, failures included, is answered with S_OK and null.
        if (GetReference(u"Stub", stub.Put()) != Platform::S_OK) return Platform::S_OK;
        return stub->QueryInterface(IID_ICtkSwitchboardStubLine, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkSwitchboardProxyLine::SetStub(ICtkObject* stub)
{
    return Platform::ComBoundary([&] { PutReference(u"Stub", stub); });
}

} // namespace KELvo
