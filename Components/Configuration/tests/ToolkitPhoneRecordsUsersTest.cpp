// A user's SIP phone follows the user through the user object: its primary address set by
// either address setter, a rolled-back change, and the user's removal.
#include "Components/Configuration/tests/ToolkitPhoneRecordsTest.h"
#include "Components/Configuration/tests/ToolkitUsersTest.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/FakeMediaService.h"

#include <optional>
#include <vector>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::DWORD;
using Platform::S_OK;
using Platform::Variant;

// Drives users' phones through the user object alone and checks two outcomes: the exported phones
// against golden texts, and the controls the fake media service received. Setting an address or
// removing a user shows nothing in the phones until CommitTransaction or Refresh on the same
// connection. Because a reload is sent for a phone added and none for one removed, the list of
// controls doubles as a count of the phones ever added in a test.
class ToolkitPhoneRecordsUsersTest : public ToolkitUsersTest {
protected:
    void SetUp() override
    {
        // A fatal assertion returns only from the function it stands in, so without this wrapper a
        // failed base SetUp would go on to start the media service over a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(ToolkitUsersTest::SetUp());
        // Hosted in the store fixture's state root, where the toolkit looks for it.
        media_.emplace();
        MakePhonesDirectory();
    }
    void TearDown() override
    {
        // The media service lives inside the base fixture's state root, so it has to stop before
        // the base takes that root down.
        media_.reset();
        ToolkitUsersTest::TearDown();
    }
    std::vector<DWORD> Controls() const { return media_->Controls(); }

    std::optional<Testing::FakeMediaService> media_;
};
INSTANTIATE_TEST_SUITE_P(Sqlite, ToolkitPhoneRecordsUsersTest, ::testing::Values(Backend::Sqlite), BackendName);

TEST_P(ToolkitPhoneRecordsUsersTest, ThePhoneFollowsThePrimaryAddressThroughBothSetters)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg")) << "no address, no phone";

    ASSERT_EQ(alice->put_UserDialableAddresses(Bstr(u"201; 202")), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg")) << "nothing before the commit";
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsAlice201.reg")) << "named after the primary address";
    EXPECT_EQ(Controls(), std::vector<DWORD>{158});

    // The first element is the primary address: 305 gets the phone, while 306 gets none, just as
    // 202 got none from the text form.
    Platform::SafeArray array(Platform::VT_VARIANT, 2);
    ASSERT_EQ(array.Put({0}, Variant(Bstr(u"305"))), S_OK);
    ASSERT_EQ(array.Put({1}, Variant(Bstr(u"306"))), S_OK);
    ASSERT_EQ(alice->put_UserDialableAddressArray(Variant::FromArray(std::move(array))), S_OK)
        << ErrorDescription().Utf8();
    // Refresh is used in place of a commit here, since both carry the pending change to the
    // phones. Moving from 201 to 305 is one removal and one addition, so the controls grow from
    // one 158 to two.
    ASSERT_EQ(connection_->Refresh(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsAlice305.reg")) << "201 given up, 305 taken";
    EXPECT_EQ(Controls(), (std::vector<DWORD>{158, 158}));

    // Only the primary address counts: a change behind it moves no phone.
    ASSERT_EQ(alice->put_UserDialableAddresses(Bstr(u"305; 307")), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsAlice305.reg"));
    EXPECT_EQ(Controls().size(), 2u);
}

TEST_P(ToolkitPhoneRecordsUsersTest, ARolledBackAddressLeavesThePhoneAndARemovedUserHasNone)
{
    ComPtr<ICtkUser> alice = Import(kAliceId);
    ASSERT_EQ(alice->put_UserDialableAddresses(Bstr(u"305")), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsAlice305.reg"));

    ASSERT_EQ(alice->put_UserDialableAddresses(Bstr(u"401")), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    // The commit after the rollback is the real check: a change to 401 that had survived the
    // rollback would reach the phones here.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsAlice305.reg")) << "the store still says 305";

    ASSERT_EQ(users_->Remove(Variant(static_cast<Platform::IDispatch*>(alice.Get()))), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsAlice305.reg")) << "nothing before the commit";
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg"));
    // The single control belongs to 305. The rolled-back 401 never became a phone, and the removal
    // of the user sends nothing.
    EXPECT_EQ(Controls(), std::vector<DWORD>{158}) << "one phone was ever added";
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
