// The pickup groups over the toolkit and a configuration store of their own: no groups and a
// new one, members added, removed and applied, the default group that cannot be deleted,
// a member that is not a proxy line, the lines the selection dialog offers and its sort.
#ifdef KELVO_SETTINGS_STORE_MODULE
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/tests/SuiteIdentities.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/Pickup/PickupGroups.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Testing/BaseConfiguration.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeUserManager.h"

#include <gtest/gtest.h>

#include <memory>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;

class ServerConsolePickupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        ASSERT_NO_FATAL_FAILURE(Testing::SeedBaseConfiguration(KELVO_SETTINGS_STORE_MODULE, KELVO_FAKE_EVENT_REGISTRAR,
                                                               KELVO_BASE_CONFIGURATION));
        ASSERT_NO_FATAL_FAILURE(SettingsStore::Tests::WriteSuiteIdentities());
        ASSERT_EQ(CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
        groups_ = PickupGroupsOf(connection_.Get());
    }
    void TearDown() override
    {
        groups_ = nullptr;
        connection_ = nullptr;
    }

    // Users with their proxy lines: (account, name, number).
    void MakeUsers(std::initializer_list<std::array<const char16_t*, 3>> users)
    {
        ComPtr<ICtkUsers> all;
        ASSERT_EQ(connection_->get_Users(all.Put()), S_OK);
        ASSERT_EQ(connection_->LockUpdate(1000), S_OK);
        for (auto [id, name, number] : users) {
            accounts_.Table().Add({id, std::u16string(u"S-1-5-21-1-2-3-") + id, name, std::u16string(u"LAB\\") + id});
            ComPtr<ICtkUser> user;
            ASSERT_EQ(all->AddNew(UT_NORMAL_USER, Bstr(id), user.Put()), S_OK) << Testing::ErrorDescription();
            ASSERT_EQ(user->put_UserDialableAddresses(Bstr(number)), S_OK) << Testing::ErrorDescription();
            ASSERT_TRUE(SUCCEEDED(user->CreateProxyStubLines())) << Testing::ErrorDescription();
        }
        ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    }
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> Lines(const std::vector<MemberLine>& members)
    {
        std::vector<ComPtr<ICtkSwitchboardGenericLine>> out;
        for (const MemberLine& m : members) out.push_back(m.line);
        return out;
    }
    static std::vector<std::u16string> Names(const std::vector<MemberLine>& members)
    {
        std::vector<std::u16string> out;
        for (const MemberLine& m : members) out.push_back(m.name);
        return out;
    }
    PickupGroupRow Group(const char16_t* name)
    {
        EXPECT_EQ(connection_->Refresh(), S_OK);
        for (PickupGroupRow& row : ReadPickupGroups(groups_.Get()))
            if (row.name == name) return row;
        ADD_FAILURE() << "no group " << Utf16ToUtf8(name);
        return {};
    }
    std::u16string PickupGroupName(ICtkSwitchboardGenericLine* line)
    {
        ComPtr<ICtkSwitchboardPickupGroup> group;
        EXPECT_TRUE(SUCCEEDED(line->get_PickupGroup(group.Put())));
        if (!group) return u"(none)";
        Bstr name;
        group->get_DisplayName(&name);
        return std::u16string(name.View());
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    Testing::ScopedFakeAccountBook accounts_;
    Testing::ScopedFakePropertyManager properties_;
    Testing::ScopedFakeUserManager userManager_;
    ComPtr<ICtkConnection> connection_;
    ComPtr<ICtkSwitchboardPickupGroups> groups_;
};

TEST_F(ServerConsolePickupTest, ANewGroupHasAnEmptyAddressAndTheDefaultOneCannotBeDeleted)
{
    std::vector<PickupGroupRow> before = ReadPickupGroups(groups_.Get());
    const auto defaults = std::count_if(before.begin(), before.end(), [](auto& r) { return r.isDefault; });
    EXPECT_LE(defaults, 1);
    NewPickupGroup(groups_.Get(), u"Sales");
    PickupGroupRow sales = Group(u"Sales");
    EXPECT_EQ(sales.address, u"");
    EXPECT_FALSE(sales.isDefault);
    EXPECT_EQ(ReadPickupGroups(groups_.Get()).size(), before.size() + 1);
    EXPECT_THROW(NewPickupGroup(groups_.Get(), u""), ComError);

    // The default group stays, single or in a selection; the others go.
    NewPickupGroup(groups_.Get(), u"Support");
    ASSERT_EQ(connection_->Refresh(), S_OK);
    std::vector<PickupGroupRow> all = ReadPickupGroups(groups_.Get());
    PickupGroupRow fakeDefault = Group(u"Support");
    fakeDefault.isDefault = true;
    EXPECT_FALSE(DeletePickupGroup(groups_.Get(), fakeDefault));
    for (const PickupGroupRow& row : all) DeletePickupGroup(groups_.Get(), row);
    ASSERT_EQ(connection_->Refresh(), S_OK);
    std::vector<PickupGroupRow> left = ReadPickupGroups(groups_.Get());
    ASSERT_EQ(left.size(), static_cast<std::size_t>(defaults));
    for (const PickupGroupRow& row : left) EXPECT_TRUE(row.isDefault);
}

