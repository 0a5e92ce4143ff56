// Reading the configuration into locator records, over a store the toolkit wrote: every
// field of a user, line and terminal against what the toolkit holds, the kinds of lines, the
// enumerations read in batches, the failures a build tolerates and those that end it, and the
// loading of one record by identity with its three outcomes.
#include "Components/Locus/LocatorLoader.h"
#include "Components/Locus/tests/LocatorStoreTest.h"
#include "Platform/Com/SafeArray.h"

#include <set>
#include <string>
#include <vector>

namespace KELvo::Locus::Tests {
namespace {

using namespace SettingsStore::Tests;
using Platform::GUID;
using Platform::HRESULT;
using Platform::S_OK;

// The SID expected for the account imported as kAliceId. The tests compare it as exact text,
// letter case included, with user ids, line owners and the users at a terminal, so it has to agree
// with what ImportUser stores.
constexpr const char16_t* kAliceSid = u"S-1-5-21-1-2-3-1101";
constexpr const char16_t* kBobSid = u"S-1-5-21-1-2-3-1102";
// No test here creates an object under this identity. The by-identity cases rely on that to expect
// Gone for a user, a terminal and a line alike.
constexpr GUID kNeverStored = Platform::MakeGuid("{0BADF00D-0000-4000-8000-000000000001}");

// A null Bstr becomes the visible text "<null>", which keeps it apart from an empty string in
// comparisons. Both occur as expectations: an unowned line has the owner "<null>", while an
// anonymous user's stub is "".
std::string Str(const Bstr& text) { return text.IsNull() ? "<null>" : text.Utf8(); }
std::string Str(const char16_t* text) { return Platform::Utf16ToUtf8(text); }

// Calls a text getter through a member pointer and returns what it gave. A failing getter is
// recorded as a test failure but does not stop the caller, which then compares whatever the Bstr
// holds. Obj is deduced from both arguments and the two must agree; naming it explicitly, as the
// line reads do, lets a pointer to a derived interface convert.
template <class Obj>
std::string Read(Obj* object, HRESULT (Obj::*getter)(Bstr*))
{
    Bstr value;
    EXPECT_TRUE(Platform::SUCCEEDED((object->*getter)(&value)));
    return Str(value);
}

// Tests arrange objects through the toolkit or straight in the configuration, call Commit(), and
// then read the result through Build(), BuildFailure() or a LocatorReader over Configuration().
// Expected values come from constants or from the toolkit's own getters, so both sides describe
// the same stored objects.
class LocatorLoaderTest : public LocatorStoreTest {
protected:
    // Hands the index back even if the build threw: the exception is recorded as a failure and the
    // test goes on with the records inserted up to then. Tests that expect a build to fail use
    // BuildFailure() instead.
    std::shared_ptr<LocatorIndex> Build()
    {
        auto index = LocatorIndex::Create();
        EXPECT_NO_THROW(BuildLocatorIndex(index, Configuration()));
        return index;
    }
    // The HRESULT a build ends with; S_OK when it completes.
    HRESULT BuildFailure()
    {
        // Only a ComError is turned into a result; another kind of exception leaves this function
        // and reaches the test framework. The index being filled is a temporary, so after a failed
        // build nothing of it remains to look at.
        try {
            BuildLocatorIndex(LocatorIndex::Create(), Configuration());
        } catch (const Platform::ComError& e) {
            return e.Error();
        }
        return S_OK;
    }
    // A text property of the object's configuration object replaced by an object, as another
    // writer could leave it: reading it as text fails.
    template <class Obj>
    static void MakeUnreadable(Obj* object, const char16_t* name)
    {
        // The name is freed by Delete and then taken by a child object, so the property still
        // exists but no longer holds text. A failed ASSERT returns from this helper alone and the
        // calling test keeps running.
        ComPtr<IConfigObject> config = ConfigOf(object), in;
        ASSERT_EQ(config->Delete(Bstr(name)), S_OK) << Str(name);
        ASSERT_EQ(config->CreateObject(Bstr(name), Bstr(u""), Bstr(), in.Put()), S_OK) << Str(name);
    }
    // A user written straight into the root's "Users" (no directory, no lines), under an
    // identity of the test's choosing.
    ComPtr<ICtkUser> RawUser(const char16_t* name, const char16_t* identity, const char16_t* sid)
    {
        // The one name serves as the object's key, its Guid and its ObjectName. Identity and SID
        // are separate parameters so that a test can make one of them unusable while the other
        // stays good.
        ComPtr<IConfigObject> users, made;
        EXPECT_EQ(GetConfigPropertyObject(Root(Core().Session()).Get(), u"Users", users.Put()), S_OK);
        EXPECT_EQ(users->CreateObject(Bstr(name), Bstr(u"User"), Bstr(identity), made.Put()), S_OK)
            << ErrorDescription().Utf8();
        // The property writes below need the object, so a failed creation ends here with null.
        // Callers assert the returned pointer before they use it.
        if (!made) return nullptr;
        EXPECT_EQ(PutConfigPropertyString(made.Get(), u"Guid", Bstr(name)), S_OK);
        EXPECT_EQ(PutConfigPropertyString(made.Get(), u"ObjectName", Bstr(name)), S_OK);
        // With a null sid no SID is written at all. MakeUnreadable can still follow, as it does
        // for the nameless user; it then expects deleting the property to give S_OK although
        // nothing was written here.
        if (sid) { EXPECT_EQ(PutConfigPropertyString(made.Get(), u"SID", Bstr(sid)), S_OK); }
        ComPtr<ICtkUser> user;
        // The bare configuration object is turned into a toolkit user, so the tests can log it on
        // and load it like an imported one.
        EXPECT_EQ(Core().GetCtkObject(made.Get(), nullptr)->QueryInterface(IID_ICtkUser, user.PutVoid()), S_OK);
        return user;
    }
};
// TEST_P bodies run only for the parameters their suite is instantiated with, and nothing else in
// this file instantiates this one.
KELVO_LOCATOR_STORE_CASES(LocatorLoaderTest);

TEST_P(LocatorLoaderTest, ANormalUserCarriesWhatTheToolkitHolds)
{
    ComPtr<ICtkUser> alice = ImportUser(kAliceId);
    ComPtr<ICtkTerminal> desk = AddTerminal(u"201", u"Desk");
    // Logging her on is what gives the record a terminal: strTerminal is expected to be "201", the
    // address of this desk, and get_Terminal must lead to the same number.
    LogOn(alice.Get(), desk.Get());
    ASSERT_EQ(alice->put_Mailbox(Bstr(u"7001")), S_OK);
    ASSERT_EQ(alice->put_DialableAddress(Bstr(u"2001")), S_OK) << ErrorDescription().Utf8();
    // Each of the four service lines feeds a text field of its own in the user record: 3001 goes
    // to strVoiceMail, 3002 to strFlashAssistant, 3003 to strDialAssistant and 3004 to
    // strCallWaitingAssistant.
    ASSERT_TRUE(AddUserServiceLine(alice.Get(), Service_VoiceMail, u"3001"));
    ASSERT_TRUE(AddUserServiceLine(alice.Get(), Service_FlashAssistant, u"3002"));
    ASSERT_TRUE(AddUserServiceLine(alice.Get(), Service_DialAssistant, u"3003"));
    ASSERT_TRUE(AddUserServiceLine(alice.Get(), Service_CallWaitingAssistant, u"3004"));
    ASSERT_EQ(alice->put_TerminalType(2), S_OK);
    ASSERT_EQ(alice->put_AccessRight(Bstr(u"CanRecord"), Platform::VARIANT_TRUE), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(alice->put_AccessRight(Bstr(u"CanBargeIn"), Platform::VARIANT_FALSE), S_OK);
    Commit();

    std::shared_ptr<LocatorIndex> index = Build();
    // The index is keyed by the GUID of the configuration object, not by the SID that the record
    // shows as its user id.
    ComPtr<CLmUser> record = index->GetUser(IdentityOf(alice.Get()));
    ASSERT_TRUE(record);
    const LmUserFields fields = record->Fields();
    const LmUserInfo& info = fields.info;
    // This test does not choose the numbers of the stub and proxy lines, so the expected values
    // are asked of the toolkit. The checks after the table require both to be filled and
    // different; otherwise two empty texts would match and prove nothing.
    const std::string stub = Read<ICtkSwitchboardGenericLine>(StubLineOf(alice.Get()).Get(),
                                                              &ICtkSwitchboardGenericLine::get_DialableAddress);
    const std::string proxy = Read<ICtkSwitchboardGenericLine>(ProxyLineOf(alice.Get()).Get(),
                                                               &ICtkSwitchboardGenericLine::get_DialableAddress);
    // The three ids strUserId, strAdGuid and strSID are expected to carry the same text, the SID.
    // The rows are compared with EXPECT and labelled by field, so one run reports each field that
    // differs.
    const struct {
        const char* field;
        std::string loaded, expected;
    } cases[] = {
        {"strUserId", Str(info.strUserId), Str(kAliceSid)},
        {"strAdGuid", Str(info.strAdGuid), Str(kAliceSid)},
        {"strSID", Str(info.strSID), Str(kAliceSid)},
        {"strLogonName", Str(info.strLogonName), "LAB\\alice"},
        {"strDisplayName", Str(info.strDisplayName), "Alice Archer"},
        {"strMailbox", Str(info.strMailbox), "7001"},
        {"strDialableAddress", Str(info.strDialableAddress), "2001"},
        {"strPersonalAttendantAdmin", Str(info.strPersonalAttendantAdmin),
         Read(alice.Get(), &ICtkUser::get_PersonalAttendantAdmin)},
        {"strVoiceMail", Str(info.strVoiceMail), "3001"},
        {"strFlashAssistant", Str(info.strFlashAssistant), "3002"},
        {"strDialAssistant", Str(info.strDialAssistant), "3003"},
        {"strCallWaitingAssistant", Str(info.strCallWaitingAssistant), "3004"},
        {"strStub", Str(info.strStub), stub},
        {"strProxy", Str(info.strProxy), proxy},
        {"strTerminal", Str(info.strTerminal), "201"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.loaded, c.expected) << c.field;
    // Every number differs, so a field read from the wrong member shows.
    EXPECT_FALSE(info.strPersonalAttendantAdmin.Empty()) << "the profile gives her that line";
    EXPECT_FALSE(stub.empty());
    EXPECT_FALSE(proxy.empty());
    EXPECT_NE(stub, proxy);
    EXPECT_EQ(info.nTerminalType, LM_TERMINAL_DYNAMIC);

    // Every right the toolkit lists, with its value, whatever the profile granted besides.
    Platform::Variant names;
    ASSERT_EQ(alice->get_AccessRights(&names), S_OK);
    ASSERT_TRUE(names.Array());
    // Comparing the sizes catches a right that was dropped as well as one that was added, without
    // naming what the profile grants. The two rights set above are then checked by value.
    EXPECT_EQ(fields.accessRights.size(), names.Array()->Count());
    // The count is asserted before at() is called, since at() throws for a missing key and would
    // end the test without saying which right was absent.
    ASSERT_EQ(fields.accessRights.count(u"CanRecord"), 1u);
    EXPECT_TRUE(fields.accessRights.at(u"CanRecord"));
    ASSERT_EQ(fields.accessRights.count(u"CanBargeIn"), 1u) << "a right that is refused is still listed";
    EXPECT_FALSE(fields.accessRights.at(u"CanBargeIn"));

    // The record resolves its lines and terminal through the index it was built into.
    ComPtr<ILmTerminalInfo> terminal;
    ASSERT_EQ(record->get_Terminal(terminal.Put()), S_OK);
    Bstr number;
    ASSERT_EQ(terminal->get_DialableNumber(&number), S_OK);
    EXPECT_EQ(Str(number), "201");
    // The stored name is LAB\alice and the search uses lab\ALICE, so the look-up has to ignore
    // case in the domain and in the account. Comparing pointers shows that it is the very record
    // found by identity.
    EXPECT_EQ(index->FindUserByLogonName(Bstr(u"lab\\ALICE")).Get(), record.Get());
}

TEST_P(LocatorLoaderTest, TheTerminalTypeMapsOneAndTwoAndAnythingElseToBoth)
{
    ComPtr<ICtkUser> alice = ImportUser(kAliceId);
    Commit();
    // 1 loads as static and 2 as dynamic. 3 is a stored value of its own, while 0 and 7 lie
    // outside what the setter takes; these three end up as LM_TERMINAL_BOTH, so an odd number in
    // the store does not fail the user.
    const struct {
        std::int32_t stored;
        LM_USER_TERMINAL_TYPES loaded;
    } cases[] = {{1, LM_TERMINAL_STATIC}, {2, LM_TERMINAL_DYNAMIC}, {3, LM_TERMINAL_BOTH}, {0, LM_TERMINAL_BOTH},
                 {7, LM_TERMINAL_BOTH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Written as another writer could: the toolkit's own setter refuses 0 and 7.
        ASSERT_EQ(PutConfigPropertyLong(ConfigOf(alice.Get()).Get(), u"UserTerminalType", c.stored), S_OK);
        Commit();
        // Each round rewrites the same user, commits, and then makes its own reader, so no reader
        // in this test is used across a write.
        LocatorReader reader(Configuration());
        // The second argument is left empty because the test looks at the record's own fields and
        // does not follow it to its lines or terminal.
        LocatorLoaded<CLmUser> loaded = reader.LoadUser(IdentityOf(alice.Get()), {});
        ASSERT_EQ(loaded.outcome, LocatorLoad::Loaded);
        EXPECT_EQ(loaded.record->Fields().info.nTerminalType, c.loaded);
    }
}

TEST_P(LocatorLoaderTest, AnonymousUsersHaveNoPairAndNoTerminal)
{
    ComPtr<ICtkTerminal> desk = AddTerminal(u"201");
    const struct {
        const char16_t* account;
        std::int32_t type;
        const char* sid;
    } cases[] = {{kInternalAnonymousId, UT_ANONYMOUS_INTERNAL, "S-1-5-21-7-7-7-1004"},
                 {kExternalAnonymousId, UT_ANONYMOUS_EXTERNAL, "S-1-5-21-7-7-7-1005"}};
    // Filled in the order of the cases, so the same index i later picks the user and the SID
    // expected for it.
    std::vector<ComPtr<ICtkUser>> users;
    for (const auto& c : cases) {
        users.push_back(ImportUser(c.account, c.type));
        ASSERT_TRUE(users.back());
        // Both are logged on to a real terminal on purpose. The empty strTerminal expected below
        // therefore comes from the kind of user and not from there being no terminal to read.
        LogOn(users.back().Get(), desk.Get());
    }
    Commit();
    std::shared_ptr<LocatorIndex> index = Build();
    for (std::size_t i = 0; i < users.size(); ++i) {
        SCOPED_TRACE(cases[i].sid);
        ComPtr<CLmUser> record = index->GetUser(IdentityOf(users[i].Get()));
        ASSERT_TRUE(record);
        const LmUserInfo info = record->Fields().info;
        EXPECT_EQ(Str(info.strUserId), cases[i].sid);
        // The expected text is empty, not null: for a null Bstr, Str would give "<null>" and the
        // comparison would fail. The same holds for the proxy and the terminal.
        EXPECT_EQ(Str(info.strStub), "");
        EXPECT_EQ(Str(info.strProxy), "");
        EXPECT_EQ(Str(info.strTerminal), "") << "only a person's terminal is read";
    }
}

TEST_P(LocatorLoaderTest, EveryLineKindIsLoadedWithItsFields)
{
    ComPtr<ICtkUser> alice = ImportUser(kAliceId);
    ASSERT_TRUE(alice);
    // The rows create their lines while the table is being initialised, from top to bottom, so
    // they exist before the Commit() below. Each row keeps its line for the later comparison with
    // the toolkit. Lines made for alice, or belonging to her pair, expect her SID as owner; the
    // others expect none.
    const struct {
        const char* what;
        ComPtr<ICtkSwitchboardGenericLine> line;
        LM_LINEKIND kind;
        const char16_t* owner; // null: none
    } cases[] = {
        {"internal", AddInternalLine(), LMLK_INTERNAL_LINE, nullptr},
        {"external", AddExternalLine(), LMLK_EXTERNAL_LINE, nullptr},
        {"proxy", ProxyLineOf(alice.Get()), LMLK_PROXY_LINE, kAliceSid},
        {"stub", StubLineOf(alice.Get()), LMLK_STUB_LINE, kAliceSid},
        // The service types of the base configuration are stored in upper case, those it
        // lacks are made here in lower or mixed case.
        {"voice mail", AddServiceLine(u"{35A790E0-AE31-4549-A470-DF7CFD94DFEF}", alice.Get()),
         LMLK_LEAVE_VOICE_MAIL_LINE, kAliceSid},
        {"personal attendant", AddServiceLine(u"{29D7CC3E-9D61-4C5C-9E3E-6BC7F73914A7}", alice.Get()),
         LMLK_PERSONAL_ATTENDANT_LINE, kAliceSid},
        {"park", AddServiceLine(u"{38E4C405-D028-4ABE-ACB7-B3B06CC8006E}"), LMLK_PARK_LINE, nullptr},
        {"attendant admin", AddServiceLine(u"{8CA9E377-518E-4A79-A133-F935B0DB5B7A}"),
         LMLK_PERSONAL_ATTENDANT_ADMIN_LINE, nullptr},
        {"flash", AddServiceLine(u"{534DB6B4-9DA7-468E-A255-86FC77433BB5}"), LMLK_FLASH_ASSISTANT_LINE, nullptr},
        {"call waiting", AddServiceLine(u"{BFCE9A94-85BA-4A1A-836F-0D867A382711}"), LMLK_CALL_WAITING_ASSISTANT_LINE,
         nullptr},
        {"dial", AddServiceLine(u"{C7D58B95-770B-4A84-A7A7-D416C2207916}"), LMLK_DIAL_ASSISTANT_LINE, nullptr},
        {"ivr", AddServiceLine(u"{DB6B36FA-2C6B-44CA-A4F4-3F0CEDF7142F}"), LMLK_IVR_LINE, nullptr},
        {"music", AddServiceLine(u"{60C928FB-D5B3-4ED2-BCA8-C221AE573BC4}"), LMLK_MUSIC_LINE, nullptr},
        {"system attendant", AddServiceLine(u"{76E0CDE5-D296-4F1B-A7A2-0C6BA8418C91}"), LMLK_SYSTEM_ATTENDANT_LINE,
         nullptr},
        {"conference in", AddServiceLine(u"{BDB70179-DC83-4A1B-B47F-E65FD3951FB8}"), LMLK_CONFERENCE_ASSISTANT_IN_LINE,
         nullptr},
        {"conference out", AddServiceLine(u"{71F82C53-27C1-473D-A3EA-7D155BA741A4}"),
         LMLK_CONFERENCE_ASSISTANT_OUT_LINE, nullptr},
        {"disconnection", AddServiceLine(u"{e457fc75-6829-4aad-b0b7-cecabe4b3d47}"), LMLK_DISCONNECTION_LINE, nullptr},
        {"ringback", AddServiceLine(u"{f5a7de03-9476-477d-b8e2-0955b2ec2d8d}"), LMLK_RINGBACK_LINE, nullptr},
        {"route point", AddServiceLine(u"{Aa34d9c9-1aD6-4759-8158-cd255fc3e66A}"), LMLK_ROUTE_POINT_LINE, nullptr},
        {"record", AddServiceLine(u"{32d5f4f0-4a77-476c-980f-4cd88cd18385}"), LMLK_RECORD_ASSISTANT_LINE, nullptr},
        {"conference", AddServiceLine(u"{5C062B7C-5012-43ba-8409-0FA4830C6FDA}"), LMLK_CONFERENCE_LINE, nullptr},
        {"conference admin", AddServiceLine(u"{1bc7b9ed-fe94-40C8-936c-04c4780a419a}"), LMLK_CONFERENCE_ADMIN_LINE,
         nullptr},
        {"acd queue", AddServiceLine(u"{22c42564-2a9f-4EE9-b4fa-e0fb09fafca9}"), LMLK_ACD_QUEUE_LINE, nullptr},
        {"unknown service", AddServiceLine(u"{0F0F0F0F-1111-4222-8333-444455556666}", alice.Get()), LMLK_UNKNOWN,
         kAliceSid},
    };
    // A line created by name and given no service. Its description is set so that the last check
    // can show the record was still filled although the kind could not be determined.
    ComPtr<ICtkSwitchboardVirtualLine> named;
    ASSERT_EQ(lines_->CreateNamedVirtualLine(Bstr(u"NVL0"), Bstr(u"Without service"), named.Put()), S_OK);
    ASSERT_EQ(named->put_Description(Bstr(u"never bound")), S_OK);
    Commit();

    std::shared_ptr<LocatorIndex> index = Build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The results of the Add helpers in the table have not been checked until here, and the
        // next steps dereference the line.
        ASSERT_TRUE(c.line);
        ComPtr<CLmLine> record = index->GetLine(IdentityOf(c.line.Get()));
        ASSERT_TRUE(record);
        const LmLineInfo info = record->Fields().info;
        // The kind follows from the service type, compared without regard to the letter case of
        // the GUID: the table has upper, lower and mixed spellings. A type the loader does not
        // know gives LMLK_UNKNOWN, and that line still loads with its name, number and owner.
        EXPECT_EQ(info.Kind, c.kind);
        // The line's id is its toolkit name, not its GUID; the GUID serves as the key the record
        // was fetched by.
        EXPECT_EQ(Str(info.strLineId),
                  Read<ICtkSwitchboardGenericLine>(c.line.Get(), &ICtkSwitchboardGenericLine::get_Name));
        EXPECT_EQ(Str(info.strDialableNumber),
                  Read<ICtkSwitchboardGenericLine>(c.line.Get(), &ICtkSwitchboardGenericLine::get_DialableAddress));
        EXPECT_EQ(Str(info.strDescription),
                  Read<ICtkSwitchboardGenericLine>(c.line.Get(), &ICtkSwitchboardGenericLine::get_Description));
        // No internal anonymous user: an unowned line's User fails, which leaves it without owner.
        EXPECT_EQ(Str(info.strCurrentOwner), c.owner ? Str(c.owner) : "<null>");
    }
    // A named virtual line that never got a service cannot tell its service type.
    ComPtr<CLmLine> record = index->GetLine(IdentityOf(named.Get()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Fields().info.Kind, LMLK_UNKNOWN);
    EXPECT_EQ(Str(record->Fields().info.strDescription), "never bound");
}

// A line's owner is whatever user the toolkit names for it: a line without a user of its own
// (a phone set, a trunk) is the internal anonymous user's, and has no owner while the store
// has no such user (its User fails, which leaves it without owner rather than failing it).
TEST_P(LocatorLoaderTest, ALineIsOwnedByTheUserTheToolkitNames)
{
    ComPtr<ICtkUser> alice = ImportUser(kAliceId);
    // The lines are made once, before the loop, and stay the same in both rounds. What changes
    // between the rounds is the anonymous user, so a change of owner can be put down to that user.
    // The service line and the proxy are the control: they remain alice's throughout.
    const ComPtr<ICtkSwitchboardGenericLine> phoneSet = AddInternalLine();
    const ComPtr<ICtkSwitchboardGenericLine> trunk = AddExternalLine();
    const ComPtr<ICtkSwitchboardGenericLine> serviceLine =
        AddServiceLine(u"{60C928FB-D5B3-4ED2-BCA8-C221AE573BC4}", alice.Get());
    const ComPtr<ICtkSwitchboardGenericLine> proxy = ProxyLineOf(alice.Get());
    constexpr const char* kAlice = "S-1-5-21-1-2-3-1101";
    constexpr const char* kAnonymous = "S-1-5-21-7-7-7-1004";
    // The order matters: the anonymous user is imported in the second round and not removed again,
    // so the round without it has to come first.
    for (const bool withAnonymous : {false, true}) {
        SCOPED_TRACE(withAnonymous ? "with the internal anonymous user" : "without it");
        if (withAnonymous) ImportUser(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
        Commit();
        const struct {
            const char* what;
            ICtkSwitchboardGenericLine* line;
            const char* owner;
        } cases[] = {
            {"phone set", phoneSet.Get(), withAnonymous ? kAnonymous : "<null>"},
            {"trunk", trunk.Get(), withAnonymous ? kAnonymous : "<null>"},
            {"service line", serviceLine.Get(), kAlice},
            {"proxy", proxy.Get(), kAlice},
        };
        std::shared_ptr<LocatorIndex> index = Build();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ComPtr<ICtkUser> named;
            const HRESULT namedResult = c.line->get_User(named.Put());
            // First the toolkit is asked: User must succeed and give an object exactly when the
            // row expects an owner. If this holds and the record's owner below is still wrong, the
            // difference lies in the loading. The owner is wrapped in std::string because
            // comparing two char pointers would compare addresses.
            EXPECT_EQ(Platform::SUCCEEDED(namedResult) && named, std::string(c.owner) != "<null>")
                << std::hex << namedResult;
            ComPtr<CLmLine> record = index->GetLine(IdentityOf(c.line));
            ASSERT_TRUE(record);
            EXPECT_EQ(Str(record->Fields().info.strCurrentOwner), c.owner);
        }
    }
}

TEST_P(LocatorLoaderTest, ATerminalCarriesItsAliasesAndTheUsersAtIt)
{
    ComPtr<ICtkUser> alice = ImportUser(kAliceId);
    ComPtr<ICtkUser> bob = ImportUser(kBobId);
    // The aliases mix upper and lower case and have an empty entry between two separators. The
    // field must keep this text as stored, while the index has to find the terminal by its single
    // names: WS2 matches ws2, and ws3 matches Ws3 behind the empty entry.
    ComPtr<ICtkTerminal> shared = AddTerminal(u"201", u"Front desk", u"WS1;ws2;;Ws3");
    ComPtr<ICtkTerminal> idle = AddTerminal(u"202", u"Spare");
    LogOn(alice.Get(), shared.Get());
    LogOn(bob.Get(), shared.Get());
    Commit();

    std::shared_ptr<LocatorIndex> index = Build();
    ComPtr<CLmTerminal> front = index->GetTerminal(IdentityOf(shared.Get()));
    ASSERT_TRUE(front);
    LmTerminalFields fields = front->Fields();
    EXPECT_EQ(fields.info.Kind, LMTK_INTERNAL_TERMINAL);
    EXPECT_EQ(Str(fields.info.strDialableNumber), "201");
    EXPECT_EQ(Str(fields.info.strDescription), "Front desk");
    EXPECT_EQ(Str(fields.info.strWorkstationAliases), "WS1;ws2;;Ws3");
    // A set, because the order in which the users are listed is not part of what is tested. It
    // would also hide a user listed twice, which is why the size of the original list is checked
    // as well.
    std::set<std::string> users;
    for (const Bstr& id : fields.userIds) users.insert(Str(id));
    EXPECT_EQ(users, (std::set<std::string>{Str(kAliceSid), Str(kBobSid)}));
    EXPECT_EQ(fields.userIds.size(), 2u);
    EXPECT_EQ(index->FindTerminalByWorkstation(Bstr(u"WS2")).Get(), front.Get());
    EXPECT_EQ(index->FindTerminalByWorkstation(Bstr(u"ws3")).Get(), front.Get());

    ComPtr<CLmTerminal> spare = index->GetTerminal(IdentityOf(idle.Get()));
    ASSERT_TRUE(spare);
    // A terminal nobody is logged on to is loaded like the other, with an empty list of users.
    EXPECT_TRUE(spare->Fields().userIds.empty());
    EXPECT_EQ(Str(spare->Fields().info.strDescription), "Spare");
}

// The enumerations are read ten at a time: a full last batch must not end the reading early,
// nor a short one be read past.
TEST_P(LocatorLoaderTest, EveryTerminalIsReadWhateverTheBatchBoundary)
{
    // With batches of ten, 9 and 11 lie on either side of one full batch and 10 fills it exactly;
    // 20 fills two batches and 21 leaves a single terminal for a third.
    for (int count : {9, 10, 11, 20, 21}) {
        SCOPED_TRACE(count);
        std::vector<ComPtr<ICtkTerminal>> made;
        // The addresses do not repeat within a round or between rounds: a count of 9 gives 7900 to
        // 7908, 10 gives 8000 to 8009, 11 gives 8100 to 8110, 20 gives 9000 to 9019 and 21 gives
        // 9100 to 9120.
        for (int i = 0; i < count; ++i)
            made.push_back(AddTerminal(Platform::Utf8ToUtf16(std::to_string(7000 + count * 100 + i)).c_str()));
        Commit();
        std::int32_t listed = 0;
        // The total to reach is the toolkit's own count, read after the commit. Equal totals do
        // not show which terminals were loaded, so each one made here is also looked up by its
        // identity.
        ASSERT_EQ(terminals_->get_Count(&listed), S_OK);
        std::shared_ptr<LocatorIndex> index = Build();
        std::int32_t loaded = 0;
        index->ForEachTerminal([&](const auto&, const auto&) { ++loaded; });
        EXPECT_EQ(loaded, listed);
        for (const ComPtr<ICtkTerminal>& terminal : made) EXPECT_TRUE(index->HasTerminal(IdentityOf(terminal.Get())));
        // The next round starts from no terminal at all.
        for (const ComPtr<ICtkTerminal>& terminal : made) RemoveTerminal(terminal.Get());
        Commit();
    }
}

TEST_P(LocatorLoaderTest, AFailingGetterEndsTheBuildWithItsResult)
{
    ComPtr<ICtkUser> alice = ImportUser(kAliceId);
    Commit();
    // The build has to succeed before the SID is spoilt. That ties the failure below to this one
    // property and not to something else in the store.
    ASSERT_EQ(BuildFailure(), S_OK);
    MakeUnreadable(alice.Get(), u"SID");
    Commit();
    Bstr sid;
    // The expected code is taken from the toolkit's getter instead of being written down, so the
    // test asks that the build pass this HRESULT on unchanged.
    const HRESULT expected = alice->get_SID(&sid);
    ASSERT_TRUE(Platform::FAILED(expected)) << "a user without SID cannot be read";
    EXPECT_EQ(BuildFailure(), expected);
}

// A terminal user that cannot be read is left out of the terminal, not a reason to fail it.
TEST_P(LocatorLoaderTest, ATerminalLeavesOutAUserWhoseIdCannotBeRead)
{
    ComPtr<ICtkUser> alice = ImportUser(kAliceId);
    ComPtr<ICtkUser> nameless = RawUser(u"nameless", nullptr, nullptr);
    ASSERT_TRUE(nameless);
    MakeUnreadable(nameless.Get(), u"SID");
    ComPtr<ICtkTerminal> desk = AddTerminal(u"201");
    LogOn(alice.Get(), desk.Get());
    LogOn(nameless.Get(), desk.Get());
    Commit();
    // The terminal is loaded alone. A full build would also read the nameless user as a record of
    // its own, and a user whose SID cannot be read ends the build.
    LocatorReader reader(Configuration());
    LocatorLoaded<CLmTerminal> loaded = reader.LoadTerminal(IdentityOf(desk.Get()), {});
    ASSERT_EQ(loaded.outcome, LocatorLoad::Loaded);
    const std::vector<Bstr> ids = loaded.record->Fields().userIds;
    // The size is asserted before the first element is touched, and it shows that the unreadable
    // user left no empty entry behind.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(Str(ids[0]), Str(kAliceSid));
}

TEST_P(LocatorLoaderTest, LoadingByIdentityTellsLoadedGoneAndFailed)
{
    ComPtr<ICtkUser> alice = ImportUser(kAliceId);
    ComPtr<ICtkUser> bob = ImportUser(kBobId);
    ComPtr<ICtkUser> carol = ImportUser(kCarolId);
    ComPtr<ICtkUser> marked = ImportUser(kNoDomainId);
    ComPtr<ICtkTerminal> kept = AddTerminal(u"201");
    ComPtr<ICtkTerminal> removed = AddTerminal(u"202");
    ComPtr<ICtkTerminal> unreadable = AddTerminal(u"203");
    ComPtr<ICtkSwitchboardGenericLine> keptLine = AddExternalLine(u"T1");
    ComPtr<ICtkSwitchboardGenericLine> removedLine = AddExternalLine(u"T2");
    Commit();
    // The identities are taken while the objects are still stored. After the removals these GUIDs
    // are what the loads ask for, as a caller holding an outdated identity would.
    const GUID bobIdentity = IdentityOf(bob.Get());
    const GUID removedIdentity = IdentityOf(removed.Get());
    const GUID removedLineIdentity = IdentityOf(removedLine.Get());
    RemoveUser(kBobId);
    RemoveTerminal(removed.Get());
    RemoveLine(removedLine.Get());
    // Marked by another writer without leaving its list.
    ASSERT_EQ(PutConfigPropertyLong(ConfigOf(marked.Get()).Get(), u"__DELETED__", 1), S_OK);
    Commit();

    using Load = LocatorLoad (*)(LocatorReader&, const GUID&);
    // The three loads return records of different types, and LoadLine takes no second argument.
    // These lambdas reduce them to one signature giving the outcome; they capture nothing, so they
    // convert to the plain function pointer Load.
    const Load user = [](LocatorReader& r, const GUID& g) { return r.LoadUser(g, {}).outcome; };
    const Load terminal = [](LocatorReader& r, const GUID& g) { return r.LoadTerminal(g, {}).outcome; };
    const Load line = [](LocatorReader& r, const GUID& g) { return r.LoadLine(g).outcome; };
    struct Case {
        const char* what;
        Load load;
        GUID identity;
        LocatorLoad outcome;
    };
    // Removed, marked as deleted and never stored all count as Gone: the loader does not tell
    // these reasons apart. The marked user shows that still being in the list is not enough to be
    // loaded.
    const Case present[] = {
        {"user", user, IdentityOf(alice.Get()), LocatorLoad::Loaded},
        {"removed user", user, bobIdentity, LocatorLoad::Gone},
        {"marked user", user, IdentityOf(marked.Get()), LocatorLoad::Gone},
        {"never stored user", user, kNeverStored, LocatorLoad::Gone},
        {"terminal", terminal, IdentityOf(kept.Get()), LocatorLoad::Loaded},
        {"removed terminal", terminal, removedIdentity, LocatorLoad::Gone},
        {"never stored terminal", terminal, kNeverStored, LocatorLoad::Gone},
        {"line", line, IdentityOf(keptLine.Get()), LocatorLoad::Loaded},
        {"removed line", line, removedLineIdentity, LocatorLoad::Gone},
        {"never stored line", line, kNeverStored, LocatorLoad::Gone},
    };
    {
        // One reader serves all the cases, so a load that ends in Gone must not disturb those
        // after it. The block ends its life before the store is changed again below.
        LocatorReader reader(Configuration());
        for (const Case& c : present) EXPECT_EQ(c.load(reader, c.identity), c.outcome) << c.what;
        // What is loaded is the record of that identity, filled; nothing else is.
        LocatorLoaded<CLmUser> loaded = reader.LoadUser(IdentityOf(alice.Get()), {});
        ASSERT_TRUE(loaded.record);
        EXPECT_EQ(loaded.record->Identity(), IdentityOf(alice.Get()));
        EXPECT_EQ(Str(loaded.record->Fields().info.strUserId), Str(kAliceSid));
        // Gone comes with a null record, so a caller has to look at the outcome or the pointer
        // before using it.
        EXPECT_FALSE(reader.LoadUser(bobIdentity, {}).record);
    }

    // Objects the toolkit lists but cannot read. (An unreadable terminal address also fails
    // the look-up of every terminal by a key that is no identity: hence a round of its own.)
    MakeUnreadable(carol.Get(), u"SID");
    MakeUnreadable(unreadable.Get(), u"Address");
    Commit();
    // An object that is listed but cannot be read is Failed and not Gone, so a caller can tell a
    // reading error from a removal. The last row loads alice after both failures to show that they
    // stay with their own objects.
    const Case unreadableCases[] = {
        {"user without SID", user, IdentityOf(carol.Get()), LocatorLoad::Failed},
        {"terminal without address", terminal, IdentityOf(unreadable.Get()), LocatorLoad::Failed},
        {"user beside them", user, IdentityOf(alice.Get()), LocatorLoad::Loaded},
    };
    LocatorReader reader(Configuration());
    for (const Case& c : unreadableCases) EXPECT_EQ(c.load(reader, c.identity), c.outcome) << c.what;
}

// A configuration object whose identity is not a GUID cannot be keyed: its load fails, and
// with it the build.
TEST_P(LocatorLoaderTest, AnIdentityThatDoesNotParseFailsTheLoad)
{
    // The SID is a usable one, so the identity text is what makes this user fail.
    ComPtr<ICtkUser> odd = RawUser(u"odd", u"not-a-guid", u"S-1-5-21-9-9-9-1");
    ASSERT_TRUE(odd);
    GUID parsed{};
    // Checks the premise: the store has kept the odd identity as given and the platform's parser
    // refuses it. Had the store replaced it by a GUID, the rest would test nothing.
    ASSERT_TRUE(Platform::FAILED(Platform::GuidFromString(IdentityText(odd.Get()), &parsed)));
    try {
        LoadUserRecord(odd.Get(), {});
        // Reached only when the load returns normally, so a missing exception counts as a failure
        // too.
        ADD_FAILURE() << "loaded";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::CO_E_CLASSSTRING);
        // The description has to quote the identity text, so that whoever reads the error can find
        // the object in the store.
        EXPECT_NE(Str(e.Description()).find(Str(IdentityText(odd.Get()))), std::string::npos) << Str(e.Description());
    }
    Commit();
    // The build ends with the same code as the single load: one object that cannot be keyed stops
    // it instead of being skipped.
    EXPECT_EQ(BuildFailure(), Platform::CO_E_CLASSSTRING);
}

} // namespace
} // namespace KELvo::Locus::Tests
