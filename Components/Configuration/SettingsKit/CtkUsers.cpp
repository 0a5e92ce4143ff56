#include "Components/Configuration/SettingsKit/CtkUsers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkUser.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"

namespace KELvo {

const CCtkClass g_ctkUsersClass(u"Enumeration", u"KELvo.ORB.Value.Enum", &CreateCtkInstance<CtkUsers>,
                                CCtkClass::Registration::Unregistered);

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

bool SameText(std::u16string_view a, std::u16string_view b)
{
    return IsEqualNoCase(std::u16string(a).c_str(), std::u16string(b).c_str());
}

// Which directory accounts may become which kind of user: an ordinary account only a
// normal user, each anonymous account only its own anonymous user.
bool AccountFitsKind(bool special, std::uint32_t accountKind, std::int32_t userType)
{
    if (!special) return userType == UT_NORMAL_USER;
    return (userType == UT_ANONYMOUS_INTERNAL && accountKind == 4) ||
           (userType == UT_ANONYMOUS_EXTERNAL && accountKind == 5);
}

// A key that finds no user: DISP_E_BADINDEX without error information.
[[noreturn]] void NoSuchUser() { RaiseComError(Platform::DISP_E_BADINDEX, nullptr); }

} // namespace

CtkUsers::~CtkUsers()
{
    DropIndex();
}

void CtkUsers::Invalidate(bool deleted)
{
    DropIndex();
    CCtkCollectionBase::Invalidate(deleted);
}

void CtkUsers::DropIndex() noexcept
{
    DropWatchedIndex(m_guids, m_link, this);
}

void CtkUsers::ElementChanged(CCtkObjectBase& user)
{
    if (m_guids) m_guids->changed.insert(&user);
}

void CtkUsers::ReadGuid(GuidIndex& index, std::int32_t at)
{
    auto& [core, guid] = index.users[static_cast<std::size_t>(at)];
    const ComPtr<ICtkUser> user = UserAt(at);
    if (!core) {
        core = GetEntry(at, false)->core;
        index.positions[core].push_back(at);
    } else if (guid) {
        auto same = index.byGuid.find(*guid);
        same->second.erase(at);
        if (same->second.empty()) index.byGuid.erase(same);
    }
    Bstr userGuid;
    guid.reset();
    if (Platform::SUCCEEDED(user->get_Guid(&userGuid))) {
        guid = FoldedNoCase(userGuid.View());
        index.byGuid[*guid].insert(at);
    }
}

std::int32_t CtkUsers::IndexOfGuid(std::u16string_view guid)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    if (m_guids && m_guids->reshapes != Reshapes()) DropIndex();
    if (!m_guids) {
        m_guids = GuidIndex{};
        m_guids->reshapes = Reshapes();
        lock.Connection().WatchElements(this);
    }
    GuidIndex& index = *m_guids;
    try {
        CatchUpElementIndex(index, index.users, [&](std::int32_t at) { ReadGuid(index, at); });
        // Reading a user never changes the list; should one ever do, nothing kept is trusted.
        if (index.reshapes != Reshapes()) ThrowComError(Platform::E_UNEXPECTED);
    } catch (...) {
        // A user that cannot be read: the users are asked one by one, in order, so that a
        // match before it is still found and the failure keeps its own error.
        DropIndex();
        Platform::SetErrorInfo(0, nullptr);
        const std::int32_t count = Count();
        for (std::int32_t i = 0; i < count; ++i) {
            Bstr userGuid;
            if (Platform::SUCCEEDED(UserAt(i)->get_Guid(&userGuid)) && SameText(userGuid.View(), guid)) return i;
        }
        return -1;
    }
    const auto found = index.byGuid.find(FoldedNoCase(guid));
    return found == index.byGuid.end() ? -1 : *found->second.begin();
}

std::int32_t CtkUsers::IndexOfKey(std::u16string_view key, bool withIdentity)
{
    std::int32_t at = IndexOfName(key);
    if (at < 0) at = IndexOfGuid(key);
    if (at < 0 && withIdentity) at = IndexOfIdentity(key);
    return at;
}

ComPtr<ICtkUser> CtkUsers::UserAt(std::int32_t index)
{
    ComPtr<ICtkUser> user;
    CtkCollectionElementAt(*this, index, IID_ICtkUser, user.PutVoid());
    return user;
}

HRESULT CtkUsers::ItemByText(std::u16string_view key, ICtkUser** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = IndexOfKey(key, true);
        if (at < 0) NoSuchUser();
        *out = UserAt(at).Detach();
    });
}

