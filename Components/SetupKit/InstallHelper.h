// The install helper: a stateless facade over the set-up scripts' administration tasks
// (SID conversions, key security and multi-string values, the directory's well-known
// objects, the system facts, the DCOM permissions, the console runner, the credential
// check, the device check, string protection, the WAV copy).
#pragma once
#include "Components/SetupKit/SetupKit.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

namespace KELvo::SetupKit {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

class CInstallHelper final
    : public Platform::ComObject<CInstallHelper, Platform::DispatchImpl<IInstallHelper>, Platform::ISupportErrorInfo> {
public:
    CInstallHelper();

    HRESULT ConvertSidToString(const Variant& binarySID, Bstr* stringSID) override;
    HRESULT ConvertSidFromString(const Bstr& stringSID, Variant* binarySID) override;
    HRESULT GetRegistrySD(const Bstr& keyName, Bstr* strSD) override;
    HRESULT SetRegistrySD(const Bstr& keyName, const Bstr& strSD) override;
    HRESULT AddWellKnownObject(Platform::IDispatch* container, const Bstr& wkguid,
                               const Bstr& distinguishedName) override;
    HRESULT RemoveWellKnownObject(Platform::IDispatch* container, const Bstr& wkguid) override;
    HRESULT get_SystemInfo(ISystemInfo** pVal) override;
    HRESULT LookupAccountSid(const Bstr& sid, Platform::VARIANT_BOOL domainNameRequired, Bstr* name) override;
    HRESULT IncrementComRefCount() override;
    HRESULT get_DcomPermissions(IDcomPermissions** pVal) override;
    HRESULT ExecuteConsoleApplication(const Bstr& commandLine, const Bstr& logFileName, std::int32_t* returnCode) override;
    HRESULT CheckUserCredentials(const Bstr& logonName, const Bstr& domainName, const Bstr& password,
                                 Variant* userDomainName, _CheckCredentialsResult* result) override;
    HRESULT InstallDriver(const Bstr& deviceID, const Bstr& infFilePath, Platform::VARIANT_BOOL force,
                          _DriverInstallResult* result) override;
    HRESULT ProtectString(const Bstr& unprotectedString, Platform::VARIANT_BOOL protectForCurrentUser,
                          Bstr* protectedString) override;
    HRESULT UnProtectString(const Bstr& protectedString, Bstr* unprotectedString) override;
    HRESULT Sleep(std::int32_t mSec) override;
    HRESULT WriteRegMultiSz(const Bstr& value, const Variant& safeArrayValues) override;
    HRESULT CopyWavWithConvertInPureFormat(const Bstr& src, const Bstr& dest) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock lock_;
};

} // namespace KELvo::SetupKit
