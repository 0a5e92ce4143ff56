// The configuration helper of the user directory's set-up: its directory checks are not
// built yet, so both methods answer E_NOTIMPL; the class is registered so that scripts find
// it by its ProgID.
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

    Platform::HRESULT TestADAccess(const Platform::Bstr&, const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT SetADAccessAccount(const Platform::Bstr&, const Platform::Bstr&) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IConfigHelper ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    Platform::ServerLock lock_;
};

} // namespace KELvo::SetupKit
