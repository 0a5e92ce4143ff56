#include "Components/AccountBook/LocalStore/LocalComputerNamespace.h"

#include "Components/AccountBook/LocalStore/AccountStore.h"
#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Security/Account.h"

#include <optional>
#include <set>

namespace KELvo::AccountBook {
namespace {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::Security::Sid;

constexpr std::u16string_view kPrefix = u"WinNT://";

Sid ParseSid(std::u16string_view text)
{
    auto sid = Sid::TryParse(Platform::Utf16ToUtf8(text));
    if (!sid)
        ThrowComErrorDescription(E_FAIL, "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)");
    return *sid;
}

std::optional<std::u16string> OptionalText(CPropertyMap& map, std::u16string_view name)
{
    if (CPropertyMapItem* item = map.FindItem(name))
        return std::u16string(item->GetText());
    return std::nullopt;
}

std::u16string RequiredText(CPropertyMap& map, std::u16string_view name)
{
    return std::u16string(map.GetItem(name).GetText());
}

void SetText(CPropertyMap& record, std::u16string_view name, std::u16string_view value)
{
    CPropertyMapItem item;
    item.SetString(TVMF_VT_STRING, value);
    record.SetItem(name, item);
}

IDirectoryContainer& ContainerOf(const DirectoryEntryPtr& root)
{
    if (!root->AsContainer())
        ThrowComError(Platform::E_NOINTERFACE);
    return *root->AsContainer();
}

// "DisplayName" is the full name, "Description" the description; "Password" sets the
// password, or with "OldPassword" changes it from that one.
void ApplyUserChanges(IDirectoryEntry& user, CPropertyMap& changes)
{
    if (!user.AsUser())
        ThrowComError(Platform::E_NOINTERFACE);
    if (auto fullName = OptionalText(changes, u"DisplayName"))
        PutStringAttribute(user, u"FullName", *fullName);
    if (auto description = OptionalText(changes, u"Description"))
        PutStringAttribute(user, u"Description", *description);
    if (auto password = OptionalText(changes, u"Password")) {
        if (auto oldPassword = OptionalText(changes, u"OldPassword"))
            user.AsUser()->ChangePassword(*oldPassword, *password);
        else
            user.AsUser()->SetPassword(*password);
    }
}

void ApplyGroupChanges(IDirectoryEntry& group, CPropertyMap& changes)
{
    if (!group.AsGroup())
        ThrowComError(Platform::E_NOINTERFACE);
    if (auto description = OptionalText(changes, u"Description"))
        PutStringAttribute(group, u"Description", *description);
}

} // namespace

CWinNTNamespace::CWinNTNamespace(INamespaceOwner* owner, std::shared_ptr<IDirectoryBinder> binder)
    : CAdsNamespace(owner, NamespaceKind::LocalComputer), m_binder(std::move(binder))
{
}

DirectoryEntryPtr CWinNTNamespace::OpenContainer()
{
    return m_binder->Bind(RootPath());
}

DirectoryEntryPtr CWinNTNamespace::BindBySid(std::int32_t type, std::u16string_view sid)
{
    const Sid parsed = ParseSid(sid);
    auto account = Platform::Security::TryLookupAccountSid(parsed);
    if (!account)
        return nullptr;
    const std::int32_t own = SidNameUseToObjectType(static_cast<std::int32_t>(account->type));
    if (own == kObjectTypeUnknown || (type != kObjectTypeUnknown && type != own))
        return nullptr;
    DirectoryEntryPtr root = GetRootContainer();
    DirectoryEntryPtr entry;
    try {
        entry = ContainerOf(root).GetObject(own == kObjectTypeUser ? u"user" : u"group",
                                            Platform::Utf8ToUtf16(account->name));
    } catch (const ComError&) {
        // A system group that an identity names is the computer's too: the store keeps the
        // accounts added to it (StoreDirectory.h).
        if (own != kObjectTypeGroup)
            return nullptr;
        try {
            entry = Binder().Bind(SidToPath(sid));
        } catch (const ComError&) {
            return nullptr;
        }
        if (!entry->AsGroup())
            return nullptr;
    }
    // A computer account and an account of another domain may share a bare name: only the
    // object that has the SID asked for is that object.
    Sid found;
    if (!GetObjectSid(*entry, &found) || found != parsed)
        return nullptr;
    return entry;
}

DirectoryEntryPtr CWinNTNamespace::BindByPath(std::int32_t, std::u16string_view path)
{
    try {
        return m_binder->Bind(path);
    } catch (const ComError& e) {
        const HRESULT hr = e.Error();
        if (hr == E_ADS_BAD_PATHNAME || hr == E_ADS_INVALID_USER_OBJECT || hr == E_ADS_UNKNOWN_OBJECT)
            return nullptr;
        throw;
    }
}

CPropertyMapPtr CWinNTNamespace::BuildRecord(IDirectoryEntry& entry, std::int32_t type)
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
    if (!GetStringAttribute(entry, u"FullName", &displayName) || displayName.empty())
        displayName = entry.Name();
    SetText(*record, u"DisplayName", displayName);
    std::u16string description;
    GetStringAttribute(entry, u"Description", &description);
    SetText(*record, u"Description", description);

