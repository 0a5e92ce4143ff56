// The shared fake of the user locator answers its clients as the locator does: lookups and
// their codes, records, lists and enumerators, creation by class id, and events that reach
// a subscriber only through its filter.
#include "Testing/FakeLocator/FakeLocator.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IUnknown;
using Platform::S_FALSE;
using Platform::S_OK;
using Testing::FakeLocator;

namespace {

// Each test starts from a new fixture that fills a FakeLocator with three users, four lines and
// two terminals and takes the ILocationManager out of it. The tests call that interface as a
// client would and work on the fake directly to remove users, fire events or make calls fail.
// Events come back through the connection point into a CRecordingSink, which turns them into text
// that can be compared. The expected values lean on the order the fixture adds in: list index 1 is
// Bob, and replayed lines come as Stub201, Proxy201, VoiceMail, Trunk.
const HRESULT kNotFound = static_cast<HRESULT>(LME_OBJECT_NOT_FOUND);

// The description is derived from the id, so VoiceMail is described as "Line VoiceMail", which the
// record test expects. Without an owner the field stays a null string; an empty one is not
// written.
LmLineInfo Line(LM_LINEKIND kind, std::u16string_view id, std::u16string_view number, std::u16string_view owner = {})
{
    LmLineInfo line;
    line.Kind = kind;
    line.strLineId = Bstr(id);
    line.strDialableNumber = Bstr(number);
    line.strDescription = Bstr(std::u16string(u"Line ") + std::u16string(id));
    if (!owner.empty()) line.strCurrentOwner = Bstr(owner);
    return line;
}

// The aliases are one text with semicolons between the workstation names, and the lookup by
// workstation has to find a single name within it.
LmTerminalInfo Terminal(std::u16string_view number, std::u16string_view aliases)
{
    LmTerminalInfo terminal;
    terminal.strDialableNumber = Bstr(number);
    terminal.strDescription = Bstr(u"Desk");
    terminal.strWorkstationAliases = Bstr(aliases);
    return terminal;
}

// Borrows the pointer and does not release it. A failed read is noted with EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
std::u16string UserIdOf(ILmUserInfo* user)
{
    Bstr id;
    EXPECT_EQ(user->get_UserId(&id), S_OK);
    return std::u16string(id.View());
}

// A subscriber that notes every event as "event user line terminal".
class CRecordingSink final : public Platform::ComObject<CRecordingSink, ILmNotificationEvent> {
public:
    // The event is written as its decimal number and each missing part as "-". A logon of Ann at
    // terminal 301 becomes "256 S-1-22-1-1001 Stub201 301", while an added line without user or
    // terminal becomes "8 - Stub201 -".
    HRESULT OnLmEvent(LM_EVENT event, ILmUserInfo* user, ILmLineInfo* line, const Bstr& terminal) override
    {
        std::u16string text(Bstr::FromUtf8(std::to_string(event)).View());
        text += u' ' + (user ? UserIdOf(user) : u"-");
        Bstr lineId;
        if (line) line->get_LineId(&lineId);
        text += u' ' + (line ? std::u16string(lineId.View()) : u"-");
        // Only a null terminal becomes "-"; an empty text that is not null would leave nothing
        // after the last space, so the two can be told apart.
        text += u' ' + (terminal.IsNull() ? u"-" : std::u16string(terminal.View()));
        events.push_back(text);
        return S_OK;
    }
    std::vector<std::u16string> events;
};

class FakeLocatorTest : public ::testing::Test {
protected:
    // Sets up the data the expected values below are built on, so a change of order, number or
    // owner here changes several tests. Ann needs a whole record because she has a stub, a proxy
    // and a terminal; Bob and Cy use the short form, and Cy has no voice mail.
    FakeLocatorTest()
    {
        LmUserInfo ann;
        ann.strUserId = Bstr(u"S-1-22-1-1001");
        ann.strLogonName = Bstr(u"corp\\ann");
        ann.strDisplayName = Bstr(u"Ann");
        ann.strDialableAddress = Bstr(u"201");
        ann.strVoiceMail = Bstr(u"801");
        ann.strStub = Bstr(u"9201");
        ann.strProxy = Bstr(u"8201");
        // Being dynamic and at terminal 301, which is added further down, is what gives Ann a
        // current phone set and a logon event in the replay.
        ann.nTerminalType = LM_TERMINAL_DYNAMIC;
        ann.strTerminal = Bstr(u"301");
        fake.AddUser(ann);
        fake.AddUser(u"S-1-22-1-1002", u"Bob", u"202", u"802");
        fake.AddUser(u"S-1-22-1-1003", u"Cy", u"203");
        fake.AddLine(Line(LMLK_STUB_LINE, u"Stub201", u"9201", u"S-1-22-1-1001"));
        fake.AddLine(Line(LMLK_PROXY_LINE, u"Proxy201", u"8201", u"S-1-22-1-1001"));
        fake.AddLine(Line(LMLK_LEAVE_VOICE_MAIL_LINE, u"VoiceMail", u"800"));
        // The owner is in lower case so that finding Ann's lines must ignore case, and the number
        // is empty so that a lookup by an empty number has a line it could wrongly match.
        fake.AddLine(Line(LMLK_EXTERNAL_LINE, u"Trunk", u"", u"s-1-22-1-1001"));
        // Mixed case and an empty entry between two semicolons: "WS2" must still find this
        // terminal, and an empty workstation name must not.
        fake.AddTerminal(Terminal(u"301", u"WS1;ws2;;Ws3"));
        fake.AddTerminal(Terminal(u"302", u"ws4"));
        locator = fake.Locator();
    }

