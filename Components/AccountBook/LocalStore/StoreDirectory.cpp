#include "Components/AccountBook/LocalStore/StoreDirectory.h"

#include "Components/AccountBook/LocalStore/AccountStore.h"
#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Text.h"

#include <algorithm>
#include <grp.h>

namespace KELvo::AccountBook {
namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;
using Platform::Security::Account;

constexpr std::u16string_view kPrefix = u"WinNT://";
constexpr HRESULT E_ADS_OBJECT_UNBOUND = static_cast<HRESULT>(0x80005005);
constexpr HRESULT E_ADS_PROPERTY_NOT_SUPPORTED = static_cast<HRESULT>(0x80005006);

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    return Platform::Registry::Text::FoldName(Utf16ToUtf8(a)) == Platform::Registry::Text::FoldName(Utf16ToUtf8(b));
}

std::u16string ClassOf(SidType type)
{
    return type == SidType::User ? u"user" : u"group";
}

bool ClassMatches(const std::vector<std::u16string>& classes, std::u16string_view cls)
{
    return classes.empty() ||
           std::any_of(classes.begin(), classes.end(), [&](const auto& c) { return EqualNoCase(c, cls); });
}

[[noreturn]] void RaiseUnknownObject(std::u16string_view what)
{
    ThrowComErrorDescription(E_ADS_UNKNOWN_OBJECT, "No object of the directory is named " + Utf16ToUtf8(what));
}

class CVectorEnumerator : public IDirectoryEnumerator {
public:
    explicit CVectorEnumerator(std::vector<DirectoryEntryPtr> entries) : m_entries(std::move(entries)) {}
    DirectoryEntryPtr Next() override { return m_next < m_entries.size() ? m_entries[m_next++] : nullptr; }

private:
    std::vector<DirectoryEntryPtr> m_entries;
    std::size_t m_next = 0;
};

// An account the system names but the store does not keep (a Unix account, a directory
// account, a well-known group), bound only to take part in group membership.
class CForeignEntry : public IDirectoryEntry {
public:
    explicit CForeignEntry(Account account) : m_account(std::move(account)) {}
    std::u16string Class() const override { return ClassOf(m_account.type); }
    std::u16string Name() const override { return Utf8ToUtf16(m_account.name); }
    std::u16string Path() const override { return Parent() + u"/" + Name(); }
    std::u16string Parent() const override { return std::u16string(kPrefix) + Utf8ToUtf16(m_account.domain); }
    AttributeValue Get(std::u16string_view name) override
    {
        if (name == u"ObjectSid")
            return SidToBytes(m_account.sid);
        if (name == u"Name")
            return Name();
        ThrowComErrorDescription(E_ADS_PROPERTY_NOT_FOUND, "The account has no such attribute");
    }
    void Put(std::u16string_view, const AttributeValue&) override
    {
        ThrowComErrorDescription(Platform::E_ACCESSDENIED, "The account is not kept by this computer");
    }
    void SetInfo() override {}

protected:
    const Account& ForeignAccount() const { return m_account; }

private:
    Account m_account;
};

// True when the Identities settings name the SID (a server group such as "KelvoUsers").
bool IsIdentity(const Sid& sid)
{
    const std::u16string text = Utf8ToUtf16(sid.ToString());
    try {
        Platform::Bstr id;
        return KELvo::Security::StringSidToAccountID(text, &id) && id.View() != text;
    } catch (const std::exception&) {
        return false;  // no Identities settings: no identity names it
    }
}

