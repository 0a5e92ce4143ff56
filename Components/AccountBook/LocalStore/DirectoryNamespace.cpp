#include "Components/AccountBook/LocalStore/DirectoryNamespace.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Bstr.h"

#include <atomic>
#include <cstdio>

namespace KELvo::AccountBook {
namespace {

using Platform::E_FAIL;
using Platform::E_NOTIMPL;

// One flag per namespace kind for the whole process: a failing start is reported once
// until a start of that kind succeeds again.
std::atomic<bool> g_failureLogged[2];

std::atomic<bool>& FailureFlag(NamespaceKind kind)
{
    return g_failureLogged[kind == NamespaceKind::LocalComputer ? 0 : 1];
}

std::uint32_t FailureMessage(NamespaceKind kind)
{
    return kind == NamespaceKind::LocalComputer ? kMsgLocalNamespaceInitFailed : kMsgDirectoryNamespaceInitFailed;
}

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
        char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// Defaults: the operations a namespace does not support.

CPropertyMapPtr CDirectoryNamespace::ListObjects(std::int32_t) { ThrowComError(E_NOTIMPL); }
CPropertyMapPtr CDirectoryNamespace::ListGroupMembers(std::u16string_view, std::int32_t) { ThrowComError(E_NOTIMPL); }
bool CDirectoryNamespace::IsGroupMember(std::u16string_view, std::u16string_view) { ThrowComError(E_NOTIMPL); }
void CDirectoryNamespace::AddGroupMember(std::u16string_view, std::u16string_view) { ThrowComError(E_NOTIMPL); }
void CDirectoryNamespace::DelGroupMember(std::u16string_view, std::u16string_view) { ThrowComError(E_NOTIMPL); }
CPropertyMapPtr CDirectoryNamespace::FindObjectBySid(std::int32_t, std::u16string_view) { ThrowComError(E_NOTIMPL); }
CPropertyMapPtr CDirectoryNamespace::FindObjectByPath(std::int32_t, std::u16string_view) { ThrowComError(E_NOTIMPL); }
CPropertyMapPtr CDirectoryNamespace::CreateObject(std::int32_t, CPropertyMap&) { ThrowComError(E_NOTIMPL); }
CPropertyMapPtr CDirectoryNamespace::ModifyObject(std::int32_t, std::u16string_view, CPropertyMap&) { ThrowComError(E_NOTIMPL); }
void CDirectoryNamespace::RemoveObject(std::int32_t, std::u16string_view) { ThrowComError(E_NOTIMPL); }
bool CDirectoryNamespace::OwnsSid(std::u16string_view) { ThrowComError(E_NOTIMPL); }
bool CDirectoryNamespace::OwnsPath(std::u16string_view) { ThrowComError(E_NOTIMPL); }
void CDirectoryNamespace::EnsureInitialized() {}
std::u16string CDirectoryNamespace::SidToPath(std::u16string_view) { ThrowComError(E_NOTIMPL); }

CPropertyMapPtr CDirectoryNamespace::GetObjectBySid(std::int32_t type, std::u16string_view sid)
{
    CPropertyMapPtr record = FindObjectBySid(type, sid);
    if (!record)
        ThrowComErrorFormat(E_FAIL, u"Object not found: %1", sid);
    return record;
}

// The empty namespace.

CPropertyMapPtr CEmptyNamespace::ListGroupMembers(std::u16string_view, std::int32_t) { return CPropertyMapPtr(new CPropertyMap); }
bool CEmptyNamespace::IsGroupMember(std::u16string_view, std::u16string_view) { return false; }
CPropertyMapPtr CEmptyNamespace::FindObjectBySid(std::int32_t, std::u16string_view) { return nullptr; }
bool CEmptyNamespace::OwnsSid(std::u16string_view) { return false; }
bool CEmptyNamespace::OwnsPath(std::u16string_view) { return false; }

// The namespaces over the directory-entry interface.

std::int32_t CAdsNamespace::ObjectTypeOf(IDirectoryEntry& entry)
{
    const std::u16string cls = entry.Class();
    if (EqualsAsciiNoCase(cls, u"user"))
        return kObjectTypeUser;
    if (EqualsAsciiNoCase(cls, u"group"))
        return kObjectTypeGroup;
    return kObjectTypeUnknown;
}

std::vector<std::u16string> CAdsNamespace::MakeClassFilter(std::int32_t type)
{
    if (type == kObjectTypeUser)
        return {u"user"};
    if (type == kObjectTypeGroup)
        return {u"group"};
    return {};
}

CPropertyMapPtr CAdsNamespace::CollectObjects(IDirectoryEnumerator& entries, std::int32_t type)
{
    CPropertyMapPtr list(new CPropertyMap);
    while (true) {
        DirectoryEntryPtr entry;
        // A walk that fails part way gives what it found so far.
        try {
            entry = entries.Next();
        } catch (const std::exception&) {
            break;
        }
        if (!entry)
            break;
        const std::int32_t own = ObjectTypeOf(*entry);
        if (own == kObjectTypeUnknown || (type != kObjectTypeUnknown && type != own))
            continue;
        CPropertyMapPtr record = BuildRecord(*entry, own);
        CPropertyMapItem node;
        node.SetNode(record.Get());
        list->InsertItem(-1, node);
    }
    return list;
}

DirectoryEntryPtr CAdsNamespace::BindGroup(std::u16string_view groupSid)
{
    DirectoryEntryPtr group = BindBySid(kObjectTypeGroup, groupSid);
    if (!group)
        ThrowComErrorFormat(E_FAIL, u"Group not found: %1", groupSid);
    if (!group->AsGroup())
        ThrowComError(Platform::E_NOINTERFACE);
    return group;
}

CPropertyMapPtr CAdsNamespace::ListObjects(std::int32_t type)
{
    DirectoryEntryPtr root = OpenContainer();
    if (!root->AsContainer())
        ThrowComError(Platform::E_NOINTERFACE);
    DirectoryEnumeratorPtr children = root->AsContainer()->Children(MakeClassFilter(type));
    return CollectObjects(*children, type);
}

CPropertyMapPtr CAdsNamespace::ListGroupMembers(std::u16string_view groupSid, std::int32_t type)
{
    DirectoryEntryPtr group = BindGroup(groupSid);
    DirectoryEnumeratorPtr members = group->AsGroup()->Members(MakeClassFilter(type));
    return CollectObjects(*members, type);
}

bool CAdsNamespace::IsGroupMember(std::u16string_view groupSid, std::u16string_view memberSid)
{
    DirectoryEntryPtr group = BindGroup(groupSid);
    return group->AsGroup()->IsMember(SidToPath(memberSid));
}

void CAdsNamespace::AddGroupMember(std::u16string_view groupSid, std::u16string_view memberSid)
{
    DirectoryEntryPtr group = BindGroup(groupSid);
    group->AsGroup()->Add(SidToPath(memberSid));
}

void CAdsNamespace::DelGroupMember(std::u16string_view groupSid, std::u16string_view memberSid)
{
    DirectoryEntryPtr group = BindGroup(groupSid);
    group->AsGroup()->Remove(SidToPath(memberSid));
}

CPropertyMapPtr CAdsNamespace::FindObjectBySid(std::int32_t type, std::u16string_view sid)
{
    DirectoryEntryPtr entry = BindBySid(type, sid);
    if (!entry)
        return nullptr;
    const std::int32_t own = ObjectTypeOf(*entry);
    if (type != kObjectTypeUnknown && type != own)
        return nullptr;
    return BuildRecord(*entry, own);
}

CPropertyMapPtr CAdsNamespace::FindObjectByPath(std::int32_t type, std::u16string_view path)
{
    DirectoryEntryPtr entry = BindByPath(type, path);
    if (!entry)
        return nullptr;
    const std::int32_t own = ObjectTypeOf(*entry);
    if (type != kObjectTypeUnknown && type != own)
        return nullptr;
    return BuildRecord(*entry, own);
}

DirectoryEntryPtr CAdsNamespace::GetRootContainer()
{
    {
        std::lock_guard guard(m_bindLock);
        if (m_root)
            return m_root;
    }
    ThrowComErrorMessageId(E_FAIL, FailureMessage(m_kind), u"", u"");
}

void CAdsNamespace::EnsureInitialized()
{
    HRESULT failure = Platform::S_OK;
    std::u16string description;
    {
        std::lock_guard guard(m_bindLock);
        if (m_root)
            return;
        try {
            std::u16string path;
            DirectoryEntryPtr root = BindRootContainer(&path);
            m_root = std::move(root);
            m_rootPath = std::move(path);
            FailureFlag(m_kind).store(false);
            return;
        } catch (const ComError& e) {
            failure = e.Error();
            description = std::u16string(e.Description().View());
        } catch (const std::exception& e) {
            failure = E_FAIL;
            description = Platform::Utf8ToUtf16(e.what());
        }
    }
    // The event goes out without the lock: the owner's event source is not ours to hold
    // a lock over.
    if (FailureFlag(m_kind).exchange(true))
        return;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<std::uint32_t>(failure));
    if (Owner())
        Owner()->ReportNamespaceEvent(FailureMessage(m_kind), {Platform::Utf8ToUtf16(hex), description});
}

std::u16string CAdsNamespace::RootPath() const
{
    std::lock_guard guard(m_bindLock);
    return m_rootPath;
}

bool CAdsNamespace::FailureLogged(NamespaceKind kind)
{
    return FailureFlag(kind).load();
}

} // namespace KELvo::AccountBook
