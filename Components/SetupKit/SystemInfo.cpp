/*
 * Answers script property reads by copying from a SystemFacts record that was gathered beforehand.
 * The getters do no gathering of their own, so they cannot fail except with E_POINTER for a null
 * result pointer; the directory test is the one call here that does fresh work.
 */
#include "Components/SetupKit/SystemInfo.h"

#include "Components/SetupKit/DirectoryCheck.h"
#include "Components/SetupKit/SetupKitModule.h"

namespace KELvo::SetupKit {

using Platform::HRESULT;

// Keeps a reference, not a copy: the facts must outlive this object. The lock is taken on this
// module for as long as the object lives.
CSystemInfo::CSystemInfo(const SystemFacts& facts) : lock_(Module()), facts_(facts) {}

HRESULT CSystemInfo::get_ComputerName(Platform::Bstr* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = Platform::Bstr(facts_.computerName);
    return Platform::S_OK;
}

HRESULT CSystemInfo::get_OSType(_OS_TYPE* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = static_cast<_OS_TYPE>(facts_.osType);
    return Platform::S_OK;
}

HRESULT CSystemInfo::get_DomainRole(_DOMAIN_ROLE* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = static_cast<_DOMAIN_ROLE>(facts_.domainRole);
    return Platform::S_OK;
}

HRESULT CSystemInfo::get_LocalDomainSid(Platform::Bstr* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = Platform::Bstr(facts_.localDomainSid);
    return Platform::S_OK;
}

HRESULT CSystemInfo::get_LocalDomainName(Platform::Bstr* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = Platform::Bstr(facts_.localDomainName);
    return Platform::S_OK;
}

HRESULT CSystemInfo::get_MinPasswordLength(std::int32_t* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = facts_.minPasswordLength;
    return Platform::S_OK;
}

// Runs the check anew on each call, with both optional arguments left empty, and leaves the stored
// facts as they were.
HRESULT CSystemInfo::TestADConnection()
{
    return Platform::ComBoundary([] { RunDirectoryCheck(std::nullopt, std::nullopt); });
}

HRESULT CSystemInfo::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ISystemInfo ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::SetupKit
