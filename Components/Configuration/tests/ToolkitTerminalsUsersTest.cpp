// A terminal's users: the users bound to it, listed oldest login first on a set clock,
// its owner (the latest login), the fixed list and enumerator it hands out, and the users
// left unbound when the terminal is removed. The users are written into the configuration
// as another writer would (element name, "Guid", "ObjectName") and bound through the
// toolkit's own user objects.
#include "Components/Configuration/SettingsKit/CtkTerminals.h"
#include "Components/Configuration/SettingsKit/CtkUser.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"
#include "Components/Configuration/tests/ToolkitUsersTest.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_INVALIDARG;
using Platform::E_POINTER;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// The clock the user objects read when they are bound: a fixed day, at the time each step sets.
constexpr Platform::DATE kDay = 46000.0;
std::atomic<Platform::DATE> g_now{kDay};
Platform::DATE SetClock() { return g_now.load(); }
Platform::DATE At(int hour, int minute) { return kDay + (hour * 60 + minute) / 1440.0; }

class ToolkitTerminalsUsersTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        ToolkitDialPlanTest::SetUp();
        SetCtkLoginTimeSource(&SetClock);
        ASSERT_EQ(connection_->get_Terminals(terminals_.Put()), S_OK) << ErrorDescription().Utf8();
    }
    void TearDown() override
    {
        SetCtkLoginTimeSource(nullptr);
        ToolkitDialPlanTest::TearDown();
    }

    ComPtr<ICtkTerminal> AddTerminal(const char16_t* address)
    {
        ComPtr<ICtkTerminal> terminal;
        EXPECT_EQ(terminals_->AddNew(Bstr(u"Phone"), Bstr(address), Bstr(address), Bstr(u""), Bstr(u""),
                                     terminal.Put()),
                  S_OK)
            << ErrorDescription().Utf8();
        return terminal;
    }
    // A normal user written straight into the root's "Users", as the toolkit's user object.
    ComPtr<ICtkUser> AddUser(const char16_t* name)
    {
        ComPtr<IConfigObject> users, made;
        EXPECT_EQ(GetConfigPropertyObject(Root(Core().Session()).Get(), u"Users", users.Put()), S_OK);
        EXPECT_EQ(users->CreateObject(Bstr(name), Bstr(u"User"), Bstr(), made.Put()), S_OK);
        EXPECT_EQ(PutConfigPropertyString(made.Get(), u"Guid", Bstr(std::u16string(u"guid-") + name)), S_OK);
        EXPECT_EQ(PutConfigPropertyString(made.Get(), u"ObjectName", Bstr(name)), S_OK);
        ComPtr<ICtkUser> user;
        EXPECT_EQ(Core().GetCtkObject(made.Get(), nullptr)->QueryInterface(IID_ICtkUser, user.PutVoid()), S_OK);
        return user;
    }
    static void Bind(ICtkUser* user, ICtkTerminal* terminal, Platform::DATE when)
    {
        g_now = when;
        EXPECT_EQ(user->put_Terminal(terminal), S_OK) << ErrorDescription().Utf8();
    }
    static std::vector<ICtkUser*> Listed(ICtkTerminalUsers* list)
    {
        std::int32_t count = -1;
        EXPECT_EQ(list->get_Count(&count), S_OK);
        std::vector<ICtkUser*> users;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkUser> user;
            EXPECT_EQ(list->get_Item(i, user.Put()), S_OK);
            users.push_back(user.Get()); // the connection keeps the user alive
        }
        return users;
    }
    static std::vector<ICtkUser*> Users(ICtkTerminal* terminal)
    {
        ComPtr<ICtkTerminalUsers> list;
        EXPECT_EQ(terminal->get_Users(list.Put()), S_OK) << ErrorDescription().Utf8();
        return list ? Listed(list.Get()) : std::vector<ICtkUser*>{};
    }
    static std::vector<ICtkUser*> Enumerated(ICtkTerminal* terminal)
    {
        ComPtr<IEnumCtkTerminalUser> walk;
        EXPECT_EQ(terminal->EnumerateUsers(walk.Put()), S_OK) << ErrorDescription().Utf8();
        std::vector<ICtkUser*> users;
        for (;;) {
            ComPtr<ICtkUser> user;
            Platform::ULONG fetched = 0;
            if (!walk || walk->Next(1, user.Put(), &fetched) != S_OK || fetched == 0) break;
            users.push_back(user.Get());
        }
        return users;
    }
    static ICtkUser* Owner(ICtkTerminal* terminal, HRESULT expected)
    {
        ComPtr<ICtkUser> owner;
        EXPECT_EQ(terminal->get_Owner(owner.Put()), expected);
        return owner.Get();
    }

    ComPtr<ICtkTerminals> terminals_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitTerminalsUsersTest);

