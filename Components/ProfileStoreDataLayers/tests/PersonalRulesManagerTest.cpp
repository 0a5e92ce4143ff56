// The data manager on the real property store: the cache of read objects (shared, evicted
// only when full and never hit, dropped for every line of a user by a commit), private
// write objects, who may ask, and stored texts that cannot be written back safely.
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataManager.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataObj.h"
#include "Platform/Com/ClassRegistry.h"

#include <gtest/gtest.h>

namespace KELvo::PersonalRules {
namespace {

using namespace Platform;
using ProfileStore::Tests::AdminCaller;
using ProfileStore::Tests::AliceCaller;
using ProfileStore::Tests::LastErrorDescription;
using ProfileStore::Tests::OutsiderCaller;
using ProfileStore::Tests::ServerCaller;

// The property store's class object registered in the process, so the data manager creates
// the store as it does in a server, and a data manager acting for the administrator.
class DataManagerTest : public ProfileStore::Tests::ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ComPtr<IClassFactory> factory = MakeClassFactory(CreatorOf<ProfileStore::CPropertiesManager>, FactoryKind::Normal);
        ASSERT_EQ(CoRegisterClassObject(CLSID_PropertiesManager, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie_),
                  S_OK);
        ASSERT_EQ(CDataManager::CreateInstance(nullptr, IID_IDataManager, data_.PutVoid()), S_OK);
    }
    void TearDown() override
    {
        data_ = nullptr;
        CoRevokeClassObject(cookie_);
        ManagerTest::TearDown();
    }

    ComPtr<IDataObj> Request(std::u16string_view user, std::u16string_view line, REQUEST_TYPE request,
                             HRESULT expected = S_OK)
    {
        ComPtr<IDataObj> rules;
        EXPECT_EQ(data_->RequestDataObj(Bstr(user), Bstr(line), request, rules.Put()), expected)
            << LastErrorDescription();
        return rules;
    }
    Variant Stored(std::u16string_view user) { return Read(Group(user).Get(), u"", u"ROSTA"); }
    void Store(std::u16string_view user, const Variant& value)
    {
        ASSERT_EQ(Group(user)->PutPropertyValue(Bstr(u""), Bstr(u"ROSTA"), value), S_OK);
    }
    static std::vector<std::u16string> PolicyNames(IDataObj* rules)
    {
        Policy policies[16];
        std::int32_t n = 0;
        EXPECT_EQ(rules->GetPolicyList(16, &n, policies), S_OK);
        std::vector<std::u16string> names;
        for (std::int32_t i = 0; i < n; ++i) names.emplace_back(policies[i].bstrName.View());
        return names;
    }
    static void AddPolicy(IDataObj* rules, const char16_t* name)
    {
        CPolicy policy;
        policy.bstrName = Bstr(name);
        ASSERT_EQ(rules->AddPolicy(&policy), S_OK);
    }

    ComPtr<IDataManager> data_;
    DWORD cookie_ = 0;
};

TEST_P(DataManagerTest, ReadsOfOneUserAndLineShareAnObjectAndWritesGetTheirOwn)
{
    Security::CPeerTokenScope call(AdminCaller());
    ComPtr<IDataObj> first = Request(u"Alice", u"L1", RT_READ);
    EXPECT_EQ(Request(u"Alice", u"L1", RT_READ).Get(), first.Get());
    EXPECT_NE(Request(u"Alice", u"L2", RT_READ).Get(), first.Get());
    EXPECT_TRUE(PolicyNames(first.Get()).empty()) << "nothing stored, nothing added for a reader";

    ComPtr<IDataObj> writer = Request(u"Alice", u"L1", RT_WRITE);
    EXPECT_EQ(PolicyNames(writer.Get()), (std::vector<std::u16string>{u"Black List", u"VIP"}));
    // The stored text is read again for every writer.
    Store(u"Alice", Variant(Bstr(u"<Version>10<Policy>1#1#4#Mine#5#0#0#0#0#0#0#0##0#")));
    ComPtr<IDataObj> second = Request(u"Alice", u"L1", RT_WRITE);
    EXPECT_NE(second.Get(), writer.Get());
    EXPECT_EQ(PolicyNames(second.Get()), std::vector<std::u16string>{u"Mine"});
}

TEST_P(DataManagerTest, ACommitIsSeenByTheNextReadOfEveryLineOfTheUser)
{
    Security::CPeerTokenScope call(AliceCaller());
    ComPtr<IDataObj> line1 = Request(u"Alice", u"L1", RT_READ);
    ComPtr<IDataObj> line2 = Request(u"Alice", u"L2", RT_READ);
    ComPtr<IDataObj> writer = Request(u"Alice", u"L1", RT_WRITE);
    AddPolicy(writer.Get(), u"Night");
    ASSERT_EQ(data_->CommitDataObj(writer.Get()), S_OK) << LastErrorDescription();

    const std::vector<std::u16string> committed{u"Black List", u"VIP", u"Night"};
    for (const char16_t* line : {u"L1", u"L2"}) {
        ComPtr<IDataObj> fresh = Request(u"Alice", line, RT_READ);
        EXPECT_NE(fresh.Get(), line == std::u16string_view(u"L1") ? line1.Get() : line2.Get());
        EXPECT_EQ(PolicyNames(fresh.Get()), committed);
    }
    ASSERT_EQ(Stored(u"Alice").Type(), VT_BSTR);

    // A read object is never stored.
    ComPtr<IDataObj> reader = Request(u"Alice", u"L1", RT_READ);
    AddPolicy(reader.Get(), u"Lost");
    const Variant before = Stored(u"Alice");
    EXPECT_EQ(data_->CommitDataObj(reader.Get()), S_FALSE);
    EXPECT_EQ(Stored(u"Alice"), before);
}

