// What the state pages read through the configuration toolkit: the transfer page's users
// (normal users only, with their numbers, over a connection of the list's own) and the group
// hunter's proxy lines. Built into the configuration store's test program, which has the
// seeded store and the toolkit's fakes.
#include "Components/Configuration/tests/ToolkitUsersTest.h"
#include "Components/ScenarioEditor/FlowStep/GroupDirectory.h"
#include "Components/ScenarioEditor/FlowStep/UsersList.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using KELvo::FlowStep::CKelvoUsersList;
using KELvo::FlowStep::CUserRecord;
using Platform::S_OK;

class FlowStepToolkitTest : public ToolkitUsersTest {};

TEST_P(FlowStepToolkitTest, ListsNormalUsersOnlyWithTheirNumbers)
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

// The group hunter's page finds the users of proxy lines by the lines' names, and offers the
// proxy lines not chosen yet.
TEST_P(FlowStepToolkitTest, TheGroupHunterFindsUsersByTheirProxyLines)
{
    ComPtr<ICtkNumberingScheme> scheme;
    ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), S_OK);
    ASSERT_EQ(scheme->put_InternalLinePrefix(Bstr(u"1")), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkUser> alice = Import(kAliceId), bob = Import(kBobId);
    ASSERT_EQ(alice->put_DialableAddress(Bstr(u"101")), S_OK);
    std::vector<Bstr> names;
    for (ICtkUser* user : {alice.Get(), bob.Get()}) {
        // S_FALSE: the user has its pair already.
        ASSERT_TRUE(Platform::SUCCEEDED(user->CreateProxyStubLines())) << ErrorDescription().Utf8();
        ComPtr<ICtkUserProxyLine> proxy;
        ComPtr<ICtkSwitchboardProxyLine> line;
        ASSERT_EQ(user->get_ProxyLine(proxy.Put()), S_OK);
        ASSERT_EQ(proxy->get_SwitchboardLine(line.Put()), S_OK);
        Bstr name;
        ASSERT_EQ(line->get_Name(&name), S_OK);
        names.push_back(name);
    }
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();

    auto directory = KELvo::FlowStep::MakeToolkitGroupDirectory([] { return ComPtr<ISettingsKit>(CSettingsKit::Make()); });
    std::vector<KELvo::FlowStep::CGroupLine> found;
    ASSERT_TRUE(directory->Resolve({names[1], Bstr(u"Missing"), names[0]}, found));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].displayName, Bstr(u"Bob Baker"));
    EXPECT_EQ(found[1].number, Bstr(u"Error: This user doesn't exist!"));
    EXPECT_EQ(found[1].displayName, Bstr(u""));
    EXPECT_EQ(found[2].displayName, Bstr(u"Alice Archer"));
    EXPECT_EQ(found[2].id, Bstr(kAliceId));

    std::vector<KELvo::FlowStep::CGroupLine> offered;
    ASSERT_EQ(directory->Candidates({names[0]}, offered), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].lineName, names[1]);
    EXPECT_EQ(offered[0].displayName, Bstr(u"Bob Baker"));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, FlowStepToolkitTest, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::SettingsStore::Tests
