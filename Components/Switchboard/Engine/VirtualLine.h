// The virtual line: a line without a device, whose calls are driven by a service (the
// telephony event handler, an application) that subscribes to it. It accepts every call
// offered to it while it is in order, and leaves a call whose far end hung up as it is,
// until its user ends it.
#pragma once
#include "Components/Switchboard/Engine/LineBase.h"

namespace KELvo {

inline constexpr Platform::GUID CLSID_SwitchboardVirtualLine =
    Platform::MakeGuid("{7614E4F0-1FE1-4887-9E1D-16CBF5DEF325}");
extern const Platform::CoClassInfo ClassInfo_SwitchboardVirtualLine;

class CVirtualLine final : public CLineBase {
public:
    CVirtualLine();

    HRESULT get_Kind(SwitchboardLineKind* pVal) override;
    HRESULT OfferCall(IUnknown* lock, IUnknown* callHub, const SwitchboardCallInfo* info, const Platform::Bstr& address,
                      ISwitchboardCall** call) override;
    CallerIdentity CallerId() override;

protected:
    void FillCapabilities(SwitchboardLineCapabilities& caps) override;
};

// The class table's creator: no aggregation.
HRESULT CreateVirtualLine(IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo
