// User properties through the gateway. Desktops sign on over the main engine as the
// database's users and administrators and work on a real PropertiesManager over SQLite and
// PostgreSQL: group objects by account and name, the argument forms of the group methods,
// batches shared by the connections of one account, and change subscriptions raising
// "OnPropertyChange". The subscription object's own rules (slot order, one database
// subscription, its end) are shown in process over a recording notification manager.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Components/DeskGate/WrapperProfileStore.h"
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Testing/DeskGateClient.h"
#include "Testing/TestNetwork.h"

namespace {
// The gateway's fixed ports are the program's own: entered before any thread starts.
Testing::TestNetwork g_network;
} // namespace

namespace KELvo::DeskGate::Tests {
namespace {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using ProfileStore::Tests::Backend;
using ProfileStore::Tests::BackendName;

constexpr const char* kAlice = "user KELVO\\alice S-1-22-1-1001 S-1-22-2-5001";
constexpr const char* kBob = "user KELVO\\bob S-1-22-1-1002 S-1-22-2-5001";
constexpr const char* kAdmin = "user KELVO\\ada S-1-22-1-1006 S-1-22-2-5002";
constexpr char16_t kManagerName[] = u"{D8F4BEEB-3DD1-4551-8E69-590C9C8E6428}";
constexpr HRESULT kAccessDenied = KELVO_HR(0xC0040401);

Variant Args(std::vector<Variant> items)
{
    return ArrayOf(Platform::VT_VARIANT, std::move(items));
}

HRESULT CreatePropertiesManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return ProfileStore::CPropertiesManager::CreateInstance(outer, riid, ppv);
}

class PropertyWrapperTest : public ProfileStore::Tests::ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        if (HasFatalFailure()) return;
        gateway_ = std::make_unique<StartedGateway>(std::vector<std::pair<Platform::CLSID, Platform::CreatorFn>>{
            {CLSID_PropertiesManager, &CreatePropertiesManager}});
        ASSERT_TRUE(gateway_->Started());
    }
    void TearDown() override
    {
        gateway_.reset();
        ManagerTest::TearDown();
    }

    // A desktop of the account with the manager taken.
    struct Desk {
        explicit Desk(const char* signOn) : client(kDefaultTcpPort, signOn), manager(client.Take(kManagerName)) {}
        std::uint32_t Group(std::u16string_view name, HRESULT* hr = nullptr)
        {
            auto a = client.Invoke(manager, u"GetPropertyGroup", Variant(Bstr(name)));
            if (hr) *hr = a.hr;
            return Testing::DeskGateClient::ObjectId(a.value);
        }
        Testing::DeskGateClient client;
        std::uint32_t manager;
    };

    std::unique_ptr<StartedGateway> gateway_;
};
KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(PropertyWrapperTest);

