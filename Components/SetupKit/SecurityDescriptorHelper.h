// The security descriptor editor of set-up scripts: one descriptor, put as SDDL text,
// changed one explicit entry at a time, read back as its DACL.
//
// SetPermission merges as the system's explicit-access merge does: grant adds the rights
// to the account's allow entry of the same inheritance (or a new one), deny to its deny
// entry, set replaces every explicit entry of the account by one allow entry, revoke
// removes them all; the list is kept in the order deny entries, allow entries, inherited
// entries. The audit modes do not apply to a DACL (ERROR_INVALID_PARAMETER); mode 0 changes
// nothing.
#pragma once
#include "Components/SetupKit/SetupKit.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Security/AccessCheck.h"

#include <optional>

namespace KELvo::SetupKit {

// The merge itself; raises ComError.
void MergeExplicitAccess(Platform::Security::Acl& acl, const Platform::Security::Sid& trustee, std::int32_t accessMode,
                         Platform::Security::AccessMask permissions, std::int32_t inheritMask);

class CSecurityDescriptorHelper final
    : public Platform::ComObject<CSecurityDescriptorHelper, Platform::DispatchImpl<ISecurityDescriptorHelper>,
                                 Platform::ISupportErrorInfo> {
public:
    CSecurityDescriptorHelper();

    Platform::HRESULT get_SD(Platform::Bstr* pVal) override;
    Platform::HRESULT put_SD(const Platform::Bstr& newVal) override;
    Platform::HRESULT SetPermission(const Platform::Bstr& acctName, std::int32_t accessMode, std::int32_t permissions,
                                    std::int32_t inheritMask, std::int32_t nameType) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock lock_;
    // One caller at a time, as scripts use it: no lock of its own.
    std::optional<Platform::Security::SecurityDescriptor> held_;
};

} // namespace KELvo::SetupKit
