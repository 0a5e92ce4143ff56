/*
 * Turns a parsed string ACL into a shared security descriptor. ToSecurityDescriptor walks the
 * entries twice, and MakeAce resolves each account to a SID on the way, so one unresolvable
 * account raises and no descriptor is returned.
 */
#include "Components/Common/Security/SecurityDescriptor.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Platform/Security/Sid.h"

namespace KELvo::Security {

using namespace Platform::Security;

namespace {

Ace MakeAce(const CStringACE& entry)
{
    Platform::Bstr stringSid;
    if (!AccountIDToStringSid(entry.Account().View(), &stringSid))
        ThrowComErrorFormat(Platform::E_FAIL, u"Invalid object ID: %1", entry.Account());
    std::optional<Sid> sid = Sid::TryParse(stringSid.Utf8());
    if (!sid)
        ThrowAssertionFailed(Platform::E_FAIL, "::ConvertStringSidToSid(stringSid, & m_pSid)");
    // A type other than deny becomes allow here; the two passes below let only deny and allow
    // entries through.
    return Ace{entry.Type() == ACE_TYPE_DENY ? AceType::Deny : AceType::Allow, *sid, entry.Rights()};
}

} // namespace

RCPtr::Ptr<CSecurityDescriptorPtr> ToSecurityDescriptor(const CStringACL& acl)
{
    SecurityDescriptor descriptor;
    descriptor.owner = WellKnown::Null();
    descriptor.group = WellKnown::Null();
    if (acl.GetCount() != 0) {
        Acl dacl;
        dacl.reserve(acl.GetCount());
        // Deny entries go in first because an access check reads the list in order, and an earlier
        // allow could settle the request before the deny is seen.
        for (const auto& entry : acl.Entries())
            if (entry->Type() == ACE_TYPE_DENY)
                dacl.push_back(MakeAce(*entry));
        for (const auto& entry : acl.Entries())
            if (entry->Type() == ACE_TYPE_ALLOW)
                dacl.push_back(MakeAce(*entry));
        descriptor.dacl = std::move(dacl);
    }
    return RCPtr::Ptr<CSecurityDescriptorPtr>(new CSecurityDescriptorPtr(std::move(descriptor)));
}

} // namespace KELvo::Security
