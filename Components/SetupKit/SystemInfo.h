// The system facts as scripts read them (SystemInfoCache.h), and the directory check with
// the caller's own identity.
#pragma once
#include "Components/SetupKit/SetupKit.h"
#include "Components/SetupKit/SystemInfoCache.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

namespace KELvo::SetupKit {

class CSystemInfo final
    : public Platform::ComObject<CSystemInfo, Platform::DispatchImpl<ISystemInfo>, Platform::ISupportErrorInfo> {
public:
    explicit CSystemInfo(const SystemFacts& facts);

    Platform::HRESULT get_ComputerName(Platform::Bstr* pVal) override;
    Platform::HRESULT get_OSType(_OS_TYPE* pVal) override;
    Platform::HRESULT get_DomainRole(_DOMAIN_ROLE* pVal) override;
    Platform::HRESULT get_LocalDomainSid(Platform::Bstr* pVal) override;
    Platform::HRESULT get_LocalDomainName(Platform::Bstr* pVal) override;
    Platform::HRESULT get_MinPasswordLength(std::int32_t* pVal) override;
    Platform::HRESULT TestADConnection() override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock lock_;
    const SystemFacts& facts_; // the process's cache, loaded and never changed again
};

} // namespace KELvo::SetupKit
