#include "Components/SetupKit/SecurityDescriptorHelper.h"

#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/SetupKit/SetupKitModule.h"
#include "Platform/Security/Error.h"
#include "Platform/Security/Sddl.h"

#include <algorithm>

namespace KELvo::SetupKit {

using namespace Platform::Security;

namespace {

constexpr std::int32_t kGrant = 1, kSet = 2, kDeny = 3, kRevoke = 4;
constexpr std::uint8_t kInheritanceFlags =
    OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE;

bool IsExplicitOf(const Ace& ace, const Sid& trustee)
{
    return !(ace.flags & INHERITED_ACE) && ace.sid == trustee;
}

} // namespace

void MergeExplicitAccess(Acl& acl, const Sid& trustee, std::int32_t accessMode, AccessMask permissions,
                         std::int32_t inheritMask)
{
    if (accessMode == 0)
        return;
    if (accessMode < kGrant || accessMode > kRevoke)
        RaiseComError(HresultFromWin32(Platform::ERROR_INVALID_PARAMETER), nullptr);
    const auto flags = static_cast<std::uint8_t>(inheritMask & kInheritanceFlags);
    if (accessMode == kSet || accessMode == kRevoke)
        std::erase_if(acl, [&](const Ace& a) { return IsExplicitOf(a, trustee); });
    if (accessMode != kRevoke) {
        const AceType type = accessMode == kDeny ? AceType::Deny : AceType::Allow;
        auto same = std::find_if(acl.begin(), acl.end(), [&](const Ace& a) {
            return IsExplicitOf(a, trustee) && a.type == type && a.flags == flags;
        });
        if (same != acl.end())
            same->mask |= permissions;
        else
            acl.push_back({type, trustee, permissions, flags});
    }
    // Explicit deny entries first, then explicit allow entries, then the inherited ones.
    std::stable_sort(acl.begin(), acl.end(), [](const Ace& a, const Ace& b) {
        auto rank = [](const Ace& e) { return (e.flags & INHERITED_ACE) ? 2 : e.type == AceType::Deny ? 0 : 1; };
        return rank(a) < rank(b);
    });
}

CSecurityDescriptorHelper::CSecurityDescriptorHelper() : lock_(Module()) {}

Platform::HRESULT CSecurityDescriptorHelper::get_SD(Platform::Bstr* pVal)
{
    return Platform::ComBoundary([&] {
        *pVal = Platform::Bstr();
        if (!held_)
            ThrowComError(Platform::E_FAIL);
        *pVal = Platform::Bstr::FromUtf8(ToSddl(*held_, DACL_SECURITY_INFORMATION));
    });
}

Platform::HRESULT CSecurityDescriptorHelper::put_SD(const Platform::Bstr& newVal)
{
    return Platform::ComBoundary([&] {
        held_.reset();
        try {
            held_ = ParseSddl(newVal.Utf8());
        } catch (const SecurityError& e) {
            RaiseComError(e.Error(), nullptr);
        }
    });
}

Platform::HRESULT CSecurityDescriptorHelper::SetPermission(const Platform::Bstr& acctName, std::int32_t accessMode,
                                                           std::int32_t permissions, std::int32_t inheritMask,
                                                           std::int32_t /*nameType*/)
{
    // The trustee type only says what kind of account the name is; the lookup finds out.
    return Platform::ComBoundary([&] {
        if (!held_)
            ThrowComError(Platform::E_FAIL);
        Sid trustee;
        if (!LookupAccountByName(acctName.View(), &trustee, nullptr, nullptr))
            RaiseComError(HresultFromWin32(Platform::ERROR_NONE_MAPPED), nullptr);
        Acl acl = held_->dacl.value_or(Acl{});
        MergeExplicitAccess(acl, trustee, accessMode, static_cast<AccessMask>(permissions), inheritMask);
        held_->dacl = std::move(acl);
    });
}

Platform::HRESULT CSecurityDescriptorHelper::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ISecurityDescriptorHelper ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::SetupKit