TEST_P(PropertyWrapperTest, GroupObjectsAreKeptByAccountAndExactName)
{
    Desk alice(kAlice), aliceAgain(kAlice), bob(kBob), admin(kAdmin);
    ASSERT_NE(alice.manager, 0u);
    const std::uint32_t first = alice.Group(u"Alice");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(alice.Group(u"Alice"), first) << "one object for two requests";
    const std::uint32_t otherCase = alice.Group(u"aLIce");
    EXPECT_NE(otherCase, 0u);
    EXPECT_NE(otherCase, first) << "names differing in case are two objects";

    struct Case {
        const char* what;
        Desk& desk;
        const char16_t* group;
        HRESULT expected;
    } cases[] = {
        {"another account without the right", bob, u"Alice", kAccessDenied},
        {"the empty name is the database's to judge (user)", alice, u"", kAccessDenied},
        {"the empty name is the database's to judge (administrator)", admin, u"", Platform::S_OK},
        {"another account with the right", admin, u"Alice", Platform::S_OK},
        {"a shared group for a user", alice, u"Shared", kAccessDenied},
    };
    for (const auto& c : cases) {
        HRESULT hr = Platform::S_OK;
        const std::uint32_t id = c.desk.Group(c.group, &hr);
        EXPECT_EQ(hr, c.expected) << c.what;
        EXPECT_EQ(id != 0, c.expected == Platform::S_OK) << c.what;
    }
    // A refusal leaves nothing behind: bob is still refused, and alice's own object stays hers.
    HRESULT hr = Platform::S_OK;
    EXPECT_EQ(bob.Group(u"Alice", &hr), 0u);
    EXPECT_EQ(hr, kAccessDenied);

    // Another connection of alice's account holds the same object: a value written through
    // one is there for the other, and the administrator's object of the name is its own.
    ASSERT_EQ(alice.client.Invoke(first, u"PutPropertyValue", Args({Variant(u"Rules"), Variant(u"Text"), Variant(u"fw")})).hr,
              Platform::S_OK);
    const std::uint32_t again = aliceAgain.Group(u"Alice");
    auto read = aliceAgain.client.Invoke(again, u"GetPropertyValue", Args({Variant(0), Variant(u"Rules"), Variant(u"Text")}));
    EXPECT_EQ(read.hr, Platform::S_OK);
    EXPECT_EQ(read.value, Variant(u"fw"));

    EXPECT_EQ(alice.client.Invoke(alice.manager, u"GetPropertyGroup", Variant(7)).hr, E_INVALIDARG);
    EXPECT_EQ(alice.client.Invoke(alice.manager, u"getPropertyGroup", Variant(u"Alice")).hr, Platform::E_NOTIMPL);
}

TEST_P(PropertyWrapperTest, GroupMethodsReadTheirArgumentsAsTheyAreTold)
{
    Desk alice(kAlice);
    const std::uint32_t group = alice.Group(u"Alice");
    ASSERT_NE(group, 0u);
    auto& c = alice.client;
    // The value goes to the database as it came: an integer stays one, a text of digits a text.
    ASSERT_EQ(c.Invoke(group, u"PutPropertyValue", Args({Variant(u"F"), Variant(u"Number"), Variant(42)})).hr, Platform::S_OK);
    ASSERT_EQ(c.Invoke(group, u"PutPropertyValue", Args({Variant(u"F"), Variant(u"Digits"), Variant(u"42")})).hr,
              Platform::S_OK);
    // The folder and name are converted to strings.
    ASSERT_EQ(c.Invoke(group, u"PutPropertyValue", Args({Variant(u"F"), Variant(7), Variant(true)})).hr, Platform::S_OK);

    struct ReadCase {
        const char* what;
        Variant args;
        HRESULT hr;
        Variant value;
    } reads[] = {
        {"an integer", Args({Variant(0), Variant(u"F"), Variant(u"Number")}), Platform::S_OK, Variant(42)},
        {"a text", Args({Variant(0), Variant(u"F"), Variant(u"Digits")}), Platform::S_OK, Variant(u"42")},
        {"the mode as text", Args({Variant(u"1"), Variant(u"F"), Variant(u"Number")}), Platform::S_OK, Variant(42)},
        {"a name converted", Args({Variant(0), Variant(u"F"), Variant(u"7")}), Platform::S_OK, Variant(true)},
        {"a mode that does not convert", Args({Variant(u"update"), Variant(u"F"), Variant(u"Number")}),
         Platform::DISP_E_TYPEMISMATCH, {}},
        {"two elements", Args({Variant(0), Variant(u"F")}), E_FAIL, {}},
        {"no array", Variant(u"F"), E_FAIL, {}},
        {"an empty array", Args({}), E_FAIL, {}},
        {"strings where VARIANTs are read", ArrayOf(Platform::VT_BSTR, {Variant(u"0"), Variant(u"F"), Variant(u"Number")}),
         E_INVALIDARG, {}},
    };
    for (const auto& r : reads) {
        auto a = c.Invoke(group, u"GetPropertyValue", r.args);
        EXPECT_EQ(a.hr, r.hr) << r.what;
        if (r.hr == Platform::S_OK) { EXPECT_EQ(a.value, r.value) << r.what; }
    }

    // Erase reads two strings; VARIANTs or three strings are refused.
    EXPECT_EQ(c.Invoke(group, u"EraseProperty", Args({Variant(u"F"), Variant(u"Number")})).hr, E_INVALIDARG);
    EXPECT_EQ(c.Invoke(group, u"EraseProperty", ArrayOf(Platform::VT_BSTR, {Variant(u"F"), Variant(u"Number"), Variant(u"x")})).hr,
              E_FAIL);
    EXPECT_EQ(c.Invoke(group, u"EraseProperty", ArrayOf(Platform::VT_BSTR, {Variant(u"F"), Variant(u"Number")})).hr,
              Platform::S_OK);
    EXPECT_EQ(ManagerTest::Read(Group(u"Alice").Get(), u"F", u"Number").Type(), Platform::VT_EMPTY);
    EXPECT_EQ(ManagerTest::Read(Group(u"Alice").Get(), u"F", u"Digits"), Variant(u"42"));
}

