// The users collection and the user object: which accounts become which kind of user and
// under which name, the keys that find a user, removal, and the user's own members (PIN,
// access rights, voice mail, addresses, terminal binding).
#include "Components/Configuration/tests/ToolkitUsersTest.h"

#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"
#include "Components/Common/PinHash/PinHash.h"
#include "Components/Configuration/SettingsKitSupport/ToolkitTreeWalks.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::DISP_E_BADINDEX;
using Platform::E_ACCESSDENIED;
using Platform::E_INVALIDARG;
using Platform::E_UNEXPECTED;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

constexpr HRESULT kExists = static_cast<HRESULT>(0x80040801u);
constexpr HRESULT kSpecialImport = static_cast<HRESULT>(0x80040804u);
constexpr HRESULT kSpecialRemove = static_cast<HRESULT>(0x80040805u);

std::vector<std::string> ElementNames(ICtkUsers* users)
{
    std::int32_t count = 0;
    EXPECT_EQ(users->get_Count(&count), S_OK);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkUser> user;
        EXPECT_EQ(users->get_Item(Variant(i), user.Put()), S_OK);
        Bstr name;
        if (user) user->get_ObjectName(&name);
        names.push_back(name.Utf8());
    }
    return names;
}

TEST_P(ToolkitUsersTest, AccountsBecomeOnlyTheirOwnKindOfUser)
{
    const struct {
        std::int32_t type;
        const char16_t* id;
        HRESULT result;
        const char* name; // the element name of the new user
    } cases[] = {
        {UT_ANONYMOUS_EXTERNAL, kInternalAnonymousId, kSpecialImport, nullptr},
        {UT_NORMAL_USER, kInternalAnonymousId, kSpecialImport, nullptr},
        {UT_ANONYMOUS_INTERNAL, kExternalAnonymousId, kSpecialImport, nullptr},
        {UT_NORMAL_USER, kAdminsId, kSpecialImport, nullptr},
        {UT_ANONYMOUS_INTERNAL, kAliceId, kSpecialImport, nullptr},
        {4, kAliceId, kSpecialImport, nullptr},
        {0, kAliceId, kSpecialImport, nullptr},
        {UT_NORMAL_USER, kAliceId, S_OK, "User0"},
        {UT_NORMAL_USER, kAliceId, kExists, nullptr},
        {UT_NORMAL_USER, u"A11CE-0001", kExists, nullptr}, // the same account in other letter case
        {UT_ANONYMOUS_INTERNAL, kInternalAnonymousId, S_OK, "InternalAnonymous"},
        {UT_ANONYMOUS_EXTERNAL, kExternalAnonymousId, S_OK, "ExternalAnonymous"},
        {UT_NORMAL_USER, kBobId, S_OK, "User1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.id) + " as kind " + std::to_string(c.type));
        ComPtr<ICtkUser> user;
        ASSERT_EQ(users_->AddNew(c.type, Bstr(c.id), user.Put()), c.result) << ErrorDescription().Utf8();
        if (c.result != S_OK) {
            EXPECT_FALSE(user);
            continue;
        }
        EXPECT_EQ(NameOf(user.Get()), c.name);
        std::int32_t type = 0;
        EXPECT_EQ(user->get_Type(&type), S_OK);
        EXPECT_EQ(type, c.type);
        Bstr guid;
        EXPECT_EQ(user->get_Guid(&guid), S_OK);
        EXPECT_EQ(guid, Bstr(c.id));
    }
    EXPECT_EQ(ElementNames(users_.Get()),
              (std::vector<std::string>{"User0", "InternalAnonymous", "ExternalAnonymous", "User1"}));
    // Only the accounts that became users are queued for the user management, at the commit.
    EXPECT_TRUE(userManager_.Log().Calls().empty());
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(userManager_.Log().Calls(),
              (std::vector<std::string>{"create a11ce-0001", "create S-1-5-21-7-7-7-1004",
                                        "create KelvoExternalAnonymous", "create b0b-0002"}));
}

TEST_P(ToolkitUsersTest, NormalUsersTakeTheSmallestFreeNumber)
{
    ComPtr<ICtkUser> alice = Import(kAliceId), bob = Import(kBobId), carol = Import(kCarolId);
    ASSERT_EQ(users_->Remove(Variant(Bstr(u"User1"))), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(NameOf(Import(kBobId).Get()), "User1") << "a removed user's number is used again";
    ASSERT_EQ(users_->Remove(Variant(Bstr(u"User1"))), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(users_->Remove(Variant(Bstr(u"User0"))), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(NameOf(Import(kBobId).Get()), "User0");
    EXPECT_EQ(NameOf(Import(kAliceId).Get()), "User1") << "0 and 2 taken: 1 is next";
}

TEST_P(ToolkitUsersTest, ItemFindsUsersByPositionNameDirectoryIdOrIdentity)
{
    for (const char16_t* id : {kAliceId, kBobId, kCarolId}) Import(id);
    ComPtr<ICtkUser> internal = Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    ComPtr<ICtkUser> fifth = Import(kNoDomainId);
    Bstr carolIdentity;
    {
        ComPtr<ICtkUser> carol;
        ASSERT_EQ(users_->get_Item(Variant(std::int32_t{2}), carol.Put()), S_OK);
        ASSERT_EQ(carol->get_Identity(&carolIdentity), S_OK);
    }

    const struct {
        Variant key;
        HRESULT result;
        const char* name;
    } cases[] = {
        {Variant(std::int32_t{0}), S_OK, "User0"},
        {Variant(std::int32_t{3}), S_OK, "InternalAnonymous"}, // a number is a position
        {Variant(Bstr(u"3")), DISP_E_BADINDEX, nullptr},         // a text is a key, not a position
        {Variant(3.0), S_OK, "InternalAnonymous"},
        {Variant(std::int32_t{5}), DISP_E_BADINDEX, nullptr},
        {Variant(std::int32_t{-1}), DISP_E_BADINDEX, nullptr},
        {Variant(Bstr(u"user1")), S_OK, "User1"},             // element names in any letter case
        {Variant(Bstr(u"INTERNALANONYMOUS")), S_OK, "InternalAnonymous"},
        {Variant(Bstr(u"CA01-0003")), S_OK, "User2"},         // the directory identifier in any case
        {Variant(carolIdentity), S_OK, "User2"},              // the configuration identity
        {Variant(Bstr(u"Nobody")), DISP_E_BADINDEX, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ComPtr<ICtkUser> user;
        ASSERT_EQ(users_->get_Item(c.key, user.Put()), c.result);
        if (c.name) { EXPECT_EQ(NameOf(user.Get()), c.name); }
    }

    ComPtr<ICtkUser> found;
    EXPECT_EQ(users_->get_InternalAnonymousUser(found.Put()), S_OK);
    EXPECT_EQ(found.Get(), internal.Get()) << "one toolkit object per user";
    EXPECT_EQ(users_->get_ExternalAnonymousUser(found.Put()), DISP_E_BADINDEX);
    EXPECT_EQ(users_->get_Item(Variant(std::int32_t{0}), nullptr), E_INVALIDARG);
}

TEST_P(ToolkitUsersTest, AnonymousUsersCannotBeRemovedAndForeignObjectsAreNoKey)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ComPtr<ICtkUser> internal = Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    ComPtr<ICtkTerminals> terminals;
    ASSERT_EQ(connection_->get_Terminals(terminals.Put()), S_OK);
    ComPtr<ICtkTerminal> desk;
    ASSERT_EQ(terminals->AddNew(Bstr(u"SIP"), Bstr(u"10.0.0.7"), Bstr(u"Desk 7"), Bstr(u""), Bstr(u""), desk.Put()), S_OK)
        << ErrorDescription().Utf8();
    ASSERT_EQ(internal->put_Terminal(desk.Get()), S_OK) << ErrorDescription().Utf8();
    std::int32_t lines = 0;
    ComPtr<ICtkUserVirtualLines> internalLines;
    ASSERT_EQ(internal->get_VirtualLines(internalLines.Put()), S_OK);
    ASSERT_EQ(internalLines->get_Count(&lines), S_OK);

    EXPECT_EQ(users_->Remove(Variant(Bstr(u"InternalAnonymous"))), kSpecialRemove);
    EXPECT_EQ(users_->Remove(Variant(static_cast<Platform::IDispatch*>(internal.Get()))), kSpecialRemove);
    ComPtr<ICtkTerminal> still;
    EXPECT_EQ(internal->get_Terminal(still.Put()), S_OK) << "the refused removal changed nothing";
    std::int32_t linesAfter = -1;
    ASSERT_EQ(internalLines->get_Count(&linesAfter), S_OK);
    EXPECT_EQ(linesAfter, lines);

    // An object that is no user, and keys that name nobody.
    EXPECT_EQ(users_->Remove(Variant(static_cast<Platform::IDispatch*>(desk.Get()))), DISP_E_BADINDEX);
    EXPECT_EQ(users_->Remove(Variant(Bstr(u"Nobody"))), DISP_E_BADINDEX);
    EXPECT_EQ(users_->Remove(Variant(std::int32_t{7})), DISP_E_BADINDEX);
    std::int32_t count = 0;
    ASSERT_EQ(users_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
}

TEST_P(ToolkitUsersTest, RemovalTakesTheUsersLinesAndQueuesItsDeletion)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ASSERT_EQ(alice->put_UserDialableAddresses(Bstr(u"201")), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    std::int32_t before = 0;
    ASSERT_EQ(lines->get_Count(&before), S_OK);
    EXPECT_EQ(before, 4) << "two profile lines, a proxy and a stub line";

    ASSERT_EQ(users_->Remove(Variant(static_cast<Platform::IDispatch*>(alice.Get()))), S_OK)
        << ErrorDescription().Utf8();
    std::int32_t after = -1;
    ASSERT_EQ(lines->get_Count(&after), S_OK);
    EXPECT_EQ(after, 0);
    Bstr guid;
    EXPECT_EQ(alice->get_Guid(&guid), static_cast<HRESULT>(0x80040800u)) << "the user object is deleted";
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(userManager_.Log().Calls(), (std::vector<std::string>{"create a11ce-0001", "delete a11ce-0001"}));

    // A user whose account name has no domain part cannot give up its addresses.
    ComPtr<ICtkUser> nemo = Import(kNoDomainId);
    EXPECT_EQ(nemo->put_UserDialableAddresses(Bstr(u"301")), Platform::E_FAIL);
    EXPECT_EQ(users_->Remove(Variant(Bstr(u"User0"))), Platform::E_FAIL);
}

TEST_P(ToolkitUsersTest, SetPinStoresTheHashAndResetsTheTryCount)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    Testing::FakePropertyStore& store = properties_.Store();
    EXPECT_EQ(store.Value(kAliceId, u"", u"AdminPasswordTriesAllowed").I4(), 3) << "copied from the profile";

    const struct {
        const char16_t* pin;
        HRESULT result;
        const char16_t* hash; // what "AdminPassword" holds afterwards
    } cases[] = {
        {u"", S_OK, u"4DD1C89DF8002B409E089089CE8F24E7"},
        {u"1234", S_OK, u"18CDB9BD250DD42C0063BD8D13E30D55"},
        {u"12a4", E_INVALIDARG, u"18CDB9BD250DD42C0063BD8D13E30D55"},
        {u"12 4", E_INVALIDARG, u"18CDB9BD250DD42C0063BD8D13E30D55"},
        {nullptr, S_OK, u"4DD1C89DF8002B409E089089CE8F24E7"}, // a null PIN is the empty one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin ? Platform::Utf16ToUtf8(c.pin) : "null");
        store.Write(kAliceId, u"", u"AdminPasswordTryCount", Variant(std::int32_t{0}));
        store.Write(kAliceId, u"", u"AdminModeEnabled", Variant(std::int32_t{0}));
        store.Write(kAliceId, u"", u"AdminPasswordTriesAllowed", Variant(std::int32_t{5}));
        ASSERT_EQ(alice->SetPin(Bstr(c.pin)), c.result);
        Bstr hash;
        ASSERT_EQ(alice->get_PinHash(&hash), S_OK);
        EXPECT_EQ(hash, Bstr(c.hash));
        const bool written = c.result == S_OK;
        EXPECT_EQ(store.Value(kAliceId, u"", u"AdminPasswordTryCount").I4(), written ? 5 : 0);
        EXPECT_EQ(store.Value(kAliceId, u"", u"AdminModeEnabled").I4(), written ? 1 : 0);
    }
    ASSERT_EQ(alice->put_PinHash(Bstr(u"ABC")), S_OK);
    EXPECT_EQ(store.Value(kAliceId, u"", u"AdminPassword").Str(), Bstr(u"ABC"));
}

TEST_P(ToolkitUsersTest, AccessRightsAreFlagsThatKeepTheirNames)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    const struct {
        const char16_t* name;
        Platform::VARIANT_BOOL put;
    } puts[] = {
        {u"MakeCalls", Platform::VARIANT_TRUE},
        {u"Administer", static_cast<Platform::VARIANT_BOOL>(5)},
        {u"Record", Platform::VARIANT_TRUE},
        {u"Record", Platform::VARIANT_FALSE}, // taken away, still named
    };
    for (const auto& p : puts) ASSERT_EQ(alice->put_AccessRight(Bstr(p.name), p.put), S_OK);

    const struct {
        const char16_t* name;
        Platform::VARIANT_BOOL expected;
    } gets[] = {
        {u"MakeCalls", Platform::VARIANT_TRUE},
        {u"Administer", Platform::VARIANT_TRUE},
        {u"Record", Platform::VARIANT_FALSE},
        {u"NeverSet", Platform::VARIANT_FALSE},
    };
    for (const auto& g : gets) {
        Platform::VARIANT_BOOL allowed = 7;
        ASSERT_EQ(alice->get_AccessRight(Bstr(g.name), &allowed), S_OK);
        EXPECT_EQ(allowed, g.expected) << Platform::Utf16ToUtf8(g.name);
    }
    ComPtr<IConfigObject> rights;
    ASSERT_EQ(GetConfigPropertyObject(ConfigOf(alice.Get()).Get(), u"AccessRights", rights.Put()), S_OK);
    std::int32_t stored = 0;
    ASSERT_EQ(GetConfigPropertyLong(rights.Get(), u"Administer", &stored), S_OK);
    EXPECT_EQ(stored, 1) << "any non-zero flag is stored as 1";
    ASSERT_EQ(PutConfigPropertyLong(rights.Get(), u"__Hidden", 1), S_OK);

    Variant names;
    ASSERT_EQ(alice->get_AccessRights(&names), S_OK);
    ASSERT_EQ(names.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    ASSERT_TRUE(names.Array());
    EXPECT_EQ(names.Array()->Dims(), 1u);
    Platform::LONG lower = -1;
    ASSERT_EQ(names.Array()->GetLBound(1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    std::vector<std::string> listed;
    for (const Variant& name : names.Array()->Elements()) listed.push_back(name.Str().Utf8());
    EXPECT_EQ(listed, (std::vector<std::string>{"MakeCalls", "Administer", "Record"}));
}

TEST_P(ToolkitUsersTest, VoiceMailIsSwitchedOnlyOnAChangeAndOnlyForNormalUsers)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ComPtr<ICtkUser> internal = Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    ComPtr<ICtkUserVirtualLines> lines;
    ASSERT_EQ(alice->get_VirtualLines(lines.Put()), S_OK);
    auto count = [&] {
        std::int32_t n = -1;
        EXPECT_EQ(lines->get_Count(&n), S_OK);
        return n;
    };
    ASSERT_EQ(count(), 2);

    const struct {
        Platform::VARIANT_BOOL put;
        std::int32_t lines;
        Platform::VARIANT_BOOL after;
    } steps[] = {
        {Platform::VARIANT_FALSE, 2, Platform::VARIANT_FALSE}, // already off: nothing removed
        {Platform::VARIANT_TRUE, 3, Platform::VARIANT_TRUE},
        {Platform::VARIANT_TRUE, 3, Platform::VARIANT_TRUE},   // already on: no second line
        {Platform::VARIANT_FALSE, 2, Platform::VARIANT_FALSE},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << (&s - steps));
        ASSERT_EQ(alice->put_EnableVoiceMail(s.put), S_OK) << ErrorDescription().Utf8();
        EXPECT_EQ(count(), s.lines);
        Platform::VARIANT_BOOL on = 7;
        ASSERT_EQ(alice->get_EnableVoiceMail(&on), S_OK);
        EXPECT_EQ(on, s.after);
    }
    EXPECT_EQ(internal->put_EnableVoiceMail(Platform::VARIANT_TRUE), E_ACCESSDENIED);
    Platform::VARIANT_BOOL on = 7;
    ASSERT_EQ(internal->get_EnableVoiceMail(&on), S_OK);
    EXPECT_EQ(on, Platform::VARIANT_FALSE);
}

TEST_P(ToolkitUsersTest, AddressesAreThoseOfThePersonalAttendantAndOnlyNormalUsersHaveThem)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ComPtr<ICtkUser> internal = Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    ASSERT_EQ(alice->put_UserDialableAddresses(Bstr(u"201; 202")), S_OK) << ErrorDescription().Utf8();

    Bstr text;
    EXPECT_EQ(alice->get_UserDialableAddresses(&text), S_OK);
    EXPECT_EQ(Text(text), "201,202");
    EXPECT_EQ(alice->get_PrimaryUserDialableAddress(&text), S_OK);
    EXPECT_EQ(Text(text), "201");
    EXPECT_EQ(alice->get_DialableAddress(&text), S_OK);
    EXPECT_EQ(Text(text), "201");
    ComPtr<ICtkUserVirtualLines> lines;
    ASSERT_EQ(alice->get_VirtualLines(lines.Put()), S_OK);
    ComPtr<ICtkUserVirtualLine> settings;
    ASSERT_EQ(lines->FindLineByServiceType(Bstr(kServicePersonalAttendantAdmin), settings.Put()), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> settingsLine;
    ASSERT_EQ(settings->get_SwitchboardLine(settingsLine.Put()), S_OK);
    Bstr own;
    ASSERT_EQ(settingsLine->get_DialableAddress(&own), S_OK);
    EXPECT_EQ(alice->get_PersonalAttendantAdmin(&text), S_OK);
    EXPECT_EQ(text, own) << "the service's address is its line's";
    EXPECT_FALSE(own.Empty());
    EXPECT_EQ(alice->get_VoiceMail(&text), S_FALSE) << "no voice-mail line";
    EXPECT_TRUE(text.IsNull());

    Platform::SafeArray array(Platform::VT_VARIANT, 1);
    ASSERT_EQ(array.Put({0}, Variant(Bstr(u"305"))), S_OK);
    ASSERT_EQ(alice->put_UserDialableAddressArray(Variant::FromArray(std::move(array))), S_OK)
        << ErrorDescription().Utf8();
    EXPECT_EQ(alice->get_PrimaryUserDialableAddress(&text), S_OK);
    EXPECT_EQ(Text(text), "305");

    EXPECT_EQ(internal->get_UserDialableAddresses(&text), S_FALSE);
    EXPECT_TRUE(text.IsNull());
    Variant none;
    EXPECT_EQ(internal->get_UserDialableAddressArray(&none), S_FALSE);
    EXPECT_EQ(none.Type(), Platform::VT_EMPTY);
    EXPECT_EQ(internal->put_UserDialableAddresses(Bstr(u"400")), E_INVALIDARG);
    EXPECT_EQ(internal->put_UserDialableAddressArray(Variant(Bstr(u"400"))), E_INVALIDARG);

    // The personal attendant line gone: its addresses cannot be had.
    ASSERT_EQ(lines->Remove(Variant(std::int32_t{0})), S_OK);
    EXPECT_EQ(alice->get_UserDialableAddresses(&text), E_UNEXPECTED);
    EXPECT_EQ(alice->put_UserDialableAddresses(Bstr(u"209")), E_UNEXPECTED);
}

Platform::DATE g_loginNow = 0;
Platform::DATE FixedLoginTime() { return g_loginNow; }

TEST_P(ToolkitUsersTest, TerminalBindingRecordsTheLoginTime)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ComPtr<ICtkTerminals> terminals;
    ASSERT_EQ(connection_->get_Terminals(terminals.Put()), S_OK);
    ComPtr<ICtkTerminal> desk;
    ASSERT_EQ(terminals->AddNew(Bstr(u"SIP"), Bstr(u"10.0.0.8"), Bstr(u"Desk 8"), Bstr(u""), Bstr(u""), desk.Put()), S_OK)
        << ErrorDescription().Utf8();
    SetCtkLoginTimeSource(&FixedLoginTime);
    struct Restore {
        ~Restore() { SetCtkLoginTimeSource(nullptr); }
    } restore;

    ComPtr<ICtkTerminal> bound;
    Platform::DATE when = 7;
    EXPECT_EQ(alice->get_Terminal(bound.Put()), S_FALSE) << "a new user is bound to no terminal";
    EXPECT_EQ(alice->get_LoginDate(&when), S_FALSE);
    EXPECT_EQ(when, 0);

    const Platform::CalendarTime nine{2026, 12, 17, 9, 5, 30};
    g_loginNow = *Platform::DateFromCalendar(nine);
    ASSERT_EQ(alice->put_Terminal(desk.Get()), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(alice->get_Terminal(bound.Put()), S_OK);
    EXPECT_EQ(bound.Get(), desk.Get());
    Bstr stored;
    ASSERT_EQ(GetConfigPropertyString(ConfigOf(alice.Get()).Get(), u"LoginTime", &stored), S_OK);
    EXPECT_EQ(Text(stored), "12/17/2026 9:05:30 AM");
    ASSERT_EQ(alice->get_LoginDate(&when), S_OK);
    EXPECT_EQ(when, g_loginNow);

    ASSERT_EQ(alice->put_Terminal(nullptr), S_OK);
    EXPECT_EQ(alice->get_Terminal(bound.Put()), S_FALSE);
    EXPECT_EQ(GetConfigPropertyString(ConfigOf(alice.Get()).Get(), u"LoginTime", &stored), S_FALSE)
        << "unbinding removes the login time";
    ComPtr<IConfigObject> reference;
    ASSERT_EQ(GetConfigPropertyObject(ConfigOf(alice.Get()).Get(), u"Terminal", reference.Put()), S_OK);
    Bstr id;
    ASSERT_EQ(reference->get_ID(&id), S_OK);
    EXPECT_EQ(id, Bstr(u"{7537F566-D8B6-4175-AC3D-03D324DC1E5F}")) << "explicitly none";
    EXPECT_EQ(alice->get_LoginDate(&when), S_FALSE);

    // A binding that cannot be stored (the terminal is gone) leaves the user unbound and
    // answers the failure, so that no logon is reported that did not happen.
    ASSERT_EQ(alice->put_Terminal(desk.Get()), S_OK);
    ASSERT_EQ(terminals->Remove(Variant(Bstr(u"10.0.0.8"))), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(alice->get_Terminal(bound.Put()), S_FALSE) << "the removed terminal's users are detached";
    EXPECT_EQ(alice->put_Terminal(desk.Get()), static_cast<HRESULT>(0x80040800u));
    EXPECT_EQ(alice->get_Terminal(bound.Put()), S_FALSE);
    EXPECT_EQ(GetConfigPropertyString(ConfigOf(alice.Get()).Get(), u"LoginTime", &stored), S_FALSE);
}

TEST_P(ToolkitUsersTest, TerminalTypeIsOneToThree)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    std::int32_t type = 0;
    ASSERT_EQ(alice->get_TerminalType(&type), S_OK);
    EXPECT_EQ(type, 1);
    for (const auto& [value, result] : {std::pair{0, E_INVALIDARG}, {4, E_INVALIDARG}, {3, S_OK}, {-1, E_INVALIDARG}})
        EXPECT_EQ(alice->put_TerminalType(value), result) << value;
    ASSERT_EQ(alice->get_TerminalType(&type), S_OK);
    EXPECT_EQ(type, 3);
}

TEST_P(ToolkitUsersTest, UserPropertiesGoToTheUsersGroup)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ASSERT_EQ(alice->PutUserProperty(Bstr(u"Greeting"), Bstr(u"Text"), Variant(Bstr(u"Hello"))), S_OK);
    EXPECT_EQ(properties_.Store().Value(kAliceId, u"Greeting", u"Text").Str(), Bstr(u"Hello"));
    Variant value;
    ASSERT_EQ(alice->GetUserProperty(Bstr(u"Greeting"), Bstr(u"Text"), &value), S_OK);
    EXPECT_EQ(value.Str(), Bstr(u"Hello"));
    properties_.Store().FailGroupOpenings(static_cast<HRESULT>(0x80004005u));
    EXPECT_EQ(alice->SetPin(Bstr(u"1")), static_cast<HRESULT>(0x80004005u));
    properties_.Store().FailGroupOpenings(S_OK);
}

TEST_P(ToolkitUsersTest, TheCallCenterSystemUserIsLookedUpAmongTheUsersAndKept)
{
    accounts_.Table().Add({u"CallCenterSystemUser", u"S-1-5-21-1-2-3-1199", u"Call center", u"LAB\\callcenter"});
    StoreCallCenterSystemUserSid(Bstr());
    EXPECT_TRUE(GetCallCenterSystemUserSid(connection_.Get()).Empty()) << "no such user yet";
    Import(u"CallCenterSystemUser");
    EXPECT_EQ(GetCallCenterSystemUserSid(connection_.Get()), Bstr(u"S-1-5-21-1-2-3-1199"));
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    EXPECT_EQ(GetCallCenterSystemUserSid(connection_.Get()), Bstr(u"S-1-5-21-1-2-3-1199")) << "found once and kept";
    StoreCallCenterSystemUserSid(Bstr());
}

TEST_P(ToolkitUsersTest, ErrorInformationIsVouchedForByTheUserNotByTheCollection)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    const struct {
        Platform::IUnknown* object;
        Platform::GUID iid;
        HRESULT answer;
    } cases[] = {
        {alice.Get(), IID_ICtkObject, S_OK},       {alice.Get(), IID_ICtkUser, S_OK},
        {alice.Get(), Platform::IID_IDispatch, S_OK}, {users_.Get(), IID_ICtkObject, S_FALSE},
        {users_.Get(), IID_ICtkUsers, S_OK},       {users_.Get(), IID_ICtkUser, S_FALSE},
    };
    for (const auto& c : cases) {
        ComPtr<Platform::ISupportErrorInfo> info;
        ASSERT_EQ(c.object->QueryInterface(Platform::IidOf<Platform::ISupportErrorInfo>(), info.PutVoid()), S_OK);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(c.iid), c.answer) << (&c - cases);
    }
    ComPtr<ICtkUserInternal> internal;
    EXPECT_EQ(alice->QueryInterface(Platform::IidOf<ICtkUserInternal>(), internal.PutVoid()), S_OK);
    EXPECT_EQ(users_->QueryInterface(Platform::IidOf<ICtkUserInternal>(), internal.PutVoid()), Platform::E_NOINTERFACE);
}

// A line without a user of its own belongs to the internal anonymous user; giving it that
// user takes its own user away.
TEST_P(ToolkitUsersTest, ALineWithoutAUserOfItsOwnAnswersTheInternalAnonymousUser)
{
    // One of the lines the default profile gives a user.
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ComPtr<IEnumCtkUserVirtualLine> items;
    ASSERT_EQ(alice->EnumerateVirtualLines(items.Put()), S_OK);
    ComPtr<ICtkUserVirtualLine> item;
    Platform::ULONG fetched = 0;
    ASSERT_EQ(items->Next(1, item.Put(), &fetched), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> line;
    ASSERT_EQ(item->get_SwitchboardLine(line.Put()), S_OK);
    const auto storedUser = [&] {
        Variant value;
        return Platform::SUCCEEDED(ConfigOf(line.Get())->get_Property(Bstr(u"__User"), &value));
    };
    const auto userName = [&]() -> std::string {
        ComPtr<ICtkUser> user;
        const HRESULT hr = line->get_User(user.Put());
        if (hr != S_OK) return "failed " + std::to_string(hr);
        return user ? NameOf(user.Get()) : "<none>";
    };

    // Before the store has the internal anonymous user, a line without a user of its own
    // cannot name one: a failure, not "not implemented".
    ASSERT_EQ(line->put_User(nullptr), S_OK) << ErrorDescription().Utf8();
    ASSERT_FALSE(storedUser());
    ComPtr<ICtkUser> none;
    const HRESULT before = line->get_User(none.Put());
    EXPECT_TRUE(Platform::FAILED(before));
    EXPECT_NE(before, Platform::E_NOTIMPL);
    EXPECT_FALSE(none);

    ComPtr<ICtkUser> anonymous = Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    const struct {
        const char* step;
        ICtkUser* put;
        bool stored;
        std::string user;
    } steps[] = {
        {"without a user of its own", nullptr, false, NameOf(anonymous.Get())},
        {"given a user", alice.Get(), true, NameOf(alice.Get())},
        {"given the internal anonymous user", anonymous.Get(), false, NameOf(anonymous.Get())},
        {"given a user again", alice.Get(), true, NameOf(alice.Get())},
        {"given none", nullptr, false, NameOf(anonymous.Get())},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        ASSERT_EQ(line->put_User(s.put), S_OK) << ErrorDescription().Utf8();
        EXPECT_EQ(storedUser(), s.stored);
        EXPECT_EQ(userName(), s.user);
    }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ToolkitUsersTest, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::SettingsStore::Tests
