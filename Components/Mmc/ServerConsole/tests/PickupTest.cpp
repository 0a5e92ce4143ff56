// The pickup groups over the toolkit and a configuration store of their own: no groups and a
// new one, members added, removed and applied, the default group that cannot be deleted,
// a member that is not a proxy line, the lines the selection dialog offers and its sort.
#ifdef KELVO_SETTINGS_STORE_MODULE
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/tests/SuiteIdentities.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/Pickup/PickupGroups.h"
#include "Components/Mmc/ServerConsole/Pickup/PickupNode.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTreeWidget>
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
using namespace Platform::Ui;

// Initialised for its side effect: a Qt application must exist before the first widget is made,
// and the value itself is never read.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

// Each case gets its own seeded store with one read-write connection over it. The fakes stand in
// for the account book, the property manager and the user manager. What other objects change
// becomes visible through this connection after Refresh, which is why the cases refresh before
// they read again.
class ServerConsolePickupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        // A fatal failure inside a helper only leaves that helper. The wrapper ends SetUp as well,
        // so no connection is opened over a store that was only half seeded.
        ASSERT_NO_FATAL_FAILURE(Testing::SeedBaseConfiguration(KELVO_SETTINGS_STORE_MODULE, KELVO_FAKE_EVENT_REGISTRAR,
                                                               KELVO_BASE_CONFIGURATION));
        ASSERT_NO_FATAL_FAILURE(SettingsStore::Tests::WriteSuiteIdentities());
        ASSERT_EQ(CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
        groups_ = PickupGroupsOf(connection_.Get());
    }
    void TearDown() override
    {
        // The groups came from the connection, and the connection works on the store, so they are
        // released in that order while store_ still exists. The members are declared so that their
        // destruction follows the same order.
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
            // The account goes into the fake book first, because AddNew below is given only its
            // id. For "alice" the entry has the SID S-1-5-21-1-2-3-alice and the login LAB\alice.
            accounts_.Table().Add({id, std::u16string(u"S-1-5-21-1-2-3-") + id, name, std::u16string(u"LAB\\") + id});
            ComPtr<ICtkUser> user;
            ASSERT_EQ(all->AddNew(UT_NORMAL_USER, Bstr(id), user.Put()), S_OK) << Testing::ErrorDescription();
            ASSERT_EQ(user->put_UserDialableAddresses(Bstr(number)), S_OK) << Testing::ErrorDescription();
            // SUCCEEDED accepts success codes other than S_OK, unlike the exact comparisons around
            // it.
            ASSERT_TRUE(SUCCEEDED(user->CreateProxyStubLines())) << Testing::ErrorDescription();
        }
        // All users are committed together, after the loop, under the lock taken before it.
        ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    }
    // The page takes line interfaces, while CandidateLines returns rows with name and address;
    // this keeps just the lines, in the same order.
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
        // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT's plain
        // return.
        EXPECT_EQ(connection_->Refresh(), S_OK);
        for (PickupGroupRow& row : ReadPickupGroups(groups_.Get()))
            if (row.name == name) return row;
        // A missing group is recorded as a failure and an empty row is returned, so the failure
        // names the group that was sought.
        ADD_FAILURE() << "no group " << Utf16ToUtf8(name);
        return {};
    }
    std::u16string PickupGroupName(ICtkSwitchboardGenericLine* line)
    {
        ComPtr<ICtkSwitchboardPickupGroup> group;
        EXPECT_TRUE(SUCCEEDED(line->get_PickupGroup(group.Put())));
        // A line without a group is reported by a successful call with a null pointer, so the
        // pointer is tested and not just the result code.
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
    // The seeded store may hold one default group or none. The count is kept, and the end of the
    // case compares with it instead of a fixed number.
    const auto defaults = std::count_if(before.begin(), before.end(), [](auto& r) { return r.isDefault; });
    EXPECT_LE(defaults, 1);
    NewPickupGroup(groups_.Get(), u"Sales");
    PickupGroupRow sales = Group(u"Sales");
    EXPECT_EQ(sales.address, u"");
    EXPECT_FALSE(sales.isDefault);
    EXPECT_EQ(ReadPickupGroups(groups_.Get()).size(), before.size() + 1);
    // An empty name is refused with an exception, not with a return value.
    EXPECT_THROW(NewPickupGroup(groups_.Get(), u""), ComError);

    // The default group stays, single or in a selection; the others go.
    NewPickupGroup(groups_.Get(), u"Support");
    ASSERT_EQ(connection_->Refresh(), S_OK);
    std::vector<PickupGroupRow> all = ReadPickupGroups(groups_.Get());
    PickupGroupRow fakeDefault = Group(u"Support");
    // The row is marked by hand: an ordinary group with the flag set is refused, so the decision
    // rests on the row's isDefault and not on the group's name.
    fakeDefault.isDefault = true;
    EXPECT_FALSE(DeletePickupGroup(groups_.Get(), fakeDefault));
    // These rows were read before the flag was changed by hand, so Sales and Support go as
    // ordinary groups and only the real default one is refused.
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
    // With no members on the page, all three users' lines are offered, in the order Alice, Bob,
    // Carol that the indexes below rely on.
    std::vector<MemberLine> offered = CandidateLines(connection_.Get(), page.Members());
    ASSERT_EQ(offered.size(), 3u);
    page.Add(Lines(offered));
    EXPECT_EQ(CandidateLines(connection_.Get(), page.Members()).size(), 0u); // the page's rows are not offered
    // The number is a position in the page's rows, here Bob. His line is offered again at once,
    // although nothing has been applied yet.
    page.Remove({1});
    EXPECT_EQ(CandidateLines(connection_.Get(), page.Members()).size(), 1u);
    page.SetName(u"Sales desk");
    EXPECT_TRUE(page.Modified());
    page.Apply();
    EXPECT_FALSE(page.Modified());

    ASSERT_EQ(connection_->Refresh(), S_OK);
    // A second page over the group as read again shows what Apply stored, not what the first page
    // still holds in memory. The names are sorted because the order of stored lines is not part of
    // the check.
    CPickupGroupPageModel again(Group(u"Sales desk").group);
    std::vector<std::u16string> names = Names(again.Members());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alice", u"Carol"}));
    EXPECT_EQ(again.Members()[0].address.empty(), false);
    // Bob was added and removed on the page before Apply, so his line never left the group it was
    // created in.
    EXPECT_EQ(PickupGroupName(offered[1].line.Get()), u"Default"); // never a member: where it was
    EXPECT_EQ(PickupGroupName(offered[0].line.Get()), u"Sales desk");

    // Every row removed: the group has no lines and the lines no group.
    again.Remove({0, 1});
    again.Apply();
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_TRUE(CPickupGroupPageModel(Group(u"Sales desk").group).Members().empty());
    // A line removed from its group is left without any group; it does not go back to "Default".
    EXPECT_EQ(PickupGroupName(offered[0].line.Get()), u"(none)");
    EXPECT_EQ(PickupGroupName(offered[2].line.Get()), u"(none)");
}

