#include "Components/SetupKit/InstallHelper.h"

#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/SetupKit/ConsoleRunner.h"
#include "Components/SetupKit/CredentialCheck.h"
#include "Components/SetupKit/DcomPermissions.h"
#include "Components/SetupKit/DeviceCheck.h"
#include "Components/SetupKit/KeySecurity.h"
#include "Components/SetupKit/MultiSz.h"
#include "Components/SetupKit/SetupKitModule.h"
#include "Components/SetupKit/StringProtection.h"
#include "Components/SetupKit/SystemInfo.h"
#include "Components/SetupKit/WellKnownObjects.h"
#include "Components/SetupKit/WavCopy.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"

#include <chrono>
#include <thread>

namespace KELvo::SetupKit {

using Platform::Security::Sid;

namespace {

[[noreturn]] void RaiseInvalidSid()
{
    RaiseComError(HresultFromWin32(Platform::ERROR_INVALID_SID), nullptr);
}

} // namespace

CInstallHelper::CInstallHelper() : lock_(Module()) {}

HRESULT CInstallHelper::ConvertSidToString(const Variant& binarySID, Bstr* stringSID)
{
    return Platform::ComBoundary([&] {
        *stringSID = Bstr();
        if (binarySID.Type() != (Platform::VT_ARRAY | Platform::VT_UI1) || !binarySID.Array())
            ThrowComError(Platform::E_INVALIDARG);
        std::vector<std::uint8_t> bytes;
        for (const Variant& b : binarySID.Array()->Elements())
            bytes.push_back(b.UI1());
        auto sid = Sid::TryFromBytes(bytes);
        if (!sid)
            RaiseInvalidSid();
        *stringSID = Bstr::FromUtf8(sid->ToString());
    });
}

HRESULT CInstallHelper::ConvertSidFromString(const Bstr& stringSID, Variant* binarySID)
{
    return Platform::ComBoundary([&] {
        binarySID->Clear();
        auto sid = Sid::TryParse(stringSID.Utf8());
        if (!sid)
            RaiseInvalidSid();
        std::vector<std::uint8_t> bytes = sid->Bytes();
        Platform::SafeArray array(Platform::VT_UI1, static_cast<Platform::ULONG>(bytes.size()));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            array.Elements()[i].SetUI1(bytes[i]);
        *binarySID = Variant::FromArray(std::move(array));
    });
}

HRESULT CInstallHelper::GetRegistrySD(const Bstr& keyName, Bstr* strSD)
{
    return Platform::ComBoundary([&] {
        *strSD = Bstr();
        *strSD = GetKeySecurity(keyName.View());
    });
}

HRESULT CInstallHelper::SetRegistrySD(const Bstr& keyName, const Bstr& strSD)
{
    return Platform::ComBoundary([&] { SetKeySecurity(keyName.View(), strSD.View()); });
}

HRESULT CInstallHelper::AddWellKnownObject(Platform::IDispatch* container, const Bstr& wkguid,
                                           const Bstr& distinguishedName)
{
    return SetupKit::AddWellKnownObject(container, wkguid, distinguishedName);
}

HRESULT CInstallHelper::RemoveWellKnownObject(Platform::IDispatch* container, const Bstr& wkguid)
{
    return SetupKit::RemoveWellKnownObject(container, wkguid);
}

HRESULT CInstallHelper::get_SystemInfo(ISystemInfo** pVal)
{
    if (!pVal)
        return Platform::E_INVALIDARG;
    *pVal = nullptr;
    return Platform::ComBoundary([&] {
        auto made = CSystemInfo::Make(SystemInfoCache::Instance().Load());
        return made->QueryInterface(IID_ISystemInfo, reinterpret_cast<void**>(pVal));
    });
}

HRESULT CInstallHelper::LookupAccountSid(const Bstr& sidText, Platform::VARIANT_BOOL domainNameRequired, Bstr* name)
{
    return Platform::ComBoundary([&] {
        *name = Bstr();
        auto sid = Sid::TryParse(sidText.Utf8());
        if (!sid)
            ThrowAssertionFailed(Platform::E_FAIL, "::ConvertStringSidToSid(stringSid, & m_pSid)");
        Bstr account, domain;
        if (!LookupAccountBySid(*sid, &account, &domain, nullptr))
            return;
        *name = domainNameRequired ? JoinDomainAndName(domain.View(), account.View()) : account;
    });
}

HRESULT CInstallHelper::IncrementComRefCount()
{
    // Every object of the platform is free-threaded: the initialisation cannot clash with
    // another model, and is never undone here.
    return Platform::SUCCEEDED(Platform::CoInitialize(nullptr)) ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CInstallHelper::get_DcomPermissions(IDcomPermissions** pVal)
{
    if (!pVal)
        return Platform::E_INVALIDARG;
    *pVal = nullptr;
    return Platform::ComBoundary([&] {
        auto made = CDcomPermissions::Make();
        return made->QueryInterface(IID_IDcomPermissions, reinterpret_cast<void**>(pVal));
    });
}

HRESULT CInstallHelper::ExecuteConsoleApplication(const Bstr& commandLine, const Bstr& logFileName,
                                                  std::int32_t* returnCode)
{
    return Platform::ComBoundary([&] {
        *returnCode = 0;
        *returnCode = RunConsoleApplication(commandLine.Utf8(), logFileName.Utf8());
    });
}

HRESULT CInstallHelper::CheckUserCredentials(const Bstr& logonName, const Bstr& domainName, const Bstr& password,
                                             Variant* userDomainName, _CheckCredentialsResult* result)
{
    return Platform::ComBoundary([&] {
        *result = CheckCredentialsResult_AccountNotExist;
        const CredentialCheckResult check = CheckCredentials(logonName, domainName, password);
        if (check.domain && userDomainName)
            *userDomainName = Variant(*check.domain);
        *result = check.result;
    });
}

HRESULT CInstallHelper::InstallDriver(const Bstr& deviceID, const Bstr&, Platform::VARIANT_BOOL,
                                      _DriverInstallResult* result)
{
    return Platform::ComBoundary([&] {
        *result = DriverInstallResult_NoDeviceFound;
        if (IsDevicePresent(deviceID.Utf8()))
            ThrowComErrorDescription(HresultFromWin32(Platform::ERROR_NOT_SUPPORTED),
                                     "The suite installs no kernel drivers on this system: the device's driver "
                                     "comes with the operating system");
    });
}

HRESULT CInstallHelper::ProtectString(const Bstr& unprotectedString, Platform::VARIANT_BOOL protectForCurrentUser,
                                      Bstr* protectedString)
{
    return Platform::ComBoundary([&] {
        *protectedString = Bstr();
        *protectedString = ProtectText(unprotectedString, protectForCurrentUser != 0);
    });
}

HRESULT CInstallHelper::UnProtectString(const Bstr& protectedString, Bstr* unprotectedString)
{
    HRESULT hr = Platform::ComBoundary([&] { return UnprotectText(protectedString, unprotectedString); });
    if (hr == Platform::E_FAIL)
        Platform::SetErrorInfo(0, nullptr);
    return hr;
}

HRESULT CInstallHelper::Sleep(std::int32_t mSec)
{
    // -1 is the system's "infinite"; other values are an unsigned count of milliseconds.
    if (mSec == -1) {
        while (true)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::uint32_t>(mSec)));
    return Platform::S_OK;
}

HRESULT CInstallHelper::WriteRegMultiSz(const Bstr& value, const Variant& safeArrayValues)
{
    return Platform::ComBoundary([&] { return WriteMultiSz(value, safeArrayValues); });
}

HRESULT CInstallHelper::CopyWavWithConvertInPureFormat(const Bstr& src, const Bstr& dest)
{
    return Platform::ComBoundary([&] {
        if (dest.Empty())
            ThrowComError(Platform::E_INVALIDARG);
        return CopyWavToPureFormat(src.Utf8(), dest.Utf8());
    });
}

HRESULT CInstallHelper::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IInstallHelper ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::SetupKit
