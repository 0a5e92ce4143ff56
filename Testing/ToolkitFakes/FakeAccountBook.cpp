#include "Testing/ToolkitFakes/FakeAccountBook.h"

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace Testing {

using Platform::Bstr;
using Platform::HRESULT;

namespace {

std::atomic<FakeAccountTable*> g_table{nullptr};

// What the directory answers for an ID it does not know.
constexpr HRESULT kNoSuchUser = static_cast<HRESULT>(0x80070525u);
// What it answers when a group member to take out is not one.
constexpr HRESULT kNotMember = static_cast<HRESULT>(0x80070561u);

std::u16string FoldedId(std::u16string_view id)
{
    std::u16string folded(id);
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return folded;
}

HRESULT Text(const std::u16string& value, Bstr* out)
{
    if (!out) return Platform::E_POINTER;
    *out = Bstr(value);
    return Platform::S_OK;
}

class CFakeDirectoryUser final
    : public Platform::ComObject<CFakeDirectoryUser, Platform::DispatchImpl<KELvo::IUdUser>,
                                 Platform::Via<KELvo::IUdObject, KELvo::IUdUser>,
                                 Platform::Via<Platform::IDispatch, KELvo::IUdUser>> {
public:
    static constexpr bool aggregatable = false;

    explicit CFakeDirectoryUser(FakeAccount account) : account_(std::move(account))
    {
        if (FakeAccountTable* table = g_table.load()) description_ = table->Description(account_.id);
    }

    HRESULT get_Type(KELvo::_UD_OBJECT_TYPE* out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = KELvo::UD_OBJECT_TYPE_USER;
        return Platform::S_OK;
    }
    HRESULT get_ID(Bstr* out) override { return Text(account_.id, out); }
    HRESULT get_SID(Bstr* out) override { return Text(account_.sid, out); }
    HRESULT get_DisplayName(Bstr* out) override { return Text(account_.displayName, out); }
    HRESULT put_DisplayName(const Bstr& name) override
    {
        account_.displayName = std::u16string(name.View());
        return Platform::S_OK;
    }
    HRESULT get_Description(Bstr* out) override { return Text(description_, out); }
    HRESULT put_Description(const Bstr& text) override
    {
        description_ = std::u16string(text.View());
        return Platform::S_OK;
    }
    HRESULT SetInfo() override
    {
        FakeAccountTable* table = g_table.load();
        if (!table) return Platform::E_UNEXPECTED;
        table->Update(account_, description_);
        return Platform::S_OK;
    }
    HRESULT get_LoginName(Bstr* out) override { return Text(account_.accountName, out); }
    HRESULT put_LoginName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPassword(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT ChangePassword(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AccountName(Bstr* out) override { return Text(account_.accountName, out); }

private:
    FakeAccount account_;
    std::u16string description_;
};

class CFakeDirectoryUsers final
    : public Platform::ComObject<CFakeDirectoryUsers, Platform::DispatchImpl<KELvo::IUdObjects>,
                                 Platform::Via<Platform::IDispatch, KELvo::IUdObjects>> {
public:
    static constexpr bool aggregatable = false;

    explicit CFakeDirectoryUsers(std::vector<FakeAccount> accounts) : accounts_(std::move(accounts)) {}

    HRESULT get_Count(std::int32_t* out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = static_cast<std::int32_t>(accounts_.size());
        return Platform::S_OK;
    }
    HRESULT get_Item(std::int32_t index, KELvo::IUdObject** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        if (index < 0 || static_cast<std::size_t>(index) >= accounts_.size()) return Platform::E_INVALIDARG;
        auto user = CFakeDirectoryUser::Make(accounts_[static_cast<std::size_t>(index)]);
        return user->QueryInterface(KELvo::IID_IUdObject, reinterpret_cast<void**>(out));
    }
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }

private:
    const std::vector<FakeAccount> accounts_;
};

class CFakeUsersGroup final
    : public Platform::ComObject<CFakeUsersGroup, Platform::DispatchImpl<KELvo::IUdGroup>,
                                 Platform::Via<KELvo::IUdObject, KELvo::IUdGroup>,
                                 Platform::Via<Platform::IDispatch, KELvo::IUdGroup>> {
public:
    static constexpr bool aggregatable = false;

    HRESULT get_Type(KELvo::_UD_OBJECT_TYPE* out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = KELvo::UD_OBJECT_TYPE_GROUP;
        return Platform::S_OK;
    }
    HRESULT get_ID(Bstr* out) override { return Text(kUsersGroup, out); }
    HRESULT get_SID(Bstr* out) override { return Text(u"S-1-5-21-7-7-7-1001", out); }
    HRESULT get_DisplayName(Bstr* out) override { return Text(kUsersGroup, out); }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Description(Bstr* out) override { return Text(u"", out); }
    HRESULT put_Description(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetInfo() override { return Platform::E_NOTIMPL; }
    HRESULT ListMembers(KELvo::_UD_OBJECT_TYPE, KELvo::IUdObjects**) override { return Platform::E_NOTIMPL; }
    HRESULT AddMember(const Bstr& id) override
    {
        FakeAccountTable* table = g_table.load();
        FakeAccount account;
        if (!table || !table->Find(id.View(), &account)) return kNoSuchUser;
        table->AddMember(id.View());
        return Platform::S_OK;
    }
    HRESULT DelMember(const Bstr& id) override
    {
        FakeAccountTable* table = g_table.load();
        if (!table || !table->IsMember(id.View())) return kNotMember;
        table->RemoveMember(id.View());
        return Platform::S_OK;
    }
    HRESULT IsMember(const Bstr& id, Platform::VARIANT_BOOL* out) override
    {
        if (!out) return Platform::E_POINTER;
        FakeAccountTable* table = g_table.load();
        *out = table && table->IsMember(id.View()) ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }

    static constexpr const char16_t* kUsersGroup = u"KelvoUsers";
};

class CFakePicker final
    : public Platform::ComObject<CFakePicker, Platform::DispatchImpl<KELvo::IUdObjectPicker>,
                                 Platform::Via<Platform::IDispatch, KELvo::IUdObjectPicker>> {
public:
    static constexpr bool aggregatable = false;

    HRESULT SelectUsers(KELvo::IUdObjects** out) override
    {
        if (!out) return Platform::E_POINTER;
        FakeAccountTable* table = g_table.load();
        auto users = CFakeDirectoryUsers::Make(table ? table->Choice() : std::vector<FakeAccount>{});
        return users->QueryInterface(KELvo::IID_IUdObjects, reinterpret_cast<void**>(out));
    }
    HRESULT SelectUserPaths(Platform::Variant*) override { return Platform::E_NOTIMPL; }
};

class CFakeAccountBook final
    : public Platform::ComObject<CFakeAccountBook, Platform::DispatchImpl<KELvo::IAccountBook>,
                                 Platform::Via<Platform::IDispatch, KELvo::IAccountBook>> {
public:
    static constexpr bool aggregatable = false;

    HRESULT OpenLocal() override { return Platform::S_OK; }
    HRESULT Connect(KELvo::IAccountBookProvider*) override { return Platform::E_NOTIMPL; }
    HRESULT Close() override { return Platform::S_OK; }
    HRESULT ListObjects(KELvo::_UD_OBJECT_TYPE type, KELvo::IUdObjects** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        if (type != KELvo::UD_OBJECT_TYPE_USER) return Platform::E_NOTIMPL;
        FakeAccountTable* table = g_table.load();
        auto users = CFakeDirectoryUsers::Make(table ? table->All() : std::vector<FakeAccount>{});
        return users->QueryInterface(KELvo::IID_IUdObjects, reinterpret_cast<void**>(out));
    }
    HRESULT GetObject(KELvo::_UD_OBJECT_TYPE type, KELvo::_UD_ID_TYPE idType, const Bstr& id,
                      KELvo::IUdObject** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        if (type == KELvo::UD_OBJECT_TYPE_GROUP && idType == KELvo::UD_ID_TYPE_WKNAME) {
            if (id.View() != CFakeUsersGroup::kUsersGroup) return kNoSuchUser;
            auto group = CFakeUsersGroup::Make();
            return group->QueryInterface(KELvo::IID_IUdObject, reinterpret_cast<void**>(out));
        }
        if (type != KELvo::UD_OBJECT_TYPE_USER || idType != KELvo::UD_ID_TYPE_ID) return Platform::E_NOTIMPL;
        FakeAccountTable* table = g_table.load();
        FakeAccount account;
        if (!table || !table->Find(id.View(), &account)) return kNoSuchUser;
        auto user = CFakeDirectoryUser::Make(std::move(account));
        return user->QueryInterface(KELvo::IID_IUdObject, reinterpret_cast<void**>(out));
    }
    HRESULT FindObject(KELvo::_UD_OBJECT_TYPE type, KELvo::_UD_ID_TYPE idType, const Bstr& id,
                       KELvo::IUdObject** out) override
    {
        const bool byName = type == KELvo::UD_OBJECT_TYPE_USER && idType == KELvo::UD_ID_TYPE_ACCOUNT_NAME;
        const bool bySid = (type == KELvo::UD_OBJECT_TYPE_USER || type == KELvo::UD_OBJECT_TYPE_UNKNOWN) &&
                           idType == KELvo::UD_ID_TYPE_SID;
        if (!byName && !bySid) return GetObject(type, idType, id, out);
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        FakeAccountTable* table = g_table.load();
        FakeAccount account;
        if (!table || !(byName ? table->FindByAccountName(id.View(), &account) : table->FindBySid(id.View(), &account)))
            return kNoSuchUser;
        auto user = CFakeDirectoryUser::Make(std::move(account));
        return user->QueryInterface(KELvo::IID_IUdObject, reinterpret_cast<void**>(out));
    }
    HRESULT GetObjectPicker(KELvo::IUdObjectPicker** out) override
    {
        if (!out) return Platform::E_POINTER;
        auto picker = CFakePicker::Make();
        return picker->QueryInterface(KELvo::IID_IUdObjectPicker, reinterpret_cast<void**>(out));
    }
    HRESULT CreateUser(const Bstr&, const Bstr&, KELvo::IUdUser**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateGroup(const Bstr&, KELvo::IUdGroup**) override { return Platform::E_NOTIMPL; }
    HRESULT RemoveObject(KELvo::_UD_OBJECT_TYPE, const Bstr&) override { return Platform::E_NOTIMPL; }
};

} // namespace

void FakeAccountTable::Add(FakeAccount account)
{
    std::lock_guard lock(mutex_);
    firstById_.try_emplace(FoldedId(account.id), accounts_.size());
    accounts_.push_back(std::move(account));
}

bool FakeAccountTable::Find(std::u16string_view id, FakeAccount* out) const
{
    std::lock_guard lock(mutex_);
    const auto found = firstById_.find(FoldedId(id));
    if (found == firstById_.end()) return false;
    *out = accounts_[found->second];
    return true;
}

bool FakeAccountTable::FindByAccountName(std::u16string_view name, FakeAccount* out) const
{
    const std::u16string folded = FoldedId(name);
    std::lock_guard lock(mutex_);
    for (const FakeAccount& account : accounts_) {
        std::u16string_view whole(account.accountName);
        const std::size_t slash = whole.rfind(u'\\');
        if (FoldedId(whole) == folded || (slash != std::u16string_view::npos && FoldedId(whole.substr(slash + 1)) == folded)) {
            *out = account;
            return true;
        }
    }
    return false;
}

bool FakeAccountTable::FindBySid(std::u16string_view sid, FakeAccount* out) const
{
    std::lock_guard lock(mutex_);
    for (const FakeAccount& account : accounts_) {
        if (account.sid == sid) {
            *out = account;
            return true;
        }
    }
    return false;
}

std::vector<FakeAccount> FakeAccountTable::All() const
{
    std::lock_guard lock(mutex_);
    return accounts_;
}

void FakeAccountTable::Update(const FakeAccount& account, const std::u16string& description)
{
    std::lock_guard lock(mutex_);
    const auto found = firstById_.find(FoldedId(account.id));
    if (found == firstById_.end()) return;
    accounts_[found->second].displayName = account.displayName;
    descriptions_[FoldedId(account.id)] = description;
}

std::u16string FakeAccountTable::Description(std::u16string_view id) const
{
    std::lock_guard lock(mutex_);
    const auto found = descriptions_.find(FoldedId(id));
    return found == descriptions_.end() ? std::u16string() : found->second;
}

void FakeAccountTable::SetChoice(std::vector<std::u16string> ids)
{
    std::lock_guard lock(mutex_);
    choice_ = std::move(ids);
}

std::vector<FakeAccount> FakeAccountTable::Choice() const
{
    std::vector<std::u16string> ids;
    {
        std::lock_guard lock(mutex_);
        ids = choice_;
    }
    std::vector<FakeAccount> chosen;
    for (const std::u16string& id : ids) {
        FakeAccount account;
        if (Find(id, &account)) chosen.push_back(std::move(account));
    }
    return chosen;
}

bool FakeAccountTable::IsMember(std::u16string_view id) const
{
    std::lock_guard lock(mutex_);
    return std::find(members_.begin(), members_.end(), FoldedId(id)) != members_.end();
}

void FakeAccountTable::AddMember(std::u16string_view id)
{
    std::lock_guard lock(mutex_);
    if (std::find(members_.begin(), members_.end(), FoldedId(id)) == members_.end()) members_.push_back(FoldedId(id));
}

void FakeAccountTable::RemoveMember(std::u16string_view id)
{
    std::lock_guard lock(mutex_);
    members_.erase(std::remove(members_.begin(), members_.end(), FoldedId(id)), members_.end());
}

ScopedFakeAccountBook::ScopedFakeAccountBook()
{
    g_table.store(&table_);
    auto factory = Platform::MakeClassFactory(&Platform::CreatorOf<CFakeAccountBook>, Platform::FactoryKind::Normal);
    if (Platform::CoRegisterClassObject(KELvo::CLSID_AccountBook, factory.Get(), Platform::CLSCTX_ALL,
                                        Platform::REGCLS_MULTIPLEUSE, &cookie_) != Platform::S_OK)
        throw std::runtime_error("the fake AccountBook cannot be registered");
}

ScopedFakeAccountBook::~ScopedFakeAccountBook()
{
    Platform::CoRevokeClassObject(cookie_);
    g_table.store(nullptr);
}

} // namespace Testing
