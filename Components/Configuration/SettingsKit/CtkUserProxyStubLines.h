// A user's side of the proxy and stub pair that stands for the user's phone set: the lists
// "UserProxyLines" and "UserStubLines" under the user, each with "Owner" (the user's
// ObjectName) and one element per line, named "Proxy_" or "Stub_" and the owner. A user
// proxy line names its owner too and is described as the owner's remote phone set.
//
// The user's own members over these lists (ProxyLine, StubLine, CreateProxyStubLines) are
// the user's, defined beside these classes in CtkUserProxyStubMembers.cpp.
#pragma once
#include "Components/Configuration/SettingsKit/CtkUserVirtualLines.h"

namespace KELvo {

extern const CCtkClass g_ctkUserProxyLineClass;
extern const CCtkClass g_ctkUserProxyLinesClass;
extern const CCtkClass g_ctkUserStubLineClass;
extern const CCtkClass g_ctkUserStubLinesClass;

class CtkUserProxyLine final
    : public CtkUserLineShell<CtkUserProxyLine, ICtkUserProxyLine, ICtkSwitchboardProxyLine> {
public:
    CtkUserProxyLine();
    // The owner's ObjectName ("Owner"); raises when it cannot be read.
    Bstr GetOwner();
};

class CtkUserStubLine final : public CtkUserLineShell<CtkUserStubLine, ICtkUserStubLine, ICtkSwitchboardStubLine> {
public:
    CtkUserStubLine();
};

class CtkUserProxyLines final
    : public CtkShell<CtkUserProxyLines, CCtkCollectionBase, ICtkUserProxyLines, Platform::ISupportErrorInfo> {
public:
    CtkUserProxyLines() : CtkShell(CtkLayout::Enumeration) {}

    // The owner's ObjectName ("Owner"); raises when it cannot be read.
    Bstr GetOwner();

    HRESULT AddNew(ICtkSwitchboardProxyLine* line, ICtkUserProxyLine** out) override;
    // DISP_E_BADINDEX for a line that is not in the list.
    HRESULT Remove(const Platform::Variant& index) override;
    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkUserProxyLine** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumerateProxyLines(IEnumCtkUserProxyLine** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

class CtkUserStubLines final
    : public CtkShell<CtkUserStubLines, CCtkCollectionBase, ICtkUserStubLines, Platform::ISupportErrorInfo> {
public:
    CtkUserStubLines() : CtkShell(CtkLayout::Enumeration) {}

    // S_FALSE for a line that is not in the list.
    HRESULT Remove(const Platform::Variant& index) override;
    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkUserStubLine** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumerateStubLines(IEnumCtkUserStubLine** out) override;
    HRESULT FindLineByServiceType(const Bstr& serviceType, ICtkUserStubLine** out) override;
    // Names the line "Stub_" and the list's owner; sets neither its owner nor a description.
    HRESULT AddLine(ICtkSwitchboardStubLine* line, ICtkUserStubLine** out) override;
    // Stub lines come only in pairs with their proxy line: never made on their own.
    HRESULT CreateLine(const Bstr& dialableAddress, const Bstr& serviceType, ICtkUserStubLine** out) override;
    HRESULT FindLineByServiceName(const Bstr& serviceName, ICtkUserStubLine** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

} // namespace KELvo
