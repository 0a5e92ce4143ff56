// What a new normal user gets from the default profile: its service lines, in list order,
// described with its display name and protected as each entry says, their addresses derived
// from the user's own number, and its first user properties.
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"
#include "Components/Configuration/tests/ToolkitUsersTest.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_UNEXPECTED;
using Platform::S_OK;
using Platform::Variant;

class ToolkitUserProfileTest : public ToolkitUsersTest {
protected:
    // The user's virtual lines as (service ID, user line description, PBX line description).
    struct Line {
        std::string service, userDescription, lineDescription;
        ComPtr<ICtkSwitchboardVirtualLine> line;
    };
    static std::vector<Line> LinesOf(ICtkUser* user)
    {
        std::vector<Line> lines;
        ComPtr<IEnumCtkUserVirtualLine> items;
        EXPECT_EQ(user->EnumerateVirtualLines(items.Put()), S_OK);
        for (;;) {
            ComPtr<ICtkUserVirtualLine> item;
            Platform::ULONG fetched = 0;
            if (!items || items->Next(1, item.Put(), &fetched) != S_OK || fetched == 0) break;
            Line line;
            Bstr text;
            item->get_Description(&text);
            line.userDescription = Text(text);
            EXPECT_EQ(item->get_SwitchboardLine(line.line.Put()), S_OK);
            ComPtr<ICtkService> service;
            EXPECT_EQ(line.line->get_Service(service.Put()), S_OK);
            service->get_ID(&text);
            line.service = Text(text);
            line.line->get_Description(&text);
            line.lineDescription = Text(text);
            lines.push_back(std::move(line));
        }
        return lines;
    }
    ComPtr<ICtkSwitchboardVirtualLine> LineOf(ICtkUser* user, const char* service)
    {
        for (Line& line : LinesOf(user))
            if (line.service == service) return line.line;
        ADD_FAILURE() << "no line of " << service;
        return nullptr;
    }
    void SetText(IConfigObject* object, const char16_t* name, const char16_t* value)
    {
        ASSERT_EQ(PutConfigPropertyString(object, name, Bstr(value)), S_OK);
    }
};

TEST_P(ToolkitUserProfileTest, ListedLinesAreMadeInOrderAndDescribedWithTheDisplayName)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ComPtr<ICtkUser> carol = Import(kCarolId); // no display name
    const auto aliceLines = LinesOf(alice.Get());
    ASSERT_EQ(aliceLines.size(), 2u);
    EXPECT_EQ(aliceLines[0].service, "PersonalAttendant0");
    EXPECT_EQ(aliceLines[0].userDescription, "Personal attendant of Alice Archer");
    EXPECT_EQ(aliceLines[0].lineDescription, "Personal attendant of Alice Archer");
    EXPECT_EQ(aliceLines[1].service, "PersonalAttendantAdmin0");
    EXPECT_EQ(aliceLines[1].userDescription, "Personal attendant settings of Alice Archer");
    const auto carolLines = LinesOf(carol.Get());
    ASSERT_EQ(carolLines.size(), 2u);
    EXPECT_EQ(carolLines[0].userDescription, "Personal attendant of ?");

    // Each line is the user's.
    ComPtr<ICtkUser> owner;
    ASSERT_EQ(aliceLines[1].line->get_User(owner.Put()), S_OK);
    EXPECT_EQ(NameOf(owner.Get()), "User0");

    // A description that cannot be formatted is left empty; one with no insert stays as written.
    SetText(ProfileEntry(u"PersonalAttendant").Get(), u"Description0409", u"Broken %2");
    SetText(ProfileEntry(u"PersonalAttendantAdmin").Get(), u"Description", u"Settings 100%%");
    const auto bobLines = LinesOf(Import(kBobId).Get());
    ASSERT_EQ(bobLines.size(), 2u);
    EXPECT_EQ(bobLines[0].userDescription, "");
    EXPECT_EQ(bobLines[1].userDescription, "Settings 100%") << "the plain property comes before the languages";
}

TEST_P(ToolkitUserProfileTest, AnEmptyNameInTheListFailsAfterTheLinesBeforeIt)
{
    SetText(DefaultProfile().Get(), u"Default", u"PersonalAttendant,,PersonalAttendantAdmin");
    ComPtr<ICtkUser> alice;
    EXPECT_EQ(users_->AddNew(UT_NORMAL_USER, Bstr(kAliceId), alice.Put()), E_UNEXPECTED);
    ComPtr<ICtkUser> made;
    ASSERT_EQ(users_->get_Item(Variant(Bstr(kAliceId)), made.Put()), S_OK) << "nothing is undone";
    const auto lines = LinesOf(made.Get());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].service, "PersonalAttendant0");

    SetText(DefaultProfile().Get(), u"Default", u"PersonalAttendant;NoSuchEntry");
    EXPECT_EQ(users_->AddNew(UT_NORMAL_USER, Bstr(kBobId), alice.Put()), E_UNEXPECTED);
}