TEST_P(DataManagerTest, AFullCacheMakesRoomOnlyForTheOldestEntryNeverHit)
{
    Security::CPeerTokenScope call(ServerCaller());
    std::vector<ComPtr<IDataObj>> cached;
    for (int i = 0; i < 50; ++i) cached.push_back(Request(u"Alice", u"L" + std::u16string(1, u'A' + i), RT_READ));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Request(u"Alice", u"L" + std::u16string(1, u'A' + i), RT_READ).Get(), cached[i].Get());

    // Every entry was hit: a new one is handed out but not kept.
    ComPtr<IDataObj> extra = Request(u"Alice", u"extra", RT_READ);
    EXPECT_NE(Request(u"Alice", u"extra", RT_READ).Get(), extra.Get());

    // Once an entry has not been hit since it came, it is the one that makes room.
    ASSERT_EQ(data_->ResetData(Bstr(u"Alice"), Bstr(u"LC")), S_OK);
    ComPtr<IDataObj> unhit = Request(u"Alice", u"LC", RT_READ);
    ComPtr<IDataObj> newcomer = Request(u"Alice", u"new", RT_READ);
    EXPECT_EQ(Request(u"Alice", u"new", RT_READ).Get(), newcomer.Get());
    EXPECT_NE(Request(u"Alice", u"LC", RT_READ).Get(), unhit.Get());
    EXPECT_EQ(Request(u"Alice", u"LA", RT_READ).Get(), cached[0].Get());
}

TEST_P(DataManagerTest, PolicyViewsAfterTheFirstArePrivateCopies)
{
    Security::CPeerTokenScope call(ServerCaller());
    ComPtr<IPolicyDataObj> first, second;
    ASSERT_EQ(data_->RequestPolicyDataObj(Bstr(u"Alice"), Bstr(u"L1"), first.Put()), S_OK);
    ASSERT_EQ(data_->RequestPolicyDataObj(Bstr(u"Alice"), Bstr(u"L1"), second.Put()), S_OK);
    ComPtr<IDataObj> cached = Request(u"Alice", u"L1", RT_READ);
    ComPtr<IDataObj> firstRules, secondRules;
    ASSERT_EQ(first->QueryInterface(IID_IDataObj, firstRules.PutVoid()), S_OK);
    ASSERT_EQ(second->QueryInterface(IID_IDataObj, secondRules.PutVoid()), S_OK);
    EXPECT_EQ(firstRules.Get(), cached.Get()) << "the first requester holds the cached object";
    EXPECT_NE(secondRules.Get(), cached.Get());
}

TEST_P(DataManagerTest, OnlyTheUserAnAdministratorOrTheServerMayAsk)
{
    struct Case {
        const char* who;
        const Security::Token& caller;
        HRESULT expected;
    } cases[] = {
        {"the user", AliceCaller(), S_OK},
        {"an administrator", AdminCaller(), S_OK},
        {"the server", ServerCaller(), S_OK},
        {"a stranger", OutsiderCaller(), E_ACCESSDENIED},
    };
    ComPtr<IDataObj> writer;
    {
        Security::CPeerTokenScope call(AdminCaller());
        writer = Request(u"Alice", u"L1", RT_WRITE);
    }
    for (const Case& c : cases) {
        Security::CPeerTokenScope call(c.caller);
        ComPtr<IDataObj> rules;
        EXPECT_EQ(data_->RequestDataObj(Bstr(u"Alice"), Bstr(u"L1"), RT_WRITE, rules.Put()), c.expected) << c.who;
        if (FAILED(c.expected)) {
            EXPECT_FALSE(rules) << c.who;
            EXPECT_EQ(LastErrorDescription(), "Assertion failed - bValid") << c.who;
        }
        ComPtr<IPolicyDataObj> view;
        EXPECT_EQ(data_->RequestPolicyDataObj(Bstr(u"Alice"), Bstr(u"L1"), view.Put()), c.expected) << c.who;
        EXPECT_EQ(data_->CommitDataObj(writer.Get()), c.expected) << c.who;
        EXPECT_EQ(data_->ResetData(Bstr(u"Alice"), Bstr(u"L1")), S_OK) << c.who;
    }
}

