// The virtual PBX facade's members by dialled address: the walk down the translator tree,
// what each member does where the walk ends, and a rename that moves a child, with its
// settings, under another parent.
#include "Components/Configuration/SettingsKit/CtkSwitchboard.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;

// Fixture for driving the facade by whole dialled addresses. Child, from the base, puts a
// translator directly under a chosen parent, while Create and Get hand switchboard_ the full
// string and let it find the parent. Keys reads one node's children back as text: P is a prefix, R
// a range with both ends, and the last letter is Y for a child made with the external line type.
class ToolkitSwitchboardTest : public ToolkitDialPlanTest {
protected:
    // Releases its own reference to the new child on return and reports just the result. The
    // translator itself stays in the tree, where Keys finds it afterwards.
    HRESULT Create(const char16_t* address, const char16_t* serviceType = nullptr)
    {
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        return switchboard_->CreateChildAddressTranslator(Bstr(address), Bstr(serviceType), child.Put());
    }
    HRESULT Get(const char16_t* address)
    {
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        return switchboard_->GetChildAddressTranslator(Bstr(address), child.Put());
    }
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitSwitchboardTest);

TEST_P(ToolkitSwitchboardTest, TheWalkFollowsTheAddressDownTheTree)
{
    // The tree is 1 with 23 below it, the range 500 to 599, and 7777. Create(123) uses up 1 at the
    // first child, leaves 23 and meets the child already there, so it reports an existing object.
    ComPtr<ICtkSwitchboardAddressTranslator2> a = Child(root_.Get(), u"1");
    Child(a.Get(), u"23");
    ComPtr<ICtkSwitchboardAddressTranslator2> span;
    ASSERT_EQ(root_->CreateChildAddressTranslator(R(u"500", u"599").Get(), Bstr(), span.Put()), S_OK);
    Child(root_.Get(), u"7777");
    // The rows run in order on one tree. An address that stops partway through a longer child
    // gives E_FAIL, not "not found": 12 leaves 2 under 1, where 23 begins with 2. When nothing
    // overlaps, a get reports the object as missing but a remove returns S_FALSE.
    const struct {
        const char* name;
        // A callable per row lets one table mix creates, gets and removes, and delays the call
        // until the loop reaches the row.
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {"create 123, which ends at a child", [&] { return Create(u"123"); }, E_CTK_OBJECT_EXISTS},
        {"create 124 under 1", [&] { return Create(u"124"); }, S_OK},
        {"get 13: nothing under 1 overlaps 3", [&] { return Get(u"13"); }, E_CTK_OBJECT_NOT_FOUND},
        {"get 12: 23 under 1 is longer than 2", [&] { return Get(u"12"); }, E_FAIL},
        {"get 123", [&] { return Get(u"123"); }, S_OK},
        {"create 77 against 7777", [&] { return Create(u"77"); }, E_FAIL},
        {"remove 77 against 7777", [&] { return switchboard_->RemoveChildAddressTranslator(Bstr(u"77")); }, E_FAIL},
        {"remove 6, which overlaps nothing", [&] { return switchboard_->RemoveChildAddressTranslator(Bstr(u"6")); },
         S_FALSE},
        {"create 550 inside the range", [&] { return Create(u"550"); }, S_OK},
        {"an empty address", [&] { return Create(u""); }, E_INVALIDARG},
        {"letters", [&] { return Create(u"8a"); }, E_INVALIDARG},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    // The 24 is what remained of 124 below 1. The refused rows must have left nothing behind in
    // any of the three lists.
    EXPECT_EQ(Keys(a.Get()), (std::vector<std::string>{"P:23,N", "P:24,N"}));
    EXPECT_EQ(Keys(span.Get()), (std::vector<std::string>{"P:550,N"})) << "a range consumes nothing";
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:1,N", "R:500:599,N", "P:7777,N"}));
}

TEST_P(ToolkitSwitchboardTest, ExternalLineChildrenJoinTheDialableAddress)
{
    EXPECT_EQ(Create(u"8", CTK_AT_EXTERNAL_LINE), S_OK);
    EXPECT_EQ(Create(u"6", CTK_AT_SERVICE_PREFIX), S_OK);
    // The flag follows the service type: Y for the external line, N for the service prefix. The
    // children come back in the order they were created, not by number.
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:8,Y", "P:6,N"}));
}

TEST_P(ToolkitSwitchboardTest, RenamesStayUnderTheirParentOrMoveWithTheirSettings)
{
    ComPtr<ICtkSwitchboardAddressTranslator2> b = Child(root_.Get(), u"12");
    Child(b.Get(), u"34");
    // Both addresses run through 12, so the parent stays the same and just the rest changes, from
    // 34 to 99.
    EXPECT_EQ(switchboard_->RenameChildAddressTranslator(Bstr(u"1234"), Bstr(u"1299")), S_OK);
    EXPECT_EQ(Keys(b.Get()), (std::vector<std::string>{"P:99,N"}));

    ComPtr<ICtkSwitchboardAddressTranslator2> x = Child(root_.Get(), u"2");
    ComPtr<ICtkSwitchboardAddressTranslator2> y = Child(root_.Get(), u"3", CTK_AT_INTERNAL_PREFIX);
    ComPtr<ICtkSwitchboardAddressTranslator2> moving = Child(x.Get(), u"345", CTK_AT_SERVICE_PREFIX);
    // A setting that the new address does not imply, so finding 7 after the move proves that the
    // settings were carried over.
    ASSERT_EQ(moving->put_MaxAddressLength(7), S_OK);
    Child(moving.Get(), u"6");
    // 2345 is 345 under 2, and 3345 is 345 under 3. The remaining prefix is the same, but the
    // parent changes from x to y.
    EXPECT_EQ(switchboard_->RenameChildAddressTranslator(Bstr(u"2345"), Bstr(u"3345")), S_OK);
    EXPECT_TRUE(Keys(x.Get()).empty());
    EXPECT_EQ(Keys(y.Get()), (std::vector<std::string>{"P:345,N"}));
    // Looked up again by the new address, because a move leaves a copy under the new parent and
    // the pointer from before the move is not the one to check.
    ComPtr<ICtkSwitchboardAddressTranslator2> moved;
    ASSERT_EQ(switchboard_->GetChildAddressTranslator(Bstr(u"3345"), moved.Put()), S_OK);
    std::int32_t length = 0;
    EXPECT_EQ(moved->get_MaxAddressLength(&length), S_OK);
    EXPECT_EQ(length, 7);
    Bstr type;
    EXPECT_EQ(moved->get_ServiceType(&type), S_OK);
    EXPECT_EQ(type, Bstr(CTK_AT_SERVICE_PREFIX)) << "the copy brings the service type along";
    EXPECT_EQ(Keys(moved.Get()), (std::vector<std::string>{"P:6,N"})) << "and shares the children";

    // The new address 123 runs through 12, the very translator being renamed, so this is not
    // treated as a move to another parent. It also keeps its place at the head of the list.
    EXPECT_EQ(switchboard_->RenameChildAddressTranslator(Bstr(u"12"), Bstr(u"123")), S_OK)
        << "one address begins with the other: renamed in place";
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:123,N", "P:2,N", "P:3,N"}));
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
