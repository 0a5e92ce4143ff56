// The single-value blocks on their stores: GetUserProp, StoreUserProp and Locate on the user
// properties database (SQLite, its class object registered in the process), GetUserSetting
// on a configuration store of its own, GetUserInfo on the fake user locator.
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ServiceBlocks/Users/ProfileBlocks.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/BlockHarness.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/FakeLocator/FakeLocator.h"

namespace KELvo::Profile::Tests {
namespace {

using Testing::BlockHarness;

// The properties manager's class object in the process, the blocks running as the server.
class PropertyBlocksTest : public ProfileStore::Tests::ManagerTest {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK); }
    void SetUp() override
    {
        ManagerTest::SetUp();
        auto factory = Platform::MakeClassFactory(Platform::CreatorOf<ProfileStore::CPropertiesManager>,
                                                  Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_PropertiesManager, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        Platform::CoRevokeClassObject(cookie_);
        ManagerTest::TearDown();
    }
    HRESULT Run(IServiceBlock* block)
    {
        Security::CPeerTokenScope call(ProfileStore::Tests::ServerCaller());
        return s_.Run(block);
    }
    void Params(const char16_t* user, const char16_t* folder, const Variant& property)
    {
        s_.Param(u"User", Variant(Bstr(user)));
        s_.Param(u"Folder", Variant(Bstr(folder)));
        s_.Param(u"Property", property);
        s_.Param(u"ReturnValue", Variant());
    }

    Platform::DWORD cookie_ = 0;
    Testing::Session s_;
};

TEST_P(PropertyBlocksTest, StoredValuesAreReadBackWithTheDefaultPropertyAndMissingOnesAreEmpty)
{
    BlockHarness<CStoreUserProp> store{{{u"Property", Variant(Bstr(u"DND"))}}};
    BlockHarness<CGetUserProp> get{{{u"Property", Variant(Bstr(u"DND"))}}};
    BlockHarness<CLocate> locate;
    ASSERT_EQ(store.loaded, Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(get.registerFlags, 1);

    Params(u"alice", u"Phone", Variant());
    EXPECT_EQ(Run(store.Runner()), Platform::E_FAIL); // no Value
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - v.vt != VT_EMPTY");
    s_.Param(u"Value", Variant(std::int32_t{1}));
    ASSERT_EQ(Run(store.Runner()), 0) << Testing::ErrorDescription();

    Params(u"alice", u"Phone", Variant()); // no Property: the configured one
    EXPECT_EQ(Run(get.Runner()), 0) << Testing::ErrorDescription();
    EXPECT_EQ(s_.Get(u"ReturnValue"), Variant(std::int32_t{1}));
    Params(u"alice", u"Phone", Variant(Bstr(u"Forward"))); // a property alice does not have
    s_.Param(u"ReturnValue", Variant(Bstr(u"stale")));
    EXPECT_EQ(Run(get.Runner()), 1);
    EXPECT_TRUE(s_.Get(u"ReturnValue").IsEmpty());
    Params(u"bob", u"Phone", Variant());
    EXPECT_EQ(Run(get.Runner()), 1);

    // Locate names the property itself; without one it reads nothing and still goes on.
    Params(u"alice", u"Phone", Variant(Bstr(u"DND")));
    EXPECT_EQ(Run(locate.Runner()), 0);
    EXPECT_EQ(s_.Get(u"ReturnValue"), Variant(std::int32_t{1}));
    Params(u"alice", u"Phone", Variant());
    EXPECT_EQ(Run(locate.Runner()), 0);
    EXPECT_TRUE(s_.Get(u"ReturnValue").IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Backends, PropertyBlocksTest, ::testing::Values(Platform::Db::Backend::Sqlite),
                         ProfileStore::Tests::BackendName);

// A configuration store of its own: Users\Alice holds a text and a 16-bit number;
// Users\Alice\Phone a text.
class SettingBlockTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        // The store's state root holds a registry of its own: the context objects again.
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), Platform::S_OK);
        ComPtr<IConfiguration> provider;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider.PutVoid()),
                  Platform::S_OK);
        ComPtr<IConfigConnection> seeding;
        ASSERT_EQ(provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"Seed"), seeding.Put()), Platform::S_OK);
        ComPtr<IConfigObject> root, users, alice, phone;
        ASSERT_EQ(seeding->get_RootObject(root.Put()), Platform::S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"Users"), Bstr(u"Item"), Bstr(), users.Put()), Platform::S_OK)
            << Testing::ErrorDescription();
        ASSERT_EQ(users->CreateObject(Bstr(u"Alice"), Bstr(u"Item"), Bstr(), alice.Put()), Platform::S_OK);
        ASSERT_EQ(alice->CreateObject(Bstr(u"Phone"), Bstr(u"Item"), Bstr(), phone.Put()), Platform::S_OK);
        Variant shortValue;
        ASSERT_EQ(Platform::ChangeType(shortValue, Variant(std::int32_t{-12}), Platform::VT_I2), Platform::S_OK);
        ASSERT_EQ(alice->put_Property(Bstr(u"Level"), shortValue), Platform::S_OK) << Testing::ErrorDescription();
        ASSERT_EQ(alice->put_Property(Bstr(u"Greeting"), Variant(Bstr(u"hello"))), Platform::S_OK);
        ASSERT_EQ(phone->put_Property(Bstr(u"Level"), Variant(Bstr(u"ext 12"))), Platform::S_OK);
        ASSERT_EQ(seeding->CommitTransaction(), Platform::S_OK) << Testing::ErrorDescription();
    }
    void TearDown() override
    {
        Platform::UnregisterModule(KELVO_SETTINGS_STORE_MODULE);
        store_.reset();
        CallControlTest::TearDown();
    }
    Variant Read(const char16_t* property, const char16_t* path, HRESULT expected = 0)
    {
        BlockHarness<CGetUserSetting> get{{{u"Property", Variant(Bstr(property))}}};
        EXPECT_EQ(get.loaded, Platform::S_OK) << Testing::ErrorDescription();
        s_.Param(u"User", Variant(Bstr(path)));
        s_.Param(u"ReturnValue", Variant());
        EXPECT_EQ(s_.Run(get.Runner()), expected) << Bstr(path).Utf8();
        return s_.Get(u"ReturnValue");
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    Testing::Session s_;
};

