// The locator object over a store: what it refuses, its connection point as a client finds
// it, LogonUser and LogoffUser with their checks in order and what they write, its
// subscription to the store's commits, and the records a client keeps after it is gone.
#include "Components/Locus/LocationManager.h"
#include "Components/Locus/tests/LocatorStoreTest.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace KELvo::Locus::Tests {
namespace {

using namespace SettingsStore::Tests;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::S_OK;

// The fixture imports three users and two terminals into a store, commits them and only then
// creates the locator, which builds its index from that store. The tests act through the locator
// or through commits of their own. They check the outcome in the records the locator returns, in
// the events a CHeard sink collects, and in the store itself, read over a separate connection.
// Where a failure or a badly timed commit is needed, a CFlakyConfiguration is put between the
// locator and the real configuration. Users are named by SID towards the locator and by directory
// id towards the store.
constexpr const char16_t* kAliceSid = u"S-1-5-21-1-2-3-1101";
constexpr const char16_t* kBobSid = u"S-1-5-21-1-2-3-1102";
constexpr HRESULT kUserNotFound = static_cast<HRESULT>(LME_USER_NOT_FOUND);
constexpr HRESULT kTerminalNotFound = static_cast<HRESULT>(LME_TERMINAL_NOT_FOUND);

// A subscriber that writes down "event logon-name number" for every event.
class CHeard final : public Platform::ComObject<CHeard, ILmNotificationEvent> {
public:
    // The line is left out of the text. Missing parts become "-", so a logon of Bob reads "256
    // LAB\bob Desk-A" and an added user without a number reads "4 LAB\alice -".
    HRESULT OnLmEvent(LM_EVENT event, ILmUserInfo* user, ILmLineInfo*, const Bstr& number) override
    {
        Bstr name;
        if (user) user->get_LogonName(&name);
        heard.push_back(std::to_string(event) + " " + (name.IsNull() ? "-" : name.Utf8()) + " " +
                        (number.IsNull() ? "-" : number.Utf8()));
        return S_OK;
    }
    std::vector<std::string> heard;
};

// Alice, Bob and Carol work at configured terminals (none yet); two terminals exist.
class LocationManagerTest : public LocatorStoreTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in a called function only leaves that function. The wrapper makes this
        // one stop too, so that the steps below do not run on a store that was not set up.
        ASSERT_NO_FATAL_FAILURE(LocatorStoreTest::SetUp());
        for (const char16_t* id : {kAliceId, kBobId, kCarolId}) {
            ComPtr<ICtkUser> user = ImportUser(id);
            ASSERT_TRUE(user);
            // LogonUser is tested by the terminal it stores for a user, so the users are switched
            // to the type that works at configured terminals.
            ASSERT_EQ(user->put_TerminalType(LM_TERMINAL_DYNAMIC), S_OK) << ErrorDescription().Utf8();
        }
        ASSERT_TRUE(AddTerminal(u"Desk-A", u"Front desk"));
        ASSERT_TRUE(AddTerminal(u"Desk-B", u"Back office"));
        // The locator must find users and terminals in the committed data when it builds its
        // index, hence the commit before it is created.
        ASSERT_NO_FATAL_FAILURE(Commit());
        ASSERT_EQ(CreateLocationManager(Configuration(), nullptr, locator_.Put()), S_OK) << ErrorDescription().Utf8();
    }

    // The terminal number the store now gives the user through a connection of its own
    // ("" for none).
    std::string StoredTerminal(const char16_t* directoryId)
    {
        // Opened anew on each call, so the answer comes from what was committed and not from
        // objects the fixture already holds.
        ComPtr<ICtkConnection> fresh;
        EXPECT_EQ(kit_->get_Connection(CM_MODE_READONLY, nullptr, fresh.Put()), S_OK);
        ComPtr<ICtkUsers> users;
        ComPtr<ICtkUser> user;
        ComPtr<ICtkTerminal> terminal;
        EXPECT_EQ(fresh->get_Users(users.Put()), S_OK);
        EXPECT_EQ(users->get_Item(Variant(Bstr(directoryId)), user.Put()), S_OK);
        // No terminal is an ordinary result here and gives "". A missing user gives "" too, but
        // the expectation above has already failed the test by then.
        if (!user || user->get_Terminal(terminal.Put()) != S_OK || !terminal) return "";
        Bstr number;
        EXPECT_EQ(terminal->get_Address(&number), S_OK);
        return number.Utf8();
    }

    // Returns the cookie for SetEventFilter; until a filter is set the sink hears nothing. The
    // caller keeps its own reference to the sink in order to read what it heard.
    DWORD Subscribe(CHeard* sink)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(locator_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_ILmNotificationEvent, point.Put()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<ILmNotificationEvent*>(sink), &cookie), S_OK);
        return cookie;
    }

    // How many subscribers the store's provider has for its commits.
    std::size_t CommitSubscribers()
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(Configuration()->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IConfigEventNotification, point.Put()), S_OK);
        ComPtr<Platform::IEnumConnections> list;
        EXPECT_EQ(point->EnumConnections(list.Put()), S_OK);
        std::size_t n = 0;
        Platform::CONNECTDATA item{};
        Platform::ULONG fetched = 0;
        // Takes one connection at a time and stops at the first answer other than S_OK with one
        // item, which is how the end of the list is told.
        while (list && list->Next(1, &item, &fetched) == S_OK && fetched == 1) {
            // The enumerator hands over a reference with each item. Kept, it would hold the
            // subscriber alive after its owner let go, and the test that counts subscribers before
            // and after the locator goes would fail.
            item.pUnk->Release();
            ++n;
        }
        return n;
    }

    ComPtr<ILocationManager> locator_;
};
KELVO_LOCATOR_STORE_CASES(LocationManagerTest);

