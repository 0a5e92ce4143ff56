#include "Components/AccountBook/Provider/ActiveDirectoryNamespace.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/Provider/DirectoryAccountSource.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Platform/Com/Bstr.h"

#include <optional>

namespace KELvo::AccountBook {

namespace {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;

// The well-known object of the users container.
constexpr std::u16string_view kUsersContainerGuid = u"A9D1CA15768811D1ADED00C04FD8D5CD";
constexpr std::int32_t kAccountDisabled = 0x2;
constexpr std::int32_t kPasswordNeverExpires = 0x10000;
// A security-enabled domain local group.
constexpr std::int32_t kDomainLocalSecurityGroup = static_cast<std::int32_t>(0x80000004u);

std::optional<std::u16string> OptionalText(CPropertyMap& map, std::u16string_view name)
{
    if (CPropertyMapItem* item = map.FindItem(name))
        return std::u16string(item->GetText());
    return std::nullopt;
}

void SetText(CPropertyMap& record, std::u16string_view name, std::u16string_view value)
{
    CPropertyMapItem item;
    item.SetString(TVMF_VT_STRING, value);
    record.SetItem(name, item);
}

IDirectoryContainer& ContainerOf(const DirectoryEntryPtr& entry)
{
    if (!entry->AsContainer())
        ThrowComError(Platform::E_NOINTERFACE);
    return *entry->AsContainer();
}

void ApplyUserChanges(IDirectoryEntry& user, CPropertyMap& changes)
{
    if (!user.AsUser())
        ThrowComError(Platform::E_NOINTERFACE);
    if (auto displayName = OptionalText(changes, u"DisplayName"))
        PutStringAttribute(user, u"displayName", *displayName);
    // As given: no domain suffix is added to the principal name.
    if (auto login = OptionalText(changes, u"LoginName")) {
        PutStringAttribute(user, u"sAMAccountName", *login);
        PutStringAttribute(user, u"userPrincipalName", *login);
    }
    if (auto description = OptionalText(changes, u"Description"))
        PutStringAttribute(user, u"description", *description);
    if (auto password = OptionalText(changes, u"Password")) {
        // The object exists (with what was put so far) before its password is set.
        user.SetInfo();
        if (auto oldPassword = OptionalText(changes, u"OldPassword"))
            user.AsUser()->ChangePassword(*oldPassword, *password);
        else
            user.AsUser()->SetPassword(*password);
    }
}

void ApplyGroupChanges(IDirectoryEntry& group, CPropertyMap& changes)
{
    if (auto displayName = OptionalText(changes, u"DisplayName")) {
        PutStringAttribute(group, u"displayName", *displayName);
        PutStringAttribute(group, u"sAMAccountName", *displayName);
    }
    if (auto description = OptionalText(changes, u"Description"))
        PutStringAttribute(group, u"description", *description);
}

std::u16string RequiredDisplayName(CPropertyMap& input)
{
    return std::u16string(input.GetItem(u"DisplayName").GetText());
}

} // namespace

CActiveDirectoryNamespace::CActiveDirectoryNamespace(INamespaceOwner* owner, std::shared_ptr<CDomainConnection> connection,
                                                     bool registerAccounts)
    : CAdsNamespace(owner, NamespaceKind::ActiveDirectory), m_connection(std::move(connection))
{
    if (registerAccounts)
        m_accounts.emplace(std::make_shared<CDirectoryAccountSource>(m_connection));
    EnsureInitialized();
}

bool CActiveDirectoryNamespace::OwnsSid(std::u16string_view)
{
    return true;
}

bool CActiveDirectoryNamespace::OwnsPath(std::u16string_view path)
{
    return path.starts_with(u"LDAP://") || path.starts_with(u"GC://");
}

std::u16string CActiveDirectoryNamespace::SidToAdsPath(CDomainConnection& connection, std::u16string_view sid)
{
    std::u16string dn;
    if (!connection.SidToDistinguishedName(sid, &dn))
        return {};
    return connection.GetPath(dn);
}

std::u16string CActiveDirectoryNamespace::SidToPath(std::u16string_view sid)
{
    std::u16string path = SidToAdsPath(*m_connection, sid);
    if (path.empty())
        ThrowComErrorFormat(E_FAIL, u"Invalid object SID: %1", sid);
    return path;
}

DirectoryEntryPtr CActiveDirectoryNamespace::BindRootContainer(std::u16string* rootPath)
{
    DirectoryEntryPtr rootDse = m_connection->OpenObjectRequired(u"LDAP://rootDSE");
    const std::u16string namingContext = GetRequiredStringAttribute(*rootDse, u"defaultNamingContext");
    DirectoryEntryPtr users = m_connection->OpenObjectRequired(u"LDAP://<WKGUID=" + std::u16string(kUsersContainerGuid) +
                                                               u"," + namingContext + u">");
    const std::u16string path = u"LDAP://" + GetRequiredStringAttribute(*users, u"distinguishedName");
    DirectoryEntryPtr root = m_connection->OpenObjectRequired(path);
    ContainerOf(root);
    *rootPath = path;
    return root;
}

DirectoryEntryPtr CActiveDirectoryNamespace::OpenContainer()
{
    GetRootContainer(); // unbound: the start-failure message
    DirectoryEntryPtr root = m_connection->OpenObjectRequired(RootPath());
    ContainerOf(root);
    return root;
}

DirectoryEntryPtr CActiveDirectoryNamespace::BindBySid(std::int32_t type, std::u16string_view sid)
{
    const std::u16string path = SidToAdsPath(*m_connection, sid);
    if (path.empty())
        return nullptr;
    return BindByPath(type, path);
}

DirectoryEntryPtr CActiveDirectoryNamespace::BindByPath(std::int32_t type, std::u16string_view path)
{
    DirectoryEntryPtr entry = m_connection->OpenObject(path, false);
    if (!entry)
        return nullptr;
    if (type != kObjectTypeUnknown && ObjectTypeOf(*entry) != type)
        return nullptr;
    return entry;
}

CPropertyMapPtr CActiveDirectoryNamespace::BuildRecord(IDirectoryEntry& entry, std::int32_t type)
{
    CPropertyMapPtr record(new CPropertyMap);
    CPropertyMapItem objectType;
    objectType.SetInt(type);
    record->SetItem(u"ObjectType", objectType);

    const std::u16string sid = GetRequiredObjectStringSid(entry);
    Platform::Bstr id;
    Security::StringSidToAccountID(sid, &id);
    SetText(*record, u"ID", id.View());
    SetText(*record, u"SID", sid);

    std::u16string displayName;
    if (!GetStringAttribute(entry, u"displayName", &displayName) || displayName.empty())
        displayName = GetRequiredStringAttribute(entry, u"cn");
    SetText(*record, u"DisplayName", displayName);
    std::u16string description;
    GetStringAttribute(entry, u"description", &description);
    SetText(*record, u"Description", description);

    if (type == kObjectTypeUser) {
        SetText(*record, u"LoginName", GetRequiredStringAttribute(entry, u"sAMAccountName"));
        Platform::Bstr accountName;
        AccountNameFromSid(Platform::Security::Sid::Parse(Platform::Utf16ToUtf8(sid)), &accountName);
        SetText(*record, u"AccountName", accountName.View());
    }
    return record;
}

CPropertyMapPtr CActiveDirectoryNamespace::CreateObject(std::int32_t type, CPropertyMap& input)
{
    if (type == kObjectTypeUser) {
        const std::u16string name = u"CN=" + RequiredDisplayName(input);
        DirectoryEntryPtr user = ContainerOf(GetRootContainer()).Create(u"user", name);
        if (!user->AsUser())
            ThrowComError(Platform::E_NOINTERFACE);
        ApplyUserChanges(*user, input);
        std::int32_t control = 0;
        GetLongAttribute(*user, u"userAccountControl", &control);
        control = (control & ~kAccountDisabled) | kPasswordNeverExpires;
        PutLongAttribute(*user, u"userAccountControl", control);
        user->SetInfo();
        return BuildRecord(*user, kObjectTypeUser);
    }
    if (type == kObjectTypeGroup) {
        const std::u16string name = u"CN=" + RequiredDisplayName(input);
        DirectoryEntryPtr group = ContainerOf(GetRootContainer()).Create(u"group", name);
        if (!group->AsGroup())
            ThrowComError(Platform::E_NOINTERFACE);
        PutLongAttribute(*group, u"groupType", kDomainLocalSecurityGroup);
        ApplyGroupChanges(*group, input);
        group->SetInfo();
        return BuildRecord(*group, kObjectTypeGroup);
    }
    ThrowComError(E_INVALIDARG);
}

CPropertyMapPtr CActiveDirectoryNamespace::ModifyObject(std::int32_t type, std::u16string_view sid, CPropertyMap& changes)
{
    DirectoryEntryPtr entry = BindBySid(type, sid);
    if (!entry)
        ThrowComErrorFormat(E_FAIL, u"Object not found: %1", sid);
    if (type == kObjectTypeUnknown)
        type = ObjectTypeOf(*entry);
    if (auto displayName = OptionalText(changes, u"DisplayName")) {
        DirectoryEntryPtr parent = m_connection->OpenObjectRequired(entry->Parent());
        entry = ContainerOf(parent).MoveHere(entry->Path(), u"CN=" + *displayName);
    }
    if (type == kObjectTypeUser)
        ApplyUserChanges(*entry, changes);
    else
        ApplyGroupChanges(*entry, changes);
    entry->SetInfo();
    return BuildRecord(*entry, type);
}

void CActiveDirectoryNamespace::RemoveObject(std::int32_t type, std::u16string_view sid)
{
    DirectoryEntryPtr entry = BindBySid(type, sid);
    if (!entry)
        ThrowComErrorFormat(E_FAIL, u"Object not found: %1", sid);
    DirectoryEntryPtr parent = m_connection->OpenObjectRequired(entry->Parent());
    ContainerOf(parent).Delete(entry->Class(), entry->Name());
}

} // namespace KELvo::AccountBook