TEST_F(SettingBlockTest, PathsReachObjectsAndSmallNumbersComeBackWidened)
{
    const Variant level = Read(u"Level", u"Users\\Alice");
    EXPECT_EQ(level.Type(), Platform::VT_I4);
    EXPECT_EQ(level, Variant(std::int32_t{-12}));
    EXPECT_EQ(Read(u"Level", u"/Users//Alice\\\\"), level); // doubled and mixed separators
    EXPECT_EQ(Read(u"Greeting", u"Users/Alice"), Variant(Bstr(u"hello")));
    EXPECT_EQ(Read(u"Level", u"Users/Alice/Phone"), Variant(Bstr(u"ext 12")));

    // Through a text, past a missing object, a missing property at the end.
    Read(u"Level", u"Users/Alice/Greeting", Platform::E_UNEXPECTED);
    Read(u"Level", u"Users/Bob", kConfigPropertyMissing);
    Read(u"Nothing", u"Users/Alice", kConfigPropertyMissing);
}

// GetUserInfo on the fake locator: the line "Line" of the session's call.
class UserInfoBlockTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        KELvo::LmUserInfo user;
        user.strUserId = Bstr(u"u-7");
        user.strAdGuid = Bstr(u"u-7");
        user.strDisplayName = Bstr(u"Alice Archer");
        user.strDialableAddress = Bstr(u"201");
        user.strPersonalAttendantAdmin = Bstr(u"299");
        user.strMailbox = Bstr(u"alice@example.test");
        user.strTerminal = Bstr(u"305");
        user.strProxy = Bstr(u"305");
        locator_.AddUser(user);
        locator_.AddLine({LMLK_INTERNAL_LINE, Bstr(u"201"), Bstr(), Bstr(u"Line"), Bstr(u"u-7")});
        locator_.AddLine({LMLK_INTERNAL_LINE, Bstr(u"305"), Bstr(), Bstr(u"Desk"), Bstr()});
        locator_.AddTerminal({LMTK_INTERNAL_TERMINAL, Bstr(u"305"), Bstr(u"Desk"), Bstr()});
    }
    std::map<std::u16string, std::string> Written()
    {
        std::map<std::u16string, std::string> out;
        for (const char16_t* name : {u"UserID", u"UserActiveDirectoryGUID", u"UserDisplayName", u"PAAPhoneNumber",
                                     u"PAAAdminPhoneNumber", u"MailBox", u"CurrentLocationPhoneNumber"}) {
            const Variant v = s_.Get(name);
            if (!v.IsEmpty()) out[name] = v.Str().Utf8();
        }
        return out;
    }

    Testing::FakeLocator locator_;
    Testing::Session s_{Testing::CFakeCall::Make(u"Line")};
};

TEST_F(UserInfoBlockTest, TheOwnerOfTheLineIsWrittenOutBriefOrWithItsLocation)
{
    BlockHarness<CGetUserInfo> info;
    ASSERT_EQ(info.loaded, Platform::S_OK) << Testing::ErrorDescription();
    const std::map<std::u16string, std::string> six = {
        {u"UserID", "u-7"}, {u"UserActiveDirectoryGUID", "u-7"}, {u"UserDisplayName", "Alice Archer"},
        {u"PAAPhoneNumber", "201"}, {u"PAAAdminPhoneNumber", "299"}, {u"MailBox", "alice@example.test"}};

    s_.Param(u"BriefInfo", Variant(std::int32_t{1}));
    EXPECT_EQ(s_.Run(info.Runner()), 0) << Testing::ErrorDescription();
    EXPECT_EQ(Written(), six);

    s_.Param(u"BriefInfo", Variant(Bstr(u"not a number"))); // ignored: full information
    EXPECT_EQ(s_.Run(info.Runner()), 0) << Testing::ErrorDescription();
    auto full = six;
    full[u"CurrentLocationPhoneNumber"] = "305";
    EXPECT_EQ(Written(), full);

    // Another success code of the locator: the same values, branch 1.
    locator_.AnswerOwnerInfoWith(Platform::S_FALSE);
    EXPECT_EQ(s_.Run(info.Runner()), 1);
    EXPECT_EQ(Written(), full);
}

TEST_F(UserInfoBlockTest, ALineWithoutOwnerOrANullCallGivesBranchOneAndNothing)
{
    BlockHarness<CGetUserInfo> info;
    s_.Param(u"Call", Variant(static_cast<Platform::IDispatch*>(
                          static_cast<Platform::DispatchImpl<Tel::ITCallInfo>*>(Testing::CFakeCall::Make(u"Desk").Get()))));
    EXPECT_EQ(s_.Run(info.Runner()), 1);
    EXPECT_TRUE(Written().empty());
    s_.Param(u"Call", Variant(static_cast<Platform::IUnknown*>(nullptr)));
    EXPECT_EQ(s_.Run(info.Runner()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - vCallID.punkVal!=NULL");
    locator_.FailCreation(Platform::E_ACCESSDENIED);
    BlockHarness<CGetUserInfo> refused;
    EXPECT_EQ(refused.loaded, Platform::E_ACCESSDENIED);
}

} // namespace
} // namespace KELvo::Profile::Tests