    // Connects a new sink and hands back its cookie, which SetEventFilter needs before the sink
    // hears anything. The connection point is kept in point_ so that a test can call Unadvise or
    // Advise on it later.
    ComPtr<CRecordingSink> Subscribe(Platform::DWORD* cookie)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(locator->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_ILmNotificationEvent, point.Put()), S_OK);
        ComPtr<CRecordingSink> sink = CRecordingSink::Make();
        EXPECT_EQ(point->Advise(static_cast<ILmNotificationEvent*>(sink.Get()), cookie), S_OK);
        point_ = point;
        return sink;
    }

    // Declared first and so destroyed last: the connection point and the locator are released
    // while the fake still exists.
    FakeLocator fake;
    ComPtr<ILocationManager> locator;
    ComPtr<Platform::IConnectionPoint> point_;
};

TEST_F(FakeLocatorTest, LookupsFindByTheirKeyWithoutRegardToCase)
{
    using Find = std::function<HRESULT(ILocationManager*, const Bstr&, ComPtr<IUnknown>*)>;
    // Wraps a getter given as a member pointer, so that getters returning users, lines and
    // terminals all fit the one Find signature and can share a table. The result is passed on as
    // IUnknown, since the table only asks whether something was found.
    auto user = [](auto get) -> Find {
        return [get](ILocationManager* l, const Bstr& key, ComPtr<IUnknown>* out) {
            ComPtr<ILmUserInfo> found;
            HRESULT hr = (l->*get)(key, found.Put());
            *out = ComPtr<IUnknown>(found.Get());
            return hr;
        };
    };
    auto line = [](auto get) -> Find {
        return [get](ILocationManager* l, const Bstr& key, ComPtr<IUnknown>* out) {
            ComPtr<ILmLineInfo> found;
            HRESULT hr = (l->*get)(key, found.Put());
            *out = ComPtr<IUnknown>(found.Get());
            return hr;
        };
    };
    auto terminal = [](auto get) -> Find {
        return [get](ILocationManager* l, const Bstr& key, ComPtr<IUnknown>* out) {
            ComPtr<ILmTerminalInfo> found;
            HRESULT hr = (l->*get)(key, found.Put());
            *out = ComPtr<IUnknown>(found.Get());
            return hr;
        };
    };
    struct Case {
        const char* what;
        Find find;
        Bstr key;
        HRESULT expected;
    };
    // Several keys differ in case from the stored text, such as "s-1-22-1-1002" for Bob. A null or
    // empty key counts as not found, not as an invalid argument.
    const Case cases[] = {
        {"user by id", user(&ILocationManager::get_UserInfo), Bstr(u"s-1-22-1-1002"), S_OK},
        {"user by directory id", user(&ILocationManager::get_UserInfoByAdGuid), Bstr(u"S-1-22-1-1002"), S_OK},
        {"user by logon name", user(&ILocationManager::get_UserInfoByLogonName), Bstr(u"CORP\\Ann"), S_OK},
        {"unknown user", user(&ILocationManager::get_UserInfo), Bstr(u"S-1-22-1-9"), kNotFound},
        {"null user id", user(&ILocationManager::get_UserInfo), Bstr(), kNotFound},
        {"line by id", line(&ILocationManager::get_LineInfo), Bstr(u"voicemail"), S_OK},
        {"line by number", line(&ILocationManager::get_LineInfoByNumber), Bstr(u"800"), S_OK},
        {"no line by an empty number", line(&ILocationManager::get_LineInfoByNumber), Bstr(u""), kNotFound},
        {"owner of a line", user(&ILocationManager::get_OwnerInfo), Bstr(u"Stub201"), S_OK},
        {"owner of a line by number", user(&ILocationManager::get_OwnerInfoByNumber), Bstr(u"8201"), S_OK},
        {"owner of a line without one", user(&ILocationManager::get_OwnerInfo), Bstr(u"VoiceMail"), kNotFound},
        {"terminal by number", terminal(&ILocationManager::get_TerminalInfoByNumber), Bstr(u"302"), S_OK},
        {"terminal by workstation", terminal(&ILocationManager::get_TerminalInfoByWorkstation), Bstr(u"WS2"), S_OK},
        {"no empty workstation", terminal(&ILocationManager::get_TerminalInfoByWorkstation), Bstr(u""), kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IUnknown> found;
        EXPECT_EQ(c.find(locator.Get(), c.key, &found), c.expected);
        // The out pointer must agree with the code: an object on S_OK, null on a failed lookup.
        EXPECT_EQ(found.Get() != nullptr, c.expected == S_OK);
    }
}

TEST_F(FakeLocatorTest, NullOutPointersAreRefused)
{
    ComPtr<ILmUserInfo> ann;
    ASSERT_EQ(locator->get_UserInfo(Bstr(u"S-1-22-1-1001"), ann.Put()), S_OK);
    // The keys used here exist in the fixture, so the refusal can only come from the null out
    // pointer.
    const std::function<HRESULT()> calls[] = {
        [&] { return locator->get_UserInfo(Bstr(u"S-1-22-1-1001"), nullptr); },
        [&] { return locator->get_OwnerInfo(Bstr(u"Stub201"), nullptr); },
        [&] { return locator->_GetLineInfo(Bstr(u"Stub201"), 0, nullptr); },
        [&] { return locator->get_users(nullptr); },
        [&] { return locator->EnumerateUsers(nullptr); },
        [&] { return ann->get_DisplayName(nullptr); },
        [&] { return ann->get_VoiceMail(nullptr); },
        [&] { return ann->get_Terminal(nullptr); },
        [&] { return ann->get_AccessRight(Bstr(AccessRight_CanInterveneAnyCall), nullptr); },
    };
    // The index in the message counts from 0 in the order of the array, so "call 5" is
    // get_DisplayName.
    for (std::size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), Platform::E_INVALIDARG) << "call " << i;
}

