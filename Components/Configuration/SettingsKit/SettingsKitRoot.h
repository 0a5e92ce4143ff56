// SettingsKit, the class through which programs reach the configuration toolkit: it keeps
// nothing and hands out a new connection, over a new store session or the caller's, on
// every Connection call.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

namespace KELvo {

class CSettingsKit final
    : public Platform::ComObject<CSettingsKit, Platform::DispatchImpl<ISettingsKit>,
                                 Platform::Via<Platform::IDispatch, ISettingsKit>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // ISettingsKit
    Platform::HRESULT get_Connection(std::int32_t mode, Platform::IUnknown* configConnection,
                                     ICtkConnection** out) override;
    Platform::HRESULT get_ProviderType(Platform::Bstr* out) override;

    // ISupportErrorInfo: S_OK for IDispatch and ISettingsKit.
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock m_moduleLock;
};

} // namespace KELvo