    if (type == kObjectTypeUser) {
        SetText(*record, u"LoginName", entry.Name());
        Platform::Bstr accountName;
        AccountNameFromSid(Sid::Parse(Platform::Utf16ToUtf8(sid)), &accountName);
        SetText(*record, u"AccountName", accountName.View());
    }
    return record;
}

// Members are compared by SID. Groups among the members are searched too (each once), so
// an account is a member of a group that holds a group holding it.
bool CWinNTNamespace::IsGroupMember(std::u16string_view groupSid, std::u16string_view memberSid)
{
    std::set<std::u16string> visited{std::u16string(groupSid)};
    std::vector<DirectoryEntryPtr> pending{BindGroup(groupSid)};
    while (!pending.empty()) {
        DirectoryEntryPtr group = std::move(pending.back());
        pending.pop_back();
        DirectoryEnumeratorPtr members = group->AsGroup()->Members();
        while (true) {
            DirectoryEntryPtr member;
            try {
                member = members->Next();
            } catch (const std::exception&) {
                break;
            }
            if (!member)
                break;
            if (ObjectTypeOf(*member) == kObjectTypeUnknown)
                continue;
            std::u16string sid = GetRequiredObjectStringSid(*member);
            if (sid == memberSid)
                return true;
            if (member->AsGroup() && visited.insert(sid).second)
                pending.push_back(std::move(member));
        }
    }
    return false;
}

CPropertyMapPtr CWinNTNamespace::CreateObject(std::int32_t type, CPropertyMap& input)
{
    if (type == kObjectTypeUser) {
        const std::u16string loginName = RequiredText(input, u"LoginName");
        DirectoryEntryPtr user = ContainerOf(GetRootContainer()).Create(u"user", loginName);
        PutLongAttribute(*user, u"UserFlags", kNormalAccountFlags);
        ApplyUserChanges(*user, input);
        user->SetInfo();
        return BuildRecord(*user, kObjectTypeUser);
    }
    if (type == kObjectTypeGroup) {
        // A group's name is its display name; an input "LoginName" means nothing for it.
        const std::u16string name = RequiredText(input, u"DisplayName");
        DirectoryEntryPtr group = ContainerOf(GetRootContainer()).Create(u"group", name);
        ApplyGroupChanges(*group, input);
        group->SetInfo();
        return BuildRecord(*group, kObjectTypeGroup);
    }
    ThrowComError(E_INVALIDARG);
}

CPropertyMapPtr CWinNTNamespace::ModifyObject(std::int32_t type, std::u16string_view sid, CPropertyMap& changes)
{
    DirectoryEntryPtr entry = BindBySid(type, sid);
    if (!entry)
        ThrowComErrorFormat(E_FAIL, u"Object not found: %1", sid);
    if (type == kObjectTypeUnknown)
        type = ObjectTypeOf(*entry);
    const std::u16string_view renameKey = type == kObjectTypeUser ? u"LoginName" : u"DisplayName";
    if (auto newName = OptionalText(changes, renameKey))
        entry = ContainerOf(GetRootContainer()).MoveHere(entry->Path(), *newName);
    if (type == kObjectTypeUser)
        ApplyUserChanges(*entry, changes);
    else if (type == kObjectTypeGroup)
        ApplyGroupChanges(*entry, changes);
    entry->SetInfo();
    return BuildRecord(*entry, type);
}

void CWinNTNamespace::RemoveObject(std::int32_t type, std::u16string_view sid)
{
    DirectoryEntryPtr entry = BindBySid(type, sid);
    if (!entry)
        ThrowComErrorFormat(E_FAIL, u"Object not found: %1", sid);
    ContainerOf(GetRootContainer()).Delete(entry->Class(), entry->Name());
}

std::u16string CWinNTNamespace::SidToPath(std::u16string_view sid)
{
    auto account = Platform::Security::TryLookupAccountSid(ParseSid(sid));
    if (!account)
        ThrowComErrorDescription(
            E_FAIL, "Assertion failed - KELvo::Security::SidToName (spSid, &accountName, &accountDomain, NULL)");
    return std::u16string(kPrefix) + Platform::Utf8ToUtf16(account->domain) + u"/" +
           Platform::Utf8ToUtf16(account->name);
}

CLocalComputerNamespace::CLocalComputerNamespace(INamespaceOwner* owner, std::shared_ptr<IDirectoryBinder> binder,
                                                 std::u16string computerName)
    : CWinNTNamespace(owner, std::move(binder)), m_computerName(std::move(computerName))
{
    EnsureInitialized();
}

bool CLocalComputerNamespace::OwnsSid(std::u16string_view sid)
{
    ParseSid(sid);
    return !Owner() || Owner()->ClassifySid(sid) != 4;
}

bool CLocalComputerNamespace::OwnsPath(std::u16string_view path)
{
    return path.substr(0, kPrefix.size()) == kPrefix;
}

DirectoryEntryPtr CLocalComputerNamespace::BindRootContainer(std::u16string* rootPath)
{
    if (m_computerName.empty())
        ThrowComErrorDescription(Platform::HRESULT_FROM_WIN32(2), "The computer's name is not known");  // ERROR_FILE_NOT_FOUND
    std::u16string path = std::u16string(kPrefix) + m_computerName + u",computer";
    DirectoryEntryPtr root = Binder().Bind(path);
    ContainerOf(root);
    *rootPath = std::move(path);
    return root;
}

} // namespace KELvo::AccountBook
