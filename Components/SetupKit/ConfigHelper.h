// The configuration helper of the user directory's set-up: the directory check with an
// account, and the directory account stored for the user directory ("ADUserName" under its
// key, the password as the private data "L$KELvoADPassword").
#pragma once
#include "Components/SetupKit/SetupKit.h"
#include "Components/SetupKit/SetupKitModule.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

namespace KELvo::SetupKit {

class CConfigHelper final
    : public Platform::ComObject<CConfigHelper, Platform::DispatchImpl<IConfigHelper>, Platform::ISupportErrorInfo> {
public:
    CConfigHelper() : lock_(Module()) {}

    Platform::HRESULT TestADAccess(const Platform::Bstr& strUserName, const Platform::Bstr& strPassword) override;
    Platform::HRESULT SetADAccessAccount(const Platform::Bstr& strUserName, const Platform::Bstr& strPassword) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IConfigHelper ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    Platform::ServerLock lock_;
};

} // namespace KELvo::SetupKit