TEST_P(DataManagerTest, AStoredTextOfAnUnknownVersionIsReadAsEmptyButNeverOpenedForWriting)
{
    Security::CPeerTokenScope call(AdminCaller());
    const Variant v11(Bstr(u"<Version>11<Policy>2#1#3#VIP#5#0#0#0#0#0#31#0##0#"));
    Store(u"Alice", v11);
    EXPECT_TRUE(PolicyNames(Request(u"Alice", u"L1", RT_READ).Get()).empty());
    ComPtr<IDataObj> writer = Request(u"Alice", u"L1", RT_WRITE, E_FAIL);
    EXPECT_FALSE(writer);
    EXPECT_EQ(LastErrorDescription(),
              "The stored personal rules are of version 11, which cannot be read; they are not opened for writing");
    EXPECT_EQ(Stored(u"Alice"), v11);
}

TEST_P(DataManagerTest, BadArgumentsAndObjectsOfOthersAreRefused)
{
    Security::CPeerTokenScope call(AdminCaller());
    ComPtr<IDataObj> rules;
    EXPECT_EQ(data_->RequestDataObj(Bstr(), Bstr(u"L1"), RT_READ, rules.Put()), E_INVALIDARG);
    EXPECT_EQ(data_->RequestDataObj(Bstr(u"Alice"), Bstr(), RT_READ, rules.Put()), E_INVALIDARG);
    EXPECT_EQ(data_->CommitDataObj(nullptr), E_INVALIDARG);
    EXPECT_EQ(data_->BeginTrans(nullptr), E_INVALIDARG);

    // An IDataObj that is not one of the module's data objects.
    struct CForeign final : ComObject<CForeign, IDataObj> {
        HRESULT RemovePolicy(std::int32_t) override { return S_OK; }
        HRESULT RemoveCaller(std::int32_t) override { return S_OK; }
        HRESULT RemoveCallerByPolicy(std::int32_t) override { return S_OK; }
        HRESULT RemoveTimeInterval(std::int32_t) override { return S_OK; }
        HRESULT RemoveForward(std::int32_t) override { return S_OK; }
        HRESULT RemoveForwardByPolicy(std::int32_t) override { return S_OK; }
        HRESULT RemoveGreeting(std::int32_t) override { return S_OK; }
        HRESULT RemoveGreetingByPolicy(std::int32_t) override { return S_OK; }
        HRESULT GetForwardPhoneList(std::int32_t, std::int32_t, std::int32_t, Variant*) override { return S_OK; }
        HRESULT GetGreetingFileList(std::int32_t, std::int32_t, std::int32_t, Variant*) override { return S_OK; }
    };
    ComPtr<CForeign> foreign = CForeign::Make();
    const std::function<HRESULT()> calls[] = {[&] { return data_->CommitDataObj(foreign.Get()); },
                                              [&] { return data_->RollbackTrans(foreign.Get()); }};
    for (const auto& call : calls) {
        EXPECT_EQ(call(), E_FAIL);
        EXPECT_EQ(LastErrorDescription(), "Assertion failed - ptrDataObjHandle != NULL");
    }

    // Transactions through the manager are the object's own.
    ComPtr<IDataObj> writer = Request(u"Alice", u"L1", RT_WRITE);
    ASSERT_EQ(data_->BeginTrans(writer.Get()), S_OK);
    AddPolicy(writer.Get(), u"Tentative");
    ASSERT_EQ(data_->RollbackTrans(writer.Get()), S_OK);
    EXPECT_EQ(PolicyNames(writer.Get()), (std::vector<std::u16string>{u"Black List", u"VIP"}));
    EXPECT_EQ(static_cast<std::uint32_t>(data_->CommitTrans(writer.Get())), 0x80040510u);

    IDataService* none = reinterpret_cast<IDataService*>(0x1);
    EXPECT_EQ(data_->RequestDataService(Bstr(u"Alice"), Bstr(u"L1"), &none), S_OK);
    EXPECT_EQ(none, nullptr);
    ComPtr<IDataService> one, two;
    ASSERT_EQ(data_->RequestDataService2(one.Put()), S_OK);
    ASSERT_EQ(data_->RequestDataService2(two.Put()), S_OK);
    EXPECT_NE(one.Get(), two.Get());
}

INSTANTIATE_TEST_SUITE_P(Backends, DataManagerTest, ::testing::Values(Platform::Db::Backend::Sqlite),
                         ProfileStore::Tests::BackendName);

std::atomic<int> g_storeCreations{0};

HRESULT UnavailableStore(IUnknown*, REFIID, void** ppv)
{
    *ppv = nullptr;
    ++g_storeCreations;
    return static_cast<HRESULT>(0x80004005);
}

TEST(DataManagerCreation, AFailedFirstCreationIsRememberedForTheProcess)
{
    ComPtr<IClassFactory> factory = MakeClassFactory(&UnavailableStore, FactoryKind::Normal);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_PropertiesManager, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    ComPtr<IDataManager> data;
    EXPECT_EQ(CreateDataManager(nullptr, IID_IDataManager, data.PutVoid()), E_FAIL);
    EXPECT_EQ(CreateDataManager(nullptr, IID_IDataManager, data.PutVoid()), E_FAIL);
    EXPECT_FALSE(data);
    EXPECT_EQ(g_storeCreations.load(), 1) << "the store is not tried again";
    CoRevokeClassObject(cookie);
}

} // namespace
} // namespace KELvo::PersonalRules