TEST_P(PropertyWrapperTest, ABatchIsTheAccountsAndEndsWhereverItIsEnded)
{
    Desk one(kAlice), two(kAlice);
    const std::uint32_t groupOne = one.Group(u"Alice");
    const std::uint32_t groupTwo = two.Group(u"Alice");
    ASSERT_NE(groupOne, 0u);
    // BeginBatch takes any argument, and the write waits for the batch's end.
    ASSERT_EQ(one.client.Invoke(groupOne, u"BeginBatch", Args({Variant(1), Variant(2)})).hr, Platform::S_OK);
    ASSERT_EQ(one.client.Invoke(groupOne, u"PutPropertyValue", Args({Variant(u"B"), Variant(u"N"), Variant(5)})).hr,
              Platform::S_OK);
    EXPECT_EQ(Read(Group(u"Alice").Get(), u"B", u"N").Type(), Platform::VT_EMPTY);
    // The other connection of the account ends it.
    ASSERT_EQ(two.client.Invoke(groupTwo, u"EndBatch", Variant(u"whatever")).hr, Platform::S_OK);
    EXPECT_EQ(Read(Group(u"Alice").Get(), u"B", u"N"), Variant(5));
    // Nothing is open now: the database's batch error comes back to the first connection.
    EXPECT_TRUE(Platform::FAILED(one.client.Invoke(groupOne, u"EndBatch").hr));
}

// Whether the event is "OnPropertyChange" of that object for the property with the value.
::testing::AssertionResult IsChange(const Testing::DeskGateClient::Event& e, std::uint32_t object, std::u16string_view group,
                                    std::u16string_view folder, std::u16string_view name, const Variant& value)
{
    if (e.object != object) return ::testing::AssertionFailure() << "from object " << e.object;
    if (e.Name() != u"OnPropertyChange") return ::testing::AssertionFailure() << "named otherwise";
    const Variant data = e.Data();
    if (data.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT) || data.Array()->Count() != 4)
        return ::testing::AssertionFailure() << "data of type " << data.Type();
    Variant v[4];
    for (Platform::LONG i = 0; i < 4; ++i) data.Array()->Get({i}, &v[i]);
    if (v[0] != Variant(Bstr(group)) || v[1] != Variant(Bstr(folder)) || v[2] != Variant(Bstr(name)) || v[3] != value)
        return ::testing::AssertionFailure() << "for " << v[1].Str().Utf8() << "/" << v[2].Str().Utf8();
    return ::testing::AssertionSuccess();
}

