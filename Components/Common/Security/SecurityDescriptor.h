// Security descriptors of the suite's objects, built from string ACLs.
#pragma once
#include "Components/Common/Security/RCPtr.h"
#include "Components/Common/Security/StringAcl.h"
#include "Platform/Security/AccessCheck.h"

namespace KELvo::Security {

// One descriptor, shared by reference.
class CSecurityDescriptorPtr : public RCPtr::RCObjectBase {
public:
    explicit CSecurityDescriptorPtr(Platform::Security::SecurityDescriptor descriptor)
        : m_descriptor(std::move(descriptor))
    {
    }
    const Platform::Security::SecurityDescriptor& Get() const { return m_descriptor; }

private:
    Platform::Security::SecurityDescriptor m_descriptor;
};

// The descriptor of a parsed string ACL. Owner and group are the null SID. The access list
// holds the deny entries first, then the allow entries, each group in text order, with the
// entries' rights masks unchanged. A list without entries gives a descriptor without an
// access list, which grants every access.
// An account that is neither a string SID nor listed under Identities raises E_FAIL
// "Invalid object ID: <account>"; a listed SID text that is no valid SID raises E_FAIL
// "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)".
RCPtr::Ptr<CSecurityDescriptorPtr> ToSecurityDescriptor(const CStringACL& acl);

// The mapping role checks use: each generic right maps to itself.
inline constexpr Platform::Security::GenericMapping kRoleGenericMapping{
    Platform::Security::GENERIC_READ, Platform::Security::GENERIC_WRITE, Platform::Security::GENERIC_EXECUTE,
    Platform::Security::GENERIC_ALL};

} // namespace KELvo::Security