TEST_F(ServerConsolePickupTest, AnEmptyNameKeepsThePage)
{
    NewPickupGroup(groups_.Get(), u"Sales");
    CPickupGroupPageModel page(Group(u"Sales").group);
    // An empty result means that the page may be left; otherwise the result holds the message to
    // show.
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
    // The trunk is created under an edit transaction that this case does not commit; it is needed
    // only as a live line of another kind.
    CConfigEditTransaction transaction(lines.Get());
    ComPtr<ICtkSwitchboardExternalLine> trunk;
    ASSERT_EQ(lines->CreateExternalLine(2, Bstr(u"Trunks"), Bstr(u"Trunk"), trunk.Put()), S_OK) << Testing::ErrorDescription();
    try {
        page.Add({trunk.As<ICtkSwitchboardGenericLine>()});
        // Reached only when Add did not throw. Without it the case would pass silently if the
        // trunk were accepted.
        ADD_FAILURE() << "a trunk line was taken as a member";
    } catch (const ComError& error) {
        // The trunk does have the generic line interface, so it can be passed to Add; the refusal
        // comes from an interface it lacks.
        EXPECT_EQ(error.Error(), E_NOINTERFACE);
    }
    // The refused line leaves no row behind.
    EXPECT_TRUE(page.Members().empty());
}