// The members the system's group file lists for a Unix group, as accounts.
std::vector<Account> SystemMembersOf(const Sid& group)
{
    std::vector<Account> out;
    const auto subs = group.SubAuthorities();
    if (group.Authority() != 22 || subs.size() != 2 || subs[0] != 2)
        return out;
    ::group entry{};
    ::group* found = nullptr;
    std::vector<char> buffer(16384);
    while (::getgrgid_r(static_cast<gid_t>(subs[1]), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return out;
    for (char** name = found->gr_mem; name && *name; ++name)
        if (auto a = Platform::Security::TryLookupAccountName(std::string("Unix User\\") + *name))
            out.push_back(*a);
    return out;
}

DirectoryEntryPtr EntryOfSid(const std::shared_ptr<CAccountStore>& store, const Sid& sid);

// The SID of the account a member path names.
Sid SidOfPath(const std::shared_ptr<CAccountStore>& store, std::u16string_view memberPath)
{
    CStoreDirectory directory(store);
    return GetRequiredObjectSid(*directory.Bind(memberPath));
}

// A group the system keeps that an identity names (a fresh root's "KelvoUsers" is the
// server's Unix group): the system cannot hold the store's accounts, so the store keeps
// those it is given as added members, and the group's members are both.
class CSystemGroupEntry : public CForeignEntry, public IDirectoryGroup {
public:
    CSystemGroupEntry(std::shared_ptr<CAccountStore> store, Account account)
        : CForeignEntry(std::move(account)), m_store(std::move(store))
    {
    }
    IDirectoryGroup* AsGroup() override { return this; }

    DirectoryEnumeratorPtr Members(const std::vector<std::u16string>& classes) override
    {
        std::vector<DirectoryEntryPtr> entries;
        for (const auto& account : SystemMembersOf(ForeignAccount().sid)) {
            if (ClassMatches(classes, ClassOf(account.type)))
                entries.push_back(std::make_shared<CForeignEntry>(account));
        }
        for (const auto& sid : m_store->AddedMembers(ForeignAccount().sid)) {
            auto entry = EntryOfSid(m_store, sid);
            if (entry && ClassMatches(classes, entry->Class()))
                entries.push_back(std::move(entry));
        }
        return std::make_unique<CVectorEnumerator>(std::move(entries));
    }
    bool IsMember(std::u16string_view memberPath) override
    {
        const Sid member = MemberSid(memberPath);
        const auto system = SystemMembersOf(ForeignAccount().sid);
        if (std::any_of(system.begin(), system.end(), [&](const Account& a) { return a.sid == member; }))
            return true;
        const auto added = m_store->AddedMembers(ForeignAccount().sid);
        return std::find(added.begin(), added.end(), member) != added.end();
    }
    void Add(std::u16string_view memberPath) override
    {
        m_store->AddToSystemGroup(ForeignAccount().sid, MemberSid(memberPath));
    }
    void Remove(std::u16string_view memberPath) override
    {
        m_store->RemoveFromSystemGroup(ForeignAccount().sid, MemberSid(memberPath));
    }

private:
    Sid MemberSid(std::u16string_view memberPath) { return SidOfPath(m_store, memberPath); }

    std::shared_ptr<CAccountStore> m_store;
};

// The entry of an account the store does not keep.
DirectoryEntryPtr ForeignEntryOf(const std::shared_ptr<CAccountStore>& store, Account account)
{
    if (account.type == SidType::Group && IsIdentity(account.sid))
        return std::make_shared<CSystemGroupEntry>(store, std::move(account));
    return std::make_shared<CForeignEntry>(std::move(account));
}

// A user or group of the store, or one being created (no account yet).
class CStoreAccountEntry : public IDirectoryEntry, public IDirectoryUser, public IDirectoryGroup {
public:
    CStoreAccountEntry(std::shared_ptr<CAccountStore> store, StoredAccount account)
        : m_store(std::move(store)), m_account(std::move(account)), m_exists(true)
    {
    }
    CStoreAccountEntry(std::shared_ptr<CAccountStore> store, SidType type, std::u16string name)
        : m_store(std::move(store)), m_exists(false)
    {
        m_account.type = type;
        m_account.name = Utf16ToUtf8(name);
        m_account.domain = m_store->ComputerName();
    }

    bool IsUser() const { return m_account.type == SidType::User; }
    const StoredAccount& Account() const { return m_account; }

    std::u16string Class() const override { return ClassOf(m_account.type); }
    std::u16string Name() const override { return Utf8ToUtf16(m_account.name); }
    std::u16string Path() const override { return Parent() + u"/" + Name(); }
    std::u16string Parent() const override { return std::u16string(kPrefix) + Utf8ToUtf16(m_account.domain); }

    AttributeValue Get(std::u16string_view name) override
    {
        if (name == u"Name")
            return Name();
        if (name == u"ObjectSid" && m_exists)
            return SidToBytes(m_account.sid);
        if (name == u"Description")
            return Utf8ToUtf16(m_pending.description.value_or(m_account.description));
        if (IsUser() && name == u"FullName")
            return Utf8ToUtf16(m_pending.fullName.value_or(m_account.fullName));
        if (IsUser() && name == u"UserFlags")
            return m_pending.flags.value_or(m_account.flags);
        ThrowComErrorDescription(E_ADS_PROPERTY_NOT_FOUND, "The account has no attribute " + Utf16ToUtf8(name));
    }

    void Put(std::u16string_view name, const AttributeValue& value) override
    {
        const bool text = std::holds_alternative<std::u16string>(value);
        const bool number = std::holds_alternative<std::int32_t>(value);
        if (name == u"Description" && text)
            m_pending.description = Utf16ToUtf8(std::get<std::u16string>(value));
        else if (IsUser() && name == u"FullName" && text)
            m_pending.fullName = Utf16ToUtf8(std::get<std::u16string>(value));
        else if (IsUser() && name == u"UserFlags" && number)
            m_pending.flags = std::get<std::int32_t>(value);
        else if (name == u"Description" || (IsUser() && (name == u"FullName" || name == u"UserFlags")))
            ThrowComErrorDescription(Platform::DISP_E_TYPEMISMATCH, "The attribute " + Utf16ToUtf8(name) + " has another type");
        else
            ThrowComErrorDescription(E_ADS_PROPERTY_NOT_SUPPORTED, "The account cannot hold the attribute " + Utf16ToUtf8(name));
    }

    void SetInfo() override
    {
        if (!m_exists) {
            m_account = m_store->Create(m_account.type, m_account.name, m_pending);
            m_exists = true;
        } else {
            m_store->Update(m_account.sid, m_pending);
            if (auto fresh = m_store->FindBySid(m_account.sid))
                m_account = *fresh;
        }
        m_pending = {};
    }

    IDirectoryUser* AsUser() override { return IsUser() ? this : nullptr; }
    IDirectoryGroup* AsGroup() override { return IsUser() ? nullptr : this; }

    void SetPassword(std::u16string_view password) override
    {
        if (!m_exists)
            m_pending.password = Utf16ToUtf8(password);
        else
            m_store->SetPassword(m_account.sid, Utf16ToUtf8(password));
    }
    void ChangePassword(std::u16string_view oldPassword, std::u16string_view newPassword) override
    {
        RequireExisting();
        m_store->ChangePassword(m_account.sid, Utf16ToUtf8(oldPassword), Utf16ToUtf8(newPassword));
    }

    DirectoryEnumeratorPtr Members(const std::vector<std::u16string>& classes) override;
    bool IsMember(std::u16string_view memberPath) override;
    void Add(std::u16string_view memberPath) override;
    void Remove(std::u16string_view memberPath) override;

private:
    void RequireExisting() const
    {
        if (!m_exists)
            ThrowComErrorDescription(E_ADS_OBJECT_UNBOUND, "The account has not been saved yet");
    }
    Sid MemberSid(std::u16string_view memberPath);

    std::shared_ptr<CAccountStore> m_store;
    StoredAccount m_account;
    bool m_exists;
    AccountChanges m_pending;
};

// The entry of a SID: the store's account, else the account the system names, else null.
DirectoryEntryPtr EntryOfSid(const std::shared_ptr<CAccountStore>& store, const Sid& sid)
{
    if (auto a = store->FindBySid(sid))
        return std::make_shared<CStoreAccountEntry>(store, *a);
    if (auto a = Platform::Security::TryLookupAccountSid(sid))
        return ForeignEntryOf(store, *a);
    return nullptr;
}

class CRootContainer : public IDirectoryEntry, public IDirectoryContainer {
public:
    CRootContainer(std::shared_ptr<CAccountStore> store, CStoreDirectory& directory)
        : m_store(std::move(store)), m_directory(directory)
    {
    }
    std::u16string Class() const override { return u"computer"; }
    std::u16string Name() const override { return Utf8ToUtf16(m_store->ComputerName()); }
    std::u16string Path() const override { return std::u16string(kPrefix) + Name(); }
    std::u16string Parent() const override { return u"WinNT:"; }
    AttributeValue Get(std::u16string_view name) override
    {
        if (name == u"Name")
            return Name();
        ThrowComErrorDescription(E_ADS_PROPERTY_NOT_FOUND, "The computer has no attribute " + Utf16ToUtf8(name));
    }
    void Put(std::u16string_view name, const AttributeValue&) override
    {
        ThrowComErrorDescription(E_ADS_PROPERTY_NOT_SUPPORTED, "The computer cannot hold the attribute " + Utf16ToUtf8(name));
    }
    void SetInfo() override {}
    IDirectoryContainer* AsContainer() override { return this; }

    DirectoryEnumeratorPtr Children(const std::vector<std::u16string>& classes) override
    {
        std::vector<DirectoryEntryPtr> entries;
        for (auto& a : m_store->ListAccounts())
            if (ClassMatches(classes, ClassOf(a.type)))
                entries.push_back(std::make_shared<CStoreAccountEntry>(m_store, std::move(a)));
        return std::make_unique<CVectorEnumerator>(std::move(entries));
    }

    DirectoryEntryPtr GetObject(std::u16string_view className, std::u16string_view name) override
    {
        auto a = m_store->FindByName(Utf16ToUtf8(name));
        if (!a || !EqualNoCase(ClassOf(a->type), className))
            RaiseUnknownObject(name);
        return std::make_shared<CStoreAccountEntry>(m_store, *a);
    }

    DirectoryEntryPtr Create(std::u16string_view className, std::u16string_view name) override
    {
        if (EqualNoCase(className, u"user"))
            return std::make_shared<CStoreAccountEntry>(m_store, SidType::User, std::u16string(name));
        if (EqualNoCase(className, u"group"))
            return std::make_shared<CStoreAccountEntry>(m_store, SidType::Group, std::u16string(name));
        ThrowComErrorDescription(Platform::E_INVALIDARG, "Only users and groups can be created");
    }

    void Delete(std::u16string_view className, std::u16string_view name) override
    {
        auto entry = GetObject(className, name);
        m_store->Remove(static_cast<CStoreAccountEntry&>(*entry).Account().sid);
    }

    DirectoryEntryPtr MoveHere(std::u16string_view path, std::u16string_view newName) override
    {
        auto entry = std::dynamic_pointer_cast<CStoreAccountEntry>(m_directory.Bind(path));
        if (!entry)
            RaiseUnknownObject(path);
        const Sid sid = entry->Account().sid;
        m_store->Rename(sid, Utf16ToUtf8(newName));
        auto fresh = m_store->FindBySid(sid);
        if (!fresh)
            RaiseUnknownObject(path);
        return std::make_shared<CStoreAccountEntry>(m_store, *fresh);
    }

private:
    std::shared_ptr<CAccountStore> m_store;
    CStoreDirectory& m_directory;
};

Sid CStoreAccountEntry::MemberSid(std::u16string_view memberPath)
{
    return SidOfPath(m_store, memberPath);
}

DirectoryEnumeratorPtr CStoreAccountEntry::Members(const std::vector<std::u16string>& classes)
{
    std::vector<DirectoryEntryPtr> entries;
    if (m_exists) {
        for (const auto& sid : m_store->Members(m_account.sid)) {
            auto entry = EntryOfSid(m_store, sid);
            if (entry && ClassMatches(classes, entry->Class()))
                entries.push_back(std::move(entry));
        }
    }
    return std::make_unique<CVectorEnumerator>(std::move(entries));
}

bool CStoreAccountEntry::IsMember(std::u16string_view memberPath)
{
    RequireExisting();
    const Sid member = MemberSid(memberPath);
    auto members = m_store->Members(m_account.sid);
    return std::find(members.begin(), members.end(), member) != members.end();
}

void CStoreAccountEntry::Add(std::u16string_view memberPath)
{
    RequireExisting();
    m_store->AddMember(m_account.sid, MemberSid(memberPath));
}

void CStoreAccountEntry::Remove(std::u16string_view memberPath)
{
    RequireExisting();
    m_store->RemoveMember(m_account.sid, MemberSid(memberPath));
}

} // namespace

CStoreDirectory::CStoreDirectory(std::shared_ptr<CAccountStore> store) : m_store(std::move(store)) {}

DirectoryEntryPtr CStoreDirectory::Bind(std::u16string_view path)
{
    if (path.substr(0, kPrefix.size()) != kPrefix || path.size() == kPrefix.size())
        ThrowComErrorDescription(E_ADS_BAD_PATHNAME, "The path is not a path of this computer's accounts");
    std::u16string_view rest = path.substr(kPrefix.size());
    std::u16string_view cls;
    if (auto comma = rest.find(u','); comma != std::u16string_view::npos) {
        cls = rest.substr(comma + 1);
        rest = rest.substr(0, comma);
    }
    const std::u16string computer = Utf8ToUtf16(m_store->ComputerName());
    auto slash = rest.find(u'/');
    if (slash == std::u16string_view::npos) {
        if (!EqualNoCase(rest, computer) || !(cls.empty() || EqualNoCase(cls, u"computer")))
            RaiseUnknownObject(path);
        return std::make_shared<CRootContainer>(m_store, *this);
    }
    std::u16string_view domain = rest.substr(0, slash);
    std::u16string_view name = rest.substr(slash + 1);
    if (name.empty() || name.find(u'/') != std::u16string_view::npos)
        ThrowComErrorDescription(E_ADS_BAD_PATHNAME, "The path is not a path of this computer's accounts");
    DirectoryEntryPtr entry;
    if (auto a = m_store->FindByName(Utf16ToUtf8(domain) + "\\" + Utf16ToUtf8(name)))
        entry = std::make_shared<CStoreAccountEntry>(m_store, *a);
    else if (auto other = Platform::Security::TryLookupAccountName(Utf16ToUtf8(domain) + "\\" + Utf16ToUtf8(name)))
        entry = ForeignEntryOf(m_store, *other);
    if (!entry || !(cls.empty() || EqualNoCase(cls, entry->Class())))
        RaiseUnknownObject(path);
    return entry;
}

} // namespace KELvo::AccountBook
