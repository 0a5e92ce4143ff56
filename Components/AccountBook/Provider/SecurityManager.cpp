/*
 * Answers which rights an account holds by handing a SID and a security descriptor to an access
 * checker, which the constructor builds and starts and the destructor stops. When the settings
 * disable access checks the constructor makes no checker, and both check methods read the missing
 * checker as a grant of all rights. A user ID is first turned into a string SID and then takes the
 * same path as a SID. The checker's options come from a process-wide factory behind a lock.
 */
#include "Components/AccountBook/Provider/SecurityManager.h"

#include "Components/AccountBook/Provider/DirectoryEvents.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/AccountBook/Provider/ProviderModule.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"

#include <mutex>

namespace KELvo::AccountBook {

namespace {

std::mutex g_optionsLock;
std::function<AccessCheckerOptions()> g_makeOptions; // guarded by g_optionsLock

AccessCheckerOptions CheckerOptions()
{
    // The factory runs with the lock held, so it must not call back into the functions that take
    // this lock: std::mutex is not recursive.
    std::lock_guard lock(g_optionsLock);
    return g_makeOptions ? g_makeOptions() : AccessCheckerOptions{};
}

} // namespace

// A new factory reaches the managers built after this call; one already built keeps its checker.
// An empty function brings back the default options.
void UseAccessCheckerOptions(std::function<AccessCheckerOptions()> make)
{
    std::lock_guard lock(g_optionsLock);
    g_makeOptions = std::move(make);
}

AccessCheckerOptions AccessCheckerOptionsInUse() { return CheckerOptions(); }

CSecurityManager::CSecurityManager() : serverLock_(Module())
{
    if (AccessChecksDisabled(CDirectorySettings())) {
        // Kept as configured, but never silently: every right goes to every account.
        CEventSourceOpening source;
        WriteDirectoryEvent(kCategoryNone, kMsgAccessChecksDisabled, {});
        return;
    }
    checker_ = std::make_unique<CAccessChecker>(CheckerOptions());
    checker_->Start();
}

CSecurityManager::~CSecurityManager()
{
    // An exception leaving a destructor would end the process, so one thrown by Stop is dropped
    // here.
    try {
        if (checker_)
            checker_->Stop();
    } catch (...) {
    }
}

HRESULT CSecurityManager::CheckAccess(const Platform::Bstr& strObjectSid, const Platform::Bstr& strSecurityDescriptor,
                                      std::int32_t* pRightMask)
{
    if (strObjectSid.View().empty() || !pRightMask)
        return Platform::E_INVALIDARG;
    *pRightMask = 0;
    // -1 has all 32 bits set, so a test for any single right succeeds.
    if (!checker_) {
        *pRightMask = -1;
        return Platform::S_OK;
    }
    return Platform::ComBoundary([&] {
        *pRightMask = static_cast<std::int32_t>(
            checker_->GetEffectiveRights(strObjectSid.View(), strSecurityDescriptor.View()));
    });
}

HRESULT CSecurityManager::CheckAccessUser(const Platform::Bstr& strUserID, const Platform::Bstr& strSecurityDescriptor,
                                          std::int32_t* pRightMask)
{
    if (strUserID.View().empty() || !pRightMask)
        return Platform::E_INVALIDARG;
    *pRightMask = 0;
    if (!checker_) {
        *pRightMask = -1;
        return Platform::S_OK;
    }
    Platform::Bstr sid;
    bool converted = false;
    HRESULT hr = Platform::ComBoundary([&] { converted = Security::AccountIDToStringSid(strUserID.View(), &sid); });
    if (Platform::FAILED(hr))
        return hr;
    if (!converted)
        return Platform::ComBoundary([] { ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Invalid user ID")); });
    return CheckAccess(sid, strSecurityDescriptor, pRightMask);
}

HRESULT CSecurityManager::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == ISecurityManager::iid ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::AccountBook
