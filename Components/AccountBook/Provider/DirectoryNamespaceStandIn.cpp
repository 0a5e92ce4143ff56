#include "Components/AccountBook/Provider/DirectoryNamespaceStandIn.h"

#include "Components/Common/Module/ComErrors.h"

#include <atomic>
#include <cstdio>

namespace KELvo::AccountBook {

namespace {

// Why the binding fails: there is no connection to a directory server in this build.
constexpr Platform::HRESULT kBindFailure = Platform::E_NOTIMPL;
constexpr std::u16string_view kBindFailureText = u"No directory server connection is available";

std::atomic<bool> g_failureLogged{false};

[[noreturn]] void RaiseUnbound()
{
    ThrowComErrorMessageId(Platform::E_FAIL, kMsgDirectoryNamespaceInitFailed, u"", u"");
}

} // namespace

CUnreachableDirectoryNamespace::CUnreachableDirectoryNamespace(INamespaceOwner* owner) : CDirectoryNamespace(owner)
{
    EnsureInitialized();
}

void CUnreachableDirectoryNamespace::EnsureInitialized()
{
    if (g_failureLogged.exchange(true))
        return;
    char hr[9];
    std::snprintf(hr, sizeof hr, "%08x", static_cast<unsigned>(kBindFailure));
    Owner()->ReportNamespaceEvent(kMsgDirectoryNamespaceInitFailed,
                                  {Platform::Utf8ToUtf16(hr), std::u16string(kBindFailureText)});
}

bool CUnreachableDirectoryNamespace::OwnsSid(std::u16string_view)
{
    return true;
}

bool CUnreachableDirectoryNamespace::OwnsPath(std::u16string_view path)
{
    return path.starts_with(u"LDAP://") || path.starts_with(u"GC://");
}

CPropertyMapPtr CUnreachableDirectoryNamespace::ListObjects(std::int32_t) { RaiseUnbound(); }
CPropertyMapPtr CUnreachableDirectoryNamespace::ListGroupMembers(std::u16string_view, std::int32_t) { RaiseUnbound(); }
bool CUnreachableDirectoryNamespace::IsGroupMember(std::u16string_view, std::u16string_view) { RaiseUnbound(); }
void CUnreachableDirectoryNamespace::AddGroupMember(std::u16string_view, std::u16string_view) { RaiseUnbound(); }
void CUnreachableDirectoryNamespace::DelGroupMember(std::u16string_view, std::u16string_view) { RaiseUnbound(); }
CPropertyMapPtr CUnreachableDirectoryNamespace::FindObjectBySid(std::int32_t, std::u16string_view) { RaiseUnbound(); }
CPropertyMapPtr CUnreachableDirectoryNamespace::FindObjectByPath(std::int32_t, std::u16string_view) { RaiseUnbound(); }
CPropertyMapPtr CUnreachableDirectoryNamespace::CreateObject(std::int32_t, CPropertyMap&) { RaiseUnbound(); }
CPropertyMapPtr CUnreachableDirectoryNamespace::ModifyObject(std::int32_t, std::u16string_view, CPropertyMap&)
{
    RaiseUnbound();
}
void CUnreachableDirectoryNamespace::RemoveObject(std::int32_t, std::u16string_view) { RaiseUnbound(); }
std::u16string CUnreachableDirectoryNamespace::SidToPath(std::u16string_view) { RaiseUnbound(); }

} // namespace KELvo::AccountBook