TEST_F(ServerConsolePickupTest, TheSelectionSortReversesOnItsColumnAndKeepsTheDirectionOnAnother)
{
    // The state is the column plus one, with a minus sign for descending, and 0 means unsorted.
    // The plus one is needed because column 0 could not carry a sign.
    EXPECT_EQ(NextSort(0, 0), 1);   // Name, ascending
    EXPECT_EQ(NextSort(1, 0), -1);  // Name again: descending
    EXPECT_EQ(NextSort(-1, 1), -2); // Address keeps descending
    EXPECT_EQ(NextSort(-2, 1), 2);
    EXPECT_EQ(NextSort(2, 0), 1);
    std::vector<MemberLine> rows(3);
    rows[0].name = u"User 2", rows[0].address = u"102";
    rows[1].name = u"User 10", rows[1].address = u"101";
    rows[2].name = u"user 1", rows[2].address = u"110";
    // Names compare without regard to case and with digits taken as numbers: "user 1", "User 2",
    // "User 10". A plain comparison would put "User 10" before "User 2".
    EXPECT_EQ(SortedOrder(rows, 1), (std::vector<std::size_t>{2, 0, 1}));
    EXPECT_EQ(SortedOrder(rows, -1), (std::vector<std::size_t>{1, 0, 2}));
    // Descending by address: 110, 102, 101, which are rows 2, 0 and 1. The result holds positions
    // and leaves the rows themselves in place.
    EXPECT_EQ(SortedOrder(rows, -2), (std::vector<std::size_t>{2, 0, 1}));
    EXPECT_EQ(SortedOrder(rows, 0), (std::vector<std::size_t>{0, 1, 2}));
}

// Makes a new kit for every request. Aggregation is refused, and the reference from QueryInterface
// outlives the temporary that Make returns.
HRESULT CreatePickupKit(Platform::IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    return CSettingsKit::Make()->QueryInterface(riid, ppv);
}

// The node under the console host over the same store.
class ServerConsolePickupNodeTest : public ServerConsolePickupTest {
protected:
    void SetUp() override
    {
        // The store and the test's own connection come first; the classes registered after it let
        // the console create the kit and the snap-in by class id.
        ASSERT_NO_FATAL_FAILURE(ServerConsolePickupTest::SetUp());
        ASSERT_EQ(CoRegisterClassObject(CLSID_SettingsKit, MakeClassFactory(CreatePickupKit, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &kitCookie_),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_ServerConsole, MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &snapinCookie_),
                  S_OK);
    }
    void TearDown() override
    {
        // The host is closed first, so the snap-in lets go of its objects while both classes and
        // the store are still there. The base class's teardown comes last for the same reason.
        host.Close();
        CoRevokeClassObject(snapinCookie_);
        CoRevokeClassObject(kitCookie_);
        ServerConsolePickupTest::TearDown();
    }
    void ShowGroups()
    {
        ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
        ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
        ASSERT_EQ(console.Select({u"Resources", u"Pickup Groups"}), S_OK);
    }
    static QStringList Texts(QTreeWidget* list)
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
        return out;
    }

    DWORD kitCookie_ = 0, snapinCookie_ = 0;
    // Declared before the host, so it is there before the host is built and is destroyed after it.
    // The console driver follows the host because it takes a reference to it.
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    Testing::ConsoleDriver console{host};
};