TEST_P(ToolkitUserProfileTest, RestrictionsChooseWhoMayUseALine)
{
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> plain;
    ASSERT_EQ(lines->CreateVirtualLine(Bstr(u"PersonalAttendantAdmin0"), plain.Put()), S_OK);
    Bstr asCreated;
    ASSERT_EQ(plain->get_SecurityDescriptor(&asCreated), S_OK);

    const struct {
        const char16_t* account;
        std::int32_t restrictions;
        Bstr descriptor;
    } cases[] = {
        {kAliceId, 0, MakeDefaultAccessText(kEveryoneAccount)},
        {kBobId, 1, MakeDefaultAccessText(kBobId)},
        {kCarolId, 2, asCreated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restrictions);
        ASSERT_EQ(PutConfigPropertyLong(ProfileEntry(u"PersonalAttendantAdmin").Get(), u"Restrictions", c.restrictions),
                  S_OK);
        ComPtr<ICtkUser> user = Import(c.account);
        ComPtr<ICtkSwitchboardVirtualLine> line = LineOf(user.Get(), "PersonalAttendantAdmin0");
        ASSERT_TRUE(line);
        Bstr descriptor;
        ASSERT_EQ(line->get_SecurityDescriptor(&descriptor), S_OK);
        EXPECT_EQ(descriptor, c.descriptor);
    }
    EXPECT_NE(MakeDefaultAccessText(kBobId), asCreated) << "the cases tell the three apart";
}