TEST_F(ServerConsolePickupTest, MembersAddedRemovedAndApplied)
{
    ASSERT_NO_FATAL_FAILURE(MakeUsers({{{u"alice", u"Alice", u"101"}}, {{u"bob", u"Bob", u"102"}}, {{u"carol", u"Carol", u"103"}}}));
    NewPickupGroup(groups_.Get(), u"Sales");
    CPickupGroupPageModel page(Group(u"Sales").group);
    EXPECT_TRUE(page.Members().empty());
    std::vector<MemberLine> offered = CandidateLines(connection_.Get(), page.Members());
    ASSERT_EQ(offered.size(), 3u);
    page.Add(Lines(offered));
    EXPECT_EQ(CandidateLines(connection_.Get(), page.Members()).size(), 0u); // the page's rows are not offered
    page.Remove({1});
    EXPECT_EQ(CandidateLines(connection_.Get(), page.Members()).size(), 1u);
    page.SetName(u"Sales desk");
    EXPECT_TRUE(page.Modified());
    page.Apply();
    EXPECT_FALSE(page.Modified());

    ASSERT_EQ(connection_->Refresh(), S_OK);
    CPickupGroupPageModel again(Group(u"Sales desk").group);
    std::vector<std::u16string> names = Names(again.Members());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alice", u"Carol"}));
    EXPECT_EQ(again.Members()[0].address.empty(), false);
    EXPECT_EQ(PickupGroupName(offered[1].line.Get()), u"Default"); // never a member: where it was
    EXPECT_EQ(PickupGroupName(offered[0].line.Get()), u"Sales desk");

    // Every row removed: the group has no lines and the lines no group.
    again.Remove({0, 1});
    again.Apply();
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_TRUE(CPickupGroupPageModel(Group(u"Sales desk").group).Members().empty());
    EXPECT_EQ(PickupGroupName(offered[0].line.Get()), u"(none)");
    EXPECT_EQ(PickupGroupName(offered[2].line.Get()), u"(none)");
}

TEST_F(ServerConsolePickupTest, AnEmptyNameKeepsThePage)
{
    NewPickupGroup(groups_.Get(), u"Sales");
    CPickupGroupPageModel page(Group(u"Sales").group);
    EXPECT_FALSE(page.CheckLeave());
    page.SetName(u"");
    ASSERT_TRUE(page.CheckLeave());
    EXPECT_EQ(*page.CheckLeave(), u"Please provide the name");
}

TEST_F(ServerConsolePickupTest, AMemberThatIsNotAProxyLineIsRefused)
{
    NewPickupGroup(groups_.Get(), u"Sales");
    CPickupGroupPageModel page(Group(u"Sales").group);
    ComPtr<ICtkSwitchboard> switchboard;
    ASSERT_EQ(connection_->get_Switchboard(switchboard.Put()), S_OK);
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard->get_Lines(lines.Put()), S_OK);
    CConfigEditTransaction transaction(lines.Get());
    ComPtr<ICtkSwitchboardExternalLine> trunk;
    ASSERT_EQ(lines->CreateExternalLine(2, Bstr(u"Trunks"), Bstr(u"Trunk"), trunk.Put()), S_OK) << Testing::ErrorDescription();
    try {
        page.Add({trunk.As<ICtkSwitchboardGenericLine>()});
        ADD_FAILURE() << "a trunk line was taken as a member";
    } catch (const ComError& error) {
        EXPECT_EQ(error.Error(), E_NOINTERFACE);
    }
    EXPECT_TRUE(page.Members().empty());
}

TEST_F(ServerConsolePickupTest, TheSelectionSortReversesOnItsColumnAndKeepsTheDirectionOnAnother)
{
    EXPECT_EQ(NextSort(0, 0), 1);   // Name, ascending
    EXPECT_EQ(NextSort(1, 0), -1);  // Name again: descending
    EXPECT_EQ(NextSort(-1, 1), -2); // Address keeps descending
    EXPECT_EQ(NextSort(-2, 1), 2);
    EXPECT_EQ(NextSort(2, 0), 1);
    std::vector<MemberLine> rows(3);
    rows[0].name = u"User 2", rows[0].address = u"102";
    rows[1].name = u"User 10", rows[1].address = u"101";
    rows[2].name = u"user 1", rows[2].address = u"110";
    EXPECT_EQ(SortedOrder(rows, 1), (std::vector<std::size_t>{2, 0, 1}));
    EXPECT_EQ(SortedOrder(rows, -1), (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_EQ(SortedOrder(rows, -2), (std::vector<std::size_t>{2, 0, 1}));
    EXPECT_EQ(SortedOrder(rows, 0), (std::vector<std::size_t>{0, 1, 2}));
}

} // namespace
} // namespace KELvo::ServerConsole
#endif
