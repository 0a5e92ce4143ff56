// The security manager (class SecurityManager): which of the five rights an account holds
// on an object whose access list is a string ACL. One instance per process is shared by
// every client while any holds it (the class object's shared-instance kind); the next
// creation after all let go builds a new one, which reads the settings again.
//
// With "DisableAccessChecks" set it has no checker and grants every right (-1) to every
// account, and says so with a warning event when it is built. A checker that could not
// start reported that itself; its checks apply only entries naming the account itself,
// and an empty list still grants all five rights.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/AccountBook/Provider/AccessChecker.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <memory>

namespace KELvo::AccountBook {

// The warning written when a security manager is built while access checks are disabled.
constexpr std::uint32_t kMsgAccessChecksDisabled = 0x8004050E;

class CSecurityManager final
    : public Platform::ComObject<CSecurityManager, Platform::DispatchImpl<ISecurityManager>,
                                 Platform::Via<Platform::IDispatch, ISecurityManager>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CSecurityManager();
    // Stops the checker; waits for its refresh thread.
    ~CSecurityManager() override;

    // ISecurityManager. An empty SID or a null result: E_INVALIDARG.
    HRESULT CheckAccess(const Platform::Bstr& strObjectSid, const Platform::Bstr& strSecurityDescriptor,
                        std::int32_t* pRightMask) override;
    // The account ID (a string SID or an identity name); neither: E_FAIL "Invalid user ID".
    HRESULT CheckAccessUser(const Platform::Bstr& strUserID, const Platform::Bstr& strSecurityDescriptor,
                            std::int32_t* pRightMask) override;

    // ISupportErrorInfo: S_OK for ISecurityManager only.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock serverLock_;
    std::unique_ptr<CAccessChecker> checker_;
};

// UseAccessCheckerOptions (AccessChecker.h) sets what their checkers are made with.

} // namespace KELvo::AccountBook
