// A stand-in for the configuration toolkit as the PIN page reads it: a directory of users (each
// with its GUID, name, number and type), reached through the toolkit class registered while a
// ScopedFakeToolkit lives, a connection, its users collection and their enumeration. Only the
// calls the page makes answer; the rest give E_NOTIMPL. A failure can be asked of the kit, the
// enumeration and the collection.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <vector>

namespace KELvo::FlowStep2::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// A user whose answers come straight from its public fields. The directory and the callers share
// the same object, so a field changed by a test shows in the next call, even through a pointer
// handed out earlier.
class FakeCtkUser final : public Platform::ComObject<FakeCtkUser, Platform::DispatchImpl<ICtkUser>> {
public:
    // The guid is what FakeCtkUsers::ItemOf compares its key with; the address is returned as the
    // dialable address.
    Bstr guid, name, address;
    // A test gives another type to check how the page treats users that are not normal ones.
    std::int32_t type = UT_NORMAL_USER;

    HRESULT get_CtkConnection(ICtkConnection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Identity(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConfigObject(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT CommitTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT RollbackTransaction() override { return Platform::E_NOTIMPL; }
    // The getters that answer write through the pointer without testing it, so the caller must
    // pass a valid one.
    HRESULT get_Guid(::Platform::Bstr* pbstrGuid) override { *pbstrGuid = guid; return Platform::S_OK; }
    HRESULT get_ObjectName(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_DisplayName(::Platform::Bstr* pbstrName) override { *pbstrName = name; return Platform::S_OK; }
    HRESULT get_Type(std::int32_t* plType) override { *plType = type; return Platform::S_OK; }
    HRESULT get_Mailbox(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Mailbox(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_VirtualLines(ICtkUserVirtualLines**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateVirtualLines(IEnumCtkUserVirtualLine**) override { return Platform::E_NOTIMPL; }
    HRESULT get_DialableAddress(::Platform::Bstr* pbstrAddress) override { *pbstrAddress = address; return Platform::S_OK; }
    HRESULT put_DialableAddress(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_UserDialableAddresses(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_UserDialableAddresses(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_PrimaryUserDialableAddress(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_UserDialableAddressArray(::Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_UserDialableAddressArray(const ::Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_PersonalAttendantAdmin(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VoiceMail(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_FlashAssistant(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_DialAssistant(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallWaitingAssistant(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_PinHash(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_PinHash(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPin(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AccessRight(const ::Platform::Bstr&, ::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_AccessRight(const ::Platform::Bstr&, ::Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_NotificationAddresses(ICtkUserNotificationAddresses**) override { return Platform::E_NOTIMPL; }
    HRESULT get_EnableVoiceMail(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_EnableVoiceMail(::Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_SID(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AccessRights(::Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetUserProperty(const ::Platform::Bstr&, const ::Platform::Bstr&, ::Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT PutUserProperty(const ::Platform::Bstr&, const ::Platform::Bstr&, const ::Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT put_DisplayName(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AccountName(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ProxyLine(ICtkUserProxyLine**) override { return Platform::E_NOTIMPL; }
    HRESULT get_StubLine(ICtkUserStubLine**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateProxyStubLines() override { return Platform::E_NOTIMPL; }
    HRESULT get_Terminal(ICtkTerminal**) override { return Platform::E_NOTIMPL; }
    HRESULT put_Terminal(ICtkTerminal*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LoginDate(::Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_TerminalType(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_TerminalType(std::int32_t) override { return Platform::E_NOTIMPL; }
};

// The state shared by the kit, connection, collection and enumerator, which keep no user data of
// their own. Tests fill it and set its flags; the objects look at it on each call, so a flag set
// after a connection was made still takes effect.
struct FakeDirectory {
    // Holds one reference to each user. The order of insertion is the order of enumeration, with
    // no sorting, so a test can add names out of order to check a caller's own sorting.
    std::vector<ComPtr<FakeCtkUser>> users;
    // Makes get_Connection fail, so no connection is handed out or counted.
    bool failKit = false;
    // Makes EnumerateUsers on the connection fail; looking up a single user through the collection
    // still works.
    bool failEnumerate = false;
    // Makes get_Users on the connection fail, so no lookup by GUID can start, while enumeration
    // still works.
    bool failUsers = false;
    // Counts the connections handed out successfully, which lets a test tell whether one was
    // opened again or reused.
    int connections = 0;

    // Appends without looking for duplicates. If two users have the same GUID, enumeration returns
    // both, but a lookup by that GUID finds the first one added.
    void AddUser(const char16_t* guid, const char16_t* name, const char16_t* address, std::int32_t type = UT_NORMAL_USER)
    {
        auto user = FakeCtkUser::Make();
        user->guid = Bstr(guid);
        user->name = Bstr(name);
        user->address = Bstr(address);
        user->type = type;
        users.push_back(user);
    }
};

// As a static local of an inline function this is a single object for the whole program, even when
// several source files include the header. It is built on first use, so it does not depend on the
// order in which other globals are initialised.
inline FakeDirectory& Directory()
{
    static FakeDirectory directory;
    return directory;
}

// Walks the directory itself and not a copy, so a user added during the walk is still reached.
class FakeEnumCtkUser final : public Platform::ComObject<FakeEnumCtkUser, IEnumCtkUser> {
public:
    // Index of the user to return next. Each enumerator has its own, and a new one starts at the
    // first user.
    std::size_t next = 0;
    // Returns users one at a time. With two users, three calls give S_OK, S_OK and S_FALSE. The
    // fetched count is written on every path, so its pointer may not be null here, although COM
    // enumerators commonly allow that for a count of one.
    HRESULT Next(std::uint32_t count, ICtkUser** out, std::uint32_t* fetched) override
    {
        *fetched = 0;
        // A request for more than one user also gives S_FALSE with nothing fetched, even if users
        // remain, so a caller that reads in batches would see an empty list. The position does not
        // move, and the output pointer is not written.
        if (count != 1 || next >= Directory().users.size()) return Platform::S_FALSE;
        *out = Directory().users[next++].Get();
        (*out)->AddRef();
        *fetched = 1;
        // The AddRef above gives the caller a reference of its own, which it must release; the
        // directory keeps the one it had.
        return Platform::S_OK;
    }
    HRESULT Skip(std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT Reset() override { return Platform::E_NOTIMPL; }
    HRESULT Clone(IEnumCtkUser**) override { return Platform::E_NOTIMPL; }
};

class FakeCtkUsers final : public Platform::ComObject<FakeCtkUsers, Platform::DispatchImpl<ICtkUsers>> {
public:
    // Finds a user by GUID. The output is cleared first, so a failed lookup leaves null and not an
    // old pointer.
    static HRESULT ItemOf(const Platform::Variant& key, ICtkUser** out)
    {
        *out = nullptr;
        // The type is tested before the text is read, so a key that is not a string matches no
        // user. An index or a display name is therefore not found, although the parameter name of
        // get_Item mentions both.
        for (const auto& user : Directory().users)
            if (key.Type() == Platform::VT_BSTR && user->guid == key.Str()) {
                *out = user.Get();
                (*out)->AddRef();
                return Platform::S_OK;
            }
        // Reached for an unknown GUID, a key of another type, or an empty directory.
        return Platform::E_INVALIDARG;
    }
    HRESULT get_CtkConnection(ICtkConnection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Identity(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConfigObject(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT CommitTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT RollbackTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT AddNew(std::int32_t, const ::Platform::Bstr&, ICtkUser**) override { return Platform::E_NOTIMPL; }
    HRESULT Remove(const ::Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Item(const ::Platform::Variant& varIndexOrNameOrGuid, ICtkUser** ppUser) override { return ItemOf(varIndexOrNameOrGuid, ppUser); }
    HRESULT get__NewEnum(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    // The collection does not enumerate; callers have to use EnumerateUsers on the connection.
    HRESULT EnumerateUsers(IEnumCtkUser**) override { return Platform::E_NOTIMPL; }
    HRESULT get_InternalAnonymousUser(ICtkUser**) override { return Platform::E_NOTIMPL; }
    HRESULT get_ExternalAnonymousUser(ICtkUser**) override { return Platform::E_NOTIMPL; }
};

// Hands out the collection and the enumerator as new objects on each call. They can be separate
// because the users themselves live in the directory.
class FakeCtkConnection final : public Platform::ComObject<FakeCtkConnection, Platform::DispatchImpl<ICtkConnection>> {
public:
    static HRESULT UsersOf(ICtkUsers** out)
    {
        // The failure returns before the output is written, so the caller's pointer keeps the
        // value it had.
        if (Directory().failUsers) return Platform::E_FAIL;
        *out = FakeCtkUsers::Make().Detach();
        // Detach gave up the new object's reference without releasing it, so that reference now
        // belongs to the caller.
        return Platform::S_OK;
    }
    static HRESULT EnumerateAll(IEnumCtkUser** out)
    {
        // Tested when the enumerator is requested, so setting the flag later does not stop one
        // already handed out.
        if (Directory().failEnumerate) return Platform::E_FAIL;
        *out = FakeEnumCtkUser::Make().Detach();
        return Platform::S_OK;
    }
    HRESULT get_CtkConnection(ICtkConnection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Identity(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConfigObject(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT CommitTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT RollbackTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT get_ConfigConnection(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Users(ICtkUsers** ppUsers) override { return UsersOf(ppUsers); }
    HRESULT EnumerateUsers(IEnumCtkUser** ppEnum) override { return EnumerateAll(ppEnum); }
    HRESULT get_Switchboard(ICtkSwitchboard**) override { return Platform::E_NOTIMPL; }
    HRESULT get_NumberingScheme(ICtkNumberingScheme**) override { return Platform::E_NOTIMPL; }
    HRESULT put_ConnectionStringProfileStore(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConnectionStringProfileStore(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_ConnectionStringLogger(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConnectionStringLogger(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_ConnectionStringPromptVault(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConnectionStringPromptVault(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_ConnectionStringCallLedger(const ::Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConnectionStringCallLedger(::Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ProfileStoreConnection(::Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_LoggingOn(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_LoggingOn(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_ServiceTypes(ICtkServiceTypes**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateServiceTypes(IEnumCtkServiceType**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Services(ICtkServices**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateServices(IEnumCtkService**) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsOutOfDate(::Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT Refresh() override { return Platform::E_NOTIMPL; }
    HRESULT LockUpdate(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Terminals(ICtkTerminals**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateTerminals(IEnumCtkTerminal**) override { return Platform::E_NOTIMPL; }
};

class FakeSettingsKit final : public Platform::ComObject<FakeSettingsKit, Platform::DispatchImpl<ISettingsKit>> {
public:
    // The entry point for the code under test: it creates the kit by its class, asks for a
    // connection here and reaches the users from there. The second argument is ignored.
    HRESULT get_Connection(std::int32_t mode, Platform::IUnknown*, ICtkConnection** out) override
    {
        // Any mode other than read-write is refused, so a caller that asked for a different one
        // would get E_FAIL and no connection.
        if (Directory().failKit || mode != CM_MODE_READWRITE) return Platform::E_FAIL;
        // Counted after the check, so refused requests do not add to the number.
        ++Directory().connections;
        *out = FakeCtkConnection::Make().Detach();
        return Platform::S_OK;
    }
    HRESULT get_ProviderType(Bstr*) override { return Platform::E_NOTIMPL; }
};

// Registers the stand-in as the toolkit class for its life, over an empty directory.
class ScopedFakeToolkit {
public:
    // Empties the directory before the class can be created. Users and failure flags must be set
    // after this object is constructed, because anything set earlier is lost. Two of these should
    // not live at once, since both work on the same directory.
    ScopedFakeToolkit()
    {
        Directory() = {};
        // The factory is a temporary that goes away at the end of this statement, so the
        // registration has to hold its own reference. REGCLS_MULTIPLEUSE lets one registration
        // serve repeated creations.
        Platform::CoRegisterClassObject(
            CLSID_SettingsKit,
            Platform::MakeClassFactory(Platform::CreatorOf<FakeSettingsKit>, Platform::FactoryKind::Normal).Get(),
            Platform::CLSCTX_ALL, Platform::REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~ScopedFakeToolkit()
    {
        // Revoked first, so no new kit can be created through this registration while the
        // directory is being emptied.
        Platform::CoRevokeClassObject(cookie_);
        // Drops the directory's references to its users and resets the flags and the count, so the
        // next test starts clean. An enumerator that outlives the scope finds no users and returns
        // S_FALSE.
        Directory() = {};
    }
    // A copy would carry the same cookie, and its destructor would revoke the registration a
    // second time.
    ScopedFakeToolkit(const ScopedFakeToolkit&) = delete;
    ScopedFakeToolkit& operator=(const ScopedFakeToolkit&) = delete;

private:
    // Filled in by the registration and needed to revoke exactly that one.
    Platform::DWORD cookie_ = 0;
};

} // namespace KELvo::FlowStep2::Tests
