// The forward-cycling check on the fake user locator and the real property store: whose
// number an address is, and where the forwarding of its owner and the owners after it
// leads.
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataService.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/FakeLocator/FakeLocator.h"

#include <gtest/gtest.h>

#include <optional>

namespace KELvo::PersonalRules {
namespace {

using namespace Platform;
using ProfileStore::Tests::AdminCaller;
using ProfileStore::Tests::LastErrorDescription;
using ProfileStore::Tests::OutsiderCaller;
using ProfileStore::Tests::ServerCaller;

// Users A to D with numbers 100 to 400, and the property store's class registered.
class ForwardCyclingTest : public ProfileStore::Tests::ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ComPtr<IClassFactory> factory = MakeClassFactory(CreatorOf<ProfileStore::CPropertiesManager>, FactoryKind::Normal);
        ASSERT_EQ(CoRegisterClassObject(CLSID_PropertiesManager, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie_),
                  S_OK);
        locator_.AddUser(u"A", u"Ann", u"100");
        locator_.AddUser(u"B", u"Ben", u"200");
        locator_.AddUser(u"C", u"Cid", u"300");
        locator_.AddUser(u"D", u"Dan", u"400");
    }
    void TearDown() override
    {
        CoRevokeClassObject(cookie_);
        ManagerTest::TearDown();
    }

public:
    // The user's forwarding settings; nothing leaves a setting out.
    void Forwarding(std::u16string_view user, std::optional<Variant> mode, std::optional<Variant> address)
    {
        ComPtr<IPropertyGroup> group = Group(user);
        for (const auto& [name, value] : {std::pair{u"ForwardMode", mode}, std::pair{u"ForwardAddress", address}}) {
            if (value) ASSERT_EQ(group->PutPropertyValue(Bstr(u""), Bstr(name), *value), S_OK);
            else group->EraseProperty(Bstr(u""), Bstr(name));
        }
    }
    void Forwards(std::u16string_view user, std::u16string_view to)
    {
        Forwarding(user, Variant(std::int32_t{1}), Variant(Bstr(to)));
    }

protected:
    HRESULT Check(const Bstr& user, const Bstr& address, FORWARD_CHECK* result)
    {
        ComPtr<CDataService> service = CDataService::Make();
        return service->CheckForwardCycling(user, address, result);
    }
    FORWARD_CHECK Checked(std::u16string_view user, std::u16string_view address)
    {
        Security::CPeerTokenScope call(ServerCaller());
        FORWARD_CHECK result = FC_ERROR;
        EXPECT_EQ(Check(Bstr(user), Bstr(address), &result), S_OK) << LastErrorDescription();
        return result;
    }

    Testing::FakeLocator locator_;
    DWORD cookie_ = 0;
};

TEST_P(ForwardCyclingTest, TheChainOfForwardingsDecides)
{
    using Setup = std::function<void(ForwardCyclingTest&)>;
    struct Case {
        const char* what;
        Setup setup;
        const char16_t* address;
        FORWARD_CHECK expected;
    } cases[] = {
        {"the user's own number", [](auto&) {}, u"100", FC_ONME},
        {"through two users back to the user",
         [](auto& t) { t.Forwards(u"B", u"300"); t.Forwards(u"C", u"100"); }, u"200", FC_CYCLE},
        {"straight back", [](auto& t) { t.Forwards(u"B", u"100"); }, u"200", FC_CYCLE},
        {"a user who does not forward", [](auto&) {}, u"200", FC_OK},
        {"forwarding mode 2", [](auto& t) { t.Forwarding(u"B", Variant(std::int32_t{2}), Variant(Bstr(u"100"))); },
         u"200", FC_OK},
        {"forwarding to an empty address", [](auto& t) { t.Forwards(u"B", u""); }, u"200", FC_OK},
        {"a mode of another type", [](auto& t) { t.Forwarding(u"B", Variant(Bstr(u"1")), Variant(Bstr(u"100"))); },
         u"200", FC_OK},
        {"no address", [](auto& t) { t.Forwarding(u"B", Variant(std::int32_t{1}), std::nullopt); }, u"200", FC_OK},
        {"forwarding outside", [](auto& t) { t.Forwards(u"B", u"+7 495 000"); }, u"200", FC_OK},
        {"a number nobody owns", [](auto&) {}, u"999", FC_OK},
        {"an empty address", [](auto&) {}, u"", FC_OK},
        {"a circle of two other users",
         [](auto& t) { t.Forwards(u"B", u"300"); t.Forwards(u"C", u"200"); }, u"200", FC_OK},
        {"a circle further along", [](auto& t) { t.Forwards(u"B", u"300"); t.Forwards(u"C", u"400"); t.Forwards(u"D", u"300"); },
         u"200", FC_OK},
    };
    for (const Case& c : cases) {
        for (const char16_t* user : {u"B", u"C", u"D"}) Forwarding(user, std::nullopt, std::nullopt);
        c.setup(*this);
        EXPECT_EQ(Checked(u"A", c.address), c.expected) << c.what;
    }
}

TEST_P(ForwardCyclingTest, ACheckThatCannotBeCompletedSaysWhy)
{
    Forwards(u"B", u"100");
    FORWARD_CHECK result = FC_OK;
    {
        Security::CPeerTokenScope call(AdminCaller());
        EXPECT_EQ(Check(Bstr(), Bstr(u"200"), &result), E_INVALIDARG);
        EXPECT_EQ(result, FC_ERROR);
        result = FC_OK;
        EXPECT_EQ(Check(Bstr(u"A"), Bstr(), &result), E_INVALIDARG);
        EXPECT_EQ(result, FC_ERROR);
    }
    {
        // The property store lets nobody else read B's settings.
        Security::CPeerTokenScope call(OutsiderCaller());
        result = FC_OK;
        EXPECT_TRUE(FAILED(Check(Bstr(u"A"), Bstr(u"200"), &result)));
        EXPECT_EQ(result, FC_ERROR);
    }
    {
        Security::CPeerTokenScope call(ServerCaller());
        locator_.FailCreation(static_cast<HRESULT>(0x80040154));
        result = FC_OK;
        EXPECT_EQ(static_cast<std::uint32_t>(Check(Bstr(u"A"), Bstr(u"200"), &result)), 0x80040154u);
        EXPECT_EQ(result, FC_ERROR);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ForwardCyclingTest, ::testing::Values(Platform::Db::Backend::Sqlite),
                         ProfileStore::Tests::BackendName);

} // namespace
} // namespace KELvo::PersonalRules