TEST_F(FakeLocatorTest, AUserAnswersItsValuesAndResolvesItsLinesAndTerminal)
{
    ComPtr<ILmUserInfo> ann;
    ASSERT_EQ(locator->get_UserInfo(Bstr(u"S-1-22-1-1001"), ann.Put()), S_OK);
    Bstr id, adGuid, sid, name, voiceMail;
    ASSERT_EQ(ann->get_UserId(&id), S_OK);
    ASSERT_EQ(ann->get_AdGuid(&adGuid), S_OK);
    ASSERT_EQ(ann->get_SID(&sid), S_OK);
    ASSERT_EQ(ann->get_DisplayName(&name), S_OK);
    ASSERT_EQ(ann->get_VoiceMail(&voiceMail), S_OK);
    // The fixture gave Ann only a user id, and the fake answers the directory id and the SID with
    // that same text.
    EXPECT_EQ(adGuid, id);
    EXPECT_EQ(sid, id);
    EXPECT_EQ(name.View(), u"Ann");
    EXPECT_EQ(voiceMail.View(), u"801");

    // The virtual lines are the owned lines of a virtual kind (an external line counts),
    // the owner compared without regard to case.
    ComPtr<ILmLines> lines;
    ASSERT_EQ(ann->get_VirtualLines(lines.Put()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(lines->get_Count(&count), S_OK);
    // Ann owns Stub201, Proxy201 and Trunk, but the stub and proxy lines are not virtual ones,
    // which leaves Trunk at index 0.
    ASSERT_EQ(count, 1);
    ComPtr<ILmLineInfo> trunk;
    ASSERT_EQ(lines->get_Item(0, trunk.Put()), S_OK);
    Bstr trunkId;
    trunk->get_LineId(&trunkId);
    EXPECT_EQ(trunkId.View(), u"Trunk");

    // A dynamic user at a configured terminal has a current phone set: its proxy line.
    ComPtr<ILmLineInfo> phoneset;
    ASSERT_EQ(ann->get_CurrentPhoneset(phoneset.Put()), S_OK);
    Bstr phonesetId;
    phoneset->get_LineId(&phonesetId);
    EXPECT_EQ(phonesetId.View(), u"Proxy201");

    // Bob works at his own telephone: its number and owner are his.
    ComPtr<ILmUserInfo> bob;
    ASSERT_EQ(locator->get_UserInfo(Bstr(u"S-1-22-1-1002"), bob.Put()), S_OK);
    ComPtr<ILmTerminalInfo> own;
    // No terminal 202 was added to the fake, so this one has to be made up from Bob's own record.
    ASSERT_EQ(bob->get_Terminal(own.Put()), S_OK);
    LM_TERMINALKIND kind{};
    Bstr number, owner;
    own->get_Kind(&kind);
    own->get_DialableNumber(&number);
    own->get_Owner(&owner);
    EXPECT_EQ(kind, LMTK_EXTERNAL_TERMINAL);
    EXPECT_EQ(number.View(), u"202");
    EXPECT_EQ(owner.View(), u"S-1-22-1-1002");
    // phoneset still holds Ann's proxy line at this point, so the null check that follows also
    // shows that an old result does not survive an S_FALSE answer.
    EXPECT_EQ(bob->get_CurrentPhoneset(phoneset.Put()), S_FALSE) << "no proxy line";
    EXPECT_EQ(phoneset.Get(), nullptr);
}

TEST_F(FakeLocatorTest, RecordFormsWriteOnlyTheFieldsAsked)
{
    LmUserInfo owner;
    // Filled beforehand so that a field written without being asked for would show.
    owner.strDisplayName = Bstr(u"kept");
    const auto flags = static_cast<std::int32_t>(LM_UI_SubstituteDefault | LM_UI_AdGuid);
    ASSERT_EQ(locator->_GetOwnerInfo(Bstr(u"Stub201"), flags, &owner), S_OK);
    EXPECT_EQ(owner.strAdGuid.View(), u"S-1-22-1-1001");
    EXPECT_TRUE(owner.strUserId.IsNull());
    EXPECT_EQ(owner.strDisplayName.View(), u"kept");

    LmLineInfo line;
    // Kind is written whatever the flags are, while number and description stay null until their
    // own flags are passed in the second call.
    ASSERT_EQ(locator->_GetLineInfo(Bstr(u"VoiceMail"), 0x8, &line), S_OK) << "0x8 is no line flag";
    EXPECT_EQ(line.Kind, LMLK_LEAVE_VOICE_MAIL_LINE);
    EXPECT_TRUE(line.strDialableNumber.IsNull());
    EXPECT_TRUE(line.strDescription.IsNull());
    ASSERT_EQ(locator->_GetLineInfo(Bstr(u"VoiceMail"), LM_LI_DialableNumber | LM_LI_Description, &line), S_OK);
    EXPECT_EQ(line.strDialableNumber.View(), u"800");
    EXPECT_EQ(line.strDescription.View(), u"Line VoiceMail");
    // Asking for no fields does not skip the lookup: an unknown line id still fails.
    EXPECT_EQ(locator->_GetLineInfo(Bstr(u"Nowhere"), 0, &line), kNotFound);
}

TEST_F(FakeLocatorTest, RecordsAreLiveAndListsAreTakenWhenMade)
{
    ComPtr<ILmLineInfo> voiceMail;
    ASSERT_EQ(locator->get_LineInfo(Bstr(u"VoiceMail"), voiceMail.Put()), S_OK);
    ComPtr<ILmUsers> before;
    ASSERT_EQ(locator->get_users(before.Put()), S_OK);

    // Both changes come after the line and the list were fetched. The line object must show the
    // new owner, whereas the list must still hold three users.
    fake.SetOwner(u"VoiceMail", u"S-1-22-1-1003");
    fake.RemoveUser(u"S-1-22-1-1002");

    Bstr owner;
    ASSERT_EQ(voiceMail->get_CurrentOwner(&owner), S_OK);
    EXPECT_EQ(owner.View(), u"S-1-22-1-1003");
    std::int32_t count = 0;
    before->get_Count(&count);
    EXPECT_EQ(count, 3);
    ComPtr<ILmUserInfo> bob;
    // Index 1 is Bob because lists keep the order in which users were added.
    ASSERT_EQ(before->get_Item(1, bob.Put()), S_OK);
    EXPECT_EQ(UserIdOf(bob.Get()), u"S-1-22-1-1002") << "a removed user stays readable in an older list";
    EXPECT_EQ(locator->get_UserInfo(Bstr(u"S-1-22-1-1002"), bob.Put()), kNotFound);
}

TEST_F(FakeLocatorTest, CollectionsAndEnumeratorsFollowTheEnumeratorRules)
{
    ComPtr<ILmUsers> users;
    ASSERT_EQ(locator->get_users(users.Put()), S_OK);
    ComPtr<ILmUserInfo> user;
    EXPECT_EQ(users->get_Item(-1, user.Put()), Platform::E_INVALIDARG);
    // With three users the valid indexes are 0 to 2, so this is the first one past the end.
    EXPECT_EQ(users->get_Item(3, user.Put()), Platform::E_INVALIDARG);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(users->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<Platform::IEnumVARIANT> variants;
    ASSERT_EQ(unknown->QueryInterface(Platform::IID_IEnumVARIANT, variants.PutVoid()), S_OK);
    users = nullptr; // the enumerator keeps the list
    Platform::Variant first;
    ASSERT_EQ(variants->Next(1, &first, nullptr), S_OK);
    EXPECT_EQ(first.Type(), Platform::VT_DISPATCH);

    ComPtr<IEnumLmUser> e;
    ASSERT_EQ(locator->EnumerateUsers(e.Put()), S_OK);
    ILmUserInfo* batch[5] = {};
    std::uint32_t fetched = 9;
    // The fetched count may be null only when a single element is asked for, as in the variant
    // call above. The refused call must not move the position: the next one still returns the
    // first user.
    EXPECT_EQ(e->Next(2, batch, nullptr), Platform::E_POINTER);
    ASSERT_EQ(e->Next(1, batch, &fetched), S_OK);
    EXPECT_EQ(UserIdOf(batch[0]), u"S-1-22-1-1001") << "the order the users were added in";
    // Next hands over a reference with each element, and a raw array does not release them itself.
    batch[0]->Release();
    ComPtr<IEnumLmUser> clone;
    // A clone starts at the position of its source. One user has been read, so asking for five
    // yields the remaining two and S_FALSE.
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    // Dropping the source first shows that the clone does not depend on it.
    e = nullptr;
    ASSERT_EQ(clone->Next(5, batch, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(UserIdOf(batch[0]), u"S-1-22-1-1002");
    // Only the first `fetched` entries were filled by this call; the rest hold no reference to
    // give back.
    for (std::uint32_t i = 0; i < fetched; ++i) batch[i]->Release();
    EXPECT_EQ(clone->Next(1, batch, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    ASSERT_EQ(clone->Reset(), S_OK);
    // After Reset all three users lie ahead again, so skipping four runs past the end.
    EXPECT_EQ(clone->Skip(4), S_FALSE);
}

TEST_F(FakeLocatorTest, CreationByClassIdGivesTheOneFake)
{
    ComPtr<ILocationManager> created;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL, IID_ILocationManager,
                                         created.PutVoid()),
              S_OK);
    // Equal pointers mean that creation returns the fake's own locator, so what a test sets up in
    // the fake is seen by code that creates the locator itself.
    EXPECT_EQ(created.Get(), locator.Get());
    ComPtr<ILocationManagerLocalFactory> factory;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_LocationManagerLocalFactory, nullptr, Platform::CLSCTX_ALL,
                                         IID_ILocationManagerLocalFactory, factory.PutVoid()),
              S_OK);
    ComPtr<ILocationManager> locus;
    ASSERT_EQ(factory->get_Locus(locus.Put()), S_OK);
    EXPECT_EQ(locus.Get(), locator.Get());
    EXPECT_EQ(factory->get_Locus(nullptr), Platform::E_INVALIDARG);

    // Two separate points of failure: FailLocus lets the factory be created and fails its getter,
    // while FailCreation makes CoCreateInstance itself fail.
    fake.FailLocus(Platform::E_ACCESSDENIED);
    EXPECT_EQ(factory->get_Locus(locus.Put()), Platform::E_ACCESSDENIED);
    fake.FailCreation(Platform::E_OUTOFMEMORY);
    EXPECT_EQ(Platform::CoCreateInstance(CLSID_LocationManagerLocalFactory, nullptr, Platform::CLSCTX_ALL,
                                         IID_ILocationManagerLocalFactory, factory.PutVoid()),
              Platform::E_OUTOFMEMORY);
}

TEST_F(FakeLocatorTest, EventsReachASubscriberOnlyThroughItsFilter)
{
    Platform::DWORD filtered = 0, unfiltered = 0;
    ComPtr<CRecordingSink> pbx = Subscribe(&filtered);
    ComPtr<CRecordingSink> quiet = Subscribe(&unfiltered);

    // 77 is a cookie that was not handed out. The call still counts as a filter call at the end of
    // this test.
    EXPECT_EQ(locator->SetEventFilter(77, LME_USER_ADDED), Platform::CONNECT_E_NOCONNECTION);
    // The added lines are told again at once; Ann is at terminal 301 with her stub line.
    ASSERT_EQ(locator->SetEventFilter(filtered, LME_LINE_ADDED | LME_USER_LOGON | LME_USER_LOGOUT), S_OK);
    // Here 8 is LME_LINE_ADDED and 256 is LME_USER_LOGON. The lines come in the order they were
    // added, and the logout part of the filter has nothing to replay.
    EXPECT_EQ(pbx->events, (std::vector<std::u16string>{u"8 - Stub201 -", u"8 - Proxy201 -", u"8 - VoiceMail -",
                                                        u"8 - Trunk -", u"256 S-1-22-1-1001 Stub201 301"}));
    pbx->events.clear();

    // This event is not in the filter of either subscriber, so only the line event fired next may
    // arrive.
    fake.Fire(LME_USER_ADDED, u"S-1-22-1-1003", {}, {});
    fake.Fire(LME_LINE_ADDED, {}, u"VoiceMail", {});
    EXPECT_EQ(pbx->events, std::vector<std::u16string>{u"8 - VoiceMail -"});
    EXPECT_TRUE(quiet->events.empty()) << "no filter, no events";
    pbx->events.clear();

    // Logons take effect at once: from one terminal to another, then off.
    EXPECT_EQ(locator->LogonUser(Bstr(u"S-1-22-1-9"), Bstr(u"302")), static_cast<HRESULT>(LME_USER_NOT_FOUND));
    // Neither refused logon may send an event: the list compared below begins with the move away
    // from terminal 301.
    EXPECT_EQ(locator->LogonUser(Bstr(u"S-1-22-1-1001"), Bstr(u"399")), static_cast<HRESULT>(LME_TERMINAL_NOT_FOUND));
    // Ann is still at 301, so one call produces two events, 512 for leaving 301 and then 256 for
    // arriving at 302. The logoff adds 512 for 302.
    ASSERT_EQ(locator->LogonUser(Bstr(u"S-1-22-1-1001"), Bstr(u"302")), S_OK);
    ASSERT_EQ(locator->LogoffUser(Bstr(u"S-1-22-1-1001")), S_OK);
    EXPECT_EQ(pbx->events, (std::vector<std::u16string>{u"512 S-1-22-1-1001 Stub201 301",
                                                        u"256 S-1-22-1-1001 Stub201 302",
                                                        u"512 S-1-22-1-1001 Stub201 302"}));

    // A cookie given up and taken again comes without a filter.
    ASSERT_EQ(point_->Unadvise(filtered), S_OK);
    EXPECT_EQ(point_->Unadvise(filtered), Platform::CONNECT_E_NOCONNECTION);
    Platform::DWORD again = 0;
    ComPtr<CRecordingSink> next = Subscribe(&again);
    // The freed cookie is handed out again, which is what makes an inherited filter possible and
    // worth checking for.
    EXPECT_EQ(again, filtered);
    // nullopt stands for a subscriber that has set no filter.
    EXPECT_EQ(fake.Subscribers(), (std::map<Platform::DWORD, std::optional<std::int32_t>>{{filtered, std::nullopt},
                                                                                         {unfiltered, std::nullopt}}));
    // One call with the unknown cookie and one with the valid cookie; refused calls are recorded
    // as well.
    EXPECT_EQ(fake.FilterCalls().size(), 2u);
}

TEST_F(FakeLocatorTest, ReadsAndAdvisesFailOnDemand)
{
    Platform::DWORD cookie = 0;
    ComPtr<CRecordingSink> sink = Subscribe(&cookie);
    ComPtr<ILmUserInfo> ann;
    ASSERT_EQ(locator->get_UserInfo(Bstr(u"S-1-22-1-1001"), ann.Put()), S_OK);
    // The failure is tied to the name of one value and lasts until S_OK is set for the same name.
    fake.FailReads(u"UserId", Platform::E_FAIL);
    Bstr id;
    EXPECT_EQ(ann->get_UserId(&id), Platform::E_FAIL);
    fake.FailReads(u"UserId", S_OK);
    EXPECT_EQ(ann->get_UserId(&id), S_OK);

    fake.FailAdvise(Platform::E_OUTOFMEMORY);
    ComPtr<CRecordingSink> refused = CRecordingSink::Make();
    Platform::DWORD none = 0;
    EXPECT_EQ(point_->Advise(static_cast<ILmNotificationEvent*>(refused.Get()), &none), Platform::E_OUTOFMEMORY);
    // The refused sink must not be left in the list; the one remaining is the sink from Subscribe.
    EXPECT_EQ(fake.Subscribers().size(), 1u);
}

} // namespace