TEST_F(ServerConsolePickupNodeTest, NewGroupIsListedAndTheDefaultGroupSurvivesAMultipleDelete)
{
    ASSERT_NO_FATAL_FAILURE(ShowGroups());
    EXPECT_EQ(console.RowNames(), QStringList{"Default"});
    // The script is queued before the menu command, because the dialog is run inside RunMenu and
    // is answered from this queue.
    prompter.dialogs.push_back([](QDialog& dialog) {
        auto* ok = dialog.findChild<QPushButton*>("ok");
        // OK stays disabled while the name is empty, so the dialog cannot hand over the empty name
        // that NewPickupGroup refuses.
        EXPECT_FALSE(ok->isEnabled());
        dialog.findChild<QLineEdit*>("295")->setText("Sales");
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    ASSERT_EQ(console.RunMenu("New group..."), S_OK);
    EXPECT_EQ(console.RowNames(), (QStringList{"Default", "Sales"}));
    EXPECT_EQ(Group(u"Sales").address, u"");

    ASSERT_EQ(console.SelectRows({0, 1}), S_OK);
    // The answer to the confirmation has to be waiting before the delete verb runs.
    prompter.answers.push_back(MessageAnswer::Yes);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    Testing::ConsoleDriver::Settle();
    // Both rows were selected, yet only Sales is gone: the default group is passed over and does
    // not stop the rest of the deletion.
    EXPECT_EQ(console.RowNames(), QStringList{"Default"});
    // The console works through a connection of its own, so this one must refresh before it can
    // confirm the deletion in the store.
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(ReadPickupGroups(groups_.Get()).size(), 1u);
}

TEST_F(ServerConsolePickupNodeTest, ThePageAddsMembersThroughTheSelectionDialogAndApplies)
{
    ASSERT_NO_FATAL_FAILURE(MakeUsers({{{u"alice", u"Alice", u"101"}}, {{u"bob", u"Bob", u"102"}}, {{u"carol", u"Carol", u"103"}}}));
    NewPickupGroup(groups_.Get(), u"Sales");
    ASSERT_NO_FATAL_FAILURE(ShowGroups());
    const int sales = static_cast<int>(console.RowNames().indexOf("Sales"));
    // indexOf gives -1 for a name that is not listed; the check stops the case before that is used
    // as a row.
    ASSERT_GE(sales, 0);
    ASSERT_EQ(console.SelectRows({sales}), S_OK);
    CPropertySheet* sheet = console.OpenProperties(sales);
    ASSERT_NE(sheet, nullptr);
    auto* members = sheet->findChild<QTreeWidget*>("287");
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(members->topLevelItemCount(), 0);
    prompter.dialogs.push_back([](QDialog& dialog) {
        // The cast holds because the page's "260" button, the one clicked next, opens this dialog.
        // It is needed for SortBy and Sort, which QDialog lacks.
        auto& select = static_cast<CSelectUserLinesDialog&>(dialog);
        auto* list = dialog.findChild<QTreeWidget*>("287");
        ASSERT_EQ(list->topLevelItemCount(), 3);
        select.SortBy(0);
        // The first call sorts by name ascending, state 1; the second reverses it to -1, hence
        // Carol, Bob, Alice.
        select.SortBy(0);
        EXPECT_EQ(Texts(list), (QStringList{"Carol", "Bob", "Alice"}));
        select.SortBy(1); // by Address, still descending
        // Another column keeps the direction: state -1 becomes -2, so the highest address, 103, is
        // on top.
        EXPECT_EQ(select.Sort(), -2);
        EXPECT_EQ(list->topLevelItem(0)->text(1), "103");
        EXPECT_FALSE(dialog.findChild<QPushButton*>("ok")->isEnabled());
        QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
        // sendEvent delivers at once and does not take ownership, so an event on the stack is fine
        // and the selection can be checked on the next line.
        QCoreApplication::sendEvent(list, &ctrlA);
        EXPECT_EQ(list->selectedItems().size(), 3);
        dialog.accept();
    });
    sheet->findChild<QPushButton*>("260")->click();
    EXPECT_EQ(members->topLevelItemCount(), 3);
    // A second visit offers none of the page's rows.
    prompter.dialogs.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QTreeWidget*>("287")->topLevelItemCount(), 0);
        dialog.reject();
    });
    sheet->findChild<QPushButton*>("260")->click();
    // Remove works on the page's selected rows; one of the three is taken out, and neither this
    // nor the additions reach the store before Apply.
    members->topLevelItem(1)->setSelected(true);
    sheet->findChild<QPushButton*>("261")->click();
    EXPECT_EQ(members->topLevelItemCount(), 2);
    auto* name = sheet->findChild<QLineEdit*>("295");
    name->setText("Sales desk");
    ASSERT_TRUE(sheet->Apply());
    // The renamed group reaches the console's list through pending events, so these are processed
    // before the row names are read.
    Testing::ConsoleDriver::Settle();
    EXPECT_TRUE(console.RowNames().contains("Sales desk"));
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(CPickupGroupPageModel(Group(u"Sales desk").group).Members().size(), 2u);
    sheet->Cancel();
}

