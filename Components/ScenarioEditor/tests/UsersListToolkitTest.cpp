// The transfer page's users come from the configuration toolkit: normal users only, with
// their dialable addresses, read over a connection of the list's own. Built into the
// configuration store's test program, which has the seeded store and the toolkit's fakes.
#include "Components/Configuration/tests/ToolkitUsersTest.h"
#include "Components/ScenarioEditor/FlowStep/UsersList.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using KELvo::FlowStep::CKelvoUsersList;
using KELvo::FlowStep::CUserRecord;
using Platform::S_OK;

class TransferUsersListTest : public ToolkitUsersTest {};

TEST_P(TransferUsersListTest, ListsNormalUsersOnlyWithTheirNumbers)
{
    ComPtr<ICtkUser> alice = Import(kAliceId), bob = Import(kBobId);
    Import(kInternalAnonymousId, UT_ANONYMOUS_INTERNAL);
    Import(kExternalAnonymousId, UT_ANONYMOUS_EXTERNAL);
    ASSERT_EQ(alice->put_DialableAddress(Bstr(u"101")), S_OK) << ErrorDescription().Utf8();
    // Bob has no number.
    Bstr bobNumber(u"x");
    ASSERT_EQ(bob->get_DialableAddress(&bobNumber), S_OK);
    ASSERT_TRUE(bobNumber.Empty());
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();

    std::vector<CUserRecord> listed;
    std::atomic<bool> stop{false};
    CKelvoUsersList::ToolkitUsers([] { return ComPtr<ISettingsKit>(CSettingsKit::Make()); })(
        [&listed](CUserRecord record) {
            listed.push_back(std::move(record));
            return true;
        },
        stop);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].displayName.toStdString(), "Alice Archer");
    EXPECT_EQ(listed[0].extension.toStdString(), "101");
    EXPECT_EQ(listed[1].displayName.toStdString(), "Bob Baker");
    EXPECT_EQ(listed[1].extension.toStdString(), "");

    // Asked to stop, it lists no further.
    listed.clear();
    CKelvoUsersList::ToolkitUsers([] { return ComPtr<ISettingsKit>(CSettingsKit::Make()); })(
        [&listed, &stop](CUserRecord record) {
            listed.push_back(std::move(record));
            stop = true;
            return true;
        },
        stop);
    EXPECT_EQ(listed.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, TransferUsersListTest, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::SettingsStore::Tests