HRESULT CtkUsers::get_Item(const Variant& key, ICtkUser** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const CtkItemKey which = CtkItemIndexOrKey(key);
        if (const Bstr* text = std::get_if<Bstr>(&which)) {
            const std::int32_t at = IndexOfKey(text->View(), true);
            if (at < 0) NoSuchUser();
            *out = UserAt(at).Detach();
            return;
        }
        *out = UserAt(std::get<std::int32_t>(which)).Detach();
    });
}

HRESULT CtkUsers::get_InternalAnonymousUser(ICtkUser** out) { return ItemByText(kInternalAnonymousName, out); }
HRESULT CtkUsers::get_ExternalAnonymousUser(ICtkUser** out) { return ItemByText(kExternalAnonymousName, out); }

HRESULT CtkUsers::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkUsers::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkUsers::EnumerateUsers(IEnumCtkUser** out)
{
    return CtkCollectionEnumerate<IEnumCtkUser, ICtkUser>(*this, out);
}

HRESULT CtkUsers::AddNew(std::int32_t type, const Bstr& userId, ICtkUser** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<IAccountBook> book = lock.Connection().GetAccountBook();
        ComPtr<IUdObject> account;
        Check(book->GetObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_ID, userId, account.Put()));
        if (!account) ThrowComError(Platform::E_UNEXPECTED);

        Bstr accountId;
        Check(account->get_ID(&accountId));
        std::uint32_t accountKind = 0;
        const bool special = ResolveBuiltInAccount(accountId.View(), &accountKind);
        if (!AccountFitsKind(special, accountKind, type)) ThrowComError(E_CTK_SPECIAL_ACCOUNT_IMPORT);

        ComPtr<IUdUser> directoryUser;
        Check(account->QueryInterface(IID_IUdUser, directoryUser.PutVoid()));
        Bstr sid, displayName, accountName;
        Check(directoryUser->get_SID(&sid));
        Check(directoryUser->get_DisplayName(&displayName));
        Check(directoryUser->get_AccountName(&accountName));

        if (IndexOfGuid(userId.View()) >= 0) ThrowComError(E_CTK_OBJECT_EXISTS);

        Bstr name;
        switch (type) {
        case UT_ANONYMOUS_INTERNAL: name = Bstr(kInternalAnonymousName); break;
        case UT_ANONYMOUS_EXTERNAL: name = Bstr(kExternalAnonymousName); break;
        default: name = MakeUniqueName(u"User"); break;
        }

        CCtkObjectBase* core = nullptr;
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkUserClass, &core);
        auto& user = static_cast<CtkUser&>(*core);
        user.SetNewIdentity(userId, name);
        InsertEntry(-1, MakeNamedEntry(name.Str(), made));
        Check(user.InitFromDirectory(displayName, sid, accountName));
        Check(made->QueryInterface(IID_ICtkUser, reinterpret_cast<void**>(out)));
    });
}

HRESULT CtkUsers::Remove(const Variant& key)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::int32_t at = -1;
        if (key.Type() == Platform::VT_DISPATCH || key.Type() == Platform::VT_UNKNOWN) {
            Variant object;
            if (Platform::FAILED(Platform::ChangeType(object, key, Platform::VT_DISPATCH)) || !object.Dispatch())
                ThrowComError(Platform::DISP_E_BADINDEX);
            ComPtr<ICtkUser> given;
            if (Platform::FAILED(object.Dispatch()->QueryInterface(IID_ICtkUser, given.PutVoid())))
                ThrowComError(Platform::DISP_E_BADINDEX);
            Bstr guid;
            Check(given->get_Guid(&guid));
            at = IndexOfGuid(guid.View());
            if (at < 0) NoSuchUser();
        } else {
            const CtkItemKey which = CtkItemIndexOrKey(key);
            if (const Bstr* text = std::get_if<Bstr>(&which)) {
                at = IndexOfKey(text->View(), false);
                if (at < 0) NoSuchUser();
            } else {
                at = std::get<std::int32_t>(which);
            }
        }

        ComPtr<ICtkUser> user = UserAt(at);
        std::int32_t type = 0;
        Check(user->get_Type(&type));
        if (type != UT_NORMAL_USER) ThrowComError(E_CTK_SPECIAL_ACCOUNT_REMOVE);
        Check(user->put_Terminal(nullptr));
        Check(user->put_DialableAddress(Bstr()));
        ComPtr<ICtkUserInternal> internal;
        Check(user->QueryInterface(Platform::IidOf<ICtkUserInternal>(), internal.PutVoid()));
        Check(internal->PrepareRemove());
        RemoveAt(at, true);
    });
}

HRESULT CtkUsers::InterfaceSupportsErrorInfo(REFIID riid) { return CtkSupportsErrorInfo(riid, IID_ICtkUsers, false); }

} // namespace KELvo
