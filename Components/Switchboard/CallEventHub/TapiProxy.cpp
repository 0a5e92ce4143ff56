#include "Components/Switchboard/CallEventHub/TapiProxy.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/TapiKeeper.h"
#include "Platform/Com/Object.h"

#include <new>

namespace KELvo {

using Platform::HRESULT;

namespace {

class CTAPIProxy final
    : public Platform::ComObject<CTAPIProxy, Platform::DispatchImpl<ITAPIProxy>, Platform::Via<Platform::IDispatch, ITAPIProxy>> {
public:
    static constexpr bool aggregatable = false;

    CTAPIProxy() { AcquireTAPI(); }
    ~CTAPIProxy() override { ReleaseTAPI(); }

    HRESULT get_TAPI(Platform::Telephony::ITTAPI** ppTapi) override
    {
        if (!ppTapi)
            return Platform::E_INVALIDARG;
        *ppTapi = CurrentTAPI().Detach();
        return Platform::S_OK;
    }

private:
    CModuleLock moduleLock_;
};

} // namespace

HRESULT CreateTapiProxy(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer)
        return Platform::CLASS_E_NOAGGREGATION;
    Platform::ComPtr<CTAPIProxy> proxy;
    try {
        proxy = CTAPIProxy::Make();
    } catch (...) {
        return Platform::E_OUTOFMEMORY;
    }
    // Without a telephony object the proxy is of no use: it goes at once, with its use.
    if (!CurrentTAPI())
        return Platform::E_FAIL;
    return proxy->QueryInterface(riid, ppv);
}

} // namespace KELvo