TEST_P(PropertyWrapperTest, SubscribedDesktopsHearCommittedChangesInOrder)
{
    Desk alice(kAlice), writer(kAlice);
    auto& c = alice.client;
    EXPECT_EQ(c.Invoke(alice.manager, u"AdviseOne", Variant(u"")).hr, E_INVALIDARG);
    EXPECT_EQ(c.Invoke(alice.manager, u"AdviseOne", Variant(3)).hr, E_INVALIDARG);
    const std::uint32_t sub = Testing::DeskGateClient::ObjectId(c.Invoke(alice.manager, u"AdviseOne", Variant(u"Alice")).value);
    const std::uint32_t other = Testing::DeskGateClient::ObjectId(c.Invoke(alice.manager, u"AdviseOne", Variant(u"Alice")).value);
    ASSERT_NE(sub, 0u);
    EXPECT_NE(other, sub) << "every AdviseOne is a new object";
    EXPECT_EQ(c.Invoke(sub, u"Anything").hr, Platform::E_NOTIMPL);
    ASSERT_EQ(c.Advise(sub), Platform::S_OK);

    const std::uint32_t group = writer.Group(u"Alice");
    auto put = [&](const char16_t* name, std::int32_t value) {
        return writer.client.Invoke(group, u"PutPropertyValue", Args({Variant(u"F"), Variant(name), Variant(value)})).hr;
    };
    // Three writes of a batch are heard at its end, in their order; an aborted batch is never heard.
    ASSERT_EQ(writer.client.Invoke(group, u"BeginBatch").hr, Platform::S_OK);
    ASSERT_EQ(put(u"a", 1), Platform::S_OK);
    ASSERT_EQ(put(u"b", 2), Platform::S_OK);
    ASSERT_EQ(put(u"c", 3), Platform::S_OK);
    ASSERT_EQ(writer.client.Invoke(group, u"EndBatch").hr, Platform::S_OK);
    ASSERT_EQ(writer.client.Invoke(group, u"BeginBatch").hr, Platform::S_OK);
    ASSERT_EQ(put(u"aborted", 9), Platform::S_OK);
    ASSERT_EQ(writer.client.Invoke(group, u"AbortBatch").hr, Platform::S_OK);
    ASSERT_EQ(put(u"marker", 4), Platform::S_OK);
    const auto events = c.WaitEvents(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(IsChange(events[0], sub, u"Alice", u"F", u"a", Variant(1)));
    EXPECT_TRUE(IsChange(events[1], sub, u"Alice", u"F", u"b", Variant(2)));
    EXPECT_TRUE(IsChange(events[2], sub, u"Alice", u"F", u"c", Variant(3)));
    EXPECT_TRUE(IsChange(events[3], sub, u"Alice", u"F", u"marker", Variant(4)));

    // The subscription outlives the desktop's last Unadvise: advising again hears the next
    // change without a new subscription. The database tells its sinks after the commit, so
    // the change written while nobody listened may still reach the desktop, before the next.
    ASSERT_EQ(c.Unadvise(sub), Platform::S_OK);
    ASSERT_EQ(put(u"meanwhile", 5), Platform::S_OK);
    ASSERT_EQ(c.Advise(sub), Platform::S_OK);
    ASSERT_EQ(put(u"heard", 6), Platform::S_OK);
    auto later = c.WaitEvents(1);
    if (!later.empty() && IsChange(later[0], sub, u"Alice", u"F", u"meanwhile", Variant(5))) {
        later.erase(later.begin());
        if (later.empty()) later = c.WaitEvents(1);
    }
    ASSERT_EQ(later.size(), 1u);
    EXPECT_TRUE(IsChange(later[0], sub, u"Alice", u"F", u"heard", Variant(6)));
}

TEST_P(PropertyWrapperTest, ASubscriptionTheDatabaseRefusesConnectsNobody)
{
    Desk bob(kBob);
    const std::uint32_t sub = Testing::DeskGateClient::ObjectId(bob.client.Invoke(bob.manager, u"AdviseOne", Variant(u"Alice")).value);
    ASSERT_NE(sub, 0u);
    EXPECT_EQ(bob.client.Advise(sub), kAccessDenied);
}

} // namespace
} // namespace KELvo::DeskGate::Tests