TEST_F(ServerConsolePickupNodeTest, AnEmptyNameIsRefusedOnThePage)
{
    NewPickupGroup(groups_.Get(), u"Sales");
    ASSERT_NO_FATAL_FAILURE(ShowGroups());
    const int sales = static_cast<int>(console.RowNames().indexOf("Sales"));
    ASSERT_EQ(console.SelectRows({sales}), S_OK);
    CPropertySheet* sheet = console.OpenProperties(sales);
    ASSERT_NE(sheet, nullptr);
    auto* name = sheet->findChild<QLineEdit*>("295");
    name->setText("");
    // Apply reports the refusal, and the sheet stays open with the message shown once.
    EXPECT_FALSE(sheet->Apply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Please provide the name");
    sheet->Cancel();
    // Read back from the store: the refused Apply wrote nothing, so the old name is still there.
    EXPECT_EQ(Group(u"Sales").name, u"Sales");
}

// Pictures of the pickup list, New Pickup Group, the group's page and the selection dialog.
TEST_F(ServerConsolePickupNodeTest, ThePickupWindowsArePhotographedInEnglishAndRussian)
{
    ASSERT_NO_FATAL_FAILURE(MakeUsers({{{u"alice", u"Alice", u"101"}}, {{u"bob", u"Bob", u"102"}}}));
    NewPickupGroup(groups_.Get(), u"Sales");
    const QString folder = Testing::ScreenshotFolder("ServerConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        // Each language gets a host and a window of its own, so the snap-in is loaded anew and
        // builds its texts in that language.
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        Testing::ConsoleDriver driver(shown);
        ASSERT_EQ(driver.AddSnapin(CLSID_ServerConsole), 0);
        window.resize(900, 420);
        window.show();
        const auto save = [&](QWidget& shot, const char* name) {
            const QString file = QString("%1/%2-%3.png").arg(folder, name, suffix);
            EXPECT_TRUE(shot.grab().save(file)) << file.toStdString();
        };
        // The node names are translated, so the nodes are found by position: the first child of
        // the console root, then its third child. A missing position gives an empty string, and
        // Select then fails instead of reading past the list.
        const std::u16string root = driver.Children({}).value(0).toStdU16String();
        const std::u16string pickup = driver.Children({root}).value(2).toStdU16String();
        ASSERT_EQ(driver.Select({root, pickup}), S_OK) << suffix;
        Testing::ConsoleDriver::Settle();
        save(window, "PickupGroupsList");
        // Capturing by reference is fine here: the script runs inside the RunMenu call below,
        // while save and suffix are still in scope.
        prompter.dialogs.push_back([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("295")->setText("Support");
            Testing::ConsoleDriver::Settle();
            save(dialog, "NewPickupGroupDialog");
            // Rejected so that no "Support" group is created and the next language starts from the
            // same list.
            dialog.reject();
        });
        // The menu text is looked up in the current language, and the "&" that marks its shortcut
        // key is removed before the command is sought.
        ASSERT_EQ(driver.RunMenu(QString::fromStdU16String(Text(IDS_MENU_NEW_PICKUP_GROUP)).remove('&')), S_OK);
        // "Sales" is data made by this case, not a translated text, so it can be found by name in
        // either language.
        const int sales = static_cast<int>(driver.RowNames().indexOf("Sales"));
        ASSERT_EQ(driver.SelectRows({sales}), S_OK);
        CPropertySheet* sheet = driver.OpenProperties(sales);
        ASSERT_NE(sheet, nullptr) << suffix;
        Testing::ConsoleDriver::Settle();
        save(*sheet, "PickupGroupPage");
        prompter.dialogs.push_back([&](QDialog& dialog) {
            dialog.resize(420, 260);
            Testing::ConsoleDriver::Settle();
            save(dialog, "SelectUserLinesDialog");
            dialog.reject();
        });
        sheet->findChild<QPushButton*>("260")->click();
        sheet->Cancel();
        // Closed while the window set as its main window still exists; the window is destroyed
        // before the host, being declared after it.
        shown.Close();
    });
    // The text after << is evaluated only when the check fails, that is when there is at least one
    // message, so index 0 is valid there.
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

} // namespace
} // namespace KELvo::ServerConsole
#endif
