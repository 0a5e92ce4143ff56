// The personal rules through the gateway's "VORODHelper" over the real data manager, the
// property store on SQLite and PostgreSQL and the user locator in memory. Desktops sign on
// over the main engine; the forwarding check reads the other users' forwardings as the
// desktop's account, and "ResetData" drops the manager's cached rules of the user's line.
#include "Components/Common/Module/ThreadToken.h"
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataManager.h"
#include "Testing/DeskGateClient.h"
#include "Testing/FakeLocator/FakeLocator.h"
// The program runs in a network of its own (PropertyWrapperTest.cpp enters it), so the
// gateway's fixed ports are free.

namespace KELvo::DeskGate::Tests {
namespace {

using ProfileStore::Tests::Backend;
using ProfileStore::Tests::BackendName;

constexpr const char* kAlice = "user KELVO\\alice S-1-22-1-1001 S-1-22-2-5001";
constexpr const char* kAdmin = "user KELVO\\ada S-1-22-1-1006 S-1-22-2-5002";

HRESULT CreatePropertiesManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return ProfileStore::CPropertiesManager::CreateInstance(outer, riid, ppv);
}

// The one data manager of the process, as its class object keeps it: the test's own
// requests meet the cache the gateway's calls reach.
ComPtr<IDataManager> g_dataManager;
HRESULT TheDataManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return g_dataManager->QueryInterface(riid, ppv);
}

Variant Texts(std::u16string_view a, std::u16string_view b)
{
    return ArrayOf(Platform::VT_BSTR, {Variant(Bstr(a)), Variant(Bstr(b))});
}

class PersonalRulesWrapperTest : public ProfileStore::Tests::ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        if (HasFatalFailure()) return;
        // The data manager opens the property store as it is made.
        RegisterInProcess(CLSID_PropertiesManager, &CreatePropertiesManager, cookies_);
        ASSERT_EQ(PersonalRules::CDataManager::CreateInstance(nullptr, Platform::IidOf<IDataManager>(), g_dataManager.PutVoid()),
                  S_OK)
            << ProfileStore::Tests::LastErrorDescription();
        locator_.AddUser(u"Alice", u"Alice", u"100");
        locator_.AddUser(u"B", u"Ben", u"200");
        gateway_ = std::make_unique<StartedGateway>(std::vector<std::pair<Platform::CLSID, Platform::CreatorFn>>{
            {CLSID_DataManager, &TheDataManager}});
        ASSERT_TRUE(gateway_->Started());
    }
    void TearDown() override
    {
        gateway_.reset();
        g_dataManager = nullptr;
        for (auto cookie : cookies_) Platform::CoRevokeClassObject(cookie);
        ManagerTest::TearDown();
    }
    void Forwards(std::u16string_view user, std::u16string_view to)
    {
        ComPtr<IPropertyGroup> group = Group(user);
        ASSERT_EQ(group->PutPropertyValue(Bstr(u""), Bstr(u"ForwardMode"), Variant(std::int32_t{1})), S_OK);
        ASSERT_EQ(group->PutPropertyValue(Bstr(u""), Bstr(u"ForwardAddress"), Variant(Bstr(to))), S_OK);
    }
    // The rules of the user's line as the server's modules ask for them.
    ComPtr<IDataObj> Rules(std::u16string_view user, std::u16string_view line)
    {
        Security::CPeerTokenScope call(ProfileStore::Tests::ServerCaller());
        ComPtr<IDataObj> rules;
        EXPECT_EQ(g_dataManager->RequestDataObj(Bstr(user), Bstr(line), RT_READ, rules.Put()), S_OK)
            << ProfileStore::Tests::LastErrorDescription();
        return rules;
    }

    Testing::FakeLocator locator_;
    std::vector<Platform::DWORD> cookies_;
    std::unique_ptr<StartedGateway> gateway_;
};
KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(PersonalRulesWrapperTest);

TEST_P(PersonalRulesWrapperTest, TheForwardingCheckRunsAsTheDesktopsAccount)
{
    Forwards(u"B", u"100");
    Testing::DeskGateClient alice(kDefaultTcpPort, kAlice), admin(kDefaultTcpPort, kAdmin);
    const std::uint32_t hers = alice.Take(u"VORODHelper"), theirs = admin.Take(u"VORODHelper");
    ASSERT_NE(hers, 0u);
    ASSERT_NE(theirs, 0u);
    struct Case {
        const char* what;
        Testing::DeskGateClient& desk;
        std::uint32_t object;
        const char16_t* address;
        HRESULT hr;
        std::int32_t expected;
    } cases[] = {
        {"the user's own number", alice, hers, u"100", S_OK, FC_ONME},
        {"a number nobody owns", alice, hers, u"999", S_OK, FC_OK},
        {"an empty address", alice, hers, u"", S_OK, FC_OK},
        {"back to the user, read by an administrator", admin, theirs, u"200", S_OK, FC_CYCLE},
    };
    for (const auto& c : cases) {
        const auto answer = c.desk.Invoke(c.object, u"CheckForwardCycling", Texts(u"Alice", c.address));
        EXPECT_EQ(answer.hr, c.hr) << c.what;
        EXPECT_EQ(answer.value, Variant(c.expected)) << c.what;
    }
    // Alice may not read Ben's forwarding: the property store refuses her, not the gateway.
    const auto refused = alice.Invoke(hers, u"CheckForwardCycling", Texts(u"Alice", u"200"));
    EXPECT_EQ(refused.hr, KELVO_HR(0xC0040401)) << std::hex << refused.hr;
    EXPECT_EQ(refused.value.Type(), Platform::VT_EMPTY);
}

TEST_P(PersonalRulesWrapperTest, ResetDataDropsTheCachedRulesOfThatLineOnly)
{
    const ComPtr<IDataObj> first = Rules(u"Alice", u"L1"), other = Rules(u"Alice", u"L2");
    ASSERT_TRUE(first && other);
    EXPECT_EQ(Rules(u"Alice", u"L1").Get(), first.Get()) << "the manager keeps a line's rules";

    Testing::DeskGateClient alice(kDefaultTcpPort, kAlice);
    const std::uint32_t rules = alice.Take(u"VORODHelper");
    ASSERT_NE(rules, 0u);
    const auto reset = alice.Invoke(rules, u"ResetData", Texts(u"Alice", u"L1"));
    EXPECT_EQ(reset.hr, S_OK);
    EXPECT_EQ(reset.value.Type(), Platform::VT_EMPTY);
    EXPECT_NE(Rules(u"Alice", u"L1").Get(), first.Get()) << "read anew after the reset";
    EXPECT_EQ(Rules(u"Alice", u"L2").Get(), other.Get()) << "another line's rules stay";
}

} // namespace
} // namespace KELvo::DeskGate::Tests