TEST_P(LocationManagerTest, NullOutPointersAreRefused)
{
    auto* l = locator_.Get();
    // One user id serves as the key for every getter, those for lines and terminals included; the
    // null pointer must decide the answer, whatever the key would find.
    const Bstr key(kAliceSid);
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> cases{
        {"UserInfo", [&] { return l->get_UserInfo(key, nullptr); }},
        {"LineInfo", [&] { return l->get_LineInfo(key, nullptr); }},
        {"OwnerInfo", [&] { return l->get_OwnerInfo(key, nullptr); }},
        {"UserInfoByLogonName", [&] { return l->get_UserInfoByLogonName(key, nullptr); }},
        {"UserInfoByAdGuid", [&] { return l->get_UserInfoByAdGuid(key, nullptr); }},
        {"users", [&] { return l->get_users(nullptr); }},
        {"EnumerateUsers", [&] { return l->EnumerateUsers(nullptr); }},
        {"LineInfoByNumber", [&] { return l->get_LineInfoByNumber(key, nullptr); }},
        {"OwnerInfoByNumber", [&] { return l->get_OwnerInfoByNumber(key, nullptr); }},
        {"TerminalInfoByWorkstation", [&] { return l->get_TerminalInfoByWorkstation(key, nullptr); }},
        {"TerminalInfoByNumber", [&] { return l->get_TerminalInfoByNumber(key, nullptr); }},
        {"_GetUserInfo", [&] { return l->_GetUserInfo(key, 0, nullptr); }},
        {"_GetLineInfo", [&] { return l->_GetLineInfo(key, 0, nullptr); }},
        {"_GetOwnerInfo", [&] { return l->_GetOwnerInfo(key, 0, nullptr); }},
        {"_GetTerminalInfo", [&] { return l->_GetTerminalInfo(key, 0, nullptr); }},
        {"Terminals", [&] { return l->get_Terminals(nullptr); }},
        {"EnumerateTerminals", [&] { return l->EnumerateTerminals(nullptr); }},
    };
    for (const auto& [what, call] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), Platform::E_INVALIDARG);
    }
    // A value that is not null and is never dereferenced. It proves that a refused creation writes
    // null to the out pointer, which a variable starting as null could not show.
    ILocationManager* none = reinterpret_cast<ILocationManager*>(0x1);
    EXPECT_EQ(CreateLocationManager(nullptr, nullptr, &none), Platform::E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

TEST_P(LocationManagerTest, AnswersFromTheIndexItBuilt)
{
    ComPtr<ILmUserInfo> alice;
    ASSERT_EQ(locator_->get_UserInfo(Bstr(kAliceSid), alice.Put()), S_OK);
    Bstr name;
    EXPECT_EQ(alice->get_LogonName(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "LAB\\alice");
    ComPtr<ILmTerminalInfo> desk;
    // The terminal was added as "Desk-B", so the lookup has to ignore case.
    EXPECT_EQ(locator_->get_TerminalInfoByNumber(Bstr(u"desk-b"), desk.Put()), S_OK);
    ComPtr<ILmUsers> users;
    ASSERT_EQ(locator_->get_users(users.Put()), S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(users->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    // Late-bound, as scripts call it: names in any case.
    ComPtr<Platform::IDispatch> late;
    ASSERT_EQ(locator_->QueryInterface(Platform::IID_IDispatch, late.PutVoid()), S_OK);
    const Variant key{Bstr(kAliceSid)};
    Variant found;
    ASSERT_EQ(Platform::DispatchCall(late.Get(), u"userinfo", Platform::DISPATCH_PROPERTYGET, &key, 1, &found), S_OK);
    ASSERT_EQ(found.Type(), Platform::VT_DISPATCH);
    // Both sides are taken as IDispatch before the addresses are compared, so that the same
    // interface of each object is meant. Equal addresses show that the late-bound call returns the
    // very record that get_UserInfo gave.
    EXPECT_EQ(static_cast<void*>(found.Dispatch()), static_cast<void*>(static_cast<Platform::IDispatch*>(alice.Get())));
    ComPtr<Platform::ISupportErrorInfo> errors;
    ASSERT_EQ(locator_->QueryInterface(Platform::ISupportErrorInfo::iid, errors.PutVoid()), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_ILocationManager), S_OK);
}

TEST_P(LocationManagerTest, SetEventFilterReplaysToThatSubscriberBeforeReturning)
{
    auto asking = CHeard::Make(), other = CHeard::Make();
    const DWORD cookie = Subscribe(asking.Get());
    // This second subscriber sets no filter. The replay asked for by the first must not reach it.
    Subscribe(other.Get());
    ASSERT_EQ(locator_->SetEventFilter(cookie, LME_USER_ADDED), S_OK);
    // One event per user (in identity order, which here is the order of random identities).
    std::vector<std::string> heard = asking->heard;
    // Sorted because the replay follows random identities; only the set of events is fixed, not
    // their order.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"4 LAB\\alice -", "4 LAB\\bob -", "4 LAB\\carol -"}));
    EXPECT_TRUE(other->heard.empty());
    // A cookie that neither subscriber was given.
    EXPECT_EQ(locator_->SetEventFilter(cookie + 5, LME_USER_ADDED), Platform::CONNECT_E_NOCONNECTION);
}

TEST_P(LocationManagerTest, LogonUserChecksTheUserThenTheTerminal)
{
    struct Case {
        const char* what;
        const char16_t* userId;
        const char16_t* number;
        HRESULT hr;
        std::string stored; // Alice's terminal afterwards
    };
    // The rows run in order on one locator and one store, so each expected terminal builds on the
    // rows before it. The last row expects "Desk-B" only because the row above it logged Alice on
    // there.
    const std::vector<Case> cases{
        {"unknown user before unknown terminal", u"S-1-5-21-9-9-9-1", u"Nowhere", kUserNotFound, ""},
        {"unknown user at a known terminal", u"S-1-5-21-9-9-9-1", u"Desk-A", kUserNotFound, ""},
        {"null user", nullptr, u"Desk-A", kUserNotFound, ""},
        {"unknown terminal writes nothing", kAliceSid, u"Nowhere", kTerminalNotFound, ""},
        {"null terminal", kAliceSid, nullptr, kTerminalNotFound, ""},
        {"number differing in case", kAliceSid, u"dESK-a", S_OK, "Desk-A"},
        {"to another terminal", kAliceSid, u"Desk-B", S_OK, "Desk-B"},
        {"unknown terminal leaves the last logon", kAliceSid, u"Desk-C", kTerminalNotFound, "Desk-B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A nullptr in the table is turned into a null string, which differs from an empty one.
        // For the user and for the terminal alike it must be answered as not found.
        EXPECT_EQ(locator_->LogonUser(c.userId ? Bstr(c.userId) : Bstr(), c.number ? Bstr(c.number) : Bstr()), c.hr)
            << ErrorDescription().Utf8();
        // Read after each row, refused ones included, to show that a failed check leaves the
        // stored terminal as it was. For "dESK-a" the store must give the configured spelling
        // "Desk-A".
        EXPECT_EQ(StoredTerminal(kAliceId), c.stored);
    }
    EXPECT_EQ(StoredTerminal(kBobId), "");
}

TEST_P(LocationManagerTest, LogonAndLogoffThroughTheLocatorReachItsSubscribers)
{
    auto sink = CHeard::Make();
    // Nobody is logged on yet, so setting the filter replays nothing and the list starts with
    // Bob's first logon.
    ASSERT_EQ(locator_->SetEventFilter(Subscribe(sink.Get()), LME_USER_LOGON | LME_USER_LOGOUT), S_OK);
    ASSERT_EQ(locator_->LogonUser(Bstr(kBobSid), Bstr(u"Desk-A")), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(StoredTerminal(kBobId), "Desk-A");
    // Bob is still at Desk-A, so this one call yields two events: 512 for Desk-A, then 256 for
    // Desk-B.
    ASSERT_EQ(locator_->LogonUser(Bstr(kBobSid), Bstr(u"Desk-B")), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(locator_->LogoffUser(Bstr(kBobSid)), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(StoredTerminal(kBobId), "");
    // A logoff of an unknown user is refused and must add no event to the four expected below.
    EXPECT_EQ(locator_->LogoffUser(Bstr(u"S-1-5-21-9-9-9-1")), kUserNotFound);
    // The commits came back through the locator's own subscription, on this thread.
    EXPECT_EQ(sink->heard, (std::vector<std::string>{"256 LAB\\bob Desk-A", "512 LAB\\bob Desk-A",
                                                     "256 LAB\\bob Desk-B", "512 LAB\\bob Desk-B"}));
}

TEST_P(LocationManagerTest, TheStoreDoesNotKeepTheLocatorAlive)
{
    // Counted while the locator lives, so its own subscription is included and exactly one must be
    // missing later.
    const std::size_t withLocator = CommitSubscribers();
    ComPtr<ILmUserInfo> alice;
    ASSERT_EQ(locator_->get_UserInfo(Bstr(kAliceSid), alice.Put()), S_OK);
    {
        ComPtr<ILmLineInfo> stub;
        // Shows that Alice does have a stub line while the locator exists; otherwise the S_FALSE
        // at the end would prove nothing. The inner block releases the line before the locator
        // goes.
        ASSERT_EQ(alice->get_StubLine(stub.Put()), S_OK); // found through the index while it lives
    }
    locator_ = nullptr; // the last reference: the locator goes and withdraws its subscription
    EXPECT_EQ(CommitSubscribers(), withLocator - 1);
    // A commit after it has gone reaches nobody's freed memory.
    ASSERT_TRUE(AddTerminal(u"Desk-C"));
    ASSERT_NO_FATAL_FAILURE(Commit());

    // The record a client kept answers what it holds, and as for a missing object what it
    // would have found through the index.
    Bstr name;
    EXPECT_EQ(alice->get_LogonName(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "LAB\\alice");
    ComPtr<ILmLineInfo> stub;
    // The record itself survives through the client's reference, but the line would have to be
    // found through the index, which is gone. S_FALSE with a null pointer is the answer for a
    // missing object.
    EXPECT_EQ(alice->get_StubLine(stub.Put()), Platform::S_FALSE);
    EXPECT_FALSE(stub);
    ComPtr<ILmLines> lines;
    ASSERT_EQ(alice->get_VirtualLines(lines.Put()), S_OK);
    // Starts at -1 so that the 0 must have been written by get_Count. The list itself is still
    // returned with S_OK; it is merely empty.
    std::int32_t count = -1;
    EXPECT_EQ(lines->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace KELvo::Locus::Tests

namespace KELvo::Locus::Tests {
namespace {

// A commit that lands while a locator is being made, before it hears of commits, is not lost:
// the personal attendant line made for bob in it answers with its owner, as the attendant's
// block asks for a call of that line.
TEST_P(LocationManagerTest, CommitWhileTheLocatorIsMadeIsFollowed)
{
    ComPtr<ICtkUser> bob;
    ASSERT_EQ(users_->get_Item(Variant(Bstr(kBobId)), bob.Put()), S_OK) << ErrorDescription().Utf8();
    std::string lineName;
    auto configuration = CFlakyConfiguration::Make(Configuration(), true);
    // Runs inside CreateLocationManager, before the subscription to commits is made. A locator
    // that read the store first and did not look again after subscribing would miss this line,
    // since no notification reaches it.
    configuration->beforeSubscription = [&] {
        ComPtr<ICtkSwitchboardGenericLine> line = AddServiceLine(u"{29D7CC3E-9D61-4C5C-9E3E-6BC7F73914A7}", bob.Get());
        ASSERT_TRUE(line);
        Bstr name;
        ASSERT_EQ(line->get_Name(&name), S_OK);
        lineName = name.Utf8();
        // A fatal failure in here only leaves the lambda; the creation of the locator goes on, and
        // the check on lineName further down has to catch the steps that failed before the name
        // was read.
        ASSERT_NO_FATAL_FAILURE(Commit());
    };
    ComPtr<ILocationManager> locator;
    ASSERT_EQ(CreateLocationManager(configuration.Get(), nullptr, locator.Put()), S_OK) << ErrorDescription().Utf8();
    // An empty name means that the hook did not run or stopped early, and the lookup below would
    // then say nothing about the commit.
    ASSERT_FALSE(lineName.empty());

    LmUserInfo owner;
    // The line is looked up by the name it was given in the hook, and its owner must be Bob. Only
    // the user id is asked for, so the other fields of the record are not filled.
    ASSERT_EQ(locator->_GetOwnerInfo(Bstr::FromUtf8(lineName), LM_UI_UserId, &owner), S_OK) << lineName;
    EXPECT_EQ(owner.strUserId.Utf8(), Platform::Utf16ToUtf8(kBobSid));
}

TEST_P(LocationManagerTest, FailuresOfTheStoreComeBackWithTheirCode)
{
    struct Case {
        const char* what;
        int failures;
        bool notifies;
        HRESULT hr;
        const char* description;
    };
    // The first row fails one session, the second offers no notifications at all. Either must make
    // the creation fail with its own code, and a null description means that the error text is not
    // checked.
    const std::vector<Case> cases{
        {"no session to build the index with", 1, true, kNoSession, "No session is free"},
        {"no commit notifications to follow", 0, false, Platform::E_NOINTERFACE, nullptr},
    };
    // Includes the subscription of the fixture's own locator, so the count is compared with this
    // value and not with zero.
    const std::size_t before = CommitSubscribers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto configuration = CFlakyConfiguration::Make(Configuration(), c.notifies);
        // The number of sessions that fail before they work again: with 1, the next attempt fails
        // and the one after it succeeds.
        configuration->failures = c.failures;
        ILocationManager* made = reinterpret_cast<ILocationManager*>(0x1);
        EXPECT_EQ(CreateLocationManager(configuration.Get(), nullptr, &made), c.hr);
        // The pointer started as a value that is not null, so this shows that a failed creation
        // clears it.
        EXPECT_EQ(made, nullptr);
        if (c.description) { EXPECT_EQ(ErrorDescription().Utf8(), c.description); }
        EXPECT_EQ(CommitSubscribers(), before); // nothing was left subscribed
    }

    // A logon whose session cannot be opened writes nothing and says why.
    auto configuration = CFlakyConfiguration::Make(Configuration(), true);
    ComPtr<ILocationManager> locator;
    ASSERT_EQ(CreateLocationManager(configuration.Get(), nullptr, locator.Put()), S_OK) << ErrorDescription().Utf8();
    // Set only after the locator was made, so that the failure meets the logon and not the
    // building of the index.
    configuration->failures = 1;
    EXPECT_EQ(locator->LogonUser(Bstr(kAliceSid), Bstr(u"Desk-A")), kNoSession);
    EXPECT_EQ(ErrorDescription().Utf8(), "No session is free");
    EXPECT_EQ(StoredTerminal(kAliceId), "");
    // The same call on the same locator succeeds once the single failure is used up, so a failed
    // logon leaves the locator usable.
    ASSERT_EQ(locator->LogonUser(Bstr(kAliceSid), Bstr(u"Desk-A")), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(StoredTerminal(kAliceId), "Desk-A");
}

} // namespace
} // namespace KELvo::Locus::Tests
