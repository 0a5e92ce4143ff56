#pragma once
// The hardware pool information provider: configuration tools ask it which pools of
// telephony hardware the media server offers. The answer is fixed: SIP external lines in
// 2,000 pools, Sip0 to Sip1999, each with the one device "SomeDevice". Every call builds a
// new answer; nothing is kept.
#include "Components/MediaServer/Provider/Info/VoxcoreInfoLib.h"
#include "Platform/Com/Collection.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <optional>
#include <string>

namespace VoxcoreInfo {

using Platform::ComPtr;
using Platform::HRESULT;

class InfoProviderObject final
    : public Platform::ComObject<InfoProviderObject, Platform::DispatchImpl<ITelephonyHWInfoProvider>> {
public:
    InfoProviderObject();
    HRESULT get_SupportedTypes(IDevicePoolTypes** pVal) override;
    HRESULT get_DevicePoolsByType(THW_POOLTYPE PoolType, IDevicePoolInfos** pVal) override;

private:
    Platform::ServerLock serverLock_;
};

// The name of pool `index` of a row of the pool table; nothing past its last pool.
using PoolNameGenerator = std::optional<std::u16string> (*)(int index);
std::optional<std::u16string> SipPoolName(int index);

} // namespace VoxcoreInfo