// Each step binds one user on the set clock; the lists of both terminals follow.
TEST_P(ToolkitTerminalsUsersTest, UsersAreListedByLoginTimeAndTheLatestOwnsTheTerminal)
{
    ComPtr<ICtkTerminal> t = AddTerminal(u"201"), other = AddTerminal(u"202");
    ComPtr<ICtkUser> early = AddUser(u"Early"), late = AddUser(u"Late"), third = AddUser(u"Third");
    EXPECT_EQ(Owner(t.Get(), S_FALSE), nullptr) << "no users: no owner";
    EXPECT_TRUE(Users(t.Get()).empty());

    const struct {
        const char* what;
        ICtkUser* user;
        ICtkTerminal* terminal;
        Platform::DATE when;
        std::vector<ICtkUser*> onT, onOther;
    } steps[] = {
        {"the 10:00 login comes first", late.Get(), t.Get(), At(10, 0), {late.Get()}, {}},
        {"a 9:00 login lists before it", early.Get(), t.Get(), At(9, 0), {early.Get(), late.Get()}, {}},
        {"a user of another terminal is not listed", third.Get(), other.Get(), At(11, 0), {early.Get(), late.Get()},
         {third.Get()}},
        {"a move to the other terminal", early.Get(), other.Get(), At(12, 0), {late.Get()},
         {third.Get(), early.Get()}},
        {"a new login is the latest", early.Get(), t.Get(), At(13, 0), {late.Get(), early.Get()}, {third.Get()}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        Bind(step.user, step.terminal, step.when);
        EXPECT_EQ(Users(t.Get()), step.onT);
        EXPECT_EQ(Enumerated(t.Get()), step.onT);
        EXPECT_EQ(Users(other.Get()), step.onOther);
        EXPECT_EQ(Owner(t.Get(), S_OK), step.onT.back());
        EXPECT_EQ(Owner(other.Get(), step.onOther.empty() ? S_FALSE : S_OK),
                  step.onOther.empty() ? nullptr : step.onOther.back());
    }

    // A login time that cannot be read counts as the earliest.
    ASSERT_EQ(PutConfigPropertyString(ConfigOf(early.Get()).Get(), u"LoginTime", Bstr(u"not a date")), S_OK);
    EXPECT_EQ(Users(t.Get()), (std::vector<ICtkUser*>{early.Get(), late.Get()}));
    EXPECT_EQ(Owner(t.Get(), S_OK), late.Get());
    EXPECT_EQ(t->get_Owner(nullptr), E_INVALIDARG);
}

TEST_P(ToolkitTerminalsUsersTest, TheUserListIsFixedAtTheCall)
{
    ComPtr<ICtkTerminal> t = AddTerminal(u"201");
    ComPtr<ICtkUser> a = AddUser(u"A"), b = AddUser(u"B");
    Bind(a.Get(), t.Get(), At(9, 0));
    Bind(b.Get(), t.Get(), At(10, 0));
    ComPtr<ICtkTerminalUsers> list;
    ASSERT_EQ(t->get_Users(list.Put()), S_OK);
    ComPtr<IEnumCtkTerminalUser> walk;
    ASSERT_EQ(t->EnumerateUsers(walk.Put()), S_OK);
    EXPECT_EQ(a->put_Terminal(nullptr), S_OK);
    EXPECT_EQ(Users(t.Get()), (std::vector<ICtkUser*>{b.Get()}));
    EXPECT_EQ(Listed(list.Get()), (std::vector<ICtkUser*>{a.Get(), b.Get()})) << "the list taken before";
    ICtkUser* fetched[3] = {};
    Platform::ULONG n = 0;
    EXPECT_EQ(walk->Next(3, fetched, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(fetched[0], a.Get());
    EXPECT_EQ(fetched[1], b.Get());
    for (ICtkUser* user : fetched)
        if (user) user->Release();

    const struct {
        const char* what;
        std::int32_t index;
        bool withOut;
        HRESULT expected;
    } items[] = {
        {"the first", 0, true, S_OK},
        {"the last", 1, true, S_OK},
        {"Count", 2, true, E_INVALIDARG},
        {"-1", -1, true, E_INVALIDARG},
        {"a null out pointer", 0, false, E_POINTER},
    };
    for (const auto& item : items) {
        ComPtr<ICtkUser> user;
        EXPECT_EQ(list->get_Item(item.index, item.withOut ? user.Put() : nullptr), item.expected) << item.what;
    }

    ComPtr<Platform::IUnknown> unknown;
    ASSERT_EQ(list->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<Platform::IEnumVARIANT> variants;
    ASSERT_EQ(unknown->QueryInterface(Platform::IID_IEnumVARIANT, variants.PutVoid()), S_OK);
    Variant values[3];
    n = 0;
    EXPECT_EQ(variants->Next(3, values, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    for (Platform::ULONG i = 0; i < n; ++i) {
        ASSERT_EQ(values[i].Type(), Platform::VT_DISPATCH);
        ComPtr<ICtkUser> user;
        ASSERT_EQ(values[i].Dispatch()->QueryInterface(IID_ICtkUser, user.PutVoid()), S_OK);
        EXPECT_EQ(user.Get(), (i == 0 ? a : b).Get());
    }

    ComPtr<Platform::ISupportErrorInfo> support = list.As<Platform::ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ICtkTerminalUsers), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), S_FALSE);
}

TEST_P(ToolkitTerminalsUsersTest, RemovingATerminalUnbindsItsUsersOnly)
{
    ComPtr<ICtkTerminal> t = AddTerminal(u"201"), other = AddTerminal(u"202");
    ComPtr<ICtkUser> a = AddUser(u"A"), b = AddUser(u"B"), c = AddUser(u"C");
    Bind(a.Get(), t.Get(), At(9, 0));
    Bind(b.Get(), t.Get(), At(10, 0));
    Bind(c.Get(), other.Get(), At(11, 0));

    ASSERT_EQ(terminals_->Remove(Variant(Bstr(u"201"))), S_OK) << ErrorDescription().Utf8();
    for (ICtkUser* user : {a.Get(), b.Get()}) {
        ComPtr<ICtkTerminal> bound;
        EXPECT_EQ(user->get_Terminal(bound.Put()), S_FALSE);
        EXPECT_FALSE(bound);
        Platform::DATE login = -1;
        EXPECT_EQ(user->get_LoginDate(&login), S_FALSE);
        EXPECT_EQ(login, 0);
        Bstr loginTime;
        EXPECT_EQ(GetConfigPropertyString(ConfigOf(user).Get(), u"LoginTime", &loginTime), S_FALSE)
            << "the login time goes with the binding";
    }
    ComPtr<ICtkTerminal> bound;
    ASSERT_EQ(c->get_Terminal(bound.Put()), S_OK);
    EXPECT_EQ(bound.Get(), other.Get());
    EXPECT_EQ(Users(other.Get()), (std::vector<ICtkUser*>{c.Get()}));
    Platform::DATE login = 0;
    EXPECT_EQ(c->get_LoginDate(&login), S_OK);
    EXPECT_NEAR(login, At(11, 0), 1.0 / 86400);

    // What was committed stays so for another connection.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    ComPtr<ICtkConnection> fresh;
    ASSERT_EQ(kit_->get_Connection(CM_MODE_READONLY, nullptr, fresh.Put()), S_OK);
    ComPtr<ICtkTerminals> list;
    ASSERT_EQ(fresh->get_Terminals(list.Put()), S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<ICtkTerminal> kept;
    ASSERT_EQ(list->get_Item(Variant(Bstr(u"202")), kept.Put()), S_OK);
    ComPtr<ICtkTerminalUsers> users;
    ASSERT_EQ(kept->get_Users(users.Put()), S_OK) << ErrorDescription().Utf8();
    count = -1;
    EXPECT_EQ(users->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
}

// Users imported from the directory, with their lines: removing one leaves its terminal's
// list, removing the terminal unbinds the rest, and the whole change commits.
class ToolkitTerminalsImportedUsersTest : public ToolkitUsersTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ToolkitUsersTest::SetUp());
        SetCtkLoginTimeSource(&SetClock);
    }
    void TearDown() override
    {
        SetCtkLoginTimeSource(nullptr);
        ToolkitUsersTest::TearDown();
    }
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitTerminalsImportedUsersTest);

TEST_P(ToolkitTerminalsImportedUsersTest, RemovedUsersAndTerminalsLeaveNoBindingBehind)
{
    ComPtr<ICtkTerminals> terminals;
    ASSERT_EQ(connection_->get_Terminals(terminals.Put()), S_OK);
    ComPtr<ICtkTerminal> t;
    ASSERT_EQ(terminals->AddNew(Bstr(u"Phone"), Bstr(u"201"), Bstr(u"Desk"), Bstr(u""), Bstr(u""), t.Put()), S_OK)
        << ErrorDescription().Utf8();
    ComPtr<ICtkUser> alice = Import(kAliceId), bob = Import(kBobId);
    ASSERT_TRUE(alice && bob);
    g_now = At(9, 0);
    ASSERT_EQ(alice->put_Terminal(t.Get()), S_OK);
    g_now = At(10, 0);
    ASSERT_EQ(bob->put_Terminal(t.Get()), S_OK);
    ComPtr<ICtkUser> owner;
    ASSERT_EQ(t->get_Owner(owner.Put()), S_OK);
    EXPECT_EQ(owner.Get(), bob.Get());

    ASSERT_EQ(users_->Remove(Variant(Bstr(kBobId))), S_OK) << ErrorDescription().Utf8();
    owner = nullptr;
    ASSERT_EQ(t->get_Owner(owner.Put()), S_OK) << "the removed user no longer counts";
    EXPECT_EQ(owner.Get(), alice.Get());

    ASSERT_EQ(terminals->Remove(Variant(static_cast<Platform::IDispatch*>(t.Get()))), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkTerminal> bound;
    EXPECT_EQ(alice->get_Terminal(bound.Put()), S_FALSE);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();

    ComPtr<ICtkConnection> fresh;
    ASSERT_EQ(kit_->get_Connection(CM_MODE_READONLY, nullptr, fresh.Put()), S_OK);
    ComPtr<ICtkUsers> users;
    ASSERT_EQ(fresh->get_Users(users.Put()), S_OK);
    ComPtr<ICtkUser> reloaded;
    ASSERT_EQ(users->get_Item(Variant(Bstr(kAliceId)), reloaded.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(reloaded->get_Terminal(bound.Put()), S_FALSE) << "the unbinding was committed with the removal";
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