TEST_P(ToolkitUserProfileTest, ServiceLineAddressesFollowThePrimaryAddress)
{
    ComPtr<ICtkNumberingScheme> scheme;
    ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), S_OK);
    ASSERT_EQ(scheme->put_UserVirtualLinePrefix(Bstr(u"9")), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ComPtr<ICtkSwitchboardVirtualLine> settings = LineOf(alice.Get(), "PersonalAttendantAdmin0");
    ComPtr<ICtkSwitchboardVirtualLine> attendant = LineOf(alice.Get(), "PersonalAttendant0");
    ASSERT_TRUE(settings && attendant);

    const struct {
        const char16_t* addresses;
        const char* settings;  // the settings line's user-dialable addresses afterwards
        const char* attendant; // the attendant's own (no number suffix: never derived)
    } cases[] = {
        {u"123", "91230", "123"},
        {u"124;125", "91240", "124,125"},
        {nullptr, "", ""}, // no address: the lines keep none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_EQ(alice->put_UserDialableAddresses(Bstr(c.addresses)), S_OK) << ErrorDescription().Utf8();
        Bstr text;
        settings->get_UserDialableAddresses(&text);
        EXPECT_EQ(Text(text), c.settings);
        attendant->get_UserDialableAddresses(&text);
        EXPECT_EQ(Text(text), c.attendant);
    }

    // A user line whose service the profile does not know stops the derivation, after the
    // attendant itself took the new address.
    ComPtr<ICtkServices> services;
    ASSERT_EQ(connection_->get_Services(services.Put()), S_OK);
    ComPtr<ICtkService> dial;
    ASSERT_EQ(services->get_Item(Variant(Bstr(u"DialAssistant0")), dial.Put()), S_OK);
    ComPtr<IConfigObject> block;
    ASSERT_EQ(ConfigOf(dial.Get())->CreateObject(Bstr(u"ServiceBlock"), Bstr(u""), Bstr(), block.Put()), S_OK);
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> foreign;
    ASSERT_EQ(lines->CreateVirtualLine(Bstr(u"DialAssistant0"), foreign.Put()), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkUserVirtualLines> userLines;
    ASSERT_EQ(alice->get_VirtualLines(userLines.Put()), S_OK);
    ComPtr<ICtkUserVirtualLine> added;
    ASSERT_EQ(userLines->AddLine(foreign.Get(), added.Put()), S_OK);
    EXPECT_EQ(alice->put_UserDialableAddresses(Bstr(u"130")), E_UNEXPECTED);
    Bstr text;
    attendant->get_UserDialableAddresses(&text);
    EXPECT_EQ(Text(text), "130");
}

TEST_P(ToolkitUserProfileTest, ProfilePropertiesBecomeTheUsersFirstProperties)
{
    ComPtr<IConfigObject> properties;
    ASSERT_EQ(GetConfigPropertyObject(DefaultProfile().Get(), u"UserProperties", properties.Put()), S_OK);
    ASSERT_EQ(PutConfigPropertyLong(properties.Get(), u"_bool_Greets", 5), S_OK);
    ASSERT_EQ(PutConfigPropertyLong(properties.Get(), u"_BOOL_Upper", 7), S_OK);
    ASSERT_EQ(PutConfigPropertyString(properties.Get(), u"Language", Bstr(u"ru")), S_OK);
    ComPtr<IConfigObject> folder;
    ASSERT_EQ(properties->CreateObject(Bstr(u"Greeting"), Bstr(u""), Bstr(), folder.Put()), S_OK);
    ASSERT_EQ(PutConfigPropertyString(folder.Get(), u"Text", Bstr(u"Hello")), S_OK);
    ASSERT_EQ(PutConfigPropertyLong(folder.Get(), u"_bool_Loud", 0), S_OK);

    Import(kAliceId);
    const Testing::FakePropertyStore& store = properties_.Store();
    const struct {
        const char16_t* folder;
        const char16_t* name;
        Variant value;
    } expected[] = {
        {u"", u"AdminPasswordTriesAllowed", Variant(std::int32_t{3})},
        {u"", u"AdminPasswordTryCount", Variant(std::int32_t{3})},
        {u"", u"AdminModeEnabled", Variant(false)},
        {u"", u"Greets", Variant(true)},
        {u"", u"_BOOL_Upper", Variant(std::int32_t{7})}, // the prefix counts only in lower case
        {u"", u"Language", Variant(Bstr(u"ru"))},
        {u"Greeting", u"Text", Variant(Bstr(u"Hello"))},
        {u"Greeting", u"Loud", Variant(false)},
        {u"", u"_bool_Greets", Variant()},
        {u"", u"Upper", Variant()},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(e.name));
        const Variant value = store.Value(kAliceId, e.folder, e.name);
        EXPECT_EQ(value.Type(), e.value.Type());
        EXPECT_TRUE(value == e.value);
    }
    EXPECT_TRUE(store.Value(kInternalAnonymousId, u"", u"AdminPasswordTriesAllowed").Type() == Platform::VT_EMPTY);
    Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    EXPECT_TRUE(store.Value(kInternalAnonymousId, u"", u"AdminPasswordTriesAllowed").Type() == Platform::VT_EMPTY)
        << "anonymous users get no profile properties";
}

TEST_P(ToolkitUserProfileTest, AnonymousUsersGetTheSystemsServiceLines)
{
    // Of the internal anonymous user's three assistants the virtual PBX runs one.
    ComPtr<ICtkServices> services;
    ASSERT_EQ(connection_->get_Services(services.Put()), S_OK);
    ComPtr<ICtkService> dial;
    ASSERT_EQ(services->get_Item(Variant(Bstr(u"DialAssistant0")), dial.Put()), S_OK);
    ComPtr<IConfigObject> block;
    ASSERT_EQ(ConfigOf(dial.Get())->CreateObject(Bstr(u"ServiceBlock"), Bstr(u""), Bstr(), block.Put()), S_OK);
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> assistant;
    ASSERT_EQ(lines->CreateVirtualLine(Bstr(u"DialAssistant0"), assistant.Put()), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(assistant->put_Description(Bstr(u"Dialling help")), S_OK);

    ComPtr<ICtkUser> internal = Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    ComPtr<ICtkUser> external = Import(kExternalAnonymousId, UT_ANONYMOUS_EXTERNAL);
    const auto attached = LinesOf(internal.Get());
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0].service, "DialAssistant0");
    EXPECT_EQ(attached[0].userDescription, "Dialling help");
    EXPECT_EQ(attached[0].line.Get(), assistant.Get()) << "the system's line itself, not a new one";
    EXPECT_TRUE(LinesOf(external.Get()).empty()) << "no system attendant line to attach";

    Bstr own, address;
    ASSERT_EQ(assistant->get_DialableAddress(&own), S_OK);
    EXPECT_EQ(internal->get_DialAssistant(&address), S_OK);
    EXPECT_EQ(address, own);
    EXPECT_EQ(internal->get_FlashAssistant(&address), Platform::S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ToolkitUserProfileTest, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::SettingsStore::Tests
